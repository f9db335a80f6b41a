// The attach loop's slash commands. What a command does with the loop runs on the fake
// loop; what the wire and the loop's own order do with it (the replay's own attachment,
// the close at a detach) runs on the session command in process, against the fake server
// and the scripted peer.
#include "session/slash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "session/attached.h"
#include "session/commands.h"
#include "session/fake_loop.h"
#include "session/slash_work.h"
#include "support/fake_server.h"
#include "workstate/decide_fixture.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::Attached;
using testing::FakeServer;
using testing::oneConnection;
using testing::sentCommands;
using testing::waitFor;
using Sent = std::vector<std::string>;

// Two runs are active and run 5 is the primary one. A command sent before a /use names no run, so
// a "run=" in the tests below shows that a choice was made.
const std::string kTwoRuns =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"},{"id":7,"state":"running"}],"primary_run":5})";

// The fake loop of a session that may act.
struct Slashed {
  // The defaults give a session that may act and a client with no server behind it, enough for
  // commands that do not fetch over HTTP. Session and permission are set here, before a test feeds
  // its first line.
  explicit Slashed(const std::string& session = kTwoRuns, bool mayAct = true,
                   const api::client& c = testing::fakeLoop::unserved())
      : loop(c) {
    loop.setSession(session);
    loop.setMayAct(mayAct);
  }
  testing::fakeLoop loop;
};

TEST(Slash, AttachmentCommandsCarryTheirFields) {
  Slashed s;
  // "/use 7" puts its run on the first pause, and "/use 0" takes the choice back, so the second
  // has none. /stop and /cancel wait for the next line as their answer: "y" and "Y" send the
  // command, "n" drops it, which is why cancel is sent once. The empty result means that the loop
  // would go on.
  EXPECT_FALSE(s.loop.feed({"/use 7", "/pause", "/use 0", "/pause", "/resume keep  fix the test first",
                            "/resume just go on", "/resume discard", "/resume", "/guide look at b.c",
                            "/ask why so slow?", "/takeover", "/return", "/stop", "y", "/cancel", "n",
                            "/cancel", "Y"}));
  EXPECT_EQ(s.loop.sent,
            (Sent{"pause run=7", "pause", "resume workspace=keep body=fix the test first",
                  "resume body=just go on", "resume workspace=discard", "resume", "guide body=look at b.c",
                  "guide body=" + std::string(kQuestionPreface) + "why so slow?", "take_over",
                  "return_control", "emergency_stop", "cancel"}));
  std::string o = s.loop.out.str();
  EXPECT_NE(o.find("Vorn> Your guidance and controls now go to run 7.\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Vorn> Your guidance and controls now go to run 0.\n"), std::string::npos) << o;
  EXPECT_NE(
      o.find(
          "Vorn> Handing back: the agent's machine commits your changes as yours, then the agent goes on.\n"),
      std::string::npos)
      << o;
  EXPECT_EQ(s.loop.err.str(), "");
  // Every command ends with a live refresh.
  EXPECT_EQ(s.loop.log.back(), "live refresh");
}

// A failed command goes to the command-error report, and what follows its success does not
// happen.
TEST(Slash, AFailedCommandIsReported) {
  Slashed s;
  // The failures are set by the name of the command as sent, not by the slash name typed:
  // "/takeover" is sent as "take_over".
  s.loop.fail("return_control", base::Error("it is not yours"));
  s.loop.fail("take_over", base::Error("not now"));
  s.loop.feed({"/return", "/takeover"});
  EXPECT_EQ(s.loop.sent, (Sent{"return_control", "take_over"}));
  // The line about handing back is printed only after the server accepts, so a refused /return
  // must leave the output empty. The attempts themselves still count as sent.
  EXPECT_EQ(s.loop.out.str(), "");
  EXPECT_EQ(s.loop.err.str(), "vorn: refused: it is not yours\nvorn: refused: not now\n");
}

