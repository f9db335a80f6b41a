// The console's answers, approvals, stops and pauses as the person gave them, in process on
// the harness (loop_harness.h): a line is judged by what it was entered against, keys at a
// confirmation answer it alone, an interrupt acts on every wait at once, and nothing is
// said to have gone out that did not, nor left unsaid that may have. A test the code does
// not pass yet is DISABLED_ until it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "sdk/ws.h"
#include "session/loop_harness.h"
#include "session/steer.h"
#include "support/harness.h"

namespace vorn::session {
namespace {

using testing::countOf;
using namespace std::chrono_literals;
using testing::loopHarness;
using strings = std::vector<std::string>;

// The session running, with these open requests (a JSON list's items).
std::string asking(const std::string& requests) {
  return base::format(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
                      R"("requests":[%s]})",
                      requests);
}

constexpr const char* kWhichFile =
    R"({"id":1,"state":"open","question":"Which file?","options":["a.c","b.c"]})";
constexpr const char* kDelete =
    R"({"id":2,"state":"open","question":"Delete the production database?","options":["Delete it","Keep it"]})";

// The agent asks (the status refresh after it gives the question).
std::string asks(std::int64_t seq) {
  return base::format(R"({"type":"event","seq":%d,"kind":"run.waiting_for_human","data":{}})", seq);
}

loopHarness::options on(bool rich, const std::string& session = "") {
  loopHarness::options o;
  o.rich = rich;
  if (!session.empty()) o.session = session;
  return o;
}

// --plain with a terminal as its input: a person's lines, where a script's wait their turn.
loopHarness::options onPlainTerminal() {
  loopHarness::options o;
  o.plainConsole = true;
  return o;
}

bool sentOp(const loopHarness& h, const std::string& op) {
  for (const auto& c : h.sent())
    if (c == op || base::hasPrefix(c, op + " ")) return true;
  return false;
}

bool anyWith(const strings& sent, const std::string& part) {
  return std::any_of(sent.begin(), sent.end(),
                     [&](const std::string& c) { return c.find(part) != std::string::npos; });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string all(const loopHarness& h) { return h.out() + h.err(); }

// A line held behind a wait was read on a terminal while the first question showed: it
// never answers the one the agent asked after it, digit or words.
TEST(LoopFaults, AHeldLineNeverAnswersAQuestionAskedAfterIt) {
  for (const char* typed : {"1", "Keep it"}) {
    SCOPED_TRACE(typed);
    loopHarness::options o = on(false, asking(kWhichFile));
    o.plainConsole = true;
    loopHarness h(o);
    h.hold("answer");
    h.start();
    h.advance(1500ms);  // the question read
    h.line("2");
    ASSERT_EQ(h.sent().size(), 1u);
    EXPECT_TRUE(base::hasPrefix(h.sent()[0], "answer request=1 ")) << h.sent()[0];
    h.advance(3500ms);
    h.line(typed);
    h.setSession(asking(kDelete));
    h.push(asks(1));
    ASSERT_TRUE(h.answer("answer"));
    EXPECT_NE(h.out().find("Delete the production database?"), std::string::npos) << h.out();
    EXPECT_FALSE(anyWith(h.sent(), "request=2")) << base::join(h.sent(), "\n");
  }
}

// Lines piped in are a script: each is judged when the loop takes it. Written in one go
// while question 7 (free text) is open, the lines after its answer meet question 8, which
// the refresh after that answer brings.
TEST(LoopFaults, AScriptsLinesAreJudgedWhenTakenNotWhenRead) {
  loopHarness h(on(false, asking(R"({"id":7,"state":"open","question":"Why?","allow_free_text":true})")));
  h.hold("answer");
  h.start();
  for (const char* l : {"?why not both", "3", "?", "b", "   ", "? how long"}) h.line(l);
  ASSERT_EQ(h.sent(), strings{"answer request=7 answer=?why not both"});
  h.setSession(asking(R"({"id":8,"state":"open","question":"Ship it?","options":["yes","no"]})"));
  ASSERT_TRUE(h.answer("answer"));
  // Question 8 answered, the refresh after it shows none open: the last line asks the agent.
  h.setSession(asking(""));
  ASSERT_TRUE(h.answer("answer"));
  EXPECT_EQ(h.sent(), (strings{"answer request=7 answer=?why not both", "answer request=8 answer=no",
                               "guide body=" + std::string(devcli::kQuestionPreface) + "how long"}))
      << all(h);
  EXPECT_EQ(countOf(h.err(), "vorn: answer with one of the options: A) yes · B) no"), 2u) << all(h);
  EXPECT_EQ(h.out().find("You answered"), std::string::npos) << all(h);
}

// A stop or an approval typed ahead of its confirmation in one burst: on a terminal
// (--plain too) the "y" was read before the question showed and is its no, said; piped in,
// the lines are a script's and confirm it.
TEST(LoopFaults, APlainBurstConfirmsOnlyFromAScript) {
  struct tc {
    const char* name;
    bool console;
    bool stops;
  };
  for (tc c : {tc{"--plain on a terminal", true, false}, tc{"piped", false, true}}) {
    SCOPED_TRACE(c.name);
    loopHarness::options o = on(false);
    o.plainConsole = c.console;
    loopHarness h(o);
    h.start();
    h.lines({"/stop", "y"});
    EXPECT_EQ(sentOp(h, "emergency_stop"), c.stops) << all(h);
    EXPECT_EQ(h.out().find("Typed before the question showed: that's a no, and nothing was sent.") !=
                  std::string::npos,
              !c.stops)
        << h.out();
  }
}

// A confirmation refused because its answer was typed ahead is a no like any other: a lone
// word typed just after it was meant for it and is not sent to the agent.
TEST(LoopFaults, AWordAfterARefusedConfirmationIsHeldBack) {
  for (const char* burst : {"\x18y\r", "/stop\ry\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(burst)));
    loopHarness h(on(true));
    h.start();
    h.keys(burst);
    ASSERT_NE(h.out().find("Typed before the question showed"), std::string::npos) << h.out();
    h.advance(1s);
    h.line("y");
    EXPECT_EQ(h.sent(), strings{}) << all(h);
    EXPECT_NE(all(h).find(R"("y" was not sent: the question before it was already answered)"),
              std::string::npos)
        << all(h);
  }
}

// A command sent during another's wait holds nothing up: with guidance and a take-over
// both unanswered, Esc pauses, Ctrl+X asks, and the session's end ends the loop, at once.
TEST(LoopFaults, KeysActAtOnceWhileTwoCommandsWait) {
  loopHarness h(on(true));
  for (const char* op : {"guide", "take_over", "pause"}) h.hold(op);
  h.start();
  h.line("first");
  h.keys("\x14");
  ASSERT_EQ(h.waiting(), (strings{"guide body=first", "take_over"}));
  h.keys("\x1b");
  EXPECT_TRUE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
  h.keys("\x18");
  EXPECT_NE(h.out().find("Stop the agent now?"), std::string::npos) << h.out();
  h.keys("n\r");
  h.push(R"({"type":"ended","state":"completed"})");
  EXPECT_TRUE(h.ended()) << h.out();
}

// Ctrl+C while a command sent during another's wait waits too (Ctrl+T, or Ctrl+X and y,
// while guidance waits): the pause goes at once; and what is said to have been asked for
// went out, Ctrl+D or not.
TEST(LoopFaults, AnInterruptEndsEveryWaitOfTheStackAtOnce) {
  struct tc {
    const char* name;
    const char* keys;
    const char* op;
  };
  for (tc c : {tc{"take over", "\x14", "take_over"}, tc{"stop", "\x18", "emergency_stop"}}) {
    SCOPED_TRACE(c.name);
    loopHarness h(on(true));
    for (const char* op : {"guide", "take_over", "emergency_stop", "pause"}) h.hold(op);
    h.start();
    h.line("first");
    h.keys(c.keys);
    if (std::string(c.op) == "emergency_stop") h.line("y");
    ASSERT_TRUE(sentOp(h, c.op)) << base::join(h.sent(), "\n");
    h.keys("\x03");
    EXPECT_TRUE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
    h.keys("\x04");
    EXPECT_EQ(h.finish(), 0);
    if (h.out().find("Pause requested") != std::string::npos) {
      EXPECT_TRUE(sentOp(h, "pause")) << h.out();
    }
  }
}

// A command sent during another's wait that the server received and never answered is
// "Maybe sent" at its bound, as the outer one is: the connection never dropped.
TEST(LoopFaults, ANestedCommandUnansweredAtItsBoundIsMaybeSent) {
  struct tc {
    const char* name;
    bool rich;
    std::vector<std::string> keys, lines;
  };
  for (const tc& c : {tc{"ctrl+t", true, {"\x14"}, {}}, tc{"ctrl+x y", true, {"\x18"}, {"y"}},
                      tc{"/stop y, plain", false, {}, {"/stop", "y"}}}) {
    SCOPED_TRACE(c.name);
    loopHarness h(c.rich ? on(true) : onPlainTerminal());
    for (const char* op : {"guide", "take_over", "emergency_stop"}) h.hold(op);
    h.start();
    h.line("first");
    h.advance(1s);
    for (const auto& k : c.keys) h.keys(k);
    for (const auto& l : c.lines) h.line(l);
    ASSERT_EQ(h.waiting().size(), 2u) << base::join(h.sent(), "\n");
    h.advance(31s);
    const std::string o = all(h);
    EXPECT_EQ(o.find("Not sent"), std::string::npos) << o;
    EXPECT_EQ(countOf(o, "Maybe sent"), 2u) << o;
  }
}

// A line begun before the stop's confirmation opened is not its answer: "y" typed, then
// Ctrl+X, then Enter, apart or in one read.
TEST(LoopFaults, ALineBegunBeforeAConfirmationIsNotItsAnswer) {
  for (const strings& reads : {strings{"y", "\x18", "\r"}, strings{"y\x18\r"}}) {
    SCOPED_TRACE(base::join(reads, " + "));
    loopHarness h(on(true));
    h.start();
    for (const auto& r : reads) h.keys(r);
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  }
}

// A line typed while a confirmation showed, after the line that answered it, was meant for
// that confirmation: once it closed, the agent's question under it does not take it as its
// answer. On the live console (one read) and on --plain with a terminal as input.
TEST(LoopFaults, ALineTypedAtAnAnsweredConfirmationAnswersNothingElse) {
  for (bool rich : {true, false}) {
    SCOPED_TRACE(rich ? "live console" : "--plain on a terminal");
    loopHarness::options o = on(rich);
    o.plainConsole = !rich;
    loopHarness h(o);
    h.start();
    h.setSession(asking(kWhichFile));
    h.push(asks(1));
    h.advance(2s);
    if (rich) {
      h.keys("/stop\r");
      h.keys("note4\r2\r");
    } else {
      h.line("/stop");
      h.lines({"note4", "2"});
    }
    EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
    EXPECT_NE(all(h).find(R"("2" was not sent: the question before it was already answered)"),
              std::string::npos)
        << all(h);
  }
}

// A confirmation open a while, then its answer and a lone word in one read (or, --plain on a
// terminal, read at once): the word was typed at the confirmation, and is held back, not
// sent as guidance. So it is when what opened the confirmation came in that read too, ahead
// of its drawing (a line refuses it, and the word after that line was meant for it as well).
TEST(LoopFaults, AWordTypedWithAConfirmationsAnswerIsHeldBack) {
  struct burst {
    bool rich;
    strings reads;
    bool opener = false;  // the reads begin with what opens the confirmation
  };
  for (const burst& b :
       {burst{true, {"n\ry\r"}}, burst{true, {"\ryes\r"}}, burst{true, {"1\rY\r"}},
        burst{true, {"\x18note1\rY\r"}, true}, burst{true, {"/stop\rnote1\ryes\r"}, true},
        burst{false, {"n", "y"}}, burst{false, {"", "yes"}}, burst{false, {"/stop", "note1", "Y"}, true}}) {
    SCOPED_TRACE(
        base::format("%s: %s", b.rich ? "live console" : "--plain on a terminal", base::join(b.reads, "|")));
    loopHarness::options o = on(b.rich);
    o.plainConsole = !b.rich;
    loopHarness h(o);
    h.start();
    if (b.opener) {
      // Ahead of the drawing: nothing waits.
    } else if (b.rich) {
      h.keys("\x18");
    } else {
      h.line("/stop");
    }
    if (!b.opener) h.advance(1500ms);
    if (b.rich) {
      h.keys(b.reads[0]);
    } else {
      h.lines(b.reads, 1ms);
    }
    EXPECT_FALSE(anyWith(h.sent(), "guide")) << base::join(h.sent(), "\n");
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
    EXPECT_NE(all(h).find("was not sent: the question before it was already answered"), std::string::npos)
        << all(h);
  }
}

// Ctrl+X pressed at a confirmation, in the read whose line answers it, is that
// confirmation's: it opens no other, whichever the loop took first.
TEST(LoopFaults, AnActionKeyReadWithAConfirmationsAnswerOpensNoOther) {
  for (int i = 0; i < 5; i++) {
    loopHarness h(on(true));
    h.start();
    h.keys("\x18");
    h.advance(1500ms);
    h.keys("n\r\x18");
    EXPECT_EQ(countOf(h.out(), "[y/N]"), 1u) << h.out();
    EXPECT_NE(h.out().find("ignored: pressed while a question was open."), std::string::npos) << h.out();
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  }
}

// --plain on a terminal: /stop typed while the refresh of the agent's question waits shows
// its confirmation at once, though the output of the message that asked is held.
TEST(LoopFaults, APlainStopWhileAnEventsRefreshWaitsShowsItsConfirmation) {
  loopHarness h(onPlainTerminal());
  h.hold("status");
  h.start();
  h.setSession(asking(kWhichFile));
  h.push(asks(1));
  h.line("/stop");
  EXPECT_NE(
      h.out().find(
          "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] "),
      std::string::npos)
      << h.out();
  h.line("y");
  EXPECT_TRUE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
}

// A confirmation opened while guidance waits holds that wait: guidance whose bound ran out
// meanwhile is "Maybe sent" as soon as the confirmation closes, and the stop's no sends
// nothing.
TEST(LoopFaults, AWaitThatRanOutUnderAConfirmationIsMaybeSentOnceItCloses) {
  loopHarness h(onPlainTerminal());
  h.hold("guide");
  h.start();
  h.line("first");
  h.line("/stop");
  h.advance(31s);
  h.line("n");
  EXPECT_EQ(countOf(all(h), "Maybe sent"), 1u) << all(h);
  EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
}

// Guidance and the stop confirmed during its wait, neither answered, then the session's end:
// each is said to maybe have been sent, the stop too.
TEST(LoopFaults, CommandsSentDuringAnotherWaitAreMaybeSentAtTheSessionsEnd) {
  loopHarness h(onPlainTerminal());
  h.hold("guide");
  h.hold("emergency_stop");
  h.start();
  h.line("go");
  h.line("/stop");
  h.line("y");
  ASSERT_TRUE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  h.push(R"({"type":"ended","state":"completed"})");
  EXPECT_TRUE(h.ended()) << all(h);
  EXPECT_EQ(countOf(all(h), "Maybe sent: the session ended before Vorn answered."), 2u) << all(h);
}

// --plain on a terminal: a line read less than a second after the agent's question was
// printed does not answer it, saying so; the same line a moment later does. Piped, it is a
// script's, and answers.
TEST(LoopFaults, APlainLineReadAsTheQuestionShowsDoesNotAnswerIt) {
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "a terminal" : "a pipe");
    loopHarness::options o = on(false);
    o.plainConsole = console;
    loopHarness h(o);
    h.start();
    h.setSession(asking(kWhichFile));
    h.push(asks(1));
    h.advance(300ms);
    h.line("2");
    EXPECT_EQ(sentOp(h, "answer"), !console) << base::join(h.sent(), "\n");
    if (!console) continue;
    EXPECT_NE(
        h.out().find("Vorn> Not answered: the question showed less than a second before. Answer again if you "
                     "meant it."),
        std::string::npos)
        << h.out();
    h.advance(1s);
    h.line("2");
    EXPECT_TRUE(anyWith(h.sent(), "answer request=1 answer=b.c")) << base::join(h.sent(), "\n");
  }
}

// A question the agent asks while guidance waits shows when it comes: printed once on
// --plain, in the live area on the live console. What is given at it then (a line, a
// picked option) answers it once the guidance has its result.
TEST(LoopFaults, AQuestionAskedWhileACommandWaitsShowsWhenItComes) {
  struct tc {
    bool rich;
    const char* shown;
    const char* pick;  // a line on --plain, a key on the live console
  };
  for (const tc& c : {tc{false, "The agent asks:\n  Which file?", "b"}, tc{true, "Which file?", "2"}}) {
    SCOPED_TRACE(c.rich ? "live console" : "--plain");
    loopHarness h(on(c.rich));
    h.hold("guide");
    h.start();
    h.line("go");
    h.setSession(asking(kWhichFile));
    h.push(asks(1));
    EXPECT_NE(h.out().find(c.shown), std::string::npos) << h.out();
    if (c.rich) {
      h.advance(1500ms);
      h.keys(c.pick);
    } else {
      h.line(c.pick);
    }
    EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
    ASSERT_TRUE(h.answer("guide"));
    EXPECT_TRUE(anyWith(h.sent(), "answer request=1 answer=b.c")) << base::join(h.sent(), "\n");
    if (!c.rich) {
      EXPECT_EQ(countOf(h.out(), "The agent asks:"), 1u) << h.out();
    }
    // The question's own refresh stands for the one the event asked for: the session is
    // asked once before the answer, as often as the events call for.
    const auto sent = h.sentAll();
    const auto answer = std::find_if(sent.begin(), sent.end(),
                                     [](const std::string& cmd) { return cmd.rfind("answer ", 0) == 0; });
    EXPECT_EQ(std::count_if(sent.begin(), answer,
                            [](const std::string& cmd) { return cmd.rfind("status", 0) == 0; }),
              1)
        << base::join(sent, "\n");
  }
}

// When the question's own refresh fails while the command still waits, the refresh it stood
// for goes out once the wait ends, and the question is printed then.
TEST(LoopFaults, AFailedQuestionRefreshIsDueAgainAfterTheWait) {
  loopHarness h(on(false));
  h.hold("guide");
  h.hold("status");
  h.start();
  h.line("go");
  h.setSession(asking(kWhichFile));
  h.push(asks(1));
  ASSERT_TRUE(h.answerError("status", sdk::makeError({503, "unavailable", "busy"})));
  EXPECT_EQ(h.out().find("Which file?"), std::string::npos) << h.out();
  ASSERT_TRUE(h.answer("guide"));
  ASSERT_TRUE(h.answer("status"));
  h.settle();
  EXPECT_EQ(countOf(h.out(), "The agent asks:\n  Which file?"), 1u) << h.out();
  EXPECT_EQ(all(h).find("busy"), std::string::npos) << all(h);
}

// A status refresh that fails is not reported, whether its error comes in its wait or after
// its bound.
TEST(LoopFaults, AFailedStatusRefreshIsNotReportedLateOrNot) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "after its bound" : "in its wait");
    loopHarness h(on(false));
    h.hold("status");
    h.start();
    h.push(asks(1));
    const auto refused = base::Result<base::JsonRaw>(sdk::makeError({409, "conflict", "refused"}));
    if (late) {
      h.advance(31s);
      EXPECT_TRUE(h.lateReply("status", refused));
    } else {
      EXPECT_TRUE(h.answerError("status", refused.error()));
    }
    h.line("after");
    EXPECT_TRUE(anyWith(h.sent(), "body=after")) << base::join(h.sent(), "\n");
    EXPECT_EQ(all(h).find("refused"), std::string::npos) << all(h);
  }
}

