// What the console's state decides, end to end in process on the session command against
// the fake server and the scripted peer: a line judged by what showed when it was entered,
// an interrupt on every wait under way, what a wait's end says of the command it waited for,
// and the lines a wait held when the session ends.
#include "session/console_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "base/clock.h"
#include "session/attached.h"
#include "support/pty.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::Attached;
using testing::Console;
using testing::sentCommands;
using testing::waitFor;
using Sent = std::vector<std::string>;

std::string sessionWithRequests(const std::string& requests) {
  return base::format(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running","execution":"local"}],)"
                      R"("primary_run":5,"requests":%s})",
                      requests);
}
const std::string kNoRequests = sessionWithRequests("[]");
const std::string kAskedA = sessionWithRequests(
    R"([{"id":1,"state":"open","question":"Which one?","options":["Keep it","Delete it"],"allow_free_text":true}])");
const std::string kAskedB = sessionWithRequests(
    R"([{"id":1,"state":"answered","question":"Which one?","options":["Keep it","Delete it"]},)"
    R"({"id":2,"state":"open","question":"Delete the production database?","options":["Keep it","Delete it"],)"
    R"("allow_free_text":true}])");
const std::string kStopQuestion =
    "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] ";

// A line pressed after what opened a confirmation and read before it closed was typed at it,
// though the console had not numbered it yet as it closed; one pressed before the opener was
// not.
TEST(ConsoleState, ALineReadBetweenAConfirmationsOpenerAndItsCloseWasTypedAtIt) {
  base::FakeClock clock;
  consoleState state(clock);
  state.openConfirmation(5);
  const base::SteadyTime read = clock.now();
  clock.advance(20ms);
  state.closeConfirmation(consoleState::closedBy::answered, 6);
  EXPECT_EQ(state.justAnswered(read, 0, 7), consoleState::closedBy::answered);
  EXPECT_EQ(state.justAnswered(read, 0, 4), std::nullopt);
}

// Lines from a pipe are a script's: one held behind a wait is judged when the loop takes
// it. Typed while question A showed, it answers question B that the refresh after the
// result brings, as the next line of a script would.
TEST(ConsoleState, AScriptsLineHeldBehindAWaitAnswersTheQuestionThatShowsWhenItIsTaken) {
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"answer":{"before":[{"wait_go":"answer"}],"result":{}},)"
      R"("status":%s},"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      kAskedA, kAskedB);
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "Which one?")) << at.out.str();
  at.type({"Keep it"});
  ASSERT_TRUE(at.peer.waitLog(R"("op": "answer")")) << at.peer.log();
  // Lines are taken in order: the stop's question shows once the line before it went out.
  at.type({"Keep it", "/stop", "n"});
  at.peer.go("answer");
  ASSERT_TRUE(at.peer.waitLog(R"("request": 2)")) << at.out.str() << at.err.str() << at.peer.log();
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()),
            (Sent{"answer request=1 answer=Keep it", "answer request=2 answer=Keep it"}))
      << at.peer.log();
}

// A "y" typed before Ctrl+X opened the stop's confirmation, and sent with Enter after it, is
// not its answer: it is its no, said, and nothing goes out.
TEST(ConsoleState, ALineBegunBeforeAConfirmationIsNotItsAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {"y ^X Enter", "y\x18\r"}, {"^X y Enter", "\x18y\r"}, {"^X Enter", "\x18\r"}};
  for (const auto& [name, keys] : cases) {
    SCOPED_TRACE(name);
    testing::Pty pty(100, 30);
    Console console(pty);
    Attached at("[" + testing::oneConnection(kNoRequests) + "]");
    console.serve(at);
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    ASSERT_TRUE(pty.shows("RUNNING")) << pty.output();
    pty.type(keys);
    ASSERT_TRUE(pty.shows("Vorn> Typed before the question showed: that's a no, and nothing was sent."))
        << pty.output();
    pty.type("/guide after\r");
    ASSERT_TRUE(at.peer.waitLog(R"("body": "after")")) << at.peer.log();
    pty.type("\x04");
    EXPECT_EQ(at.finish(), 0);
    EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=after"})) << at.peer.log();
  }
}

// A session that never answers a guide or a stop.
std::string neverAnswering() {
  return base::format(R"([{"session":%s,"replies":{"guide":"never","emergency_stop":"never"},)"
                      R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
                      kNoRequests);
}

// Attached, with the guide "hello" gone out and waiting for its result.
void guideWaits(Attached& at) {
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"hello"});
  ASSERT_TRUE(at.peer.waitLog(R"("op": "guide")")) << at.peer.log();
}

