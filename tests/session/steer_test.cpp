// Typed lines, the confirm prompt, interrupts, key actions and the pager. What the steering
// does with the loop runs on the fake loop; what the wire, the console and the loop's own
// order do with it runs on the session command in process, against the fake server and
// the scripted peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "base/clock.h"
#include "session/attached.h"
#include "session/commands.h"
#include "session/fake_loop.h"
#include "support/pty.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::Attached;
using testing::Console;
using testing::fakeLoop;
using testing::KeyLines;
using testing::oneConnection;
using testing::sentCommands;
using testing::waitFor;
using Sent = std::vector<std::string>;

std::string sessionWith(const std::string& run, const std::string& requests = "[]") {
  return base::format(R"({"id":42,"state":"running","runs":[%s],"primary_run":5,"requests":%s})", run,
                      requests);
}
const std::string kRunning = sessionWith(R"({"id":5,"state":"running","execution":"local"})");
const std::string kHeldLocal = sessionWith(R"({"id":5,"state":"held","execution":"local"})");
const std::string kPreface(kQuestionPreface);

// The fake loop of a session (none before the first ready) that may act, with its lines and
// keys going through KeyLines.
struct Steered {
  explicit Steered(const std::string& session, bool mayAct = true) {
    if (!session.empty()) loop.setSession(session);
    loop.setMayAct(mayAct);
    loop.steer = &keys;
  }
  fakeLoop loop;
  KeyLines keys;
};

TEST(Steer, TypedLinesAreGuidanceOrChat) {
  struct Case {
    const char* name;
    std::string session;
    std::vector<std::string> lines;
    Sent sent;
    bool mayAct = true;
  };
  const Case cases[] = {
      {"to a running agent",
       kRunning,
       {"  look at b.c  ", "?why is it slow", "? ", "?"},
       {"guide body=look at b.c", "guide body=" + kPreface + "why is it slow", "guide body=?",
        "guide body=?"}},
      {"to a held local run",
       kHeldLocal,
       {"?why is it slow", "hello", "?"},
       {"chat body=why is it slow", "chat body=hello", "chat body=?"}},
      {"to a held run in the sandbox",
       sessionWith(R"({"id":5,"state":"held","execution":"sandbox"})"),
       {"?why"},
       {"guide body=" + kPreface + "why"}},
      {"to a held local run, without write access",
       kHeldLocal,
       {"?why", "hello"},
       {"guide body=" + kPreface + "why", "guide body=hello"},
       false},
      {"before the first ready",
       "",
       {"?why", "hello"},
       {"guide body=" + kPreface + "why", "guide body=hello"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steered s(c.session, c.mayAct);
    EXPECT_FALSE(s.loop.feed(c.lines));
    EXPECT_EQ(s.loop.sent, c.sent);
    EXPECT_EQ(s.loop.err.str(), "");
    // Each line ends with a live refresh.
    EXPECT_EQ(s.loop.log.back(), "live refresh");
  }
}

TEST(Steer, AnAnswerMustFitTheQuestion) {
  Steered s(sessionWith(
      R"({"id":5,"state":"waiting_for_human","execution":"local"})",
      R"([{"id":3,"state":"answered","question":"old?"},{"id":9,"state":"open","question":"Which?","options":["red","blue"]}])"));
  s.loop.feed({"green"});
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.err.str().rfind("vorn: answer with one of the options: ", 0), 0u) << s.loop.err.str();
  // A failed answer refreshes nothing, and the question may be answered again.
  s.loop.fail("answer", base::Error("no such request"));
  s.loop.feed({"red"});
  EXPECT_EQ(s.loop.log, (Sent{"answer request=9 answer=red", "live refresh"}));
  EXPECT_TRUE(base::hasSuffix(s.loop.err.str(), "vorn: refused: no such request\n")) << s.loop.err.str();
  s.loop.log.clear();
  s.loop.feed({"2"});
  // The answer is followed by a status refresh.
  EXPECT_EQ(s.loop.log, (Sent{"answer request=9 answer=blue", "status refresh", "live refresh"}));
  // Once one went out, the question gets no second answer from this console.
  s.loop.log.clear();
  s.loop.feed({"red"});
  EXPECT_EQ(s.loop.log, (Sent{"live refresh"}));
  EXPECT_TRUE(base::hasSuffix(s.loop.out.str(), "Vorn> You answered: blue\n")) << s.loop.out.str();
}

TEST(Steer, CtrlXOnAHeldRunAsksToCancel) {
  const std::string q = "Cancel the agent's run? It ends, with the runs it started. [y/N] ";
  struct Case {
    const char* answer;
    Sent sent;
  };
  for (const Case& c :
       {Case{"Y", {"cancel"}}, Case{"y ", {"cancel"}}, Case{"n", {}}, Case{"", {}}, Case{"yes", {}}}) {
    SCOPED_TRACE(c.answer);
    Steered s(kHeldLocal);
    s.loop.feed({"!stop", c.answer});
    EXPECT_EQ(s.loop.sent, c.sent);
    EXPECT_EQ(s.loop.asked, Sent{q});
    EXPECT_EQ(s.loop.out.str(), q);
  }
  // Closed input answers no, on a line of its own.
  Steered s(kHeldLocal);
  s.loop.feed({"!stop"});
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.out.str(), q + "\n");
}

