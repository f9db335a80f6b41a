// The attach loop's own order, in process on the harness (loop_harness.h): what goes to the
// server, in which order, and what is printed, with the session's messages, the commands'
// results and the person's keys given one step at a time. What only a terminal shows stays
// with the tmux tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "session/loop_harness.h"
#include "support/harness.h"

namespace vorn::session {
namespace {

using testing::countOf;
using namespace std::chrono_literals;
using testing::loopHarness;
using strings = std::vector<std::string>;

loopHarness::options live() {
  loopHarness::options o;
  o.rich = true;
  return o;
}

constexpr const char* kHeader =
    "Vorn · session 42\n─────────────────────────────────\nAgent     run 5\nSession   running\nWriter    "
    "agent\n\n";

// Two interrupts within two seconds: the first asks for a pause, the second detaches; on
// the live console a burst of two detaches at once too, whether guidance waits or not.
TEST(LoopOrder, TwoInterruptsWithinTwoSecondsDetachAfterOnePause) {
  {
    SCOPED_TRACE("plain");
    loopHarness h;
    h.start();
    h.interrupt();
    EXPECT_EQ(h.sent(), strings{"pause"});
    h.interrupt();
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.out(), std::string(kHeader) +
                           "\nPause requested… (^x stops it at once; Ctrl+C again detaches)\n\nDetached.\n");
    EXPECT_EQ(h.sent(), strings{"pause"});
  }
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a burst while guidance waits" : "a burst");
    loopHarness h(live());
    h.hold("guide");
    h.hold("pause");
    h.start();
    if (waiting) h.line("first");
    h.keys("\x03\x03");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_NE(h.out().find("Detached."), std::string::npos) << h.out();
    EXPECT_EQ(countOf(base::join(h.sent(), "\n"), "pause"), 1u) << base::join(h.sent(), "\n");
  }
}

// Ctrl+C cuts the wait short and pauses at once, saying so while the pause waits; the line
// typed ahead of it is dropped, saying so, and Ctrl+D after it sends nothing more.
TEST(LoopOrder, CtrlCActsAtOnceAndDropsTheLineTypedAhead) {
  loopHarness h(live());
  h.hold("guide");
  h.hold("pause");
  h.start();
  h.line("first");
  h.line("second");
  EXPECT_EQ(h.sent(), strings{"guide body=first"});
  h.keys("\x03");
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "pause"}));
  EXPECT_NE(h.out().find("Pause requested… (^x stops it at once; Ctrl+C again detaches)"), std::string::npos)
      << h.out();
  EXPECT_EQ(h.waiting(), strings{"pause"});
  ASSERT_TRUE(h.answer("pause"));
  EXPECT_NE(h.out().find(R"(vorn: "second" was not sent: it was typed before Ctrl+C)"), std::string::npos)
      << h.out();
  h.keys("\x04");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_NE(h.out().find("Detached."), std::string::npos) << h.out();
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "pause"}));
}

// Lines typed while a command waits, guidance and a slash command alike, go out after its
// result, in the order typed; Ctrl+O acts meanwhile.
TEST(LoopOrder, LinesTypedWhileACommandWaitsGoAfterItsResultInOrder) {
  loopHarness h(live());
  h.hold("guide");
  h.start();
  h.line("first");
  h.line("second");
  h.line("/guide third");
  h.keys("\x0f");
  EXPECT_NE(h.out().find("Every tool call is shown"), std::string::npos) << h.out();
  EXPECT_EQ(h.sent(), strings{"guide body=first"});
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "guide body=second"}));
  ASSERT_TRUE(h.answer("guide"));
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "guide body=second", "guide body=third"}));
}

// --plain at a console: Ctrl+D while guidance waits ends the session at once, and the line
// typed before it is not sent after it.
TEST(LoopOrder, PlainCtrlDLeavesAtOnceAndSendsNothingTypedBeforeIt) {
  loopHarness h;
  h.hold("guide");
  h.start();
  h.line("first");
  h.line("second");
  h.ctrlD();
  EXPECT_EQ(h.finish(), 0);
  EXPECT_TRUE(base::hasSuffix(h.out(), "Detached.\n")) << h.out();
  EXPECT_EQ(h.sent(), strings{"guide body=first"});
}

// Ctrl+X and /stop act while guidance waits: the confirmation shows at once and its yes
// sends the stop, the guidance still unanswered.
TEST(LoopOrder, AStopActsWhileACommandWaits) {
  loopHarness h(live());
  h.hold("guide");
  h.start();
  h.line("first");
  for (const char* press : {"\x18", "/stop\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(press)));
    const size_t asked = countOf(h.out(), "its working copy is kept for you. [y/N]");
    h.keys(press);
    EXPECT_GT(countOf(h.out(), "its working copy is kept for you. [y/N]"), asked) << h.out();
    h.line("y");
  }
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "emergency_stop", "emergency_stop"}));
  EXPECT_EQ(h.waiting(), strings{"guide body=first"});
}