// Lines read while the refresh of the session's end waits, the last still being handed
// over as the loop ends, are each said not sent.
TEST(LoopFaults, LinesReadWhileTheEndsRefreshWaitsAreAllSaidNotSent) {
  loopHarness h(on(false));
  h.hold("status");
  h.start();
  h.push(R"({"type":"ended","state":"completed"})");
  h.line("first");
  h.line("second");
  (void)h.answer("status");
  EXPECT_EQ(h.finish(), 0);
  for (const char* said : {R"("first" was not sent)", R"("second" was not sent)"})
    EXPECT_NE(all(h).find(said), std::string::npos) << all(h);
  EXPECT_FALSE(anyWith(h.sent(), "body=")) << base::join(h.sent(), "\n");
}

// A line held behind a wait that the session's end cut off is said not to have been sent,
// by name.
TEST(LoopFaults, ALineHeldWhenTheSessionEndsIsSaidNotSent) {
  loopHarness h(on(true));
  h.hold("guide");
  h.start();
  h.line("first");
  h.line("second");
  h.push(R"({"type":"ended","state":"completed"})");
  (void)h.answer("guide");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_NE(h.out().find(R"("second" was not sent)"), std::string::npos) << h.out();
  EXPECT_FALSE(anyWith(h.sent(), "body=second")) << base::join(h.sent(), "\n");
}