TEST(Steer, KeysLookAtTheRunFirst) {
  struct Case {
    const char* name;
    std::string run;
    std::vector<std::string> keys;
    Sent sent;
    const char* printed;
  };
  const Case cases[] = {
      {"esc on a running run", R"({"id":5,"state":"running"})", {"!esc"}, {"pause"}, ""},
      {"esc while pausing or held", R"({"id":5,"state":"running","pausing":true})", {"!esc"}, {}, ""},
      {"esc on a held run", R"({"id":5,"state":"held"})", {"!esc"}, {}, ""},
      {"ctrl+x on a running run",
       R"({"id":5,"state":"running"})",
       {"!stop", "y"},
       {"emergency_stop"},
       "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] "},
      {"ctrl+x on a completed run", R"({"id":5,"state":"completed"})", {"!stop"}, {}, ""},
      {"ctrl+r after an emergency stop",
       R"({"id":5,"state":"held","hold":"emergency_stop"})",
       {"!resume"},
       {},
       "Vorn> Its working copy changed or it was stopped: /resume keep, or /resume discard.\n"},
      {"ctrl+r with outside changes",
       R"({"id":5,"state":"held","workspace_changes":["a.c"]})",
       {"!resume"},
       {},
       "/resume keep, or /resume discard."},
      {"ctrl+r on a takeover",
       R"({"id":5,"state":"held","hold":"takeover"})",
       {"!resume"},
       {"return_control"},
       "Vorn> Handing back: the agent's machine commits your changes as yours, then the agent goes on.\n"},
      {"ctrl+r on a paused run", R"({"id":5,"state":"held"})", {"!resume"}, {"resume"}, ""},
      {"ctrl+r on a running run", R"({"id":5,"state":"running"})", {"!resume"}, {}, ""},
      {"ctrl+t", R"({"id":5,"state":"running"})", {"!takeover"}, {"take_over"}, ""},
      {"ctrl+o twice",
       R"({"id":5,"state":"running"})",
       {"!verbose", "!verbose"},
       {},
       "Vorn> Every tool call is shown; ^o again groups them.\nVorn> Tool activity is grouped; ^o shows "
       "every call.\n"},
      {"?", R"({"id":5,"state":"running"})", {"!keys"}, {}, "Keys\n  esc       pause the agent"},
      {"enter on the followed session's row",
       R"({"id":5,"state":"running"})",
       {"!follow 42", "!follow x"},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steered s(sessionWith(c.run));
    EXPECT_FALSE(s.loop.feed(c.keys));
    EXPECT_EQ(s.loop.sent, c.sent);
    EXPECT_NE(s.loop.out.str().find(c.printed), std::string::npos) << s.loop.out.str();
    // Every key ends with a status refresh, then a live one.
    ASSERT_GE(s.loop.log.size(), 2u);
    EXPECT_EQ(s.loop.log[s.loop.log.size() - 2], "status refresh");
    EXPECT_EQ(s.loop.log.back(), "live refresh");
  }
}

// The keys help is its rows laid out: a key begins its line or stands at its column.
TEST(Steer, TheKeysHelpIsMadeFromItsRows) {
  EXPECT_EQ(keysHelp(),
            "Keys\n"
            "  esc       pause the agent at its next step (or clear what you typed)\n"
            "  ^t        take over its working copy        ^r  resume, or hand it back\n"
            "  ^x        stop it at once (cancel when held) ^o  every tool call, or grouped\n"
            "  enter     send: guidance, or your answer     \\ then enter, ^j: a new line\n"
            "  /ask Q    ask the agent: it answers in its next message, then goes on\n"
            "  ↑ ↓       your earlier messages; a question's options; the / menu\n"
            "  1-9       pick a question's option            tab  the work's other sessions\n"
            "  /         commands, as you type               ^c  clear, or pause; twice: leave\n"
            "  ^d        leave it running                    ?   these keys\n");
  std::vector<keyHelpRow> rows = keyHelpRows();
  rows.push_back({"^g", "go on"});
  rows.push_back({"^b", "back", 20});
  const std::string text = keysHelp(rows);
  EXPECT_EQ(text.substr(keysHelp().size()), "  ^g        go on   ^b  back\n");
}

// Ctrl+T in a reviewer's session is refused as /takeover is, and sends nothing.
TEST(Steer, CtrlTInAReviewersSessionIsRefused) {
  Steered s(kRunning);
  s.loop.setWorkState(R"({"sessions":[{"id":42,"role":"reviewer"}]})");
  s.loop.feed({"!takeover"});
  EXPECT_EQ(s.loop.sent, Sent{});
  EXPECT_EQ(s.loop.err.str(), "vorn: " + refusal("reviewer", "takeover", 0) + "\n");
}

// The takeover view of the run that take_over gives; a result that cannot be read is an
// empty run.
TEST(Steer, ATakeoverShowsTheRunItGives) {
  for (const char* result : {R"({"id":5,"state":"held","hold":"takeover","execution":"local"})", "[1]"}) {
    SCOPED_TRACE(result);
    Steered s(kRunning);
    s.loop.reply("take_over", result);
    s.loop.feed({"!takeover"});
    sdk::Run run;
    if (base::jsonDecode(result, run)) run = sdk::Run();
    base::StringWriter want;
    renderer{&want, 0}.takeover(run);
    EXPECT_EQ(s.loop.out.str(), want.str());
  }
}

// Enter on another session's row ends the loop to follow it.
TEST(Steer, EnterOnARowFollowsItsSession) {
  Steered s(kRunning);
  auto end = s.loop.feed({"!follow 13", "/guide never"});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->next, 13);
  EXPECT_EQ(s.loop.sent, Sent{});
}

