#include "devcli/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "devcli/key_specs.h"
#include "devcli/live_text.h"
#include "support/wait.h"

namespace vorn::devcli {

using base::Plain;
namespace {

// The clock of the terminals that show no time left; nothing moves it.
base::FakeClock still;

// Keeps each console write apart, so tests can see that an operation wrote once.
class Recorder : public base::Writer {
 public:
  base::Error write(std::string_view b) override {
    std::lock_guard<std::mutex> lock(mu);
    writes.emplace_back(b);
    return {};
  }
  std::string last() {
    std::lock_guard<std::mutex> lock(mu);
    return writes.empty() ? "" : writes.back();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return writes.size();
  }
  std::mutex mu;
  std::vector<std::string> writes;
};

const std::string R = "\x1b[0m", D = "\x1b[2m", B = "\x1b[1m", V = "\x1b[7m", Y = "\x1b[33m", C = "\x1b[36m";

std::string rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The input box of width w with colour c around the text area t (already w-4 columns).
std::vector<std::string> box(int w, const std::string& c, const std::string& t) {
  return {c + "╭" + rep("─", w - 2) + "╮" + R, c + "│" + R + " " + t + " " + c + "│" + R,
          c + "╰" + rep("─", w - 2) + "╯" + R};
}

std::string join(const std::vector<std::string>& lines) {
  std::string r;
  for (size_t i = 0; i < lines.size(); i++) r += (i ? "\r\n" : "") + lines[i];
  return r;
}

std::string cursor(int below, int column) {
  return "\x1b[" + std::to_string(below) + "A\r\x1b[" + std::to_string(column + 2) + "C";
}

std::string erase(int drawn, int below) {
  std::string r = below ? "\x1b[" + std::to_string(below) + "B" : "";
  r += "\r\x1b[K";
  for (int i = 1; i < drawn; i++) r += "\x1b[1A\x1b[K";
  return r;
}

// What a write does after the erasure a resize made: the return to the first column, the
// push of the screen into the history and the lines drawn without wrapping; and at its end,
// wrapping on again.
std::string withoutResize(std::string s) {
  auto drop = [&](std::string_view lead) {
    if (!base::hasPrefix(s, lead)) return false;
    s.erase(0, lead.size());
    return true;
  };
  drop("\r");
  size_t digits = 2;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) digits++;
  if (base::hasPrefix(s, "\x1b[") && digits > 2 && s.compare(digits, 3, ";1H") == 0) {
    s.erase(0, digits + 3);
    while (drop("\n")) {
    }
    drop("\x1b[H");
  }
  drop("\x1b[?7l");
  if (base::hasSuffix(s, "\x1b[?7h")) s.resize(s.size() - 5);
  return s;
}

// The lines of the area in a write: after the erasure, before the cursor placement.
std::vector<std::string> areaLines(const std::string& w) {
  std::string s = w;
  size_t k = s.rfind("\x1b[K");
  size_t j = s.rfind("\x1b[J");  // the erasure after a resize
  if (j != std::string::npos && (k == std::string::npos || j > k)) k = j;
  if (k != std::string::npos) s = s.substr(k + 3);
  s = withoutResize(s);
  size_t c = s.rfind("\r\x1b[");
  if (c != std::string::npos) s = s.substr(0, s.rfind("\x1b[", c));
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t e = s.find("\r\n", start);
    lines.push_back(s.substr(start, e == std::string::npos ? e : e - start));
    if (e == std::string::npos) break;
    start = e + 2;
  }
  return lines;
}

// The index of the input box's middle line, where the cursor stands.
size_t boxMiddle(const std::vector<std::string>& area) {
  for (size_t i = 1; i < area.size(); i++)
    if (area[i].find("╰") != std::string::npos) return i - 1;
  return area.size();
}

// Wide characters in every part: the working line, the question, its options and the status.
Live wideLive() {
  Live l;
  l.Working = "● 作業中 · 🚀";
  Question q;
  q.Text = "この変更を本番に出しますか";
  q.Options = {rep("🚀", 12), "はい", "❤\uFE0F ok"};
  l.Question = q;
  l.Actions = "ACTION REQUIRED · ↑↓ choose";
  l.Status = rep("作業項目", 8) + "-3";
  return l;
}

using testkeys::ch;
using testkeys::named;
void typeText(Terminal& t, std::u32string_view s) {
  for (char32_t c : s) t.Press(ch(c));
}

TEST(TerminalDraw, HintOnlyAtWidth20) {
  Recorder rec;
  Terminal t(rec, 20, still);
  Live l;
  l.Hint = "Guide the agent";
  t.SetLive(l);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.last(), join(box(20, "", D + "Guide the agent" + R + " ")) + cursor(1, 0));
}

TEST(TerminalDraw, FullAreaAtWidth100WithFocusedRow) {
  Recorder rec;
  Terminal t(rec, 100, still);
  Live l;
  l.Queued = {"  first\nsecond  "};
  l.Working = "● Working · 5s";
  l.Band = Band{ToneAsk, "ACTION REQUIRED", "the gate waits", "/approve · /reject"};
  l.Tone = ToneRunning;
  l.Hint = "h";
  l.Actions = "RUNNING · esc pause";
  l.Status = "W-1 · build";
  l.Rows = {{7, "#7 reviewer · running"}, {9, "#9 validator"}};
  t.SetLive(l);
  t.Press(named("tab"));
  t.Press(named("down"));
  std::vector<std::string> want = {
      D + "  ⋯ queued: first …" + R,
      "● Working · 5s",
      Y + "▌ " + B + "ACTION REQUIRED" + R + " the gate waits",
      Y + "▌ " + R + "/approve · /reject",
  };
  auto b = box(100, C, D + "h" + R + std::string(95, ' '));
  want.insert(want.end(), b.begin(), b.end());
  want.push_back(D + " RUNNING · esc pause" + R);
  want.push_back(D + " W-1 · build" + R);
  want.push_back(D + "  #7 reviewer · running" + R);
  want.push_back(V + "  #9 validator" + R);
  EXPECT_EQ(rec.last(), erase(11, 5) + join(want) + cursor(5, 0));
}

TEST(TerminalDraw, QuestionWithOptionsAndContext) {
  Recorder rec;
  Terminal t(rec, 40, still);
  Live l;
  Question q;
  q.Text = "Should the agent keep the old session tokens valid?";
  q.Options = {"yes", "no"};
  q.FreeText = true;
  q.Who = "implementer";
  q.Work = "W-12 · fix the login";
  q.Refs = {"see F-3"};
  l.Question = q;
  t.SetLive(l);
  std::string bar = Y + "│" + R;
  std::vector<std::string> want = {
      Y + "┌ ACTION REQUIRED · implementer " + rep("─", 7) + R,
      bar + " " + D + "W-12 · fix the login" + R,
      bar,
      bar + " Should the agent keep the old",
      bar + " session tokens valid?",
      bar + " ❯ " + B + "1. yes" + R,
      bar + "   2. no",
      bar,
      bar + " " + D + "see F-3" + R,
      Y + "└ " + R + D + "↑↓ choose · 1-9 pick · Enter answer…" + R,
  };
  auto b = box(40, "", std::string(36, ' '));
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(rec.last(), join(want) + cursor(1, 0));

  // Typing takes the marker away; "down" on an empty line moves it.
  t.Press(ch('x'));
  EXPECT_EQ(areaLines(rec.last())[5], bar + "   1. yes");
  t.Press(named("backspace"));
  t.Press(named("down"));
  EXPECT_EQ(areaLines(rec.last())[6], bar + " ❯ " + B + "2. no" + R);
}

