// The attach loop's slash commands end to end: the session command in process against the
// fake server and the scripted peer, with piped input.
#include "session/slash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "session/attached.h"
#include "session/commands.h"
#include "session/slash_work.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::Attached;
using testing::oneConnection;
using testing::sentCommands;
using testing::waitFor;
using Sent = std::vector<std::string>;

const std::string kRunning =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"},{"id":7,"state":"running"}],"primary_run":5})";

// Types the lines and a last "/guide done", waits until it was sent, ends the input.
struct Typed {
  Typed(const std::string& script, const std::vector<std::string>& lines, std::int64_t work = 0,
        bool mayAct = true, std::function<void(Attached&)> serve = nullptr)
      : at(script, work, mayAct) {
    if (serve) serve(at);
    at.start();
    EXPECT_TRUE(at.peer.waitLog("auth"));
    at.type(lines);
    at.type({"/guide done"});
    EXPECT_TRUE(at.peer.waitLog(R"("body": "done")")) << at.peer.log() << at.err.str();
    at.in.end();
    code = at.finish();
    sent = sentCommands(at.peer.log());
    if (!sent.empty()) sent.pop_back();
  }
  Attached at;
  int code = -1;
  Sent sent;
};

TEST(Slash, AttachmentCommandsCarryTheirFields) {
  Typed t("[" + oneConnection(kRunning) + "]",
          {"/use 7", "/pause", "/use 0", "/pause", "/resume keep  fix the test first", "/resume just go on",
           "/resume discard", "/resume", "/guide look at b.c", "/ask why so slow?", "/takeover", "/return",
           "/stop", "y", "/cancel", "n", "/cancel", "Y"});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.sent,
            (Sent{"pause run=7", "pause", "resume workspace=keep body=fix the test first",
                  "resume body=just go on", "resume workspace=discard", "resume", "guide body=look at b.c",
                  "guide body=" + std::string(kQuestionPreface) + "why so slow?", "take_over",
                  "return_control", "emergency_stop", "cancel"}));
  std::string o = t.at.out.str();
  EXPECT_NE(o.find("Vorn> Your guidance and controls now go to run 7.\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Vorn> Your guidance and controls now go to run 0.\n"), std::string::npos) << o;
  EXPECT_NE(
      o.find(
          "Vorn> Handing back: the agent's machine commits your changes as yours, then the agent goes on.\n"),
      std::string::npos)
      << o;
  EXPECT_EQ(t.at.err.str(), "");
}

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    std::string session = base::format(R"({"id":42,"state":"running","runs":[%s],"primary_run":5})", c.run);
    Typed t("[" + oneConnection(session, c.mayAct) + "]", {"/ask why?"}, 0, c.mayAct);
    EXPECT_EQ(t.sent, c.sent);
    EXPECT_EQ(t.at.err.str(), c.err);
  }
}