// Ctrl+C at the prompt answers no out loud, and a lone word meant for it reaches nobody
// for five seconds: the line after it is guidance again, and so is a "y" later.
TEST(Steer, AnInterruptAtThePromptAnswersNoOutLoud) {
  Steered s(kRunning);
  s.loop.feed({"/stop", fakeLoop::kCtrlC, "y", "go on"});
  const std::string q =
      "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] ";
  EXPECT_EQ(s.loop.out.str(), q + "\nVorn> Interrupted: that's a no, and nothing was sent.\n");
  EXPECT_EQ(s.loop.err.str(),
            "vorn: \"y\" was not sent: the question before it was interrupted, and nothing was done; ask "
            "it again\n");
  s.loop.clock.advance(std::chrono::seconds(5));
  s.loop.feed({"y"});
  EXPECT_EQ(s.loop.sent, (Sent{"guide body=go on", "guide body=y"}));
  // Each of the confirmation's words is held back, not only "y".
  for (const char* word : {"n", "yes", "NO"}) {
    Steered other(kRunning);
    other.loop.feed({"/stop", fakeLoop::kCtrlC, word});
    EXPECT_EQ(other.loop.sent, Sent{}) << word;
  }
}

TEST(Steer, PipedInputShowsALongTextWhole) {
  Steered s(kRunning);
  s.loop.feed({"!page 100"});
  EXPECT_TRUE(base::hasSuffix(s.loop.out.str(), "line 99\nline 100\n")) << s.loop.out.str();
  EXPECT_EQ(s.loop.out.str().find("more lines"), std::string::npos);
  EXPECT_FALSE(s.loop.more);
}