// A running agent gets the question as guidance with a preface. If it is not running, a local run
// can still chat, provided the session may act; otherwise the user is told to resume first. The
// completed run appears with and without "local" to show that the place of execution decides, not
// the state alone.
TEST(Slash, AskChatsWithAHeldLocalRunAndWaitsForAStoppedOne) {
  struct Case {
    const char* run;
    bool mayAct;
    Sent sent;
    const char* err;
  };
  const Case cases[] = {
      {R"({"id":5,"state":"held","execution":"local"})", true, {"chat body=why?"}, ""},
      {R"({"id":5,"state":"held","execution":"local"})",
       false,
       {},
       "vorn: the agent isn't running, so it can't answer now: resume it first (^r)\n"},
      {R"({"id":5,"state":"completed"})",
       true,
       {},
       "vorn: the agent isn't running, so it can't answer now: resume it first (^r)\n"},
      {R"({"id":5,"state":"completed","execution":"local"})", true, {"chat body=why?"}, ""},
      {R"({"id":5,"state":"running","execution":"local"})",
       true,
       {"guide body=" + std::string(kQuestionPreface) + "why?"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    // The case's run is put in as the session's only one, and its ID has to stay 5, because
    // primary_run names that.
    Slashed s(base::format(R"({"id":42,"state":"running","runs":[%s],"primary_run":5})", c.run), c.mayAct);
    s.loop.feed({"/ask why?"});
    EXPECT_EQ(s.loop.sent, c.sent);
    EXPECT_EQ(s.loop.err.str(), c.err);
  }
}

TEST(Slash, WrongArgumentsAndUnknownNamesSendNothing) {
  Slashed s;
  // Names are matched with their case, so "/Status" is unknown. "/guide" with blanks alone counts
  // as having no text. "/agent 13" is refused because this loop has been given no work and so
  // knows no other sessions. "/stop" followed by "no" sends nothing and reports nothing, which is
  // why it has no line in the errors below.
  s.loop.feed({"/", "/frob now", "/Status", "/ask", "/guide  ", "/use seven", "/agent 13", "/history 0",
               "/history many", "/stop", "no"});
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.err.str(),
            "vorn: no /; /help lists the commands\n"
            "vorn: no /frob; /help lists the commands\n"
            "vorn: no /Status; /help lists the commands\n"
            "vorn: /ask QUESTION: the agent answers it in its next message, then goes on\n"
            "vorn: /guide TEXT: guidance the agent gets when it goes on\n"
            "vorn: /use RUN (a run's id; /agents lists them)\n"
            "vorn: /agent N: one of the work's sessions (/agents lists them)\n"
            "vorn: /history [N] (how many earlier events)\n"
            "vorn: /history [N] (how many earlier events)\n");
}

TEST(Slash, LoopCommands) {
  Slashed s;
  // /verbose is a switch, so the second one puts back the grouping. /history finds no earlier
  // events, as no replay start has been set.
  s.loop.feed({"/verbose", "/verbose", "/history"});
  EXPECT_EQ(s.loop.out.str(),
            "Vorn> Every tool call is shown; /verbose again groups them.\n"
            "Vorn> Tool activity is grouped; /verbose shows every call.\n"
            "Vorn> That's the whole session.\n");
  // /status and /agents each ask for the session's state first, and show the one it gives.
  for (const char* name : {"/status", "/agents"}) {
    SCOPED_TRACE(name);
    Slashed t;
    // The refreshed state holds run 9, while the session began with runs 5 and 7. Output that
    // names run 5 would come from the old state.
    t.loop.reply("status", R"({"id":42,"state":"running","runs":[{"id":9,"state":"held"}],"primary_run":9})");
    t.loop.feed({name});
    EXPECT_EQ(t.loop.log.front(), "status refresh");
    EXPECT_NE(t.loop.out.str().find("run 9"), std::string::npos) << t.loop.out.str();
    EXPECT_EQ(t.loop.out.str().find("run 5"), std::string::npos) << t.loop.out.str();
  }

  for (const char* name : {"/detach", "/exit", "/quit"}) {
    SCOPED_TRACE(name);
    Slashed t;
    // The line after the detach is there to prove that the loop leaves the rest of its input
    // alone: its guidance must not turn up among the sent commands.
    auto end = t.loop.feed({name, "/guide never"});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);
    // A next of 0 means that no other session is to be followed; /agent uses the same field to
    // name one.
    EXPECT_EQ(end->next, 0);
    EXPECT_EQ(t.loop.out.str(), "Detached.\n");
    EXPECT_EQ(t.loop.sent, Sent{});
  }
}

