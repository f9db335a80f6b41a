// What the key table's rows do, seen from outside: each test holds rows that no other
// behaviour test does, so that any one row changed alone fails a test. The loop runs on the
// harness (loop_harness.h); Enter on a row of the work's other sessions needs a work state,
// which only the attached fixture (attached.h) serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "session/attached.h"
#include "session/loop_harness.h"
#include "session/steer.h"
#include "support/pty.h"
#include "support/wait.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::loopHarness;
using strings = std::vector<std::string>;

constexpr const char* kRowsHeader =
    "Vorn · session 42\n─────────────────────────────────\nAgent     run 5\nSession   running\nWriter    "
    "agent\n\n";
constexpr const char* kRowsStopQuestion =
    "Stop the agent now? Its process is killed at once; its working copy is kept for you. [y/N] ";
constexpr const char* kPauseSaid = "Pause requested… (^x stops it at once; Ctrl+C again detaches)";

// The session running, with these open requests (a JSON list's items).
std::string rowsAsking(const std::string& requests) {
  return base::format(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
                      R"("requests":[%s]})",
                      requests);
}
constexpr const char* kColour =
    R"({"id":9,"state":"open","question":"Which colour?","options":["red","blue"]})";
constexpr const char* kFreeText = R"({"id":3,"state":"open","question":"What next?"})";