// On a console of 30 rows a page is 24 lines (and never less than 10): Enter shows the
// next, other text is handled as usual meanwhile, q stops.
TEST(Steer, TheConsolePagesALongText) {
  Steered s(kRunning);
  s.loop.console(100, 30);
  s.loop.feed({"!page 100"});
  std::string o = s.loop.out.str();
  EXPECT_TRUE(base::hasSuffix(o, "line 24\n── 76 more lines: Enter shows the next page, q stops ──\n")) << o;
  EXPECT_EQ(o.find("line 25\n"), std::string::npos) << o;
  EXPECT_TRUE(s.loop.more);
  s.loop.out.clear();
  s.loop.feed({"/guide meanwhile", ""});
  EXPECT_EQ(s.loop.sent, Sent{"guide body=meanwhile"});
  o = s.loop.out.str();
  EXPECT_EQ(o.rfind("line 25\n", 0), 0u) << o;
  EXPECT_TRUE(base::hasSuffix(o, "line 48\n── 52 more lines: Enter shows the next page, q stops ──\n")) << o;
  s.loop.out.clear();
  s.loop.feed({"q", ""});
  EXPECT_EQ(s.loop.out.str(), "");
  EXPECT_FALSE(s.loop.more);
  EXPECT_FALSE(s.loop.paging());
  // With no page waiting q is guidance.
  s.loop.feed({"q"});
  EXPECT_EQ(s.loop.sent, (Sent{"guide body=meanwhile", "guide body=q"}));

  Steered small(kRunning);
  small.loop.console(100, 12);
  small.loop.feed({"!page 30", "", ""});
  EXPECT_NE(small.loop.out.str().find("line 10\n── 20 more lines"), std::string::npos)
      << small.loop.out.str();
  EXPECT_NE(small.loop.out.str().find("line 20\n── 10 more lines"), std::string::npos)
      << small.loop.out.str();
  EXPECT_TRUE(base::hasSuffix(small.loop.out.str(), "line 30\n")) << small.loop.out.str();
  EXPECT_FALSE(small.loop.more);
}

// ---- on the loop itself ----

// A prompt that input ends answers no, and the loop then sees the end and detaches.
TEST(SteerAttached, AtTheEndOfInputAPromptAnswersNoAndTheLoopDetaches) {
  const std::string q = "Cancel the agent's run? It ends, with the runs it started. [y/N] ";
  KeyLines keys;
  Attached at("[" + oneConnection(kHeldLocal) + "]");
  ASSERT_NO_FATAL_FAILURE(at.startSteered(keys));
  at.type({"!stop"});
  ASSERT_TRUE(waitFor(at.out, q));
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()), Sent{});
  EXPECT_TRUE(base::hasSuffix(at.out.str(), q + "\nDetached.\n")) << at.out.str();
}