TEST(TerminalDraw, QuestionFooters) {
  auto at = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  struct Case {
    std::vector<std::string> options;
    bool freeText;
    std::chrono::milliseconds left;  // to the deadline; 0 for none
    std::string def;
    std::string footer;
  } cases[] = {
      {{}, true, std::chrono::seconds(0), "", "Type your answer, then Enter"},
      {{"a"}, false, std::chrono::seconds(0), "", "↑↓ choose · 1-9 pick · Enter answers"},
      {{},
       true,
       std::chrono::seconds(45),
       "",
       "Type your answer, then Enter · 45s left, then it goes on with: its default"},
      {{"a"},
       false,
       std::chrono::seconds(245),
       "a",
       "↑↓ choose · 1-9 pick · Enter answers · 4m5s left, then it goes on with: a"},
      {{},
       false,
       std::chrono::seconds(3605),
       "",
       "Type your answer, then Enter · 1h0m5s left, then it goes on with: its default"},
      {{}, false, std::chrono::seconds(-3), "", "Type your answer, then Enter"},  // already past
      {{},
       false,
       std::chrono::milliseconds(44500),
       "",
       "Type your answer, then Enter · 45s left, then it goes on with: its default"},
      {{}, false, std::chrono::milliseconds(400), "", "Type your answer, then Enter"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    base::FakeClock clock(at);
    Terminal t(rec, 100, clock);
    Live l;
    Question q;
    q.Text = "Go?";
    q.Options = c.options;
    q.FreeText = c.freeText;
    q.Default = c.def;
    if (c.left.count() != 0) q.Deadline = base::Time::fromUnix(0).add(at.time_since_epoch() + c.left);
    l.Question = q;
    t.SetLive(l);
    auto lines = areaLines(rec.last());
    EXPECT_EQ(lines[lines.size() - 4], Y + "└ " + R + D + c.footer + R) << c.footer;
  }
}

TEST(TerminalDraw, AQuestionDeadlineCenturiesAway) {
  Recorder rec;
  base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(1000)));
  Terminal t(rec, 100, clock);
  Live l;
  Question q;
  q.Text = "Go?";
  q.Deadline = *base::Time::parse("9999-12-31T23:59:59Z");
  l.Question = q;
  t.SetLive(l);
  auto lines = areaLines(rec.last());
  EXPECT_EQ(lines[lines.size() - 4],
            Y + "└ " + R + D +
                "Type your answer, then Enter · 70388527h59m59s left, then it goes on with: its default" + R);
}

TEST(TerminalDraw, MenuFollowsTheTypedPrefix) {
  Recorder rec;
  Terminal t(rec, 40, still);
  t.SetCommands({{"work", "", "the work item"},
                 {"diff", "[PATH]", "its changes (paged)"},
                 {"changes", "", "the files it changed"},
                 {"design", "[approve]", "its technical design; approve it"},
                 {"context", "", "what it started from"},
                 {"detach", "", "leave it running (^d)"},
                 {"guide", "TEXT", "guidance"},
                 {"pause", "", "pause"}});
  t.SetLive(Live{});
  typeText(t, U"/D");
  auto lines = areaLines(rec.last());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], V + "  /diff [PATH] its changes (paged)" + R);
  EXPECT_EQ(lines[1], D + "  /design [approve] its technical desi…" + R);
  EXPECT_EQ(lines[2], D + "  /detach     leave it running (^d)" + R);
  t.Press(named("down"));
  t.Press(named("down"));
  lines = areaLines(rec.last());
  EXPECT_EQ(lines[0], D + "  /diff [PATH] its changes (paged)" + R);
  EXPECT_EQ(lines[2], V + "  /detach     leave it running (^d)" + R);
  t.Press(named("down"));  // wraps around
  EXPECT_EQ(areaLines(rec.last())[0].substr(0, V.size()), V);

  // A lone "/" lists the first seven; a blank, or a prefix matching nothing, closes it.
  t.Press(named("ctrl-u"));
  typeText(t, U"/");
  EXPECT_EQ(areaLines(rec.last()).size(), 10u);
  EXPECT_EQ(areaLines(rec.last())[6], D + "  /guide TEXT guidance" + R);
  typeText(t, U"d x");
  EXPECT_EQ(areaLines(rec.last()).size(), 3u);
  t.Press(named("ctrl-u"));
  typeText(t, U"/zz");
  EXPECT_EQ(areaLines(rec.last()).size(), 3u);
}

TEST(TerminalDraw, CursorInALongTypedLine) {
  Recorder rec;
  Terminal t(rec, 20, still);
  t.SetLive(Live{});
  typeText(t, U"abcdefghijklmnopqrst");
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "fghijklmnopqrst ")) + cursor(1, 15));
  t.Press(named("home"));
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "abcdefghijklmno ")) + cursor(1, 0));
  // A line break shows as one arrow column; a pasted tab as a visible mark.
  t.Press(named("ctrl-u"));
  t.Press(named("end"));
  t.Press(named("ctrl-u"));
  typeText(t, U"a");
  t.Press(named("newline"));
  t.Press(Key{0, "paste", "b\tc"});
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "a↵b⇥c           ")) + cursor(1, 5));
}

TEST(TerminalDraw, PastedControlsNeverReachTheConsole) {
  Recorder rec;
  Terminal t(rec, 40, still);
  t.SetLive(Live{});
  t.Press(Key{0, "paste",
              "a\x1b]0;title\a\x1b[2Jb\xc2\x9b"
              "c\x7f"});
  auto lines = areaLines(rec.last());
  EXPECT_EQ(lines[1], "│" + R + " a]0;title[2Jbc" + std::string(36 - 14, ' ') + " │" + R);
}

TEST(TerminalDraw, CutsToTheWidth) {
  struct Case {
    std::string working;
    std::string drawn;
  } cases[] = {
      {std::string(19, 'a'), std::string(19, 'a')},        // W-1 drawn whole
      {std::string(20, 'a'), std::string(18, 'a') + "…"},  // W cut to W-2 and "…"
  };
  for (const auto& c : cases) {
    Recorder rec;
    Terminal t(rec, 20, still);
    Live l;
    l.Working = c.working;
    t.SetLive(l);
    EXPECT_EQ(areaLines(rec.last())[0], c.drawn);
  }
}

// Visible columns of a drawn line, not counting its sequences.
size_t columns(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      i = line.find_first_of("ABCDHJKm", i) + 1;
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) n++;
    i++;
  }
  return n;
}

TEST(TerminalDraw, NoLineWiderThanANarrowConsole) {
  Recorder rec;
  Terminal t(rec, 20, still);
  Live l;
  Question q;
  q.Text = "Go?";
  q.Who = "a very long agent title indeed";
  l.Question = q;
  l.Band = Band{ToneAttention, "ACTION REQUIRED NOW", "because", ""};
  l.Rows = {{1, std::string(30, 'r')}};
  l.Queued = {std::string(30, 'q')};
  l.Actions = std::string(30, 'x');
  t.SetLive(l);
  for (const auto& line : areaLines(rec.last())) EXPECT_LE(columns(line), 20u) << line;

  // A level that leaves no room draws the reason whole, as long as the line fits.
  Live l2;
  l2.Band = Band{ToneAttention, std::string(15, 'L'), "r", ""};
  t.SetLive(l2);
  EXPECT_EQ(areaLines(rec.last())[0], "\x1b[35m▌ " + B + std::string(15, 'L') + R + " r");
}

// Texts of wide characters (CJK, fullwidth, emoji with and without U+FE0F, combining
// marks) are measured in the columns they take: no line is wider than the console, a line
// cut short of a wide character is padded to the width of any cut, and a redraw erases
// exactly the lines drawn, so none is left behind.
TEST(TerminalDraw, WideCharactersNeverPassTheWidth) {
  Live l = wideLive();
  l.Question->Who = "実装者";
  l.Question->Work = "作業 " + rep("ｗ", 30);
  l.Question->Refs = {rep("参照", 20)};
  l.Queued = {rep("待機", 30)};
  l.Band = Band{ToneAsk, "要対応", rep("理由", 30), rep("/承認 · ", 8)};
  l.Rows = {{7, "#7 " + rep("レビュー", 10)}};
  l.Hint = rep("ここに入力", 10);
  l.Question->Options.push_back("e\u0301" + rep("é", 60));
  for (int w = 20; w <= 61; w++) {
    SCOPED_TRACE(w);
    Recorder rec;
    Terminal t(rec, w, still);
    t.SetLive(l);
    auto area = areaLines(rec.last());
    for (const auto& line : area) {
      size_t cols = base::displayWidth(Plain(line));
      EXPECT_LE(cols, static_cast<size_t>(w)) << line;
      // Cut to the width, a line takes W-1 columns, a blank after the "…" where a wide
      // character did not fit.
      if (line.find("queued") != std::string::npos) {
        EXPECT_EQ(cols, static_cast<size_t>(w - 1)) << line;
      }
    }
    // The box's middle line is as wide as its frame.
    EXPECT_EQ(base::displayWidth(Plain(area[boxMiddle(area)])), static_cast<size_t>(w));
    t.SetLive(l);
    const int below = static_cast<int>(area.size() - boxMiddle(area) - 1);
    EXPECT_TRUE(base::hasPrefix(rec.last(), erase(static_cast<int>(area.size()), below))) << rec.last();
  }
}