// Ctrl+D leaves at once and sends nothing more, though a refresh put off while guidance
// waits is still due (the server answers no status either): one sent after it would hold
// the leaving up until the server answered.
TEST(LoopOrder, CtrlDLeavesAtOnceThoughARefreshWasPutOff) {
  struct tc {
    const char* name;
    const char* key;
    const char* shown;
  };
  for (tc c : {tc{"ctrl+o", "\x0f", "Every tool call is shown"},
               tc{"at the stop's confirmation", "\x18", "Stop the agent now?"}}) {
    SCOPED_TRACE(c.name);
    loopHarness h(live());
    h.hold("guide");
    h.hold("status");
    h.start();
    h.line("first");
    h.keys(c.key);
    EXPECT_NE(h.out().find(c.shown), std::string::npos) << h.out();
    const auto sent = h.sentAll();
    h.keys("\x04");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_NE(h.out().find("Detached."), std::string::npos) << h.out();
    EXPECT_EQ(h.sentAll(), sent);
  }
}

// A line and Ctrl+C in one read, nothing waiting, the guidance never answered: the pause
// goes out at once whichever the loop takes first, and the order typed holds. A line typed
// before the Ctrl+C is sent before the pause (taken before the Ctrl+C was read) or not at
// all, saying so; one typed after it goes after the pause.
TEST(LoopOrder, ALineAndCtrlCInOneReadKeepTheirOrder) {
  for (bool lineFirst : {true, false}) {
    SCOPED_TRACE(lineFirst ? "line, then ctrl+c" : "ctrl+c, then line");
    loopHarness h(live());
    h.hold("guide");
    h.start();
    h.keys(lineFirst ? "x\r\x03" : "\x03x\r");
    const auto sent = h.sent();
    const auto pause = std::find(sent.begin(), sent.end(), "pause");
    const auto line = std::find(sent.begin(), sent.end(), "guide body=x");
    ASSERT_NE(pause, sent.end()) << base::join(sent, "\n");
    if (lineFirst) {
      EXPECT_TRUE(line < pause ||
                  (line == sent.end() &&
                   h.out().find(R"("x" was not sent: it was typed before Ctrl+C)") != std::string::npos))
          << base::join(sent, "\n") << h.out();
    } else {
      EXPECT_GT(line, pause) << base::join(sent, "\n");
      EXPECT_NE(line, sent.end()) << base::join(sent, "\n");
    }
  }
}

// Ctrl+C at the stop's confirmation is its no, said out loud, and the "y" typed after it
// goes nowhere; a second Ctrl+C detaches, and no pause is sent at all.
TEST(LoopOrder, CtrlCAtAConfirmationIsItsNo) {
  {
    loopHarness h(live());
    h.start();
    h.keys("\x18");
    h.keys("\x03");
    EXPECT_NE(h.out().find("Vorn> Interrupted: that's a no, and nothing was sent."), std::string::npos)
        << h.out();
    h.line("y");
    EXPECT_NE(h.out().find("was not sent: the question before it was interrupted"), std::string::npos)
        << h.out();
    h.line("/guide after");
    EXPECT_EQ(h.sent(), strings{"guide body=after"});
  }
  {
    SCOPED_TRACE("twice");
    loopHarness h(live());
    h.start();
    h.keys("\x18");
    h.keys("\x03");
    h.keys("\x03");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_NE(h.out().find("Detached."), std::string::npos) << h.out();
    EXPECT_EQ(h.out().find("Pause requested"), std::string::npos) << h.out();
    EXPECT_EQ(h.sent(), strings{});
  }
}

// Esc at the confirmation is its no and asks for no pause; ^t, ^r and ^x pressed at it are
// dropped, saying so, and open nothing of their own once it is answered.
TEST(LoopOrder, KeysAtAConfirmationActNowOrNotAtAll) {
  loopHarness h(live());
  h.start();
  h.keys("\x18");
  h.keys("\x1b");
  EXPECT_NE(h.out().find("Vorn> Esc: that's a no, and nothing was sent."), std::string::npos) << h.out();
  h.line("/guide after esc");
  h.keys("\x18");
  h.keys("\x14");
  h.keys("\x12");
  h.keys("\x18");
  for (const char* key : {"^x", "^t", "^r"})
    EXPECT_NE(h.out().find(base::format("Vorn> %s ignored: pressed while a question was open.", key)),
              std::string::npos)
        << key << "\n"
        << h.out();
  h.keys("\r");
  h.line("/guide after keys");
  EXPECT_EQ(h.sent(), (strings{"guide body=after esc", "guide body=after keys"}));
}