TEST(Slash, WrongArgumentsAndUnknownNamesSendNothing) {
  Typed t("[" + oneConnection(kRunning) + "]", {"/", "/frob now", "/Status", "/ask", "/guide  ", "/use seven",
                                                "/agent 13", "/history 0", "/history many", "/stop", "no"});
  EXPECT_EQ(t.sent, Sent{});
  EXPECT_EQ(t.at.err.str(),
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
  Typed t("[" + oneConnection(kRunning) + "]", {"/verbose", "/verbose", "/status", "/agents", "/history"});
  std::string o = t.at.out.str();
  EXPECT_NE(o.find("Vorn> Every tool call is shown; /verbose again groups them.\n"
                   "Vorn> Tool activity is grouped; /verbose shows every call.\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("Vorn> That's the whole session.\n"), std::string::npos) << o;
  // /status and /agents each ask for the session's state first.
  std::string log = t.at.peer.log();
  size_t statuses = 0;
  for (size_t at = 0; (at = log.find(R"("op": "status")", at)) != std::string::npos; ++at) ++statuses;
  EXPECT_GE(statuses, 2u) << log;

  for (const char* name : {"/detach", "/exit", "/quit"}) {
    Attached at("[" + oneConnection(kRunning) + "]");
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    at.type({name});
    EXPECT_EQ(at.finish(), 0) << name;
    EXPECT_TRUE(base::hasSuffix(at.out.str(), "Detached.\n")) << at.out.str();
    EXPECT_TRUE(at.peer.waitLog("close 1000"));
  }
}

TEST(Slash, HistoryPagesBackToTheStart) {
  // Every connection replays what comes after its "after", up to 100.
  std::string script = "[" + oneConnection(kRunning, true, R"({"replay":[1,100]})", 100) + "]";
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 100\n")) << at.out.str() << at.err.str();
  at.type({"/history", "/history", "/history", "/history"});
  ASSERT_TRUE(waitFor(at.out, "Vorn> That's the whole session.")) << at.out.str() << at.err.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_EQ(at.err.str(), "");
  // What the first attach showed, then three stretches further back.
  size_t from = o.find("event 71\n");
  ASSERT_NE(from, std::string::npos) << o;
  EXPECT_GT(o.find("event 70\n"), from) << o;
  const std::pair<int, int> stretches[] = {{41, 70}, {11, 40}, {1, 10}};
  size_t at0 = from;
  for (auto [lo, hi] : stretches) {
    size_t head = o.find(base::format("── events %d to %d ──\n", lo, hi), at0);
    ASSERT_NE(head, std::string::npos) << o;
    size_t end = o.find("── now ──\n", head);
    ASSERT_NE(end, std::string::npos) << o;
    std::string stretch = o.substr(head, end - head);
    EXPECT_NE(stretch.find(base::format("event %d\n", lo)), std::string::npos) << stretch;
    EXPECT_NE(stretch.find(base::format("event %d\n", hi)), std::string::npos) << stretch;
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
  for (const char* after : {R"("after": 40)", R"("after": 10)"})
    EXPECT_NE(log.find(after), std::string::npos) << after << "\n" << log;
}

TEST(Slash, AnInterruptCutsAHistoryThatNeverEndsShort) {
  // The second attachment gives its ready and then nothing.
  std::string script = "[" + oneConnection(kRunning, true, R"({"replay":[1,40]})", 40) + "," +
                       oneConnection(kRunning, true, R"({"sleep":60})", 40) + "]";
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 40\n")) << at.out.str() << at.err.str();
  at.type({"/history"});
  ASSERT_TRUE(waitFor(at.out, "── events 1 to 10 ──\n")) << at.out.str();
  auto t0 = std::chrono::steady_clock::now();
  kill(getpid(), SIGINT);
  // The interrupt then asks for a pause, as it does after any wait it cut short.
  ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  at.type({"/guide still here"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "still here")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  // The second attachment was closed.
  EXPECT_TRUE(at.peer.waitLog("close 1000 detached"));
}

// A reviewer's session of work item 3, and its work's two sessions.
void serveWork(Attached& at) {
  at.srv.on("GET", "/api/v1/repos/acme/app/work/3/state")
      .json(200, R"({"work":{"id":3,"key":"APP-3","title":"Fix the login"},"sessions":[)"
                 R"({"id":42,"role":"reviewer","action":"code.review","state":"running"},)"
                 R"({"id":13,"role":"implementer","action":"code.implement","state":"running"}]})");
  at.srv.on("GET", "/api/v1/orgs/acme/work/3")
      .json(200, R"({"id":3,"sessions":[{"id":42,"action":"code.review","state":"running"},)"
                 R"({"id":13,"action":"code.implement","state":"running"}]})");
}

TEST(Slash, AReviewersSessionRefusesATakeover) {
  Typed t("[" + oneConnection(kRunning) + "]", {"/takeover", "/status", "/agent 42", "/agent 99"}, 3, true,
          serveWork);
  EXPECT_EQ(t.sent, Sent{});
  EXPECT_EQ(t.at.err.str(), "vorn: /takeover: " + refusal("reviewer", "takeover", 13) +
                                "\n"
                                "vorn: session 99 isn't this work's (/agents lists them)\n");
  std::string o = t.at.out.str();
  EXPECT_NE(o.find("\nThe session:\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Vorn> You're following it already.\n"), std::string::npos) << o;
}

TEST(Slash, AgentFollowsAnotherSessionOfTheWork) {
  Attached at("[" + oneConnection(kRunning) + "]", 3);
  serveWork(at);
  at.srv.on("POST", "/api/v1/orgs/acme/work-sessions/13/attach").json(200, testing::grantFor(at.peer, 13, 3));
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/agent 13"});
  ASSERT_TRUE(waitFor(at.out, "\nFollowing session 13.\n")) << at.out.str() << at.err.str();
  ASSERT_TRUE(at.peer.waitLog(R"("grant": "g-13")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_TRUE(base::hasSuffix(at.out.str(), "Detached.\n")) << at.out.str();
}

TEST(Slash, HelpNamesWhatIsNotAvailable) {
  std::string session =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"completed"}],"primary_run":5})";
  Typed t("[" + oneConnection(session) + "]", {"/help"});
  std::string o = t.at.out.str();
  EXPECT_NE(o.find(slashHelp()), std::string::npos) << o;
  sdk::Run run;
  run.ID = 5;
  run.State = "completed";
  auto missing = unavailable(true, &run, false, nullptr);
  ASSERT_FALSE(missing.empty());
  std::string tail = "\nNot available now:\n";
  for (const auto& l : missing) tail += "  " + l + "\n";
  EXPECT_NE(o.find(slashHelp() + tail), std::string::npos) << o;
}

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