// The typed line's window and the cursor count columns: a wide character takes two and is
// shown whole or not at all.
TEST(TerminalDraw, TheTypedLineCountsColumns) {
  Recorder rec;
  Terminal t(rec, 20, still);
  t.SetLive(Live{});
  typeText(t, U"一二三四五六七八");  // 16 columns, one more than the window's 15
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "二三四五六七八  ")) + cursor(1, 14));
  t.Press(named("home"));
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "一二三四五六七  ")) + cursor(1, 0));
  t.Press(named("right"));
  t.Press(named("right"));
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "一二三四五六七  ")) + cursor(1, 4));
  // A combining mark takes no column; an emoji two.
  t.Press(named("ctrl-u"));
  t.Press(named("end"));
  t.Press(named("ctrl-u"));
  typeText(t, U"e\u0301🚀a");
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "e\u0301🚀a            ")) + cursor(1, 4));
  // A family and a flag take two columns each. A character terminals draw in different
  // widths is counted at the widest, the edge placed at its column and the cursor where the
  // terminal leaves it after the text before it.
  t.Press(named("ctrl-u"));
  typeText(t, U"👨\u200D👩\u200D👧🇺🇸x");
  auto edge = [](const std::string& text, const std::string& place) {
    auto b = box(20, "", text);
    b[1] = "│" + R + " " + text + place + " │" + R;
    return join(b);
  };
  EXPECT_EQ(rec.last(), erase(3, 1) + edge("👨\u200D👩\u200D👧🇺🇸x           ", "\x1b[19G") +
                            "\x1b[1A\r\x1b[2C👨\u200D👩\u200D👧🇺🇸x");
  t.Press(named("left"));
  EXPECT_EQ(rec.last(), erase(3, 1) + edge("👨\u200D👩\u200D👧🇺🇸x           ", "\x1b[19G") +
                            "\x1b[1A\r\x1b[2C👨\u200D👩\u200D👧🇺🇸");
  // The cursor and the erasing keys go a whole picture at a time: Left past the flag and
  // Backspace take it whole, Left past the family puts a typed letter before it, never
  // inside it; Right and Delete do the same forwards.
  struct edit {
    std::vector<std::string> keys;
    std::u32string typed;  // then
    std::string line;
  };
  for (const edit& e : {
           edit{{"left"}, U"y", "👨\u200D👩\u200D👧y🇺🇸x"},
           edit{{"backspace"}, U"", "👨\u200D👩\u200D👧x"},
           edit{{"left", "left"}, U"y", "y👨\u200D👩\u200D👧🇺🇸x"},
           edit{{"home", "right"}, U"y", "👨\u200D👩\u200D👧y🇺🇸x"},
           edit{{"home", "delete"}, U"", "🇺🇸x"},
           edit{{"left", "left", "backspace"}, U"", "👨\u200D👩\u200D👧🇺🇸x"},
       }) {
    SCOPED_TRACE(base::join(e.keys, " "));
    t.Press(named("end"));
    t.Press(named("ctrl-u"));
    typeText(t, U"👨\u200D👩\u200D👧🇺🇸x");
    t.Press(named("left"));
    for (const auto& k : e.keys) t.Press(named(k));
    typeText(t, e.typed);
    t.Press(named("end"));
    EXPECT_EQ(t.PressKey(named("enter")).line.text, e.line);
  }
  t.Press(named("ctrl-u"));
  t.Press(named("end"));
  t.Press(named("ctrl-u"));
  typeText(t, U"❤\uFE0F✔\uFE0F");
  EXPECT_EQ(rec.last(),
            erase(3, 1) + edge("❤\uFE0F✔\uFE0F            ", "\x1b[19G") + "\x1b[1A\r\x1b[2C❤\uFE0F✔\uFE0F");
  // A skin tone whose emoji is out of the window goes out with it.
  t.Press(named("ctrl-u"));
  typeText(t, U"👍🏽abcdefghijklm");
  EXPECT_EQ(rec.last(), erase(3, 1) + join(box(20, "", "abcdefghijklm   ")) + cursor(1, 13));
  // A hint of wide characters is cut to the box and padded to fill it.
  Live h;
  h.Hint = rep("入力", 5);
  t.Press(named("ctrl-u"));
  t.SetLive(h);
  EXPECT_EQ(areaLines(rec.last())[1], "│" + R + " " + D + "入力入力入力入…" + R + "  │" + R);
}

// Left, Right, Backspace and Delete take an emoji with its skin tone or selector, a keycap
// and a tone-modified joined pair whole: a letter typed after Left lands before it.
TEST(TerminalDraw, TheEditingKeysTakeAWholeCluster) {
  struct edit {
    std::u32string text;
    std::vector<std::string> keys;
    std::u32string typed;  // then
    std::string line;
  };
  for (const edit& e : {
           edit{U"a👍🏽", {"backspace"}, U"X", "aX"},
           edit{U"a👍🏽", {"left"}, U"X", "aX👍🏽"},
           edit{U"a👍🏽", {"left", "delete"}, U"X", "aX"},
           edit{U"a👍🏽", {"home", "right", "right"}, U"X", "a👍🏽X"},
           edit{U"a1\uFE0F\u20E3", {"left"}, U"X", "aX1\uFE0F\u20E3"},
           edit{U"a❤\uFE0F", {"backspace"}, U"X", "aX"},
           edit{U"👨🏻\u200D👩🏽", {"left"}, U"X", "X👨🏻\u200D👩🏽"},
           edit{U"a\u0915\u093F", {"backspace"}, U"X", "aX"},
       }) {
    SCOPED_TRACE(base::join(e.keys, " ") + " then " + e.line);
    Recorder rec;
    Terminal t(rec, 20, still);
    t.SetLive(Live{});
    typeText(t, e.text);
    for (const auto& k : e.keys) t.Press(named(k));
    typeText(t, e.typed);
    EXPECT_EQ(t.PressKey(named("enter")).line.text, e.line);
  }
}

TEST(TerminalWrite, PrintsAboveTheAreaInOneWrite) {
  Recorder rec;
  Terminal t(rec, 20, still);
  Live l;
  l.Hint = "Guide the agent";
  t.SetLive(l);
  std::string area = join(box(20, "", D + "Guide the agent" + R + " ")) + cursor(1, 0);
  struct Case {
    std::string in;
    std::string printed;
  } cases[] = {
      {"word", "word\r\n"},
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      {"", ""},
      {"\x1b[31mred\x1b[0m\x1b[2J\x1b]0;t\a ok\r\n", "\x1b[31mred\x1b[0m ok\r\n"},
  };
  for (const auto& c : cases) {
    size_t before = rec.count();
    EXPECT_FALSE(t.write(c.in));
    ASSERT_EQ(rec.count(), before + 1) << c.in;
    EXPECT_EQ(rec.last(), erase(3, 1) + c.printed + area) << c.in;
  }
}

TEST(TerminalWrite, AfterHideOnlyTheText) {
  Recorder rec;
  Terminal t(rec, 20, still);
  t.SetLive(Live{});
  t.Hide();
  EXPECT_EQ(rec.last(), erase(3, 1));
  EXPECT_FALSE(t.write("line"));
  EXPECT_EQ(rec.last(), "line\r\n");
  size_t n = rec.count();
  t.SetLive(Live{});
  t.Press(ch('a'));
  t.SetWidth(30);
  EXPECT_EQ(rec.count(), n);
}