// /history asks for the 30 events before the earliest shown, or N, down to the first; a
// replay that fails goes to the command-error report and keeps the start where it was.
TEST(Slash, HistoryGoesBackFromTheEarliestShown) {
  Slashed s;
  // From 71, a step of 30 asks for 41. The first attempt fails and leaves the start at 71, so the
  // second asks for 41 again and moves it. Then 50 more would go below the beginning and is cut to
  // 0. The last two find nothing earlier, so they print the notice and log just their refresh.
  s.loop.setReplayStart(71);
  s.loop.histories.push_back(base::Error("the server went away"));
  s.loop.feed({"/history", "/history", "/history 50", "/history 5", "/history"});
  EXPECT_EQ(s.loop.log, (Sent{"history 41", "live refresh", "history 41", "live refresh", "history 0",
                              "live refresh", "live refresh", "live refresh"}));
  EXPECT_EQ(s.loop.err.str(), "vorn: refused: the server went away\n");
  EXPECT_EQ(s.loop.out.str(), "Vorn> That's the whole session.\nVorn> That's the whole session.\n");
}

// ---- on the loop itself ----

// The run chosen with /use goes with every command the loop sends but "status".
TEST(SlashAttached, TheRunOfUseGoesWithEveryCommandButStatus) {
  Attached at("[" + oneConnection(kTwoRuns) + "]");
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  // The guidance comes last as a marker: once the peer has logged its body, the commands typed
  // before it have been sent too.
  at.type({"/use 7", "/pause", "/status", "/guide done"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "done")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"pause run=7", "guide run=7 body=done"}));
  std::string log = at.peer.log();
  size_t status = log.find(R"("op": "status")");
  ASSERT_NE(status, std::string::npos) << log;
  // The line of the status command is cut out of the log first, because the pause and the guidance
  // around it do carry a run and would match.
  std::string line = log.substr(status, log.find('\n', status) - status);
  EXPECT_EQ(line.find(R"("run")"), std::string::npos) << line;
}

// A detach closes the loop's attachment as a normal close.
TEST(SlashAttached, ADetachClosesTheAttachment) {
  Attached at("[" + oneConnection(kTwoRuns) + "]");
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/detach"});
  EXPECT_EQ(at.finish(), 0);
  // The notice is the last thing printed, so nothing of the closing may write after it.
  EXPECT_TRUE(base::hasSuffix(at.out.str(), "Detached.\n")) << at.out.str();
  EXPECT_TRUE(at.peer.waitLog("close 1000"));
}

