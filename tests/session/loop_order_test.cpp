// The attach loop's own order, in process on the harness (loop_harness.h): what goes to the
// server, in which order, and what is printed, with the session's messages, the commands'
// results and the person's keys given one step at a time. What only a terminal shows stays
// with the tmux tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "session/loop_harness.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::loopHarness;
using strings = std::vector<std::string>;

loopHarness::options live() {
  loopHarness::options o;
  o.rich = true;
  return o;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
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
    EXPECT_EQ(count(base::join(h.sent(), "\n"), "pause"), 1u) << base::join(h.sent(), "\n");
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

}  // namespace
}  // namespace vorn::session