TEST(TerminalWrite, ReturnsTheConsoleError) {
  struct Failing : base::Writer {
    base::Error write(std::string_view) override { return base::Error("broken pipe"); }
  } failing;
  Terminal t(failing, 20, still);
  EXPECT_EQ(t.write("x").text(), "broken pipe");
}

TEST(Terminal, SetWidthTakesOnly20OrMore) {
  Recorder rec;
  Terminal t(rec, 30, still);
  t.SetLive(Live{});
  size_t n = rec.count();
  t.SetWidth(19);
  EXPECT_EQ(rec.count(), n + 1);
  EXPECT_EQ(t.Width(), 30);
  EXPECT_EQ(areaLines(rec.last())[0], "╭" + rep("─", 28) + "╮" + R);
  t.SetWidth(20);
  EXPECT_EQ(t.Width(), 20);
  EXPECT_EQ(areaLines(rec.last())[0], "╭" + rep("─", 18) + "╮" + R);
}

TEST(Terminal, SetCommandsAloneDrawsNothing) {
  Recorder rec;
  Terminal t(rec, 30, still);
  t.SetLive(Live{});
  size_t n = rec.count();
  t.SetCommands({{"work", "", "w"}});
  EXPECT_EQ(rec.count(), n);
}

TEST(Terminal, SetLiveKeepsTheOptionWhileTheQuestionStays) {
  Recorder rec;
  base::FakeClock clock;
  Terminal t(rec, 40, clock);
  auto withQuestion = [](const std::string& text) {
    Live l;
    Question q;
    q.Text = text;
    q.Options = {"a", "b", "c"};
    l.Question = q;
    return l;
  };
  struct Case {
    std::optional<std::string> next;
    std::string want;
  } cases[] = {{"Pick?", "b"}, {"Other?", "a"}, {std::nullopt, "a"}};
  for (const auto& c : cases) {
    t.SetLive(withQuestion("Pick?"));
    t.Press(named("down"));
    if (c.next) {
      t.SetLive(withQuestion(*c.next));
    } else {
      t.SetLive(Live{});
      t.SetLive(withQuestion("Pick?"));
    }
    clock.advance(std::chrono::seconds(1));  // no repeat of the Enter before
    EXPECT_EQ(t.Press(named("enter")), std::make_pair(ActionSubmit, c.want));
  }
}

TEST(Terminal, SetLiveDropsAFocusWhoseRowWent) {
  Recorder rec;
  Terminal t(rec, 40, still);
  Live l;
  l.Rows = {{1, "one"}, {2, "two"}};
  t.SetLive(l);
  t.Press(named("tab"));
  t.Press(named("down"));
  l.Rows = {{1, "one"}};
  t.SetLive(l);
  // No focus any more: Enter on the empty line is an empty line, no row's.
  EXPECT_EQ(t.Press(named("enter")), std::make_pair(ActionSubmit, std::string()));
  t.Press(named("tab"));
  EXPECT_EQ(t.Press(named("enter")), std::make_pair(ActionFollow, std::string("1")));
}

TEST(Terminal, SetLiveCleansEveryText) {
  Recorder rec;
  Terminal t(rec, 60, still);
  Live l;
  l.Working = "\x1b[31mwork\x1b[0m\x1b[2J";
  l.Status = "st\x1b]0;x\aatus";
  t.SetLive(l);
  auto lines = areaLines(rec.last());
  EXPECT_EQ(lines[0], "work");
  EXPECT_EQ(lines.back(), D + " status" + R);
  // Given again as it was (the loop does after every event), after another, and back.
  Live other = l;
  other.Status = "next\x1b[2J";
  const struct {
    const Live* given;
    std::string status;
  } again[] = {{&l, " status"}, {&other, " next"}, {&l, " status"}, {&l, " status"}};
  for (const auto& a : again) {
    SCOPED_TRACE(a.status);
    t.SetLive(*a.given);
    lines = areaLines(rec.last());
    EXPECT_EQ(lines[0], "work");
    EXPECT_EQ(lines.back(), D + a.status + R);
  }
}

TEST(Terminal, BellCarriesTheTextWithoutControls) {
  Recorder rec;
  Terminal t(rec, 20, still);
  t.Bell("Vorn: W-1\tis\nheld\x7f\xc2\x85\x1b]x\xE2\x80\xAEy");
  EXPECT_EQ(rec.last(), "\a\x1b]9;Vorn: W-1 is held   ]x y\a");
  // Direction marks and separators are blanked as the overrides are.
  t.Bell("a\u200Eb\u200Fc\u061Cd\u2028e\u2029f\u200D");
  EXPECT_EQ(rec.last(), "\a\x1b]9;a b c d e f\u200D\a");
}

TEST(LiveText, SafeLiveCleansACopy) {
  Live l;
  l.Queued = {"\x1b[1mq"};
  l.Hint = "h\x1b[2J";
  l.Actions = "a\a";
  Question q;
  q.Text = "t\x1b[31m";
  q.Options = {"o\x1b]0;x\a"};
  q.Refs = {"r\x9b"};
  q.Who = "w\x1b[K";
  q.Default = "d\x1b[0m";
  q.Work = "k\x1b[1A";
  q.FreeText = true;
  l.Question = q;
  l.Band = Band{ToneAsk, "L\x1b[5m", "R\x1b[H", "C\x1b[m"};
  l.Rows = {{42, "row\x1b[7m"}};
  Live c = safeLive(l);
  EXPECT_EQ(c.Queued[0], "q");
  EXPECT_EQ(c.Hint, "h");
  EXPECT_EQ(c.Actions, "a");
  EXPECT_EQ(c.Question->Text, "t");
  EXPECT_EQ(c.Question->Options[0], "o");
  EXPECT_EQ(c.Question->Refs[0], "r");
  EXPECT_EQ(c.Question->Who, "w");
  EXPECT_EQ(c.Question->Default, "d");
  EXPECT_EQ(c.Question->Work, "k");
  EXPECT_TRUE(c.Question->FreeText);
  EXPECT_EQ(c.Band->Level, "L");
  EXPECT_EQ(c.Band->Reason, "R");
  EXPECT_EQ(c.Band->Commands, "C");
  EXPECT_EQ(c.Band->Tone, ToneAsk);
  EXPECT_EQ(c.Rows[0].ID, 42);
  EXPECT_EQ(c.Rows[0].Text, "row");
  EXPECT_EQ(l.Hint, "h\x1b[2J");  // the caller's content stays
}

// A line break in a one-line text would make the area taller than it counts, and every
// refresh would leave a copy of it behind: each break is a blank, whatever its form.
// A tab in any text is drawn as a typed one is, a mark of one column, and measured so: the
// terminal would move it to its next tab stop, past the columns counted. An option picked
// is its own text, tabs and all.
TEST(TerminalDraw, TabsAreDrawnAsMarks) {
  Recorder rec;
  base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(999999)));
  Terminal t(rec, 100, clock);
  Live l;
  l.Queued = {"a\tqueued"};
  l.Working = "● a\tworking";
  Question q;
  q.Text = "col1\tcol2\tcol3\tcol4\tcol5\tcol6";
  q.Options = {"yes\tdo\tit", "no"};
  q.Who = "a\twho";
  q.Work = "a\twork";
  q.Refs = {"a\tref"};
  q.Default = "a\tdefault";
  q.Deadline = base::Time::fromUnix(3600LL * 1000000);
  l.Question = q;
  l.Band = Band{ToneAsk, "a\tlevel", "a\treason", "a\tcommand"};
  l.Hint = "a\thint";
  l.Actions = "a\taction";
  l.Status = "a\tstatus";
  l.Rows = {{7, "a\trow"}};
  t.SetLive(l);
  std::string w = rec.last();
  EXPECT_EQ(w.find('\t'), std::string::npos) << w;
  auto lines = areaLines(w);
  for (const char* want :
       {"a⇥queued", "a⇥working", "a⇥who", "a⇥work", "col1⇥col2⇥col3⇥col4⇥col5⇥col6", "1. yes⇥do⇥it", "a⇥ref",
        "a⇥default", "a⇥level", "a⇥reason", "a⇥command", "a⇥hint", "a⇥action", "a⇥status", "a⇥row"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(want) != std::string::npos; }))
        << want << "\n"
        << w;
  }
  for (const auto& line : lines) EXPECT_LE(base::displayWidth(Plain(line)), 100u) << line;
  EXPECT_EQ(t.Press(named("enter")), std::make_pair(ActionSubmit, std::string("yes\tdo\tit")));
}