TEST(SlashAttached, HistoryPagesBackToTheStart) {
  // Every connection replays what comes after its "after", up to 100.
  std::string script = "[" + oneConnection(kTwoRuns, true, R"({"replay":[1,100]})", 100) + "]";
  Attached at(script);
  at.start();
  // The first replay has to be shown in full before /history is typed, since the pages are counted
  // back from the earliest event on the screen.
  ASSERT_TRUE(waitFor(at.out, "event 100\n")) << at.out.str() << at.err.str();
  // Three of these fetch a page. The fourth finds the beginning already reached and prints the
  // notice that the test waits for.
  at.type({"/history", "/history", "/history", "/history"});
  ASSERT_TRUE(waitFor(at.out, "Vorn> That's the whole session.")) << at.out.str() << at.err.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_EQ(at.err.str(), "");
  // What the first attach showed, then three stretches further back.
  size_t from = o.find("event 71\n");
  ASSERT_NE(from, std::string::npos) << o;
  // Event 70 appears later in the output than event 71, so the first attach began at 71 and the
  // older event came with a page.
  EXPECT_GT(o.find("event 70\n"), from) << o;
  // The first attach shows the last 30 of 100 events. Going back 30 at a time gives 41 to 70 and
  // 11 to 40, and then just the 10 that are left.
  const std::pair<int, int> stretches[] = {{41, 70}, {11, 40}, {1, 10}};
  size_t at0 = from;
  for (auto [lo, hi] : stretches) {
    // Each search begins where the stretch before it ended, which also checks the order of the
    // pages. The text between the heading and the "now" line is cut out, so an event shown
    // elsewhere cannot satisfy the checks on this page.
    size_t head = o.find(base::format("── events %d to %d ──\n", lo, hi), at0);
    ASSERT_NE(head, std::string::npos) << o;
    size_t end = o.find("── now ──\n", head);
    ASSERT_NE(end, std::string::npos) << o;
    std::string stretch = o.substr(head, end - head);
    EXPECT_NE(stretch.find(base::format("event %d\n", lo)), std::string::npos) << stretch;
    EXPECT_NE(stretch.find(base::format("event %d\n", hi)), std::string::npos) << stretch;
    // Both neighbours of the page have to be missing, which catches an overlap or a bound that is
    // off by one. The line break in the pattern keeps "event 1" from matching "event 10".
    EXPECT_EQ(stretch.find(base::format("event %d\n", hi + 1)), std::string::npos) << stretch;
    if (lo > 1) {
      EXPECT_EQ(stretch.find(base::format("event %d\n", lo - 1)), std::string::npos) << stretch;
    }
    at0 = end;
  }
  EXPECT_LT(at0, o.find("Vorn> That's the whole session."));
  // The loop's own attachment and its marker are untouched.
  EXPECT_EQ(testing::readFile(at.cfg.file("vorn/sessions/acme-42")), "100");
  std::string log = at.peer.log();
  // The server sends what comes after the number given, so a page that begins with event 41 asks
  // for "after" 40, and one that begins with 11 asks for 10.
  for (const char* after : {R"("after": 40)", R"("after": 10)"})
    EXPECT_NE(log.find(after), std::string::npos) << after << "\n" << log;
}