// The stop confirmed while a guide waits unanswered: both went out, and both wait.
void stopWhileAGuideWaits(Attached& at) {
  ASSERT_NO_FATAL_FAILURE(guideWaits(at));
  at.type({"/stop"});
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  at.type({"y"});
  ASSERT_TRUE(at.peer.waitLog(R"("op": "emergency_stop")")) << at.peer.log();
}

// Ctrl+C while a command sent during another's wait waits too (the stop confirmed while a
// guide waits unanswered) ends both waits at once: the pause goes out then, not at the outer
// wait's bound, and each command cut short may have reached the agent.
TEST(ConsoleState, AnInterruptEndsEveryWaitUnderWay) {
  base::FakeClock clock;
  testing::Pty pty(100, 30);
  Attached at(neverAnswering());
  at.plainTerminal(pty);
  at.clock = &clock;
  ASSERT_NO_FATAL_FAILURE(stopWhileAGuideWaits(at));
  kill(getpid(), SIGINT);
  ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log() << at.out.str();
  at.endInput();
  EXPECT_EQ(at.finish(), 0);
  const std::string o = at.out.str();
  EXPECT_NE(o.find("Pause requested…"), std::string::npos) << o;
  const std::string maybe =
      "Maybe sent: you stopped waiting for Vorn's answer after it went out. Look at the transcript before "
      "you send it again.";
  const size_t first = o.find(maybe);
  ASSERT_NE(first, std::string::npos) << o;
  EXPECT_NE(o.find(maybe, first + 1), std::string::npos) << o;
  EXPECT_EQ(o.find("Not sent"), std::string::npos) << o;
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=hello", "emergency_stop", "pause"}));
}

// A command sent during another's wait that the server took and never answered is, at its
// bound, one that may have reached the session: no dropped connection is told of.
TEST(ConsoleState, ACommandInsideAWaitUnansweredAtItsBoundIsMaybeSent) {
  base::FakeClock clock;
  testing::Pty pty(100, 30);
  Attached at(neverAnswering());
  at.plainTerminal(pty);
  at.clock = &clock;
  ASSERT_NO_FATAL_FAILURE(stopWhileAGuideWaits(at));
  const std::string stalled =
      "Maybe sent: Vorn didn't answer within 30 s after it went out. Look at the transcript before you send "
      "it again.";
  // The stop's own bound first, then the guide's: each is a command that went out.
  clock.advance(kServerWait);
  ASSERT_TRUE(waitFor(at.out, stalled)) << at.out.str();
  clock.advance(kServerWait);
  at.endInput();
  EXPECT_EQ(at.finish(), 0);
  const std::string o = at.out.str();
  EXPECT_EQ(o.find("Not sent"), std::string::npos) << o;
  EXPECT_NE(o.find(stalled, o.find(stalled) + 1), std::string::npos) << o;
}

// A line held behind a wait that the session's end comes to is not sent, and says so,
// naming it.
TEST(ConsoleState, ALineHeldWhenTheSessionEndsSaysItWasNotSent) {
  const std::string script =
      base::format(R"([{"session":%s,"replies":{"guide":[{"before":[{"wait_go":"end"},)"
                   R"({"send":{"type":"ended","state":"completed"}}],"result":{}}]},)"
                   R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
                   kNoRequests);
  testing::Pty pty(100, 30);
  Attached at(script);
  at.plainTerminal(pty);
  ASSERT_NO_FATAL_FAILURE(guideWaits(at));
  at.type({"second", "/stop"});
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  at.type({"n"});
  at.peer.go("end");
  ASSERT_TRUE(at.ended()) << at.out.str();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.err.str(), "vorn: \"second\" was not sent: the session ended first\n") << at.out.str();
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=hello"}));
}

// Ctrl+C at a confirmation opened while a command waits answers the confirmation and
// nothing else: the wait goes on, its result is taken, and what was typed before it is sent.
TEST(ConsoleState, AnInterruptAtAConfirmationInsideAWaitIsOnlyItsNo) {
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"guide":[{"before":[{"wait_go":"first"}],"result":{},"aside":true},{}]},)"
      R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      kNoRequests);
  testing::Pty pty(100, 30);
  Attached at(script);
  at.plainTerminal(pty);
  ASSERT_NO_FATAL_FAILURE(guideWaits(at));
  at.type({"third", "/stop"});
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  kill(getpid(), SIGINT);
  ASSERT_TRUE(waitFor(at.out, "Vorn> Interrupted: that's a no, and nothing was sent.")) << at.out.str();
  at.peer.go("first");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "third")")) << at.peer.log() << at.err.str();
  at.endInput();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.err.str(), "");
  const std::string o = at.out.str();
  EXPECT_EQ(o.find("sent:"), std::string::npos) << o;
  EXPECT_EQ(o.find("Pause requested"), std::string::npos) << o;
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=hello", "guide body=third"}));
}