TEST(TerminalDraw, LineBreaksInOneLineTextsAreBlanks) {
  for (std::string brk : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(brk));
    auto two = [&](const std::string& a, const std::string& b) { return a + brk + b; };
    Recorder rec;
    base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(999999)));
    Terminal t(rec, 100, clock);
    Live l;
    l.Queued = {two("first", "second")};
    l.Working = two("● Working", "5s");
    Question q;
    q.Text = "Which one?";
    q.Options = {two("yes", "please"), "no"};
    q.Who = two("imple", "menter");
    q.Work = two("W-12", "fix");
    q.Refs = {two("see", "F-3")};
    q.Default = two("de", "fault");
    q.Deadline = base::Time::fromUnix(3600LL * 1000000);
    l.Question = q;
    l.Band = Band{ToneAsk, two("ACTION", "REQUIRED"), two("the gate", "waits"), two("/approve", "/reject")};
    l.Hint = two("Type", "here");
    l.Actions = two("HELD", "(pause)");
    l.Status = two("mac", "mini");
    l.Rows = {{7, two("#7", "reviewer")}};
    t.SetLive(l);
    std::string w = rec.last();
    // Line ends only between the area's lines; a CR only to go back to the first column.
    for (size_t i = 0; i < w.size(); i++) {
      if (w[i] == '\n') {
        EXPECT_TRUE(i > 0 && w[i - 1] == '\r') << i << ": " << w;
      } else if (w[i] == '\r') {
        EXPECT_TRUE(i + 1 < w.size() && (w[i + 1] == '\n' || w[i + 1] == '\x1b')) << i << ": " << w;
      }
    }
    auto lines = areaLines(w);
    auto has = [&](const std::string& text) {
      for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
      return false;
    };
    for (const char* want :
         {"queued: first …", "● Working 5s", "ACTION REQUIRED · imple menter ", "W-12 fix", "1. yes please",
          "see F-3", "then it goes on with: de fault",
          "ACTION REQUIRED"
          "\x1b[0m the gate waits",
          "/approve /reject", "Type here", " HELD (pause)", " mac mini", "  #7 reviewer"}) {
      EXPECT_TRUE(has(want)) << want << "\n" << w;
    }
  }
}

// A question of n options numbered "option 1", ...
Question manyOptions(size_t n, const std::string& text = "Which one?") {
  Question q;
  q.Text = text;
  for (size_t i = 1; i <= n; i++) q.Options.push_back("option " + std::to_string(i));
  return q;
}

std::string lines(int n) {
  std::string t;
  for (int i = 1; i <= n; i++) t += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  return t;
}

TEST(TerminalHeight, ALongQuestionIsCutToTheConsole) {
  Recorder rec;
  Terminal t(rec, 40, still, 40);
  Live l;
  Question q = manyOptions(2, lines(60));
  l.Question = q;
  l.Actions = "ACTION REQUIRED";
  l.Status = "W-1";
  t.SetLive(l);
  auto area = areaLines(rec.last());
  // All rows but one: the box, the hints and the status take 5, the question the rest.
  ASSERT_EQ(area.size(), 39u) << rec.last();
  std::string bar = Y + "│" + R;
  EXPECT_EQ(area[1], bar + " line 1");
  EXPECT_EQ(area[29], bar + " line 29");
  EXPECT_EQ(area[30], bar + " " + D + "… 31 more lines" + R);
  EXPECT_EQ(area[31], bar + " ❯ " + B + "1. option 1" + R);
  EXPECT_EQ(area[32], bar + "   2. option 2");
  EXPECT_EQ(area[33], Y + "└ " + R + D + "↑↓ choose · 1-9 pick · Enter answers" + R);

  // Without a known height nothing is cut.
  Recorder whole;
  Terminal u(whole, 40, still);
  u.SetLive(l);
  EXPECT_EQ(areaLines(whole.last()).size(), 69u);
}

TEST(TerminalHeight, TheHighlightedOptionStaysInTheWindow) {
  Recorder rec;
  Terminal t(rec, 40, still, 40);
  Live l;
  l.Question = manyOptions(45);
  l.Actions = "ACTION REQUIRED";
  l.Status = "W-1";
  t.SetLive(l);
  std::string bar = Y + "│" + R;
  auto more = [&](int n) { return bar + " " + "  " + D + "… " + std::to_string(n) + " more options" + R; };
  auto area = areaLines(rec.last());
  ASSERT_EQ(area.size(), 39u);
  EXPECT_EQ(area[2], bar + " ❯ " + B + "1. option 1" + R);
  EXPECT_EQ(area[31], bar + "   30. option 30");
  EXPECT_EQ(area[32], more(15));

  struct Step {
    const char* key;
    int times;
    int first;  // the first option shown
    int above, below;
  } steps[] = {
      {"down", 35, 8, 7, 9},  // the window follows down to option 36, now its last
      {"up", 1, 8, 7, 9},     // and stays while the highlight moves within it
      {"up", 30, 5, 4, 12},   // up to option 5, now its first
      {"up", 5, 16, 15, 0},   // through the top it wraps to the last option
  };
  int sel = 0;
  for (const auto& st : steps) {
    for (int i = 0; i < st.times; i++) t.Press(named(st.key));
    sel = ((sel + (std::string(st.key) == "down" ? st.times : -st.times)) % 45 + 45) % 45;
    SCOPED_TRACE(std::to_string(sel + 1));
    area = areaLines(rec.last());
    ASSERT_EQ(area.size(), 39u);
    auto option = [&](int n) {
      std::string t = std::to_string(n) + ". option " + std::to_string(n);
      return n == sel + 1 ? bar + " ❯ " + B + t + R : bar + "   " + t;
    };
    size_t at = 2;
    if (st.above) {
      EXPECT_EQ(area[at++], more(st.above));
    }
    EXPECT_EQ(area[at], option(st.first));
    EXPECT_NE(std::find(area.begin(), area.end(), option(sel + 1)), area.end());
    if (st.below) {
      EXPECT_EQ(area[area.size() - 7], more(st.below));
    }
  }
}

// Every small window, walked down through every option and back while the console's height
// changes under it: the highlighted option is always one of those shown, and no line shows
// an option the question does not have.
TEST(TerminalHeight, EverySmallWindowHoldsTheHighlightAndNoMore) {
  for (size_t n = 2; n <= 12; n++) {
    for (int first = 9; first <= 20; first++) {
      SCOPED_TRACE(std::to_string(n) + " options, from " + std::to_string(first) + " rows");
      Recorder rec;
      Terminal t(rec, 40, still, first);
      Live l;
      l.Question = manyOptions(n);
      t.SetLive(l);
      for (size_t step = 0; step < 2 * n + 2; step++) {
        int rows = 9 + static_cast<int>((static_cast<size_t>(first) + step * 5) % 12);
        t.SetSize(40, rows);
        size_t sel = step <= n ? step % n : (n - (step - n) % n) % n;
        auto area = areaLines(rec.last());
        EXPECT_LE(area.size(), static_cast<size_t>(rows - 1));
        std::string want = "❯ " + B + std::to_string(sel + 1) + ". option " + std::to_string(sel + 1);
        EXPECT_TRUE(std::any_of(area.begin(), area.end(), [&](const std::string& line) {
          return line.find(want) != std::string::npos;
        })) << rec.last();
        std::string beyond = std::to_string(n + 1) + ". ";
        EXPECT_FALSE(std::any_of(area.begin(), area.end(), [&](const std::string& line) {
          return line.find(beyond) != std::string::npos;
        })) << rec.last();
        t.Press(named(step < n ? "down" : "up"));
      }
    }
  }
}