// A replay that begins again (its events go back) ends where it went back: a server that
// sends the same stretch for ever does not hold the loop.
TEST(SlashAttached, AHistoryThatBeginsAgainEndsThere) {
  // The first connection shows events 11 to 40, so the page asked for is 1 to 10. The second sends
  // 1 to 3 three times and never gets to 10, so a loop that waited for the end of the page would
  // hang.
  std::string script =
      "[" + oneConnection(kTwoRuns, true, R"({"replay":[1,40]})", 40) + "," +
      oneConnection(kTwoRuns, true, R"({"replay":[1,3]},{"replay":[1,3]},{"replay":[1,3]})", 40) + "]";
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 40\n")) << at.out.str() << at.err.str();
  at.type({"/history", "/guide after"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "after")")) << at.peer.log() << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  const std::string o = at.out.str();
  // The heading keeps the range that was asked for, and the three events are printed once: the
  // step from 3 back to 1 ends the page. This is not reported as an error.
  EXPECT_NE(o.find("── events 1 to 10 ──\nAgent\n  event 1\n  event 2\n  event 3\n── now ──\n"),
            std::string::npos)
      << o;
  EXPECT_EQ(at.err.str(), "");
}

TEST(SlashAttached, AnInterruptCutsAHistoryThatNeverEndsShort) {
  // The second attachment gives its ready and then nothing.
  std::string script = "[" + oneConnection(kTwoRuns, true, R"({"replay":[1,40]})", 40) + "," +
                       oneConnection(kTwoRuns, true, "", 40) + "]";
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 40\n")) << at.out.str() << at.err.str();
  at.type({"/history"});
  // The heading is printed before the first event, so seeing it means that the loop has begun to
  // wait for a replay that does not come. An interrupt sent earlier could hit another wait.
  ASSERT_TRUE(waitFor(at.out, "── events 1 to 10 ──\n")) << at.out.str();
  auto t0 = std::chrono::steady_clock::now();
  // The command runs inside the test's own process, so the signal goes to this process.
  kill(getpid(), SIGINT);
  // The interrupt then asks for a pause, as it does after any wait it cut short.
  ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The guidance that follows shows that the interrupt ended the wait and not the session: the
  // first attachment still takes commands.
  at.type({"/guide still here"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "still here")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  // The second attachment was closed.
  EXPECT_TRUE(at.peer.waitLog("close 1000 detached"));
}

// ---- on the fake loop again ----

// A reviewer's session of work item 3, and its work's two sessions.
struct WorkOf3 : FakeServer, Slashed {
  // FakeServer is the first base and so is built before Slashed, whose client is made from it.
  // Swapping the bases would hand clientOf() a server that does not exist yet.
  WorkOf3() : Slashed(kTwoRuns, true, workstate::testing::clientOf(*this)) {
    FakeServer& srv = *this;
    // One text serves twice, as the answer of the state route and as the state the loop starts
    // with, so a refresh does not change the roles. Session 42 is the loop's own and 13 the
    // implementer's.
    const char* state = R"({"work":{"id":3,"key":"APP-3","title":"Fix the login"},"sessions":[)"
                        R"({"id":42,"role":"reviewer","action":"code.review","state":"running"},)"
                        R"({"id":13,"role":"implementer","action":"code.implement","state":"running"}]})";
    srv.on("GET", "/api/v1/repos/acme/app/work/3/state").json(200, state);
    srv.on("GET", "/api/v1/orgs/acme/work/3")
        .json(200, R"({"id":3,"sessions":[{"id":42,"action":"code.review","state":"running"},)"
                   R"({"id":13,"action":"code.implement","state":"running"}]})");
    // The org, repository and work number have to match the two routes above, since requests for
    // the work are addressed from this grant.
    sdk::attachGrant g;
    g.Org = "acme";
    g.Repository = "app";
    g.Work = 3;
    loop.grant = g;
    loop.setWorkState(state);
  }
};

TEST(Slash, AReviewersSessionRefusesATakeover) {
  WorkOf3 s;
  // The refusal rests on the role, so the test makes sure first that the loop took it from the
  // work's state.
  ASSERT_EQ(s.loop.view().role(), "reviewer");
  // /takeover is refused on the spot and the message points to session 13, the implementer's.
  // /agent with the session's own ID just says so and goes on, and 99 is not among the work's
  // sessions. None of the four sends a command to the session.
  s.loop.feed({"/takeover", "/status", "/agent 42", "/agent 99"});
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.err.str(), "vorn: /takeover: " + refusal("reviewer", "takeover", 13) +
                                  "\n"
                                  "vorn: session 99 isn't this work's (/agents lists them)\n");
  std::string o = s.loop.out.str();
  EXPECT_NE(o.find("\nThe session:\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Vorn> You're following it already.\n"), std::string::npos) << o;
}

TEST(Slash, AgentFollowsAnotherSessionOfTheWork) {
  WorkOf3 s;
  // Choosing another session ends this loop with that session as the next one. The line behind it
  // must not be sent, or the guidance would go to the session being left.
  auto end = s.loop.feed({"/agent 13", "/guide never"});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->next, 13);
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.err.str(), "");
}

TEST(Slash, HelpNamesWhatIsNotAvailable) {
  Slashed s(R"({"id":42,"state":"running","runs":[{"id":5,"state":"completed"}],"primary_run":5})");
  s.loop.feed({"/help"});
  // The run is built again by hand with the ID and state given to the loop, so that unavailable()
  // can be asked for the same list that /help should print.
  sdk::Run run;
  run.ID = 5;
  run.State = "completed";
  auto missing = unavailable(true, &run, false, nullptr);
  // With an empty list the heading would stand alone and the comparison would say nothing about
  // the entries.
  ASSERT_FALSE(missing.empty());
  std::string tail = "\nNot available now:\n";
  for (const auto& l : missing) tail += "  " + l + "\n";
  EXPECT_EQ(s.loop.out.str(), slashHelp() + tail);
}

// The choice has to be the whole first word in lower case: "keeping on" and "Keep it" are guidance
// from their first letter. After a choice, the blanks around the remaining text are dropped, so
// "keep  fix it " leaves "fix it".
TEST(Slash, SplitWorkspace) {
  struct Case {
    const char* text;
    const char* choice;
    const char* guidance;
  };
  const Case cases[] = {
      {"keep  fix it ", "keep", "fix it"},
      {"discard", "discard", ""},
      {"keeping on", "", "keeping on"},
      {"Keep it", "", "Keep it"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto s = splitWorkspace(c.text);
    EXPECT_EQ(s.choice, c.choice) << c.text;
    EXPECT_EQ(s.guidance, c.guidance) << c.text;
  }
}

}  // namespace
}  // namespace vorn::session