// The session's end behind a command the server never answers shows when it comes, the
// command "Maybe sent"; an interrupt after it sends no pause to the ended session.
TEST(LoopFaults, TheSessionsEndShowsAtOnceBehindAnUnansweredCommand) {
  loopHarness h;
  h.hold("guide");
  h.start();
  h.line("go");
  h.advance(2900ms);
  h.push(R"({"type":"ended","state":"completed"})");
  EXPECT_TRUE(h.ended()) << h.out();
  EXPECT_NE(h.out().find("Maybe sent"), std::string::npos) << h.out();
  h.interrupt();
  EXPECT_FALSE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
}

// The keys at a confirmation opened during a wait answer the confirmation only: Ctrl+C,
// like Esc and n, leaves the wait and its late result alone.
TEST(LoopFaults, KeysAtAConfirmationLeaveTheWaitUnderItAlone) {
  for (const char* answer : {"\x1b", "n\r", "\x03"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(answer)));
    loopHarness h(on(true));
    h.hold("guide");
    h.start();
    h.line("first");
    h.keys("\x18");
    ASSERT_NE(h.out().find("[y/N]"), std::string::npos) << h.out();
    h.keys(answer);
    EXPECT_EQ(h.waiting(), strings{"guide body=first"});
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
    EXPECT_FALSE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
    ASSERT_TRUE(
        h.answerError("guide", sdk::makeError({409, "conflict", "guidance refused: the run is over"})));
    EXPECT_NE(all(h).find("guidance refused: the run is over"), std::string::npos) << all(h);
  }
}