loopHarness::options rowsOn(bool rich, const std::string& session = "") {
  loopHarness::options o;
  o.rich = rich;
  if (!session.empty()) o.session = session;
  return o;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The states a key can meet outside a confirmation, each brought about on a live console
// whose steering pages "!page N".
enum class among { nothing, question, disconnected, paging };

struct stateCase {
  const char* name;
  among state;
};
constexpr stateCase kStates[] = {{"nothing open", among::nothing},
                                 {"a question open", among::question},
                                 {"disconnected", among::disconnected},
                                 {"a page waiting", among::paging}};

loopHarness::options inState(among s, vorn::testing::pagingSteering& steer) {
  loopHarness::options o = rowsOn(true, s == among::question ? rowsAsking(kColour) : "");
  o.steer = &steer;
  return o;
}

// Brings the started harness into the state; the question shows from the start.
void enter(loopHarness& h, among s) {
  switch (s) {
    case among::disconnected:
      h.push(R"({"type":"disconnected"})");
      break;
    case among::paging:
      h.line("!page 60");
      ASSERT_TRUE(has(h.out(), "line 1\n")) << h.out();
      ASSERT_FALSE(has(h.out(), "line 60\n")) << h.out();
      break;
    default:
      break;
  }
  h.advance(1s);
}

// Ctrl+C and Esc pause the agent wherever no confirmation owns them: with a question open,
// disconnected (the pause still reaches the attachment) and while a page waits; Ctrl+C says so.
TEST(KeyRows, CtrlCAndEscPauseInEveryStateButAConfirmation) {
  struct keyCase {
    const char* name;
    const char* keys;
    bool said;
  };
  for (const stateCase& s : kStates) {
    for (keyCase k : {keyCase{"ctrl+c", "\x03", true}, keyCase{"esc", "\x1b", false}}) {
      SCOPED_TRACE(std::string(s.name) + ", " + k.name);
      vorn::testing::pagingSteering steer;
      loopHarness h(inState(s.state, steer));
      h.start();
      ASSERT_NO_FATAL_FAILURE(enter(h, s.state));
      h.keys(k.keys);
      EXPECT_EQ(h.sent(), strings{"pause"});
      EXPECT_EQ(has(h.out(), kPauseSaid), k.said) << h.out();
      EXPECT_FALSE(h.ended());
    }
  }
  for (among s : {among::question, among::disconnected}) {
    SCOPED_TRACE(s == among::question ? "plain, a question open" : "plain, disconnected");
    loopHarness h(rowsOn(false, s == among::question ? rowsAsking(kColour) : ""));
    h.start();
    ASSERT_NO_FATAL_FAILURE(enter(h, s));
    h.interrupt();
    EXPECT_EQ(h.sent(), strings{"pause"});
    EXPECT_TRUE(has(h.out(), kPauseSaid)) << h.out();
  }
}

// Ctrl+D on an empty line leaves the session running, whatever is open, a confirmation too,
// and sends nothing.
TEST(KeyRows, CtrlDLeavesInEveryState) {
  for (const stateCase& s : kStates) {
    SCOPED_TRACE(s.name);
    vorn::testing::pagingSteering steer;
    loopHarness h(inState(s.state, steer));
    h.start();
    ASSERT_NO_FATAL_FAILURE(enter(h, s.state));
    h.keys("\x04");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(has(h.out(), "Detached.")) << h.out();
    EXPECT_EQ(h.sent(), strings{});
  }
  {
    SCOPED_TRACE("at the stop's confirmation");
    loopHarness h(rowsOn(true));
    h.start();
    h.keys("\x18");
    ASSERT_TRUE(has(h.out(), kRowsStopQuestion)) << h.out();
    h.keys("\x04");
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(has(h.out(), "Detached.")) << h.out();
    EXPECT_EQ(h.sent(), strings{});
  }
}

// Every line typed at the stop's confirmation is its answer, and only "y" is its yes: "q", a
// slash command, /stop itself, "n" or any text is its no, and the "y" typed after it is held
// back as meant for the confirmation already answered.
TEST(KeyRows, EveryLineAtAConfirmationAnswersIt) {
  for (bool rich : {false, true}) {
    for (const char* answer : {"q", "/help", "/stop", "n", "not now"}) {
      SCOPED_TRACE(std::string(rich ? "live, " : "plain, ") + answer);
      loopHarness h(rowsOn(rich));
      h.start();
      if (rich) {
        h.keys("\x18");
      } else {
        h.line("/stop");
      }
      ASSERT_TRUE(has(h.out(), kRowsStopQuestion)) << h.out();
      h.line(answer);
      h.line("y");
      EXPECT_EQ(h.sent(), strings{});
      EXPECT_TRUE(has(h.out() + h.err(), R"("y" was not sent: the question before it was already answered)"))
          << h.out() << h.err();
    }
  }
}

// The arrows at a confirmation recall nothing: an earlier "y" brought back by Up and sent
// with Enter would confirm the stop. The Enter on the empty line is the confirmation's no.
TEST(KeyRows, ArrowsAtAConfirmationRecallNoEarlierLine) {
  loopHarness h(rowsOn(true));
  h.start();
  h.line("y");
  ASSERT_EQ(h.sent(), strings{"guide body=y"});
  h.advance(1s);
  h.keys("\x18");
  ASSERT_TRUE(has(h.out(), kRowsStopQuestion)) << h.out();
  h.keys("\x1b[A");
  h.keys("\r");
  h.line("/guide after");
  EXPECT_EQ(h.sent(), (strings{"guide body=y", "guide body=after"}));
}

// An empty line, or one of blanks, sends nothing and prints nothing, plain or live.
TEST(KeyRows, AnEmptyLineSendsNothing) {
  {
    loopHarness h;
    h.start();
    h.line("");
    h.line("   ");
    EXPECT_EQ(h.sent(), strings{});
    EXPECT_EQ(h.out(), kRowsHeader);
    EXPECT_EQ(h.err(), "");
  }
  {
    SCOPED_TRACE("live");
    loopHarness h(rowsOn(true));
    h.start();
    h.keys("\r");
    h.advance(1s);
    h.keys("\r");
    EXPECT_EQ(h.sent(), strings{});
  }
}

// With no question open a digit on an empty line is typed, as any character is.
TEST(KeyRows, ADigitWithNoQuestionIsTyped) {
  loopHarness h(rowsOn(true));
  h.start();
  h.keys("2 files\r");
  h.keys("3\r");
  EXPECT_EQ(h.sent(), (strings{"guide body=2 files", "guide body=3"}));
}

// A free-text question takes "q" as its answer, as any other line: it is neither guidance
// nor the pager's "q".
TEST(KeyRows, AQuestionTakesQAsItsAnswer) {
  for (bool rich : {false, true}) {
    SCOPED_TRACE(rich ? "live" : "plain");
    loopHarness h(rowsOn(rich, rowsAsking(kFreeText)));
    h.start();
    h.advance(2s);
    h.line("q");
    EXPECT_EQ(h.sent(), strings{"answer request=3 answer=q"});
  }
}

// Lines and "?" pressed while a command waits are held, in the order pressed, and done after
// its result as with nothing waiting: a lone "yes" or "q" is guidance, "?" the keys help.
TEST(KeyRows, WordsAndTheKeysHelpWaitForTheResult) {
  loopHarness h(rowsOn(true));
  h.hold("guide");
  h.start();
  h.line("first");
  h.line("yes");
  h.line("q");
  h.keys("?");
  EXPECT_EQ(h.sent(), strings{"guide body=first"});
  EXPECT_FALSE(has(h.out(), keysHelp())) << h.out();
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "guide body=yes"}));
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "guide body=yes", "guide body=q"}));
  EXPECT_FALSE(has(h.out(), keysHelp())) << h.out();
  ASSERT_TRUE(h.answer("guide"));
  EXPECT_TRUE(has(h.out(), keysHelp())) << h.out();
  EXPECT_EQ(h.sent(), (strings{"guide body=first", "guide body=yes", "guide body=q"}));
}