// Ctrl+C at the prompt answers no out loud, and counts as the first of two: a second
// within two seconds detaches without a pause; one later asks for the pause.
TEST(SteerAttached, AnInterruptDuringTheConfirmCountsAsTheFirstOfTwo) {
  struct Case {
    std::chrono::milliseconds later;
    bool detaches;
  };
  for (const Case& c : {Case{1900ms, true}, Case{2000ms, false}}) {
    SCOPED_TRACE(c.later.count());
    base::FakeClock clock;
    Attached at("[" + oneConnection(kRunning) + "]");
    at.clock = &clock;
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    at.type({"/stop"});
    const std::string q =
        "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] ";
    ASSERT_TRUE(waitFor(at.out, q)) << at.out.str();
    kill(getpid(), SIGINT);
    const std::string said = q + "\nVorn> Interrupted: that's a no, and nothing was sent.\n";
    ASSERT_TRUE(waitFor(at.out, said)) << at.out.str();
    // The "y" meant for the prompt reaches nobody; the line after it is guidance again.
    at.type({"y", "go on"});
    ASSERT_TRUE(at.peer.waitLog(R"("body": "go on")")) << at.peer.log();
    EXPECT_EQ(at.err.str(),
              "vorn: \"y\" was not sent: the question before it was interrupted, and nothing was done; ask "
              "it again\n");
    clock.advance(c.later);
    kill(getpid(), SIGINT);
    if (c.detaches) {
      EXPECT_EQ(at.finish(), 0);
      EXPECT_TRUE(base::hasSuffix(at.out.str(), "\nDetached.\n")) << at.out.str();
      EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=go on"}));
      EXPECT_EQ(at.out.str().find("Pause requested"), std::string::npos) << at.out.str();
      continue;
    }
    ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
    // A word meant for the prompt is held back only for five seconds after it.
    clock.advance(std::chrono::seconds(3));
    at.type({"y"});
    ASSERT_TRUE(at.peer.waitLog(R"("body": "y")")) << at.peer.log();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=go on", "pause", "guide body=y"}));
    EXPECT_NE(at.out.str().find("Pause requested"), std::string::npos) << at.out.str();
  }
}

// The server takes the command and ends the connection before its result, in each way it
// can: the command may have reached the session, and is not to be simply sent again. A
// close of 1000 or 4000 and above ends the attachment too: no reconnection is promised.
TEST(SteerAttached, ACommandLostWithTheConnectionIsReported) {
  const std::string reconnects =
      "Maybe sent: the connection dropped after it went out. Look at the transcript once it reconnects "
      "before "
      "you send it again.";
  const std::string closed =
      "Maybe sent: the session closed the connection after it went out. Attach again and look at the "
      "transcript before you send it again.";
  struct tc {
    const char* end;
    const std::string& said;
    int code;
    const char* err;
  };
  for (const tc& c :
       {tc{R"({"fin":true})", reconnects, 0, ""}, tc{R"({"drop":true})", reconnects, 0, ""},
        tc{R"({"close":1000})", closed, 0, ""},
        tc{R"({"close":4002})", closed, 1, "vorn: session: the session closed the connection (4002)\n"}}) {
    SCOPED_TRACE(c.end);
    const std::string lost = base::format(
        R"({"session":%s,"replies":{"guide":"never"},"steps":[{"ready":{"last_seq":0,"person":7,)"
        R"("capabilities":["session.guide"]}},{"wait_op":"guide"},%s]})",
        kRunning, c.end);
    Attached at("[" + lost + "," + oneConnection(kRunning) + "]");
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    at.type({"hello"});
    ASSERT_TRUE(waitFor(at.out, c.said)) << at.out.str() << at.err.str() << at.peer.log();
    // A close ends the command by itself; after a drop it waits for the reconnection until
    // its input ends.
    if (&c.said == &closed) {
      EXPECT_TRUE(at.ended()) << at.out.str();
    }
    at.in.end();
    EXPECT_EQ(at.finish(), c.code);
    EXPECT_EQ(at.out.str().find("Not sent"), std::string::npos) << at.out.str();
    EXPECT_EQ(at.out.str().find(&c.said == &closed ? reconnects : closed), std::string::npos) << at.out.str();
    EXPECT_EQ(at.err.str(), c.err);
  }
}