// A command cut short by an interrupt, or by a close for want of access while it waited,
// may have reached the agent: it says so, as a normal close does.
TEST(LoopFaults, ACommandCutShortIsMaybeSent) {
  struct tc {
    const char* name;
    int close;  // 0: cut short by an interrupt
  };
  for (tc c : {tc{"interrupt", 0}, tc{"close 4401", 4401}, tc{"close 1000", 1000}}) {
    SCOPED_TRACE(c.name);
    loopHarness h;
    h.hold("guide");
    h.hold("pause");
    h.start();
    h.line("go");
    if (c.close) {
      h.closeStream(sdk::makeCloseError({c.close, "grant expired"}));
    } else {
      h.interrupt();
    }
    EXPECT_NE(all(h).find("Maybe sent"), std::string::npos) << all(h);
  }
}

// A command failed by the close that ends the attachment, before the attachment's final
// error reaches the loop: the line held behind it is said not sent, and nothing more goes
// out, whether the close ends the access (4401) or not (1000).
TEST(LoopFaults, ALineHeldBehindACommandTheCloseFailedIsSaidNotSent) {
  for (int close : {4401, 1000}) {
    SCOPED_TRACE(close);
    loopHarness h;
    h.hold("guide");
    h.start();
    h.line("go");
    h.line("note4");
    ASSERT_TRUE(h.answerError("guide", sdk::droppedError(sdk::makeCloseError({close, "closed"}), true)));
    EXPECT_EQ(h.sent(), strings{"guide body=go"});
    EXPECT_NE(all(h).find(R"("note4" was not sent: the connection ended first)"), std::string::npos)
        << all(h);
  }
}

// A script's input ended, and the close that ends the attachment failed the command its
// line sent: the script ends as the close ends it, with its error and exit code 1, however
// its end of input and the attachment's final error reached the loop.
TEST(LoopFaults, AScriptEndedBeforeAClosingCloseEndsAsTheCloseDoes) {
  loopHarness h;
  h.hold("guide");
  h.start();
  h.lines({"a", "b"});
  h.endInput();
  ASSERT_TRUE(h.answerError("guide", sdk::droppedError(sdk::makeCloseError({4403, "closed"}), true)));
  h.closeStream(sdk::makeCloseError({4403, "closed"}));
  EXPECT_EQ(h.finish(), 1);
  EXPECT_EQ(h.sent(), strings{"guide body=a"});
  EXPECT_NE(all(h).find(R"("b" was not sent: the connection ended first)"), std::string::npos) << all(h);
  EXPECT_NE(h.err().find("vorn: session: "), std::string::npos) << all(h);
  EXPECT_EQ(all(h).find("Detached."), std::string::npos) << all(h);
}