TEST(TerminalHeight, NeverTallerThanTheConsole) {
  Live l;
  Question q = manyOptions(45, lines(60));
  q.Work = "W-1 · the work";
  q.Refs = {"ref 1", "ref 2"};
  l.Question = q;
  l.Queued = {"q1", "q2", "q3", "q4"};
  l.Working = "● Working";
  l.Band = Band{ToneAsk, "ACTION REQUIRED", "why", "/approve"};
  l.Actions = "ACTION REQUIRED";
  l.Status = "W-1";
  for (int i = 1; i <= 20; i++) l.Rows.push_back({i, "#" + std::to_string(i)});
  for (int rows = 4; rows <= 80; rows++) {
    SCOPED_TRACE(rows);
    Recorder rec;
    Terminal t(rec, 40, still, rows);
    t.SetLive(l);
    t.Press(named("up"));  // the last option
    auto area = areaLines(rec.last());
    EXPECT_LE(area.size(), static_cast<size_t>(rows - 1));
    auto has = [&](const std::string& text) {
      return std::any_of(area.begin(), area.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("╰"));
    if (rows >= 9) {
      EXPECT_TRUE(has("┌ The agent asks")) << rec.last();
      EXPECT_TRUE(has("❯ " + B + "45. option 45")) << rec.last();
      EXPECT_TRUE(rows >= 50 || has("more options")) << rec.last();
    }
  }

  // With little room: the rows before the queued lines (of which only the mark shows),
  // the focused row in a window with marks of the others.
  Live r;
  r.Queued = {"q1", "q2", "q3", "q4"};
  for (int i = 1; i <= 20; i++) r.Rows.push_back({i, "#" + std::to_string(i)});
  Recorder rec;
  Terminal t(rec, 40, still, 12);
  t.SetLive(r);
  t.Press(named("tab"));
  for (int i = 0; i < 9; i++) t.Press(named("down"));
  std::vector<std::string> want = {D + "  ⋯ 4 more queued" + R};
  auto b = box(40, "", std::string(36, ' '));
  want.insert(want.end(), b.begin(), b.end());
  for (const char* line : {"  … 5 more sessions", "  #6", "  #7", "  #8", "  #9"})
    want.push_back(D + line + R);
  want.push_back(V + "  #10" + R);
  want.push_back(D + "  … 10 more sessions" + R);
  EXPECT_EQ(areaLines(rec.last()), want);
}

// A console whose size the test sets, asked before every erasure as a real one is.
struct SizedConsole {
  SizedConsole(int c, int r) : cols(c), rows(r), t(rec, c, clock, r) {
    t.SetSizeProbe([this](int& c2, int& r2) {
      c2 = cols;
      r2 = rows;
      return true;
    });
  }
  // The console takes a size and keeps it; the area is drawn again once it has held.
  std::string resize(int c, int r, const Live& l) {
    cols = c;
    rows = r;
    t.SetLive(l);
    clock.advance(std::chrono::milliseconds(200));
    t.SetLive(l);
    return rec.last();
  }
  Recorder rec;
  base::FakeClock clock;
  int cols, rows;
  Terminal t;
};

// A resize the console tells of, back to the size the area was drawn at, erases the area
// whole, as the console may have rewrapped it on the way; a redraw at a size that never
// changed erases only the lines drawn.
TEST(TerminalHeight, AResizeBackToTheSameSizeErasesTheAreaWhole) {
  SizedConsole con(40, 30);
  Live l = wideLive();
  con.t.SetLive(l);
  con.t.SetLive(l);
  const std::string drawn = con.rec.last();
  EXPECT_EQ(drawn.find("\x1b[J"), std::string::npos) << drawn;
  con.t.Resized();
  EXPECT_NE(con.rec.last().find(" \x1b[J"), std::string::npos) << con.rec.last();
  EXPECT_EQ(areaLines(con.rec.last()), areaLines(drawn));
}

// The column of the cursor the write leaves in the box (the last "ESC[nC").
int cursorColumn(const std::string& w) {
  size_t c = w.rfind("C");
  size_t e = w.rfind("\x1b[", c);
  return std::stoi(w.substr(e + 2, c - e - 2));
}

// After a resize the erasure goes up over every row the area took once the console
// rewrapped its lines at the width it has now (its own, below 20 too), counted in display
// columns, and erases to the screen's end; no line drawn is wider than the console; a
// redraw at the same size erases exactly the lines drawn.
TEST(TerminalHeight, AResizeErasesEveryRowTheAreaTakes) {
  SizedConsole con(40, 30);
  Live l = wideLive();
  con.t.SetLive(l);
  struct Step {
    std::vector<std::pair<int, int>> storm;  // sizes seen and left before the last is kept
    int cols, rows;
    // The console was too short for the area's rows above its cursor, or it is taller than
    // the area was drawn at: it may have been too short at a size it never told.
    bool pushed;
  } steps[] = {
      {{}, 25, 30, false},                            // narrower
      {{}, 60, 30, false},                            // wider
      {{}, 15, 30, false},                            // below the least width
      {{}, 30, 30, false},                            // back from below it
      {{{50, 20}, {22, 6}, {70, 25}}, 45, 28, true},  // a storm, shorter than the area on the way
      {{}, 45, 8, true},                              // shorter than the area
      {{}, 45, 30, true},                             // taller
      {{}, 45, 20, false},                            // shorter, the area fits
      {{}, 45, 24, true},                             // taller again
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::to_string(st.cols) + "x" + std::to_string(st.rows));
    std::string before = con.rec.last();
    auto old = areaLines(before);
    const int C = st.cols;
    const size_t cursorLine = boxMiddle(old);
    int up = cursorColumn(before) / C;
    for (size_t i = 0; i < cursorLine; i++) {
      int cols = static_cast<int>(base::displayWidth(Plain(old[i])));
      up += cols <= C ? 1 : (cols + C - 1) / C;
    }
    for (auto [c, r] : st.storm) {
      con.cols = c;
      con.rows = r;
      size_t n = con.rec.count();
      con.t.SetLive(l);
      EXPECT_EQ(con.rec.count(), n) << "drawn while the size changes";
    }
    std::string w = con.resize(st.cols, st.rows, l);
    std::string erasure = "\r\x1b[" + std::to_string(up) + "A \x1b[J\r";
    ASSERT_TRUE(base::hasPrefix(w, erasure)) << erasure << "\n" << w;
    EXPECT_EQ(w.find(";1H") != std::string::npos, st.pushed) << w;
    auto now = areaLines(w);
    EXPECT_LE(now.size(), static_cast<size_t>(st.rows - 1));
    for (const auto& line : now) EXPECT_LE(base::displayWidth(Plain(line)), static_cast<size_t>(C)) << line;
    con.t.SetLive(l);
    const int below = static_cast<int>(now.size() - boxMiddle(now) - 1);
    EXPECT_TRUE(base::hasPrefix(con.rec.last(), erase(static_cast<int>(now.size()), below)))
        << con.rec.last();
  }
}

// A size the console reports is drawn at once it has held: a storm of sizes leaves the area
// as the console made it, and the first redraw after it erases and draws it once, at the
// size kept. Text written in the storm still goes where the area was.
TEST(TerminalHeight, AStormIsDrawnAtTheSizeItEndsAt) {
  SizedConsole con(40, 20);
  Live l;
  l.Working = "work";
  l.Actions = "keys";
  con.t.SetLive(l);
  size_t n = con.rec.count();
  for (int c : {30, 50, 25}) {
    con.cols = c;
    con.t.SetLive(l);
    con.clock.advance(std::chrono::milliseconds(150));
    con.t.SetSize(c, 20);
  }
  EXPECT_EQ(con.rec.count(), n);
  EXPECT_EQ(con.t.Width(), 40);
  EXPECT_FALSE(con.t.write("said\n"));
  // Counted at the width it has now: the 40 columns of the box's top take two rows of 25.
  EXPECT_EQ(con.rec.last(), "\r\x1b[3A \x1b[J\rsaid\r\n");
  con.clock.advance(std::chrono::milliseconds(60));
  con.t.SetLive(l);
  EXPECT_EQ(con.t.Width(), 25);
  std::vector<std::string> want = {"work"};
  auto b = box(25, "", std::string(21, ' '));
  want.insert(want.end(), b.begin(), b.end());
  want.push_back(D + " keys" + R);
  EXPECT_EQ(withoutResize(con.rec.last()), join(want) + cursor(2, 0));
}