// A digit or an empty Enter that picks an option while a command waits answers after the
// command's result, not while it waits.
TEST(KeyRows, APickWhileACommandWaitsAnswersAfterItsResult) {
  struct tc {
    const char* name;
    const char* keys;
    const char* answer;
  };
  for (tc c :
       {tc{"digit", "2", "answer request=9 answer=blue"}, tc{"enter", "\r", "answer request=9 answer=red"}}) {
    SCOPED_TRACE(c.name);
    loopHarness h(rowsOn(true, rowsAsking(kColour)));
    h.hold("guide");
    h.start();
    h.advance(1s);
    h.line("/guide first");
    ASSERT_EQ(h.waiting(), strings{"guide body=first"});
    h.advance(1s);
    h.keys(c.keys);
    EXPECT_EQ(h.sent(), strings{"guide body=first"});
    ASSERT_TRUE(h.answer("guide"));
    EXPECT_EQ(h.sent(), (strings{"guide body=first", c.answer}));
  }
}

// A digit pressed just after a confirmation closed picks the question's option: only a lone
// y, n, yes or no was meant for the confirmation.
TEST(KeyRows, ADigitJustAfterAConfirmationPicksAnOption) {
  loopHarness h(rowsOn(true, rowsAsking(kColour)));
  h.start();
  h.advance(2s);
  h.keys("\x18");
  ASSERT_TRUE(has(h.out(), kRowsStopQuestion)) << h.out();
  h.keys("\x1b");
  ASSERT_TRUE(has(h.out(), "Vorn> Esc: that's a no, and nothing was sent.")) << h.out();
  h.keys("2");
  EXPECT_EQ(h.sent(), strings{"answer request=9 answer=blue"});
  EXPECT_FALSE(has(h.out(), "was not sent")) << h.out();
}

// ---- Enter on a row of the work's other sessions ----

constexpr const char* kRowsRunning =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
constexpr const char* kRowsAsking =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
    R"("requests":[{"id":9,"state":"open","question":"Which colour?","options":["red","blue"]}]})";
constexpr const char* kRowsState =
    R"({"work":{"id":12,"key":"APP-12","title":"Add retries"},"stages":[{"name":"implement","state":"current"}],)"
    R"("sessions":[{"id":42,"role":"implementer","state":"running"},{"id":43,"role":"reviewer","state":"running"}]})";

// Just after a confirmation closed only a lone y, n, yes or no is held back: "?" shows the
// keys and "q" is guidance, as with nothing open.
TEST(KeyRows, JustAfterAConfirmationClosedOtherKeysActAsWithNothingOpen) {
  struct keyCase {
    const char* keys;
    strings sent;
    const char* shown;  // "" for nothing to look for
  };
  for (const keyCase& k :
       {keyCase{"?", {}, "  esc       pause the agent"}, keyCase{"q\r", {"guide body=q"}, ""}}) {
    SCOPED_TRACE(k.keys);
    loopHarness h(rowsOn(true));
    h.start();
    h.keys("\x18");
    ASSERT_TRUE(has(h.out(), kRowsStopQuestion)) << h.out();
    h.keys("\x1b");
    ASSERT_TRUE(has(h.out(), "Vorn> Esc: that's a no, and nothing was sent.")) << h.out();
    h.advance(1s);
    h.keys(k.keys);
    EXPECT_EQ(h.sent(), k.sent) << h.out();
    if (*k.shown) {
      EXPECT_TRUE(has(h.out(), k.shown)) << h.out();
    }
  }
}

// The live console's input ending (not Ctrl+D: the terminal is gone) while a command waits
// ends the wait at once and detaches.
TEST(KeyRows, TheInputEndingWhileACommandWaitsDetachesAtOnce) {
  loopHarness h(rowsOn(true));
  h.hold("guide");
  h.start();
  h.keys("hello\r");
  ASSERT_EQ(h.waiting(), strings{"guide body=hello"});
  h.keysEnd();
  EXPECT_TRUE(h.ended()) << h.out();
  EXPECT_EQ(h.finish(), 0);
}