// The five seconds after a confirmation closed hold back a lone y or n meant for it, not an
// answer to a question the agent put after it.
TEST(ConsoleState, AWordAfterAConfirmationAnswersAQuestionPutAfterIt) {
  const std::string asked = sessionWithRequests(R"([{"id":3,"state":"open","question":"Reply y or n"}])");
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"status":%s},"steps":[{"ready":{"last_seq":0,"person":7,)"
      R"("capabilities":["session.guide"]}},{"wait_go":"ask"},{"event":1,"kind":"run.waiting_for_human"}]}])",
      kNoRequests, asked);
  base::FakeClock clock;  // the five seconds never pass
  Attached at(script);
  at.clock = &clock;
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/stop"});
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  at.type({"n"});
  at.peer.go("ask");
  ASSERT_TRUE(waitFor(at.out, "Reply y or n")) << at.out.str();
  at.type({"y"});
  ASSERT_TRUE(at.peer.waitLog(R"("op": "answer")")) << at.peer.log() << at.err.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.err.str(), "");
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"answer request=3 answer=y"}));
}

// A question the server opens again after it was answered (it expired) can be answered again.
TEST(ConsoleState, AQuestionOpenedAgainCanBeAnsweredAgain) {
  const std::string expired = sessionWithRequests(
      R"([{"id":1,"state":"expired","question":"Which one?","options":["Keep it","Delete it"]}])");
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"status":[%s,%s]},"steps":[{"ready":{"last_seq":0,"person":7,)"
      R"("capabilities":["session.guide"]}},{"wait_go":"again"},{"event":1,"kind":"run.waiting_for_human"}]}])",
      kAskedA, expired, kAskedA);
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "Which one?")) << at.out.str();
  at.type({"Keep it"});
  ASSERT_TRUE(at.peer.waitLogCount(R"("op": "status")", 1)) << at.peer.log();
  at.peer.go("again");
  ASSERT_TRUE(at.peer.waitLogCount(R"("op": "status")", 2)) << at.peer.log();
  ASSERT_TRUE(waitFor(at.out, "The agent needs your input.\n\nThe agent asks:\n  Which one?"))
      << at.out.str();
  at.type({"Delete it"});
  ASSERT_TRUE(at.peer.waitLogCount(R"("op": "answer")", 2)) << at.peer.log() << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.out.str().find("You answered"), std::string::npos) << at.out.str();
  EXPECT_EQ(sentCommands(at.peer.log()),
            (Sent{"answer request=1 answer=Keep it", "answer request=1 answer=Delete it"}));
}

// A confirmation open when the session ends closes, saying nothing was sent: the "y" typed
// after it confirms nothing.
TEST(ConsoleState, TheSessionsEndClosesAConfirmation) {
  const std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}},)"
      R"({"wait_go":"end"},{"ended":"completed"}]}])",
      kNoRequests);
  Attached at(script);
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/stop"});
  ASSERT_TRUE(waitFor(at.out, kStopQuestion)) << at.out.str();
  at.peer.go("end");
  ASSERT_TRUE(
      waitFor(at.out, kStopQuestion + "\nVorn> The session ended: that's a no, and it was not sent.\n"))
      << at.out.str();
  at.type({"y"});
  ASSERT_TRUE(at.ended()) << at.out.str();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_NE(at.out.str().find("Session completed"), std::string::npos) << at.out.str();
  EXPECT_EQ(sentCommands(at.peer.log()), Sent{});
}

// Without the live console, a question that an event asks during /status's refresh shows
// once: in the /status view, not again among what the refresh put off.
TEST(ConsoleState, APlainStatusShowsAQuestionAskedMeanwhileOnce) {
  const std::string script = base::format(
      R"([{"session":%s,"replies":{"status":[{"before":[{"event":1,"kind":"run.waiting_for_human"}],)"
      R"("result":%s},%s]},"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      kNoRequests, kAskedA, kAskedA);
  Attached at(script);
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/status", "/guide after"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "after")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  const std::string o = at.out.str();
  const size_t first = o.find("The agent asks:");
  ASSERT_NE(first, std::string::npos) << o;
  EXPECT_EQ(o.find("The agent asks:", first + 1), std::string::npos) << o;
}

}  // namespace
}  // namespace vorn::session