// Ctrl+D while guidance waits for its result, on a terminal: the person leaves at once, told
// that it may have reached the agent; on the live console a pause that Esc sent meanwhile,
// still waiting on its own, is said as well.
TEST(LoopFaults, LeavingWhileACommandWaitsSaysItMayHaveBeenSent) {
  const std::string maybe =
      "Maybe sent: you stopped waiting for Vorn's answer after it went out. Look at the transcript before "
      "you "
      "send it again.";
  for (bool rich : {false, true}) {
    SCOPED_TRACE(rich ? "live console" : "--plain on a terminal");
    loopHarness::options o;
    o.rich = rich;
    o.plainConsole = !rich;
    loopHarness h(o);
    h.hold("guide");
    h.hold("pause");
    h.start();
    if (rich) {
      h.keys("go\r");
      h.keys("\x1b");
      h.keys("\x04");
    } else {
      h.line("go");
      h.ctrlD();
    }
    const strings sent = rich ? strings{"guide body=go", "pause"} : strings{"guide body=go"};
    EXPECT_EQ(h.sent(), sent);
    const std::string o2 = h.out();
    EXPECT_EQ(countOf(o2, maybe), rich ? 2u : 1u) << o2;
    EXPECT_LT(o2.rfind(maybe), o2.find("Detached.")) << o2;
  }
}

// A step's request that reads no input (a slash command's view, here "!wait") while Esc,
// Ctrl+X or Ctrl+T is pressed: the request ends there and the key acts at once, not after
// the request's bound; Ctrl+O, which changes only what is shown, waits for it.
TEST(LoopFaults, AKeyThatActsAtOnceEndsARequestUnderWay) {
  struct requesting final : steering {
    std::optional<loopEnd> does(loopControl& loop, devcli::keyDoes d, const devcli::typedLine& l) override {
      if (l.text != "!wait") return real.does(loop, d, l);
      const bool cut = loop.bounded([](const base::Context& ctx) {
        ctx.wait();
        return ctx.err().is<base::Cancelled>();
      });
      loop.line(cut ? "request cut short" : "request out of time");
      return std::nullopt;
    }
    std::optional<loopEnd> line(loopControl& loop, const std::string& l) override {
      return real.line(loop, l);
    }
    std::optional<loopEnd> key(loopControl& loop, const devcli::keyAct& act) override {
      return real.key(loop, act);
    }
    sessionSteering real;
  };
  struct tc {
    const char* key;
    const char* after;  // what the key did once the request ended: a command sent, or a line shown
  };
  const tc cases[] = {tc{"\x1b", "pause"}, tc{"\x18", "Stop the agent now?"}, tc{"\x14", "take_over"},
                      tc{"\x0f", ""}};
  // How the key comes: alone; after a line typed meanwhile, which waits for the request but
  // does not hold the key up; in the read of the line that begins the request, before the
  // request began.
  enum class how { alone, lineFirst, oneRead };
  for (const auto& [c, way] : {std::pair{cases[0], how::alone},
                               {cases[0], how::lineFirst},
                               {cases[1], how::alone},
                               {cases[1], how::lineFirst},
                               {cases[1], how::oneRead},
                               {cases[2], how::alone},
                               {cases[2], how::lineFirst},
                               {cases[2], how::oneRead},
                               {cases[3], how::alone}}) {
    const bool lineFirst = way == how::lineFirst;
    SCOPED_TRACE(::testing::PrintToString(std::string(c.key)) + " " + std::to_string(static_cast<int>(way)));
    requesting steer;
    loopHarness::options o = on(true);
    o.steer = &steer;
    loopHarness h(o);
    h.start();
    if (way == how::oneRead) {
      h.keys(std::string("!wait\r") + c.key);
    } else {
      h.keys("!wait\r");
      if (lineFirst) h.keys("hello\r");
      h.keys(c.key);
    }
    if (*c.after == 0) {
      EXPECT_EQ(h.out().find("request "), std::string::npos) << h.out();
      h.advance(kServerWait);
      EXPECT_NE(h.out().find("request out of time"), std::string::npos) << h.out();
      continue;
    }
    EXPECT_NE(h.out().find("request cut short"), std::string::npos) << h.out();
    EXPECT_TRUE(sentOp(h, c.after) || h.out().find(c.after) != std::string::npos)
        << base::join(h.sent(), "\n") << h.out();
    if (lineFirst) {
      EXPECT_TRUE(sentOp(h, "guide body=hello")) << base::join(h.sent(), "\n");
    }
  }
}

// An answer given at the agent's question while guidance waits (a digit picked, a line typed;
// --plain at a terminal a line), the question replaced or closed meanwhile: it answers
// neither, goes nowhere as guidance, and says so.
TEST(LoopFaults, AnAnswerHeldWhileItsQuestionGoesIsSaidNotSent) {
  struct tc {
    bool rich;
    const char* given;
    const char* after;  // the session once guidance has its result
    const char* said;
  };
  const std::string replaced = asking(kDelete), closed = asking("");
  for (tc c : {tc{true, "2", replaced.c_str(),
                  R"("b.c" was not sent: the question it was picked from is no longer open)"},
               tc{true, "b.c\r", closed.c_str(),
                  R"("b.c" was not sent: the question it was typed at is no longer open)"},
               tc{false, "1", replaced.c_str(),
                  R"("1" was not sent: the question it was typed at is no longer open)"},
               tc{false, "1", closed.c_str(),
                  R"("1" was not sent: the question it was typed at is no longer open)"}}) {
    SCOPED_TRACE(base::format("%s: %q", c.rich ? "live console" : "--plain on a terminal", c.given));
    loopHarness::options o = on(c.rich, asking(kWhichFile));
    o.plainConsole = !c.rich;
    loopHarness h(o);
    h.hold("guide");
    h.start();
    h.advance(2s);
    h.line("/guide first");
    if (c.rich) {
      h.keys(c.given);
    } else {
      h.line(c.given);
    }
    h.setSession(c.after);
    h.push(asks(1));
    ASSERT_TRUE(h.answer("guide"));
    h.advance(2s);
    EXPECT_EQ(h.sent(), strings{"guide body=first"});
    EXPECT_NE(all(h).find(c.said), std::string::npos) << all(h);
  }
}

// Esc while a command waits asks for the pause at once, as Ctrl+C does.
TEST(LoopFaults, EscDuringAWaitPausesAtOnce) {
  loopHarness h(on(true));
  h.hold("guide");
  h.start();
  h.line("first");
  h.keys("\x1b");
  EXPECT_TRUE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
}