// At 30x6 the box takes three of the five rows the area has: the question's first line and
// the highlighted option take the other two, before its header, the hints and the status.
TEST(TerminalHeight, TheQuestionsEssentialsFirstInAShortConsole) {
  Live l;
  l.Question = manyOptions(9, lines(12));
  l.Actions = "ACTION REQUIRED · ↑↓ choose";
  l.Status = "APP-3";
  l.Band = Band{ToneAsk, "ACTION REQUIRED", "why", "/approve"};
  l.Rows = {{1, "#1"}};
  std::string bar = Y + "│" + R;
  struct Case {
    int rows;
    std::vector<std::string> question;  // the area's lines above the box
  } cases[] = {
      {4, {}},
      {5, {bar + " line 1 …"}},
      {6, {bar + " line 1 …", bar + " ❯ " + B + "2. option 2" + R + "  " + D + "… 8 more" + R}},
      {7,
       {Y + "┌ The agent asks " + rep("─", 12) + R, bar + " line 1 …",
        bar + " ❯ " + B + "2. option 2" + R + "  " + D + "… 8 more" + R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Recorder rec;
    Terminal t(rec, 30, still, c.rows);
    t.SetLive(l);
    t.Press(named("down"));
    auto area = areaLines(rec.last());
    ASSERT_EQ(area.size(), c.question.size() + 3) << rec.last();
    EXPECT_EQ(std::vector<std::string>(area.begin(), area.begin() + static_cast<long>(c.question.size())),
              c.question);
  }
  // At 40x8 the header, the footer and the marks of both cuts.
  {
    Live m = l;
    m.Question = manyOptions(45, lines(60));
    Recorder rec;
    Terminal t(rec, 40, still, 8);
    t.SetLive(m);
    auto area = areaLines(rec.last());
    std::vector<std::string> want = {Y + "┌ The agent asks " + rep("─", 22) + R, bar + " line 1 …",
                                     bar + " ❯ " + B + "1. option 1" + R + "  " + D + "… 44 more options" + R,
                                     Y + "└ " + R + D + "↑↓ choose · 1-9 pick · Enter answers" + R};
    ASSERT_EQ(area.size(), 7u) << rec.last();
    EXPECT_EQ(std::vector<std::string>(area.begin(), area.begin() + 4), want);
  }
  // With rows for the frame, the text's first line is never given up for more options.
  for (int rows = 8; rows <= 14; rows++) {
    SCOPED_TRACE(rows);
    Recorder rec;
    Terminal t(rec, 30, still, rows);
    t.SetLive(l);
    auto area = areaLines(rec.last());
    EXPECT_LE(area.size(), static_cast<size_t>(rows - 1));
    EXPECT_TRUE(area[1] == bar + " line 1" || area[1] == bar + " line 1 …") << area[1];
    EXPECT_TRUE(std::any_of(area.begin(), area.end(), [&](const std::string& line) {
      return base::hasPrefix(line, bar + " ❯ " + B + "1. option 1" + R);
    }));
  }
}

// The live area's cut and wrap in columns: as the code points of one-column texts; a wide
// character that would pass the limit stays out and leaves a blank; a mark stays with its
// character.
TEST(LiveText, CutAndWrapInColumns) {
  struct Case {
    std::string text;
    int limit;
    std::string cut;
  } cases[] = {
      {"abcdef", 6, "abcd…"},    {"abcde", 6, "abcde"},
      {"abc", 1, "abc"},         {"中文字体", 8, "中文字…"},
      {"中文字体", 7, "中文… "}, {"中文字", 7, "中文字"},
      {"🚀🚀🚀🚀", 6, "🚀🚀…"},        {"ae\u0301bcdef", 5, "ae\u0301b…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutTo(c.text, c.limit), c.cut) << c.text << " " << c.limit;
  EXPECT_EQ(WrapColumns("中文 中文 中文 中文 中文 中文 中文", 20), "中文 中文 中文 中文\n中文 中文 中文");
  EXPECT_EQ(Wrap("中文 中文 中文 中文 中文 中文 中文", 20), "中文 中文 中文 中文 中文 中文 中文");
}

TEST(LiveText, WrapOneLineAndDurations) {
  EXPECT_EQ(Wrap("  one two three four five six", 20), "  one two three four\n  five six");
  EXPECT_EQ(Wrap("  one two three four five six", 19), "  one two three four five six");
  EXPECT_EQ(Wrap("short\nalso short", 20), "short\nalso short");
  EXPECT_EQ(Wrap("averyveryverylongwordindeed x", 20), "averyveryverylongwordindeed\nx");
  EXPECT_EQ(oneLine("  first\nsecond "), "first …");
  EXPECT_EQ(oneLine(" only "), "only");
  EXPECT_EQ(shortDuration(std::chrono::seconds(45)), "45s");
  EXPECT_EQ(shortDuration(std::chrono::seconds(245)), "4m5s");
  EXPECT_EQ(shortDuration(std::chrono::seconds(3605)), "1h0m5s");
  // A span held at the limit of nanoseconds still rounds, without overflowing.
  EXPECT_EQ(durationText(std::chrono::nanoseconds::max()), "2562047h47m17s");
  EXPECT_EQ(durationText(std::chrono::nanoseconds::min()), "0s");
}

using namespace std::chrono_literals;

using testkeys::keys;

Live asking(std::int64_t id, std::vector<std::string> options, const std::string& text = "Go on?") {
  Live l;
  Question q;
  q.ID = id;
  q.Text = text;
  q.Options = std::move(options);
  l.Question = q;
  return l;
}

// A confirmation owns every key: with the agent's question open and its first option "y",
// no digit, arrow or Enter picks an option; the keys the prompt answers or drops are
// handed to it.
TEST(TerminalKeys, AConfirmationOwnsEveryKey) {
  struct Case {
    const char* keys;
    Action act;
    std::string text;
  } cases[] = {
      {"1", ActionNone, ""},         {"1<enter>", ActionSubmit, "1"}, {"<down><enter>", ActionSubmit, ""},
      {"<enter>", ActionSubmit, ""}, {"  <enter>", ActionSubmit, ""}, {"y<enter>", ActionSubmit, "y"},
      {"?", ActionKeys, ""},         {"<esc>", ActionPause, ""},      {"<ctrl-c>", ActionInterrupt, ""},
      {"<ctrl-x>", ActionStop, ""},
  };
  for (const auto& c : cases) {
    Recorder rec;
    base::FakeClock clock;
    Terminal t(rec, 60, clock);
    t.SetLive(asking(9, {"y", "n"}));
    t.SetConfirming(true);
    std::pair<Action, std::string> last;
    for (const auto& k : keys(c.keys)) last = t.Press(k);
    EXPECT_EQ(last, std::make_pair(c.act, c.text)) << c.keys;
    // Once it is answered, the question's keys are its own again.
    t.SetConfirming(false);
    clock.advance(std::chrono::seconds(1));
    t.Press(named("ctrl-u"));
    EXPECT_EQ(t.Press(ch('2')), std::make_pair(ActionSubmit, std::string("n"))) << c.keys;
  }
}

// An empty Enter picks the highlighted option only when the person could have meant it:
// not within half a second of the line before it, and once per request.
TEST(TerminalKeys, AnEmptyEnterPicksOnlyWhenMeant) {
  Recorder rec;
  base::FakeClock clock;
  Terminal t(rec, 60, clock);
  t.SetLive(asking(9, {"red", "blue"}, "Which colour?"));
  clock.advance(kReadingTime);
  struct Step {
    const char* keys;
    std::chrono::milliseconds after;  // since the step before
    Action act;
    std::string text;
  } steps[] = {
      {"/status<enter>", 0ms, ActionSubmit, "/status"},
      {"<enter>", 150ms, ActionNone, ""},
      {"<enter>", 349ms, ActionNone, ""},  // 499 ms after the line
      {"green<enter>", 0ms, ActionSubmit, "green"},
      {"<enter>", 500ms, ActionSubmit, "red"},
      {"<enter>", 2s, ActionNone, ""},  // a key answered it already
  };
  for (const auto& st : steps) {
    clock.advance(st.after);
    std::pair<Action, std::string> last;
    for (const auto& k : keys(st.keys)) last = t.Press(k);
    EXPECT_EQ(last, std::make_pair(st.act, st.text)) << st.keys << " after " << st.after.count();
  }
  // Asked anew, with the same words: a new request.
  t.SetLive(asking(10, {"red", "blue"}, "Which colour?"));
  clock.advance(1s);
  EXPECT_EQ(t.Press(named("enter")), std::make_pair(ActionSubmit, std::string("red")));
}

// A submitted line tells the question that showed when its first key came, and a pick the
// key that picked it.
// A pick, or a typed line's Enter, read less than a second after the question was first
// drawn is too soon to be its answer, and leaves it open to the next one.
TEST(TerminalKeys, APickTooSoonAfterTheQuestionShowedIsMarked) {
  Recorder rec;
  base::FakeClock clock;
  Terminal t(rec, 60, clock);
  struct step {
    const char* keys;
    std::chrono::milliseconds after;  // since the step before
    std::string text;
    bool tooSoon;
  };
  for (const step& st :
       {step{"2", 0ms, "blue", true}, step{"<enter>", 998ms, "red", true}, step{"no<enter>", 1ms, "no", true},
        step{"1", 1ms, "red", false}, step{"no<enter>", 0ms, "no", false}}) {
    if (st.after == 0ms && std::string(st.keys) == "2")
      t.SetLive(asking(9, {"red", "blue"}, "Which colour?"));
    clock.advance(st.after);
    Terminal::pressed r;
    for (const auto& k : keys(st.keys)) r = t.PressKey(k);
    EXPECT_EQ(r.act, ActionSubmit) << st.keys;
    EXPECT_EQ(r.line.text, st.text) << st.keys;
    EXPECT_EQ(r.line.tooSoon, st.tooSoon) << st.keys;
  }
  // Asked anew: the second counts from its own drawing.
  t.SetLive(asking(10, {"red", "blue"}, "Which now?"));
  EXPECT_TRUE(t.PressKey(keys("1")[0]).line.tooSoon);
  clock.advance(kReadingTime);
  EXPECT_FALSE(t.PressKey(keys("1")[0]).line.tooSoon);
}

TEST(TerminalKeys, ALineTellsWhereItBegan) {
  Recorder rec;
  base::FakeClock clock;
  Terminal t(rec, 60, clock);
  auto press = [&](const std::string& spec) {
    Terminal::pressed r;
    for (const auto& k : keys(spec)) r = t.PressKey(k);
    return r;
  };
  t.SetLive(Live{});
  press("look");
  t.SetLive(asking(9, {"red", "blue"}));
  auto r = press(" at b.c<enter>");
  EXPECT_EQ(r.act, ActionSubmit);
  EXPECT_EQ(r.line.text, "look at b.c");
  EXPECT_EQ(r.line.question, std::optional<std::int64_t>(0));
  EXPECT_FALSE(r.line.picked);
  r = press("red<enter>");
  EXPECT_EQ(r.line.question, std::optional<std::int64_t>(9));
  r = press("2");
  EXPECT_EQ(r.line.text, "blue");
  EXPECT_EQ(r.line.picked, std::optional<keyKind>(keyKind::digit));
  EXPECT_EQ(r.line.question, std::optional<std::int64_t>(9));
  // Begun at one question and sent at the next: the first one's.
  press("x");
  t.SetLive(asking(10, {"red", "blue"}, "Which now?"));
  r = press("<enter>");
  EXPECT_EQ(r.line.question, std::optional<std::int64_t>(9));
  clock.advance(1s);
  r = press("<enter>");
  EXPECT_EQ(r.line.text, "red");
  EXPECT_EQ(r.line.picked, std::optional<keyKind>(keyKind::enterEmpty));
  EXPECT_EQ(r.line.question, std::optional<std::int64_t>(10));
}

// Paced, what comes within a pace of the last frame is held and goes out in one frame once
// the pace has passed, its text whole and in order, the area as it is then; what the
// person must see before a key can mean anything goes out at once, with what was held.
TEST(TerminalPace, HoldsWhatComesWithinAPaceAndShowsAtOnceWhatAKeyIsJudgedBy) {
  using namespace std::chrono_literals;
  struct paceCase {
    const char* name;
    std::function<void(Terminal&)> act;  // after "one", "two" and the status "later" came
    bool atOnce;                         // out without the clock moving
  };
  const paceCase cases[] = {
      {"nothing more: the pacer, once the pace has passed", [](Terminal&) {}, false},
      {"a key",
       [](Terminal& t) {
         t.Press(Key{U'x', "", ""});
       },
       true},
      {"a question asked anew",
       [](Terminal& t) {
         Live l;
         l.Status = "later";
         l.Question.emplace();
         l.Question->ID = 3;
         l.Question->Text = "Which one?";
         t.SetLive(l);
       },
       true},
      {"a confirmation's prompt",
       [](Terminal& t) {
         t.SetConfirming(true, 1);
         (void)t.write("Stop it? [y/N]");
       },
       true},
      {"a page waiting", [](Terminal& t) { t.SetMore(true); }, true},
      {"the area hidden for good", [](Terminal& t) { t.Hide(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    Recorder rec;
    Terminal t(rec, 40, clock, 24);
    t.SetPace(33ms);
    Live l;
    l.Status = "first";
    t.SetLive(l);
    ASSERT_EQ(rec.count(), 1u) << "the first frame goes out at once";
    (void)t.write("one\n");
    (void)t.write("two");
    l.Status = "later";
    t.SetLive(l);
    EXPECT_EQ(rec.count(), 1u) << "held within the pace";
    c.act(t);
    if (!c.atOnce) {
      clock.advance(32ms);
      EXPECT_EQ(rec.count(), 1u) << "held until the pace has passed";
      clock.advance(1ms);
    }
    ASSERT_TRUE(vorn::testing::waitUntil([&] { return rec.count() >= 2u; }, "the held frame"));
    EXPECT_EQ(rec.count(), 2u) << "in one frame";
    const std::string frame = Plain(rec.last());
    const size_t one = frame.find("one\ntwo\n");
    EXPECT_NE(one, std::string::npos) << frame;
    if (std::string(c.name) != "the area hidden for good") {
      EXPECT_NE(frame.find("later", one), std::string::npos)
          << "the area as it is now, after the text: " << frame;
      EXPECT_EQ(frame.find("first"), std::string::npos) << frame;
    }
    clock.advance(1s);
    EXPECT_EQ(rec.count(), 2u) << "nothing left to draw";
  }
}

// A flood comes out as one frame a pace, each with every line written since the last.
TEST(TerminalPace, AFloodIsOneFrameAPaceWithEveryLine) {
  using namespace std::chrono_literals;
  base::FakeClock clock;
  Recorder rec;
  Terminal t(rec, 40, clock, 24);
  t.SetPace(33ms);
  Live l;
  std::string all;
  for (int i = 0; i < 300; i++) {
    (void)t.write(base::format("line %d\n", i));
    l.Status = base::format("after %d", i);
    t.SetLive(l);
    clock.advance(1ms);
  }
  clock.advance(33ms);
  ASSERT_TRUE(vorn::testing::waitUntil(
      [&] { return Plain(rec.last()).find("after 299") != std::string::npos; }, "the last state drawn"));
  EXPECT_LE(rec.count(), 300u / 33 + 2) << "one frame a pace";
  for (const auto& w : rec.writes) all += Plain(w);
  size_t at = 0;
  for (int i = 0; i < 300; i++) {
    at = all.find(base::format("line %d\n", i), at);
    ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order";
  }
}

}  // namespace
}  // namespace vorn::devcli