// A lone y, n, yes or no typed soon after a confirmation closed was meant for it: it is not
// sent, saying why.
TEST(LoopOrder, AWordMeantForAClosedConfirmationIsNotSent) {
  loopHarness h(live());
  h.start();
  h.keys("\x18");
  h.keys("\x1b");
  h.line("y");
  h.line("No");
  h.keys("\x18");
  h.keys("\x03");
  h.line("n");
  const std::string o = h.out();
  EXPECT_NE(o.find(R"("y" was not sent: the question before it was already answered)"), std::string::npos)
      << o;
  EXPECT_NE(o.find(R"("No" was not sent: the question before it was already answered)"), std::string::npos)
      << o;
  EXPECT_NE(o.find(R"("n" was not sent: the question before it was interrupted)"), std::string::npos) << o;
  EXPECT_EQ(h.sent(), strings{});
}

constexpr const char* kWhichColour =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
    R"("requests":[{"id":9,"state":"open","question":"Which colour?","options":["red","blue"]}]})";

// A digit, or a typed answer's Enter, less than a second after the question first showed
// answers nothing, and says so; the same a moment later answers.
TEST(LoopOrder, AnAnswerSoonerThanReadingAnswersNothing) {
  struct tc {
    const char* begun;  // typed as the question shows
    std::chrono::milliseconds then;
    const char* sent;  // what is sent that soon, and again once the question was read
  };
  for (tc c : {tc{"", 0ms, "2"}, tc{"b", 900ms, "\r"}}) {
    SCOPED_TRACE(std::string(c.begun) + c.sent);
    loopHarness::options o = live();
    o.session = kWhichColour;
    loopHarness h(o);
    h.start();
    h.keys(c.begun);
    h.advance(c.then);
    h.keys(c.sent);
    EXPECT_EQ(h.sent(), strings{});
    EXPECT_NE(h.out().find("Vorn> Not answered: the question showed less than a second before."),
              std::string::npos)
        << h.out();
    h.advance(1s - c.then);
    h.keys(std::string(c.begun) + c.sent);
    EXPECT_EQ(h.sent(), strings{"answer request=9 answer=blue"});
  }
}

// The agent asks which colour: a digit answers once; the same answer typed, another digit,
// blanks and Enter after it send nothing more and say what was answered.
TEST(LoopOrder, AQuestionIsAnsweredOnceFromThisConsole) {
  loopHarness::options o = live();
  o.session = kWhichColour;
  loopHarness h(o);
  h.start();
  h.advance(1s);
  h.keys("2");
  EXPECT_EQ(h.sent(), strings{"answer request=9 answer=blue"});
  h.advance(1s);
  h.keys("2");
  h.keys("1");
  h.line("blue");
  h.line(" ");
  h.keys("\r");
  EXPECT_EQ(h.sent(), strings{"answer request=9 answer=blue"});
  EXPECT_NE(h.out().find("You answered: blue"), std::string::npos) << h.out();
}

// At an open confirmation the confirmation owns every key: with the agent asking a question
// whose first option is "y", neither an arrow nor "1" picks it, and the "1" is the
// confirmation's no.
TEST(LoopOrder, AConfirmationOwnsTheDigitsAndArrows) {
  loopHarness::options o = live();
  o.session = R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
              R"("requests":[{"id":9,"state":"open","question":"Go on?","options":["y","n"]}]})";
  loopHarness h(o);
  h.start();
  h.keys("\x18");
  h.keys("\x1b[B");
  h.keys("1\r");
  h.line("/guide after");
  EXPECT_EQ(h.sent(), strings{"guide body=after"});
}

// An Enter pressed right after the one that sent a line repeats it: after /status, or after
// an answer the question refuses, it picks no option.
TEST(LoopOrder, AnEnterRightAfterALinePicksNoOption) {
  loopHarness::options o = live();
  o.session = R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
              R"("requests":[{"id":9,"state":"open","question":"Which colour?","options":["red","blue"]}]})";
  loopHarness h(o);
  h.start();
  h.advance(1s);  // the question read
  h.keys("/status\r\r");
  h.keys("green\r\r");
  EXPECT_NE(h.out().find("vorn: answer with one of the options"), std::string::npos) << h.out();
  EXPECT_EQ(h.sent(), strings{});
}

// A line begun before the question showed is the guidance it was begun as, not the answer;
// the next line answers.
TEST(LoopOrder, ALineBegunBeforeAQuestionIsGuidance) {
  loopHarness h(live());
  h.start();
  h.keys("look at b.c");
  h.setSession(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
               R"("requests":[{"id":9,"state":"open","question":"What next?"}]})");
  // Every key action ends with a status refresh: the question shows.
  h.keys("\x0f");
  ASSERT_NE(h.out().find("What next?"), std::string::npos) << h.out();
  h.keys("\r");
  h.advance(1s);  // the question read
  h.line("red");
  EXPECT_EQ(h.sent(), (strings{"guide body=look at b.c", "answer request=9 answer=red"}));
}

}  // namespace
}  // namespace vorn::session