// --plain: a question shown in a /status view is not printed again among the questions put
// off while /status waited.
TEST(LoopFaults, APlainQuestionIsPrintedOnce) {
  loopHarness h;
  h.hold("status");
  h.start();
  h.line("/status");
  h.push(asks(1));
  ASSERT_TRUE(h.answer("status", asking(kWhichFile)));
  while (h.answer("status", asking(kWhichFile))) {
  }
  EXPECT_EQ(countOf(h.out(), "Which file?"), 1u) << h.out();
}

// Keys read before the stop's confirmation was drawn never confirm it, an Enter among them
// is its no, said, and what was pressed goes out in the order pressed.
TEST(LoopFaults, KeysTypedAheadOfAConfirmationNeverConfirmIt) {
  for (const char* burst : {"\x18y\r", "/stop\ry\r", "please do it\r\x18y\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(burst)));
    loopHarness h(on(true));
    h.start();
    h.keys(burst);
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
    if (std::string(burst).find("please") != std::string::npos) {
      EXPECT_EQ(h.sent(), strings{"guide body=please do it"});
    }
  }
  {
    SCOPED_TRACE("ctrl+x and Enter in one read");
    loopHarness h(on(true));
    h.start();
    h.keys("\x18\r");
    EXPECT_NE(h.out().find("that's a no"), std::string::npos) << h.out();
    h.advance(6s);
    h.line("y");
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  }
}

// The words held back after a confirmation closed are those meant for it: an answer to a
// question the agent asked after it goes out.
TEST(LoopFaults, AnAnswerToAQuestionAfterAConfirmationIsSent) {
  loopHarness h(on(true));
  h.start();
  h.keys("\x18");
  h.keys("\x1b");
  h.setSession(asking(R"({"id":3,"state":"open","question":"Reply y or n"})"));
  h.push(asks(1));
  ASSERT_NE(h.out().find("Reply y or n"), std::string::npos) << h.out();
  h.advance(1s);
  h.line("y");
  EXPECT_TRUE(anyWith(h.sent(), "answer request=3 answer=y")) << base::join(h.sent(), "\n") << h.out();
}

// A question the server opens again after it was answered can be answered again.
TEST(LoopFaults, AQuestionOpenedAgainCanBeAnsweredAgain) {
  const std::string ready = R"({"id":4,"state":"open","question":"Ready?"})";
  loopHarness h(on(false, asking(ready)));
  h.start();
  h.line("Not yet");
  EXPECT_EQ(h.sent(), strings{"answer request=4 answer=Not yet"});
  h.setSession(asking(""));
  h.push(R"({"type":"event","seq":1,"kind":"request.expired","data":{"request":4}})");
  h.setSession(asking(ready));
  h.push(asks(2));
  h.line("Go");
  EXPECT_EQ(h.sent(), (strings{"answer request=4 answer=Not yet", "answer request=4 answer=Go"})) << h.out();
}

// A result or error that comes after the bound, or after Ctrl+C cut the wait short,
// settles the "Maybe sent": it is shown.
TEST(LoopFaults, AReplyAfterTheBoundIsShown) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl+C" : "the bound");
    loopHarness h;
    h.hold("guide");
    h.start();
    h.line("go");
    if (interrupted) {
      h.interrupt();
    } else {
      h.advance(30s);
    }
    ASSERT_NE(h.out().find("Maybe sent"), std::string::npos) << h.out();
    ASSERT_TRUE(h.lateReply("guide", sdk::makeError({409, "conflict", "guidance refused: the run is over"})));
    EXPECT_NE(all(h).find("guidance refused: the run is over"), std::string::npos) << all(h);
  }
}

// A refusal said after another command went out names what it refuses, whether it came as
// the waited command's result or late; with none sent since, it needs no name.
TEST(LoopFaults, ARefusalSaidAfterALaterCommandWentOutNamesWhatItRefuses) {
  const base::Error refused = sdk::makeError({409, "conflict", "guidance refused: the run is over"});
  struct tc {
    const char* name;
    bool rich;
    std::function<void(loopHarness&)> meanwhile;
    bool late;
    size_t named;
  };
  for (const tc& c :
       {tc{"a take-over during its wait", true, [](loopHarness& h) { h.keys("\x14"); }, false, 1},
        tc{"a pause as Ctrl+C cut it", false, [](loopHarness& h) { h.interrupt(); }, true, 1},
        tc{"nothing since", false, [](loopHarness&) {}, false, 0}}) {
    SCOPED_TRACE(c.name);
    loopHarness h(on(c.rich));
    h.hold("guide");
    h.start();
    h.line("go");
    c.meanwhile(h);
    ASSERT_TRUE(c.late ? h.lateReply("guide", refused) : h.answerError("guide", refused));
    EXPECT_EQ(countOf(all(h), "Vorn> About your earlier guidance:"), c.named) << all(h);
    EXPECT_EQ(countOf(all(h), "guidance refused: the run is over"), 1u) << all(h);
  }
}

// The Enter that ends paging, or the "q", and an empty Enter within 2 s after it pick no
// option of a question asked while paging.
TEST(LoopFaults, AnEnterRightAfterPagingPicksNothing) {
  for (const char* last : {"\r", "q\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(last)));
    vorn::testing::pagingSteering steer;
    loopHarness::options o = on(true);
    o.steer = &steer;
    loopHarness h(o);
    h.start();
    h.line("!page 60");
    h.setSession(asking(kDelete));
    h.push(asks(1));
    h.advance(1s);
    h.keys("\r");
    h.advance(1s);
    h.keys(last);
    h.advance(800ms);
    h.keys("\r");
    EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
    EXPECT_NE(h.out().find("Vorn> Not answered: an Enter right after the last page picks no option."),
              std::string::npos)
        << h.out();
    // Once the page is well past, Enter picks the highlighted option.
    h.advance(2s);
    h.keys("\r");
    EXPECT_TRUE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
  }
}

// The stop's confirmation open when the session ends, or when the attachment is refused,
// closes, saying the stop was not sent; a "y" after it sends nothing.
TEST(LoopFaults, AConfirmationClosesWhenTheSessionEnds) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "4401" : "ended");
    loopHarness h(on(true));
    h.start();
    h.keys("\x18");
    ASSERT_NE(h.out().find("[y/N]"), std::string::npos) << h.out();
    if (refused) {
      h.closeStream(sdk::makeCloseError({4401, "grant expired"}));
    } else {
      h.push(R"({"type":"ended","state":"completed"})");
    }
    EXPECT_NE(lower(h.out()).find("not sent"), std::string::npos) << h.out();
    h.line("y");
    EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  }
}