// A command typed while the connection is down never goes out: that one may be sent again.
TEST(SteerAttached, ACommandWhileReconnectingIsNotSent) {
  const std::string dropped = base::format(
      R"({"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}},)"
      R"({"fin":true}]})",
      kRunning);
  base::FakeClock clock;
  Attached at("[" + dropped + R"(,{"hold":true},)" + oneConnection(kRunning) + "]");
  at.clock = &clock;
  at.start();
  // At rest the grant's renewal and the loop's ticker wait; after the drop the back-off
  // and the notice too. The back-off's 1 s passes, then the notice's other 2 s while the
  // reconnection waits on the peer, which never answers its handshake: the client stays
  // disconnected whatever the time the test takes.
  auto [guard, stop] = base::withTimeout(base::Context::background(), 15s);
  ASSERT_FALSE(clock.waitForTimers(4, guard));
  clock.advance(1s);
  ASSERT_FALSE(clock.waitForTimers(3, guard));
  clock.advance(2s);
  stop();
  ASSERT_TRUE(waitFor(at.out, "Disconnected: reconnecting…")) << at.out.str() << at.peer.log();
  at.type({"hello"});
  ASSERT_TRUE(
      waitFor(at.out, "Not sent: the connection dropped. It reconnects by itself; send it again then."))
      << at.out.str() << at.err.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.out.str().find("Maybe sent"), std::string::npos) << at.out.str();
  EXPECT_EQ(sentCommands(at.peer.log()), Sent{});
}

// A close for want of access while a command waits: no dropped connection, no invitation to
// send it again; the command went out, so it may have reached the session.
TEST(SteerAttached, AccessEndingWhileACommandWaitsSaysOnlyThat) {
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"guide":"never"},"steps":[{"ready":{"last_seq":0,"person":7,)"
      R"("capabilities":["session.guide"]}},{"wait_op":"guide"},{"close":4401,"reason":"expired"}]}])",
      kRunning);
  Attached at(script);
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"hello"});
  EXPECT_EQ(at.finish(), 1);
  EXPECT_NE(at.out.str().find("Maybe sent: the session closed the connection after it went out. Attach again "
                              "and look at the transcript before you send it again."),
            std::string::npos)
      << at.out.str();
  EXPECT_EQ(at.out.str().find("Not sent"), std::string::npos) << at.out.str();
  EXPECT_EQ(at.err.str(),
            "vorn: session: your access to the session ended: Vorn Dev stopped renewing it, or it expired\n");
}

// On a console of 30 rows a page is 24 lines, and Enter on an empty line reaches the pager
// only while a page waits.
TEST(SteerAttached, TheConsolePagesALongText) {
  testing::Pty pty(100, 30);
  Console console(pty);
  KeyLines keys;
  Attached at("[" + oneConnection(kRunning) + "]");
  console.serve(at);
  at.start(&keys);
  ASSERT_TRUE(at.peer.waitLog("auth"));
  ASSERT_TRUE(pty.shows("RUNNING")) << pty.output();
  pty.type("!page 100\r");
  ASSERT_TRUE(pty.shows("── 76 more lines: Enter shows the next page, q stops ──")) << pty.output();
  EXPECT_NE(pty.output().find("\nline 24\r"), std::string::npos);
  EXPECT_EQ(pty.output().find("\nline 25\r"), std::string::npos);
  // Other text is handled as usual meanwhile, and Enter still pages on.
  pty.type("/guide meanwhile\r");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "meanwhile")")) << at.peer.log();
  pty.type("\r");
  ASSERT_TRUE(pty.shows("── 52 more lines")) << pty.output();
  EXPECT_NE(pty.output().find("\nline 48\r"), std::string::npos);
  EXPECT_EQ(pty.output().find("\nline 49\r"), std::string::npos);
  pty.type("q\r");
  // Lines are taken in order: once the guide after a line is delivered, the line was handled.
  pty.type("/guide stopped\r");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "stopped")")) << at.peer.log();
  // No page waits now: an empty Enter is not even submitted.
  pty.type("\r");
  pty.type("/guide after\r");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "after")")) << at.peer.log();
  EXPECT_EQ(pty.output().find("\nline 49\r"), std::string::npos);
  pty.type("\x04");  // Ctrl+D leaves
  EXPECT_EQ(at.finish(), 0);
}