// Session 42 of work item 12 on a live console, its work state naming session 43 as a row,
// and session 43 ready to be followed; firstReplies: the first connection's replies.
// dropped: the first connection drops after the ready, and the reconnection is never
// answered (the console stays disconnected). steer: the steering, else the session's own.
struct rowsAttached {
  explicit rowsAttached(const std::string& firstReplies = "", session::steering* steer = nullptr,
                        bool dropped = false, const char* first = kRowsRunning)
      : pty(100, 30),
        console(pty),
        at(base::format(
               R"([{"session":%s,%s"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}%s]},)"
               R"(%s{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
               first, firstReplies.empty() ? "" : firstReplies + ",", dropped ? R"(,{"drop":true})" : "",
               dropped ? R"({"hold":true},)" : "", kRowsRunning),
           12) {
    at.srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, kRowsState);
    at.srv.on("POST", "/api/v1/orgs/acme/work-sessions/43/attach")
        .json(200, testing::grantFor(at.peer, 43, 12));
    console.use(at);
    at.start(steer);
  }
  // Waits until the row shows.
  bool ready() { return at.peer.waitLog("auth") && pty.shows("session 43"); }
  // Waits until session 43 is followed and its console is up, ready for keys: its live
  // area shows session 42 as the other row.
  bool followed() {
    auto up = [&] {
      const std::string o = pty.output();
      const size_t from = o.find("Following session 43.");
      return from != std::string::npos && o.find("session 42", from) != std::string::npos;
    };
    return at.peer.waitLog(R"("grant": "g-43")") && testing::waitUntil(up, "session 43's console");
  }

  testing::Pty pty;
  testing::Console console;
  testing::Attached at;
};

// Session 43 is followed (after the Enter on its row), then the person leaves it.
void followedThenLeft(rowsAttached& r) {
  EXPECT_TRUE(r.pty.shows("Following session 43.")) << r.pty.output();
  EXPECT_TRUE(r.followed()) << r.at.peer.log();
  r.pty.type("\x04");
  EXPECT_EQ(r.at.finish(), 0);
}

// Tab then Enter on the row follows its session: with nothing open, while a page waits,
// while disconnected, just after a confirmation closed and with the agent's question open.
TEST(KeyRows, EnterOnARowFollowsItsSessionWhateverWaitsBesideIt) {
  enum class beside { nothing, page, disconnected, answered, question };
  for (beside b : {beside::nothing, beside::page, beside::disconnected, beside::answered, beside::question}) {
    SCOPED_TRACE(b == beside::nothing        ? "nothing open"
                 : b == beside::page         ? "a page waiting"
                 : b == beside::disconnected ? "disconnected"
                 : b == beside::answered     ? "answered"
                                             : "a question open");
    vorn::testing::pagingSteering steer;
    rowsAttached r("", &steer, b == beside::disconnected, b == beside::question ? kRowsAsking : kRowsRunning);
    ASSERT_TRUE(r.ready()) << r.pty.output();
    switch (b) {
      case beside::nothing:
        break;
      case beside::page:
        r.pty.type("!page 60\r");
        ASSERT_TRUE(r.pty.shows("line 2")) << r.pty.output();
        break;
      case beside::disconnected:
        ASSERT_TRUE(r.pty.shows("Disconnected: reconnecting…")) << r.pty.output();
        break;
      case beside::answered:
        r.pty.type("\x18");
        ASSERT_TRUE(r.pty.shows(kRowsStopQuestion)) << r.pty.output();
        r.pty.type("\x1b");
        ASSERT_TRUE(r.pty.shows("Vorn> Esc: that's a no, and nothing was sent.")) << r.pty.output();
        break;
      case beside::question:
        ASSERT_TRUE(r.pty.shows("Which colour?")) << r.pty.output();
        break;
    }
    r.pty.type("\t");
    r.pty.type("\r");
    followedThenLeft(r);
  }
}