// Ctrl+C and a key after it in one read: the interrupt overtakes the key reader's hand-over,
// and still acts first. While a take-over waits, it asks for a pause before Ctrl+X's
// confirmation opens (not taken as that confirmation's no); at an open confirmation it is
// the no, and a "Y" typed after it is held back (seeds 10644 and 27809).
TEST(LoopFaults, AnInterruptReadBeforeAKeyActsFirst) {
  for (int i = 0; i < 5; i++) {
    {
      loopHarness h(on(true));
      h.hold("take_over");
      h.hold("pause");
      h.start();
      h.keys("\x14");
      h.keys("\x03\x18");
      EXPECT_TRUE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
      const std::string out = h.out();
      EXPECT_EQ(out.find("Interrupted: that's a no"), std::string::npos) << out;
      const size_t paused = out.find("Pause requested"), stop = out.find("Stop the agent now?");
      ASSERT_NE(stop, std::string::npos) << out;
      EXPECT_LT(paused, stop) << out;
    }
    {
      loopHarness h(on(true));
      h.start();
      h.keys("\x18");
      h.advance(1500ms);
      h.keys("\x03Y\r");
      EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
      EXPECT_FALSE(sentOp(h, "pause")) << base::join(h.sent(), "\n");
      EXPECT_NE(all(h).find("\"Y\" was not sent: the question before it was interrupted"), std::string::npos)
          << all(h);
    }
  }
}

// A question asked again while a command waits, with a line held behind the command: the
// line waits for the question's own refresh and answers the question it gives, not the
// asking it replaced (seed 33245).
TEST(LoopFaults, AHeldLineWaitsForTheRefreshOfAQuestionAskedMeanwhile) {
  loopHarness h(on(false));
  h.hold("guide");
  h.hold("status");
  h.start();
  h.line("note1");
  h.line("2");
  h.setSession(asking(kWhichFile));
  h.push(asks(1));
  ASSERT_TRUE(h.answer("status"));
  h.setSession(asking(R"({"id":1,"state":"open","question":"Which folder?","options":["src","lib"]})"));
  h.push(asks(2));
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
  ASSERT_TRUE(h.answer("status"));
  EXPECT_TRUE(anyWith(h.sent(), "answer request=1 answer=lib")) << base::join(h.sent(), "\n");
  EXPECT_FALSE(anyWith(h.sent(), "answer=b.c")) << base::join(h.sent(), "\n");
}

// A confirmation the session's end closed ("that's a no") is a no like one typed: a lone "y"
// typed next, while the live console stays to chat with the local run, is held back, not
// sent as chat.
TEST(LoopFaults, AWordAfterAConfirmationTheSessionsEndClosedIsHeldBack) {
  const std::string local =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running","execution":"local"}],)"
      R"("primary_run":5})";
  loopHarness h(on(true, local));
  h.start();
  h.keys("\x18");
  h.advance(1500ms);
  h.setSession(R"({"id":42,"state":"completed","runs":[{"id":5,"state":"completed","execution":"local"}],)"
               R"("primary_run":5})");
  h.push(R"({"type":"ended","state":"completed"})");
  ASSERT_NE(all(h).find("The session ended: that's a no"), std::string::npos) << all(h);
  ASSERT_FALSE(h.ended()) << all(h);
  h.advance(1000ms);
  h.keys("y\r");
  EXPECT_FALSE(anyWith(h.sent(), "chat")) << base::join(h.sent(), "\n");
  EXPECT_FALSE(sentOp(h, "emergency_stop")) << base::join(h.sent(), "\n");
  EXPECT_NE(all(h).find("\"y\" was not sent: the question before it was already answered"), std::string::npos)
      << all(h);
  // Past the window, a word is chat again.
  h.advance(5000ms);
  h.keys("y\r");
  EXPECT_TRUE(anyWith(h.sent(), "chat body=y")) << base::join(h.sent(), "\n");
}

// Ctrl+C while a script's line waits: the pause goes out, and the script's next line is
// still taken after it, in order (it was not typed at the keys); typed on a terminal it is
// dropped, saying so.
TEST(LoopFaults, AScriptsLinesAreTakenInOrderAfterAnInterrupt) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "--plain on a terminal" : "--plain, piped");
    loopHarness::options o = on(false);
    o.plainConsole = console;
    loopHarness h(o);
    h.hold("guide");
    h.start();
    h.line("a");
    h.line("b");
    h.interrupt();
    const bool dropped = all(h).find(R"("b" was not sent: it was typed before Ctrl+C)") != std::string::npos;
    if (console) {
      EXPECT_TRUE(dropped) << all(h);
      EXPECT_EQ(h.sent(), (strings{"guide body=a", "pause"}));
    } else {
      EXPECT_FALSE(dropped) << all(h);
      EXPECT_EQ(h.sent(), (strings{"guide body=a", "pause", "guide body=b"}));
    }
  }
}

// --plain on a terminal: a question that replaced the printed one in a refresh, unprinted,
// was never seen; a line typed then was meant for the printed one, and answers neither. Once
// printed, it is new: a line less than a second after answers nothing, one later answers it.
TEST(LoopFaults, APlainConsoleJudgesALineByTheQuestionItPrinted) {
  loopHarness::options o = on(false);
  o.plainConsole = true;
  loopHarness h(o);
  h.start();
  h.setSession(asking(kWhichFile));
  h.push(asks(1));
  ASSERT_NE(h.out().find("Which file?"), std::string::npos) << h.out();
  h.advance(1500ms);
  h.setSession(asking(kDelete));
  h.push(R"({"type":"event","seq":2,"kind":"request.expired","data":{"request":1}})");
  ASSERT_EQ(h.out().find("Delete the production database?"), std::string::npos) << h.out();
  h.line("1");
  EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
  EXPECT_NE(all(h).find(R"("1" was not sent: the question it was typed at is no longer open)"),
            std::string::npos)
      << all(h);
  h.advance(1500ms);
  h.push(asks(3));
  ASSERT_NE(h.out().find("Delete the production database?"), std::string::npos) << h.out();
  h.advance(300ms);
  h.line("1");
  EXPECT_FALSE(sentOp(h, "answer")) << base::join(h.sent(), "\n");
  EXPECT_NE(h.out().find("Vorn> Not answered: the question showed less than a second before."),
            std::string::npos)
      << h.out();
  h.advance(1500ms);
  h.line("1");
  EXPECT_TRUE(anyWith(h.sent(), "answer request=2 answer=Delete it")) << base::join(h.sent(), "\n");
}