// Keys pressed at the prompt in one burst with its answer: the answer is taken, and the
// keys before it are dropped, saying so, whichever of them the loop saw first; none opens
// a prompt of its own afterwards.
TEST(SteerAttached, KeysPressedAtThePromptActNotAfterIt) {
  testing::Pty pty(100, 30);
  Console console(pty);
  Attached at("[" + oneConnection(kRunning) + "]");
  console.serve(at);
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  ASSERT_TRUE(pty.shows("RUNNING")) << pty.output();
  pty.type("\x18");  // Ctrl+X
  ASSERT_TRUE(pty.shows("[y/N]")) << pty.output();
  pty.type("\x14\x12\x18y\r");  // Ctrl+T, Ctrl+R, Ctrl+X, then the answer
  ASSERT_TRUE(at.peer.waitLog(R"("op": "emergency_stop")")) << at.peer.log();
  pty.type("/guide after\r");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "after")")) << at.peer.log();
  pty.type("\x04");
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"emergency_stop", "guide body=after"}));
  std::string o = pty.output();
  for (const char* key : {"^t", "^r", "^x"})
    EXPECT_NE(o.find(base::format("Vorn> %s ignored: pressed while a question was open.", key)),
              std::string::npos)
        << key << "\n"
        << o;
  size_t first = o.find("[y/N]");
  EXPECT_EQ(o.find("[y/N]", first + 1), std::string::npos) << o;
}

// One Enter while the loop waits on the server (a /history that the server never answers)
// holds back neither Ctrl+C nor Ctrl+D on the live console: each ends the wait at once, the
// cut-short request reads as no dropped connection, and the line typed before the key is
// never sent: after Ctrl+C a line says so, Ctrl+D leaves quietly.
TEST(SteerAttached, CtrlCAndCtrlDEndAWaitWithALineTypedDuringIt) {
  for (const char* key : {"\x03", "\x04"}) {
    SCOPED_TRACE(key[0] == 3 ? "Ctrl+C" : "Ctrl+D");
    testing::Pty pty(100, 30);
    Console console(pty);
    const std::string silent = base::format(R"({"session":%s,"steps":[]})", kRunning);
    Attached at("[" + oneConnection(kRunning, true, R"({"replay":[1,40]})", 40) + "," + silent + "]");
    console.serve(at);
    at.start();
    ASSERT_TRUE(pty.shows("event 40")) << pty.output();
    pty.type("/history\r");
    // The replay's own attachment is up, and waits.
    ASSERT_TRUE(at.peer.waitLogCount("auth ", 2)) << at.peer.log();
    // The wait would end by itself after kServerWait: well before that, the key ended it.
    const auto pressed = std::chrono::steady_clock::now();
    pty.type(std::string("x\r") + key);
    if (key[0] == 3) {
      ASSERT_TRUE(pty.shows("Pause requested")) << pty.output();
      EXPECT_LT(std::chrono::steady_clock::now() - pressed, kServerWait / 3);
      ASSERT_TRUE(pty.shows("vorn: \"x\" was not sent: it was typed before Ctrl+C")) << pty.output();
      ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
      pty.type("\x04");
    }
    EXPECT_EQ(at.finish(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, kServerWait / 3);
    // What the command wrote last may still be on its way through the terminal.
    EXPECT_TRUE(pty.shows("Detached.")) << pty.output();
    std::string o = pty.output();
    EXPECT_EQ(o.find("Not sent:"), std::string::npos) << o;
    EXPECT_EQ(o.find("Maybe sent:"), std::string::npos) << o;
    EXPECT_EQ(at.peer.log().find(R"("body": "x")"), std::string::npos) << at.peer.log();
    EXPECT_EQ(sentCommands(at.peer.log()), key[0] == 3 ? Sent{"pause"} : Sent{}) << at.peer.log();
  }
}

}  // namespace
}  // namespace vorn::session
