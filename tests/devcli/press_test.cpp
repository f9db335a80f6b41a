/*
 * Presses keys on a Terminal that draws into a recorder, then checks the action and text the last
 * key returned and, in most tests, the line and cursor left in the box. Keys are written as a
 * string with named keys in angle brackets. The live state, the commands and the waiting page are
 * set before the keys that depend on them, and a fake clock moves when a test advances it, so time
 * windows are exact. One terminal serves a whole sequence where history or answered questions must
 * carry over, and a fresh one serves each independent case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "devcli/key_specs.h"
#include "devcli/terminal.h"

namespace vorn::devcli {
namespace {

// Keeps the latest write alone, so what is read back is the newest drawing and not everything
// since the start. It relies on the typed line and the cursor move arriving in the same write.
class keyRecorder : public base::Writer {
 public:
  base::Error write(std::string_view b) override {
    last = std::string(b);
    return {};
  }
  std::string last;
};

using testkeys::ch;
using testkeys::keys;
using testkeys::named;

// The typed line as the box shows it (at width 100 nothing scrolls), without its trailing
// blanks, and the cursor column (which shows them).
std::pair<std::string, int> shown(const std::string& w) {
  // The box's left edge, the colour reset after it and one blank. The last match is used, and the
  // text runs from there to the next blank and right edge.
  const std::string open = "│\x1b[0m ";
  size_t a = w.rfind(open);
  size_t b = w.find(" │", a + open.size());
  std::string text = w.substr(a + open.size(), b - a - open.size());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The last carriage return followed by an escape sequence places the cursor. Its number starts
  // three characters on, and stoi stops at the letter after it. The edge and the blank take two
  // columns, so a 7 there means column 5 of the text, the end of "héllo".
  size_t c = w.rfind("\r\x1b[");
  int col = std::stoi(w.substr(c + 3)) - 2;
  return {text, col};
}

// The recorder and the clock come before the terminal because members are initialised in the order
// they are declared, and the terminal is built from both.
struct pressFixture {
  keyRecorder rec;
  base::FakeClock clock;  // no question here shows time left
  Terminal t{rec, 100, clock};
  std::pair<Action, std::string> last;
  // Each key overwrites the result of the one before, so an action in the middle of a string is
  // seen only through what it changes for the last key. An empty string leaves the result as it
  // was.
  void press(const std::string& spec) {
    for (const auto& k : keys(spec)) last = t.Press(k);
  }
};

// The options are picked by digit, counted from 1, or by an empty Enter on the highlighted one,
// which starts as the first.
Live withQuestion(std::vector<std::string> options) {
  Live l;
  Question q;
  q.Text = "Which?";
  q.Options = std::move(options);
  l.Question = q;
  return l;
}

// The ids 7 and 9 are what a follow action hands back as its text, so the cases can tell which row
// had the focus.
Live withRows() {
  Live l;
  l.Rows = {{7, "#7 reviewer"}, {9, "#9 validator"}};
  return l;
}

// The second field holds the arguments. Enter in the menu sends a command where it is empty, like
// detach, but completes one that has arguments, like diff, so that they can be typed.
const std::vector<Command> kCommands = {
    {"work", "", "the work item"}, {"diff", "[PATH]", "its changes"}, {"detach", "", "leave it"}};

// Each case starts from an empty line. The column counts characters, not bytes, and reveals blanks
// the line has lost: "/di<enter>" completes to "/diff" plus a blank, so the line reads "/diff" but
// the cursor is at 6. In "1y<enter>" the digit has already sent "x", and the typed "y" still goes
// out as a further answer, whereas "2<enter>" ends with no action because an empty Enter does not
// answer the same question twice.
TEST(Press, EditsTheLineAndTellsTheActions) {
  struct Case {
    std::string name;
    Live live;
    // Whether a page is waiting. It then takes an empty Enter ahead of the question's highlighted
    // option.
    bool more;
    std::string keys;
    Action act;
    std::string text;
    std::string line;
    int col;
  } cases[] = {
      {"typing", {}, false, "héllo", ActionNone, "", "héllo", 5},
      {"backspace and delete", {}, false, "abcd<left><left><backspace><delete>", ActionNone, "", "ad", 1},
      {"left stops at 0", {}, false, "ab<left><left><left>x", ActionNone, "", "xab", 1},
      {"right stops at the end", {}, false, "ab<home><right><right><right>x", ActionNone, "", "abx", 3},
      {"ctrl-u keeps what follows", {}, false, "abcd<left><left><ctrl-u>", ActionNone, "", "cd", 0},
      {"ctrl-w takes the last word", {}, false, "one  two  <ctrl-w>", ActionNone, "", "one", 5},
      {"newline shows as an arrow", {}, false, "a<newline>b", ActionNone, "", "a↵b", 3},
      {"backslash then enter breaks the line", {}, false, "a\\<enter>", ActionNone, "", "a↵", 2},
      {"enter sends the trimmed line", {}, false, "  hi  <enter>", ActionSubmit, "hi", "", 0},
      {"enter on blanks sends an empty line, for the loop", {}, false, "  <enter>", ActionSubmit, "", "", 0},
      {"enter on blanks with more sends empty", {}, true, "  <enter>", ActionSubmit, "", "", 0},
      {"enter on empty with more", {}, true, "<enter>", ActionSubmit, "", "", 0},
      {"? asks for the keys", {}, false, "?", ActionKeys, "", "", 0},
      {"? after text is text", {}, false, "a?", ActionNone, "", "a?", 2},
      {"? with a question is text", withQuestion({"x"}), false, "?", ActionNone, "", "?", 1},
      {"a digit picks an option", withQuestion({"x", "y", "z"}), false, "2", ActionSubmit, "y", "", 0},
      {"3 of three options", withQuestion({"x", "y", "z"}), false, "3", ActionSubmit, "z", "", 0},
      {"4 of three options is text", withQuestion({"x", "y", "z"}), false, "4", ActionNone, "", "4", 1},
      {"0 is text", withQuestion({"x", "y", "z"}), false, "0", ActionNone, "", "0", 1},
      {"enter sends the highlighted option", withQuestion({"x", "y"}), false, "<down><enter>", ActionSubmit,
       "y", "", 0},
      {"up wraps the options", withQuestion({"x", "y", "z"}), false, "<up><enter>", ActionSubmit, "z", "", 0},
      {"typed answer wins", withQuestion({"x"}), false, "mine<enter>", ActionSubmit, "mine", "", 0},
      {"blanks pick no option", withQuestion({"x", "y"}), false, "  <enter>", ActionSubmit, "", "", 0},
      {"a waiting page takes the enter", withQuestion({"x", "y"}), true, "<enter>", ActionSubmit, "", "", 0},
      {"and blanks", withQuestion({"x", "y"}), true, "  <enter>", ActionSubmit, "", "", 0},
      {"no second answer after a digit", withQuestion({"x", "y"}), false, "2<enter>", ActionNone, "", "", 0},
      {"nor after the option's enter", withQuestion({"x", "y"}), false, "<enter><enter>", ActionNone, "", "",
       0},
      {"a digit still answers", withQuestion({"x", "y"}), false, "2<enter>1", ActionSubmit, "x", "", 0},
      {"typed text still answers", withQuestion({"x"}), false, "1y<enter>", ActionSubmit, "y", "", 0},
      {"ctrl-c on empty interrupts", {}, false, "<ctrl-c>", ActionInterrupt, "", "", 0},
      {"ctrl-c clears a line", {}, false, "abc<ctrl-c>", ActionNone, "", "", 0},
      {"ctrl-d on empty detaches", {}, false, "<ctrl-d>", ActionDetach, "", "", 0},
      {"ctrl-d on a line does nothing", {}, false, "abc<ctrl-d>", ActionNone, "", "abc", 3},
      {"esc on empty pauses", {}, false, "<esc>", ActionPause, "", "", 0},
      {"esc clears a line", {}, false, "abc<esc>", ActionNone, "", "", 0},
      {"ctrl-t", {}, false, "ab<ctrl-t>", ActionTakeOver, "", "ab", 2},
      {"ctrl-x", {}, false, "<ctrl-x>", ActionStop, "", "", 0},
      {"ctrl-r", {}, false, "<ctrl-r>", ActionResume, "", "", 0},
      {"ctrl-o", {}, false, "<ctrl-o>", ActionVerbose, "", "", 0},
      {"ctrl-l", {}, false, "a<ctrl-l>", ActionNone, "", "a", 1},
      {"menu enter completes a command with args", {}, false, "/di<enter>", ActionNone, "", "/diff", 6},
      {"then sends what was typed", {}, false, "/di<enter>x<enter>", ActionSubmit, "/diff x", "", 0},
      {"menu enter sends a command without args", {}, false, "/de<enter>", ActionSubmit, "/detach", "", 0},
      {"menu enter on the highlighted row", {}, false, "/d<down><enter>", ActionSubmit, "/detach", "", 0},
      {"menu tab completes", {}, false, "/d<down><tab>", ActionNone, "", "/detach", 8},
      {"menu tab past the rows takes the last",
       {},
       false,
       "/d<down><down><down><left><delete><tab>",
       ActionNone,
       "",
       "/diff",
       6},
      {"no menu match sends the line", {}, false, "/zz<enter>", ActionSubmit, "/zz", "", 0},
      {"tab focuses the first row", withRows(), false, "<tab><enter>", ActionFollow, "7", "", 0},
      {"down moves the focus, stays on the last", withRows(), false, "<tab><down><down><enter>", ActionFollow,
       "9", "", 0},
      {"up stays on the first", withRows(), false, "<tab><up><enter>", ActionFollow, "7", "", 0},
      {"a character leaves the rows", withRows(), false, "<tab>x", ActionNone, "", "", 0},
      {"esc leaves the rows without pausing", withRows(), false, "<tab><esc>", ActionNone, "", "", 0},
      {"tab without rows", {}, false, "<tab><enter>", ActionSubmit, "", "", 0},
  };
  for (const auto& c : cases) {
    // A new terminal for each case, since history, focus and the question already answered would
    // otherwise leak into the next one.
    pressFixture f;
    f.t.SetCommands(kCommands);
    f.t.SetLive(c.live);
    f.t.SetMore(c.more);
    f.press(c.keys);
    EXPECT_EQ(f.last, std::make_pair(c.act, c.text)) << c.name;
    // The box is checked as well as the action: a line that was sent or cleared must be gone from
    // the screen, and one that was kept must still be there.
    EXPECT_EQ(shown(f.rec.last), std::make_pair(c.line, c.col)) << c.name;
  }
}

// A key answers a question once: the next empty Enter picks an option again only for a
// question that is not the one answered.
TEST(Press, AnEmptyEnterAnswersEachQuestionOnce) {
  pressFixture f;
  Live other = withQuestion({"x", "y"});
  // The options are the same as in the first question, so the differing text is what makes this
  // one new.
  other.Question->Text = "Which other?";
  struct Step {
    std::string name;
    Live live;
    Action act;
    std::string text;
  } steps[] = {
      {"the first enter answers", withQuestion({"x", "y"}), ActionSubmit, "x"},
      {"the same question again", withQuestion({"x", "y"}), ActionNone, ""},
      {"another question", other, ActionSubmit, "x"},
      {"gone, then back", Live{}, ActionSubmit, ""},
      {"back", withQuestion({"x", "y"}), ActionSubmit, "x"},
  };
  // The steps share one terminal, as each depends on what was answered before. Setting the same
  // question again does not reopen it. With no question open, Enter submits an empty line. At the
  // last step the first question picks again, after another was answered and none was open in
  // between.
  for (const auto& s : steps) {
    f.t.SetLive(s.live);
    f.clock.advance(std::chrono::seconds(1));  // no repeat of the Enter before
    f.press("<enter>");
    EXPECT_EQ(f.last, std::make_pair(s.act, s.text)) << s.name;
  }
}

// The Enter (or "q") that answered the pager's last page, and the next within two seconds,
// pick no option of a question that came while paging: the person was pressing on through
// the pages.
TEST(Press, AnEnterRightAfterThePagesPicksNoOption) {
  // The cases sit on both sides of the two-second limit: 1.5 s is still held back, while exactly 2
  // s picks. The time counts from the key that answered the page.
  struct Case {
    std::string name, last;
    std::chrono::milliseconds after;
    Action act;
    std::string text;
  } cases[] = {
      // Submitted empty, marked as after a page: the loop says why it picked nothing.
      {"0.5 s after the last page", "<enter>", std::chrono::milliseconds(500), ActionSubmit, ""},
      {"1.5 s after the last page", "<enter>", std::chrono::milliseconds(1500), ActionSubmit, ""},
      {"1.5 s after q", "q<enter>", std::chrono::milliseconds(1500), ActionSubmit, ""},
      {"2 s after the last page", "<enter>", std::chrono::seconds(2), ActionSubmit, "Keep it"},
  };
  for (const auto& c : cases) {
    pressFixture f;
    f.t.SetMore(true);
    // The question is already open while the page waits, yet the first Enter belongs to the page.
    f.t.SetLive(withQuestion({"Delete it", "Keep it"}));
    f.press(c.last);
    // A bare Enter answers the page with an empty text, while "q" goes out as the typed line.
    EXPECT_EQ(f.last, std::make_pair(ActionSubmit, c.last == "q<enter>" ? std::string("q") : std::string()))
        << c.name;
    f.t.SetMore(false);
    // Moves the highlight from "Delete it" to "Keep it", so the case that does pick shows that the
    // arrow worked during the wait. The clock moves after this, leaving the whole delay before the
    // Enter.
    f.press("<down>");
    f.clock.advance(c.after);
    f.press("<enter>");
    EXPECT_EQ(f.last, std::make_pair(c.act, c.text)) << c.name;
  }
}

TEST(Press, BrowsesTheHistory) {
  pressFixture f;
  f.t.SetLive(withQuestion({"x"}));
  f.press("<enter>");  // the option sent goes into the history too
  EXPECT_EQ(f.last, std::make_pair(ActionSubmit, std::string("x")));
  // The question has to go first: with one open, the arrows move over its options and do not
  // browse the history.
  f.t.SetLive(Live{});
  // The history is now x, one, two, two, as a repeated line is kept twice, and "dr" is an unsent
  // draft. Up walks back to "x" and stays there; Down returns through the entries to the draft,
  // which was not lost, and stays on it.
  f.press("one<enter>two<enter>two<enter>dr");
  std::pair<std::string, std::string> steps[] = {
      {"<up>", "two"},   {"<up>", "two"},   {"<up>", "one"},   {"<up>", "x"},    {"<up>", "x"},
      {"<down>", "one"}, {"<down>", "two"}, {"<down>", "two"}, {"<down>", "dr"}, {"<down>", "dr"},
  };
  for (const auto& [key, line] : steps) {
    f.press(key);
    EXPECT_EQ(shown(f.rec.last).first, line) << key;
    // The cursor lands at the end of each recalled line, ready for typing on: column 3 for "two",
    // 1 for "x".
    EXPECT_EQ(shown(f.rec.last).second, static_cast<int>(base::runeCount(line)));
  }
}

}  // namespace
}  // namespace vorn::devcli