// At the stop's confirmation Enter on a row follows nothing, saying so; the confirmation
// still waits for its answer.
TEST(KeyRows, EnterOnARowAtAConfirmationIsIgnored) {
  rowsAttached r;
  ASSERT_TRUE(r.ready()) << r.pty.output();
  r.pty.type("\x18");
  ASSERT_TRUE(r.pty.shows(kRowsStopQuestion)) << r.pty.output();
  r.pty.type("\t");
  r.pty.type("\r");
  EXPECT_TRUE(r.pty.shows("Vorn> Not followed: chosen while a question was open.")) << r.pty.output();
  r.pty.type("\x1b");
  EXPECT_TRUE(r.pty.shows("Vorn> Esc: that's a no, and nothing was sent.")) << r.pty.output();
  r.pty.type("\x04");
  EXPECT_EQ(r.at.finish(), 0);
  EXPECT_FALSE(has(r.at.peer.log(), R"("grant": "g-43")")) << r.at.peer.log();
  EXPECT_FALSE(has(r.at.peer.log(), R"("op": "emergency_stop")")) << r.at.peer.log();
}

// Enter on a row while guidance waits for its result follows the session once the result
// is in.
TEST(KeyRows, EnterOnARowWhileACommandWaitsFollowsAfterItsResult) {
  rowsAttached r(R"("replies":{"guide":{"before":[{"wait_go":"guide"}],"result":{}}})");
  ASSERT_TRUE(r.ready()) << r.pty.output();
  r.pty.type("hello\r");
  ASSERT_TRUE(r.at.peer.waitLog(R"("op": "guide")")) << r.at.peer.log();
  r.pty.type("\t");
  r.pty.type("\r");
  EXPECT_FALSE(has(r.at.peer.log(), R"("grant": "g-43")")) << r.at.peer.log();
  r.at.peer.go("guide");
  followedThenLeft(r);
}

// While a page waits for Enter, and while disconnected, every other key does what it does
// without them: a digit and a word are typed, "?" shows the keys, Ctrl+X and /stop ask the
// stop's question, and a line is guidance (disconnected, the attachment refuses it while it
// reconnects; this harness's takes it). A page waits on meanwhile.
TEST(KeyRows, KeysWhileAPageWaitsOrDisconnectedActAsWithoutThem) {
  struct keyCase {
    among state;
    const char* keys;
    strings sent;
    const char* shown;  // "" for nothing to look for
  };
  for (const keyCase& k : {keyCase{among::paging, "2 files\r", {"guide body=2 files"}, ""},
                           keyCase{among::paging, "?", {}, "  esc       pause the agent"},
                           keyCase{among::paging, "\x18", {}, kRowsStopQuestion},
                           keyCase{among::paging, "yes\r", {"guide body=yes"}, ""},
                           keyCase{among::paging, "look at b.c\r", {"guide body=look at b.c"}, ""},
                           keyCase{among::paging, "/stop\r", {}, kRowsStopQuestion},
                           keyCase{among::disconnected, "?", {}, "  esc       pause the agent"},
                           keyCase{among::disconnected, "\x18", {}, kRowsStopQuestion},
                           keyCase{among::disconnected, "/stop\r", {}, kRowsStopQuestion},
                           keyCase{among::disconnected, "yes\r", {"guide body=yes"}, ""},
                           keyCase{among::disconnected, "q\r", {"guide body=q"}, ""},
                           keyCase{among::disconnected, "/guide x\r", {"guide body=x"}, ""}}) {
    SCOPED_TRACE(std::string(k.state == among::paging ? "a page waiting: " : "disconnected: ") + k.keys);
    vorn::testing::pagingSteering steer;
    loopHarness h(inState(k.state, steer));
    h.start();
    ASSERT_NO_FATAL_FAILURE(enter(h, k.state));
    h.keys(k.keys);
    EXPECT_EQ(h.sent(), k.sent) << h.out();
    if (*k.shown) {
      EXPECT_TRUE(has(h.out(), k.shown)) << h.out();
    }
    if (k.state == among::paging) {
      EXPECT_FALSE(has(h.out(), "line 60\n")) << h.out();
    }
  }
  // Up while a page waits recalls the lines typed before: past the one that paged, an earlier
  // guidance.
  vorn::testing::pagingSteering steer;
  loopHarness h(inState(among::nothing, steer));
  h.start();
  h.keys("hello\r");
  ASSERT_NO_FATAL_FAILURE(enter(h, among::paging));
  h.keys("\x1b[A\x1b[A\r");
  EXPECT_EQ(h.sent(), (strings{"guide body=hello", "guide body=hello"})) << h.out();
}

}  // namespace
}  // namespace vorn::session