// The agent asks the same request again, with other words, while an answer to its first
// asking waits: an option picked from that first asking, held behind the answer, answers
// nothing of the new one, saying so (seed 30619).
TEST(LoopFaults, APickFromAnAskingThatWasAskedAgainIsNotSent) {
  loopHarness h(on(true));
  h.hold("answer");
  h.start();
  h.setSession(asking(kWhichFile));
  h.push(asks(1));
  h.advance(2000ms);
  h.keys("2");
  h.keys("2");
  EXPECT_EQ(h.sent(), strings{"answer request=1 answer=b.c"});
  h.setSession(asking(R"({"id":1,"state":"open","question":"Which line?"})"));
  h.push(asks(2));
  h.advance(31000ms);
  EXPECT_EQ(h.sent(), strings{"answer request=1 answer=b.c"});
  EXPECT_NE(all(h).find(R"("b.c" was not sent: the question it was picked from is no longer open)"),
            std::string::npos)
      << all(h);
}

// Commands go out in the order they were given, though each goes out from a task of its
// own: with the pause slow to reach the connection, a take-over pressed after its Ctrl+C
// waits for it, and so does a line sent after both.
TEST(LoopFaults, ACommandGoesOutAfterTheOneGivenBeforeIt) {
  loopHarness h(on(true));
  h.holdSend("pause");
  h.hold("pause");
  h.start();
  h.keys("\x03\x14");
  EXPECT_EQ(h.sent(), strings{}) << "nothing goes out ahead of the pause";
  h.releaseSend("pause");
  ASSERT_TRUE(h.answer("pause"));
  h.line("hello");
  EXPECT_EQ(h.sent(), (strings{"pause", "take_over", "guide body=hello"})) << h.out();
}

// Ctrl+C then Ctrl+D in one read, or the signal then the end of a terminal's input: the
// pause goes out, however soon the leaving follows it, and the loop detaches.
TEST(LoopFaults, AnInterruptPressedJustBeforeCtrlDSendsItsPause) {
  for (bool rich : {true, false}) {
    for (int i = 0; i < 50; i++) {
      loopHarness h(rich ? on(true) : onPlainTerminal());
      h.start();
      if (rich) {
        h.keys("\x03\x04");
      } else {
        h.interrupt();
        h.ctrlD();
      }
      h.finish();
      SCOPED_TRACE(rich ? "live console" : "--plain on a terminal");
      EXPECT_EQ(h.sent(), strings{"pause"}) << all(h);
      const std::string out = all(h);
      EXPECT_NE(out.find("Pause requested"), std::string::npos) << out;
      EXPECT_NE(out.find("Detached."), std::string::npos) << out;
    }
  }
}

// The live area's time goes on while a command waits for its result, and while a
// confirmation waits for its answer, as it does when nothing waits.
TEST(LoopFaults, TheLiveAreasTimeGoesOnWhileACommandOrAConfirmationWaits) {
  loopHarness h(on(true));
  h.hold("guide");
  h.start();
  h.events(1, 1);
  h.line("hello");
  // The spinner turns a step a second: each second draws the area again.
  auto drawnAfter = [&](std::chrono::seconds waited) {
    const size_t before = countOf(h.out(), "Working");
    for (auto s = 0s; s < waited; s += 1s) h.advance(1s);
    return countOf(h.out(), "Working") - before;
  };
  EXPECT_GE(drawnAfter(3s), 3u) << h.out();
  ASSERT_TRUE(h.answer("guide"));
  h.keys("\x18");
  ASSERT_NE(h.out().find("Stop the agent now?"), std::string::npos) << h.out();
  EXPECT_GE(drawnAfter(3s), 3u) << h.out();
}

// An answer whose status refresh failed leaves the question showing open: the answer
// typed again is its echo, and any other line is said not sent, not swallowed.
TEST(LoopFaults, ALineAfterAnAnswerWhoseRefreshFailedIsSaidNotSent) {
  loopHarness h(on(false, asking(kDelete)));
  h.start();
  h.fail("status", base::Error("the refresh failed"));
  h.line("1");
  h.line("hello");
  h.line("delete it");
  EXPECT_EQ(h.sent(), strings{"answer request=2 answer=Delete it"}) << all(h);
  EXPECT_EQ(countOf(h.err(), "\"hello\" was not sent: the question it was typed at was already answered"), 1u)
      << all(h);
  EXPECT_EQ(countOf(h.err(), "not sent"), 1u) << all(h);
  EXPECT_EQ(countOf(h.out(), "Vorn> You answered: Delete it"), 2u) << all(h);
}

// A script's lines held behind a command's wait are taken in order by a confirmation that
// one of them opens: its "y" confirms it, and never goes to the agent. So does the second
// of two confirmations in one write.
TEST(LoopFaults, AScriptsAnswerHeldBehindAWaitAnswersTheConfirmationBeforeIt) {
  struct scriptCase {
    strings lines;
    const char* held;  // the op of the first line's command, whose wait holds the rest
    strings sent;
  };
  for (const scriptCase& c :
       {scriptCase{{"hello", "/cancel", "y"}, "guide", {"guide body=hello", "cancel"}},
        scriptCase{{"/stop", "y", "/cancel", "y"}, "emergency_stop", {"emergency_stop", "cancel"}}}) {
    SCOPED_TRACE(base::join(c.lines, " | "));
    loopHarness h(on(false));
    h.hold(c.held);
    h.start();
    h.lines(c.lines);
    ASSERT_TRUE(h.answer(c.held));
    EXPECT_EQ(h.sent(), c.sent) << all(h);
    EXPECT_EQ(all(h).find("was not sent"), std::string::npos) << all(h);
  }
}

// A script's /stop is taken in its turn, after the guidance before it went out, not at
// once as a person's is while a command waits.
TEST(LoopFaults, AScriptsStopWaitsItsTurnBehindTheLinesBeforeIt) {
  loopHarness h(on(false));
  h.hold("guide");
  h.start();
  h.lines({"hello", "world", "/stop", "y"});
  EXPECT_EQ(h.sent(), strings({"guide body=hello"})) << all(h);
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), strings({"guide body=hello", "guide body=world"})) << all(h);
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), strings({"guide body=hello", "guide body=world", "emergency_stop"})) << all(h);
  EXPECT_EQ(all(h).find("was not sent"), std::string::npos) << all(h);
}

}  // namespace
}  // namespace vorn::session
