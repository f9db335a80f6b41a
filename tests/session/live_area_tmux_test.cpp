// The live area as a terminal shows it: `vorn session attach` in a tmux pane, its agent
// asking a question, while the area is redrawn and the pane is resized.
// Whatever the texts and sizes, the screen holds one area and no piece of another.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "session/stream_peer.h"
#include "support/harness.h"
#include "support/tmux.h"

namespace vorn::session {
namespace {

using testing::countOf;
using testing::FakeServer;
using testing::StreamPeer;
using testing::TempDir;

using testing::shellQuote;
using testing::Tmux;

// The pieces every drawn area has once: its question box's corners and its input box's.
bool oneArea(const std::string& screen) {
  for (const char* corner : {"┌", "└", "╭", "╰"})
    if (countOf(screen, corner) != 1) return false;
  return true;
}

// The agent of session 42 asks the question with the options (JSON texts), its deadline an
// hour away so that the footer shows a time left; the grant names the work by the key.
class LiveAreaTmux : public ::testing::Test {
 protected:
  void attach(const std::string& key, const std::string& question, const std::string& options, int cols,
              int rows) {
    std::string deadline = base::Time::fromUnix(std::time(nullptr) + 3600).format();
    peer = std::make_unique<StreamPeer>(base::format(
        R"([{"session":{"id":42,"state":"waiting_for_human","runs":[{"id":5,"state":"running"}],)"
        R"("primary_run":5,"requests":[{"id":3,"state":"open","question":"%s","options":[%s],)"
        R"("deadline_at":"%s"}]},)"
        R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
        question, options, deadline));
    srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
    srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
        .json(200, base::format(R"({"grant":"g","session":42,"person":7,"capabilities":["session.guide"],)"
                                R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme",)"
                                R"("repository":"app","key":"%s"})",
                                peer->url(), key));
    std::string env =
        base::format("XDG_CONFIG_HOME=%s VORN_SERVER=%s VORN_TOKEN=test-token TERM=xterm-256color",
                     shellQuote(cfg.path()), srv.url());
    tmux = std::make_unique<Tmux>("env " + env + " " + shellQuote(VORN_TEST_BINARY) +
                                      " session attach acme/42 </dev/tty; echo EXITED; sleep 60",
                                  cols, rows);
  }
  // Two redraws made by keys: a letter typed into the box and taken out again. Until the
  // letter shows, a key that only redraws is pressed too, so that an area left as the pane
  // rewrapped it comes back once the size has held, not at the next tick.
  void redrawn() {
    tmux->text("x");
    ASSERT_TRUE(tmux->pressUntil(
        "C-l", [](const std::string& screen) { return screen.find("│ x ") != std::string::npos; }, &s))
        << s;
    tmux->keys("BSpace");
    ASSERT_TRUE(tmux->waitUntil(
        [](const std::string& screen) { return screen.find("│ x ") == std::string::npos; }, &s))
        << s;
  }
  void detach() {
    tmux->keys("C-d");
    ASSERT_TRUE(tmux->waitFor("EXITED", &s)) << s;
    EXPECT_EQ(countOf(s, "╭"), 0u) << "the live area is gone:\n" << s;
  }

  TempDir cfg;
  FakeServer srv;
  std::unique_ptr<StreamPeer> peer;
  std::unique_ptr<Tmux> tmux;
  std::string s;
};

// Texts of wide characters measured by the columns they take: redraws leave no copy of the
// area, on the screen or above it.
TEST_F(LiveAreaTmux, WideCharactersLeaveNoCopies) {
  std::string cjk;
  for (int i = 0; i < 6; i++) cjk += "この変更を本番環境に反映してもよいですか";
  std::string key;
  for (int i = 0; i < 8; i++) key += "作業項目";
  std::string rockets;
  for (int i = 0; i < 30; i++) rockets += "🚀";
  attach(key + "-3", cjk,
         base::format(R"("%s 出す","✅ はい、どうぞ","❤️ %s")", rockets, rockets), 100, 30);
  ASSERT_TRUE(tmux->waitFor("┌ The agent asks", &s)) << s << peer->log();
  ASSERT_NO_FATAL_FAILURE(redrawn());
  EXPECT_TRUE(oneArea(s)) << s;
  EXPECT_NE(s.find("作業項目"), std::string::npos) << s;
  EXPECT_NE(s.find("❯ 1. 🚀"), std::string::npos) << s;
  std::string all = tmux->history();
  EXPECT_EQ(countOf(all, "┌ The agent asks"), 1u) << all;
  ASSERT_NO_FATAL_FAILURE(detach());
  EXPECT_EQ(countOf(s, "┌"), 0u) << s;
  EXPECT_EQ(countOf(s, "作業項目"), 0u) << s;
}

// Tabs from the server in the question and its options are drawn as typed tabs are, one
// column each: none reaches the terminal inside the area, whose redraws leave no copy.
TEST_F(LiveAreaTmux, TabsAreDrawnAsTheyAreCounted) {
  attach("APP-3", R"(col1\tcol2\tcol3\tcol4\tcol5\tcol6)", R"("yes\tdo\tit\tnow\tplease\tthanks","no")", 40,
         20);
  ASSERT_TRUE(tmux->waitFor("┌ The agent asks", &s)) << s << peer->log();
  ASSERT_NO_FATAL_FAILURE(redrawn());
  ASSERT_NO_FATAL_FAILURE(redrawn());
  EXPECT_TRUE(oneArea(s)) << s;
  EXPECT_NE(s.find("│ col1⇥col2⇥col3⇥col4⇥col5⇥col6"), std::string::npos) << s;
  EXPECT_NE(s.find("❯ 1. yes⇥do⇥it⇥now⇥please⇥thanks"), std::string::npos) << s;
  std::string all = tmux->history();
  EXPECT_EQ(countOf(all, "┌ The agent asks"), 1u) << all;
  ASSERT_NO_FATAL_FAILURE(detach());
}

// Grapheme clusters typed into the box: the box's edge stands in its last column and the
// cursor right after the text, as tmux draws them.
TEST_F(LiveAreaTmux, ClustersKeepTheBoxsEdgeAndTheCursor) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a family", "👨\u200D👩\u200D👧\u200D👦"},
      {"two flags", "🇺🇸🇬🇧"},
      {"emoji forms", "❤\uFE0F✔\uFE0F"},
      {"a skin tone", "👍🏽"},
      {"all of them", "a👨\u200D👩\u200D👧\u200D👦🇺🇸❤\uFE0F✔\uFE0F👍🏽b"},
  };
  attach("APP-3", "Anything to add?", "", 60, 20);
  ASSERT_TRUE(tmux->waitFor("┌ The agent asks", &s)) << s << peer->log();
  // The box's middle line: the line after its top.
  auto middle = [](const std::string& screen) {
    size_t top = screen.find("╭");
    size_t start = top == std::string::npos ? std::string::npos : screen.find('\n', top);
    if (start == std::string::npos) return std::string();
    size_t end = screen.find('\n', start + 1);
    return screen.substr(start + 1, end == std::string::npos ? end : end - start - 1);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The columns tmux gives the text, from its cursor after printing it.
    int columns = 0;
    {
      Tmux probe("printf '%s' " + shellQuote(c.text) + "; sleep 60", 60, 5);
      for (int i = 0; i < 500 && (columns = probe.cursor().first) <= 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(columns, 0);
    tmux->paste(c.text);
    // The text, then blanks up to the edge in the pane's last column (tmux shows only the
    // first bytes of a long cluster, so the text is not compared).
    const std::string edge = std::string(static_cast<size_t>(60 - 4 - columns + 1), ' ') + "│";
    auto drawn = [&](const std::string& screen) {
      std::string m = middle(screen);
      return m.size() > edge.size() + 4 && base::hasSuffix(m, edge) && m[m.size() - edge.size() - 1] != ' ';
    };
    ASSERT_TRUE(tmux->pressUntil("C-l", drawn, &s)) << middle(s) << "\n" << s;
    EXPECT_EQ(tmux->cursor().first, 2 + columns) << s;
    const std::string typed = middle(s);
    tmux->keys("C-u");
    ASSERT_TRUE(tmux->waitUntil([&](const std::string& screen) { return middle(screen) != typed; }, &s)) << s;
  }
  ASSERT_NO_FATAL_FAILURE(detach());
}

// A long question in a short pane keeps a mark of what it does not show: its first line
// ends in one, the highlighted option is followed by the count of the others.
TEST_F(LiveAreaTmux, AShortPaneMarksWhatIsCut) {
  std::string text;
  for (int i = 1; i <= 60; i++) text += base::format("%sline %d of the question", i > 1 ? "\\n" : "", i);
  std::string options;
  for (int i = 1; i <= 45; i++) options += base::format(R"(%s"choice %d")", i > 1 ? "," : "", i);
  attach("APP-3", text, options, 30, 6);
  ASSERT_TRUE(tmux->waitFor("│ line 1 of the question …", &s)) << s << peer->log();
  ASSERT_TRUE(tmux->waitFor("❯ 1. choice 1  … 44 more", &s)) << s;
  tmux->resize(40, 8);
  ASSERT_TRUE(tmux->sized(40, 8));
  ASSERT_TRUE(tmux->pressUntil(
      "C-l",
      [](const std::string& screen) {
        return screen.find("❯ 1. choice 1  … 44 more options") != std::string::npos;
      },
      &s))
      << s;
  EXPECT_NE(s.find("┌ The agent asks"), std::string::npos) << s;
  EXPECT_NE(s.find("│ line 1 of the question …"), std::string::npos) << s;
  ASSERT_NO_FATAL_FAILURE(detach());
}

// Storms of sizes, each given without waiting for the area to follow, corner drags, and
// sizes below the area's least width: once the pane keeps a size, the screen holds one area
// and no piece of another, and at 30x6 the question's first line and its highlighted option.
TEST_F(LiveAreaTmux, ResizeStormsLeaveOneArea) {
  std::string text;
  for (int i = 1; i <= 12; i++) text += base::format("%sline %d of the question", i > 1 ? "\\n" : "", i);
  std::string options;
  for (int i = 1; i <= 9; i++) options += base::format(R"(%s"choice %d")", i > 1 ? "," : "", i);
  attach("APP-3", text, options, 100, 30);
  ASSERT_TRUE(tmux->waitFor("┌ The agent asks", &s)) << s << peer->log();
  tmux->keys("Down");
  ASSERT_TRUE(tmux->waitFor("❯ 2. choice 2", &s)) << s;

  // One input box as wide as the pane (cut to it below 20 columns), and no line of the
  // question twice.
  auto settled = [](int cols) {
    return [cols](const std::string& screen) {
      if (countOf(screen, "╭") != 1 || countOf(screen, "╰") != 1) return false;
      if (countOf(screen, "┌") > 1 || countOf(screen, "└") > 1) return false;
      for (int i = 1; i <= 12; i++)
        if (countOf(screen, base::format("line %d of", i)) > 1) return false;
      for (int i = 1; i <= 9; i++)
        if (countOf(screen, base::format("choice %d", i)) > 1) return false;
      std::string top = "╭";
      for (int i = 0; i < cols - 2; i++) top += "─";
      top += cols >= 20 ? "╮" : "…";
      return screen.find(top) != std::string::npos;
    };
  };
  std::vector<std::pair<int, int>> storms[] = {
      {{60, 20}, {40, 12}, {90, 25}, {35, 30}, {70, 16}},
      {{99, 29}, {97, 27}, {94, 24}, {90, 20}, {85, 16}, {80, 12}, {90, 18}, {100, 30}},  // a corner drag
      {{100, 8}},
      {{100, 30}},  // taller again: what a shorter pane pushed up comes back
      {{15, 6}, {12, 20}},
      {{80, 30}},  // grown back from below 20 columns
      {{30, 6}},
      {{100, 30}},
  };
  for (const auto& storm : storms) {
    auto [cols, rows] = storm.back();
    SCOPED_TRACE(base::format("%dx%d after %d sizes", cols, rows, static_cast<int>(storm.size())));
    // A key that only redraws after each size, not waited for: redraws in the middle of
    // the storm, at sizes the pane may have left already. The sizes come at a drag's pace:
    // tmux hands the pane a size each 250 ms at most, so a storm spans more than one.
    for (size_t i = 0; i < storm.size(); i++) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      tmux->resize(storm[i].first, storm[i].second);
      tmux->keys("C-l");
    }
    // Once the program's terminal has the last size, the same key every 20 ms until one
    // area at that size shows: the program takes a size once it has held for a while, at
    // the first redraw after that.
    ASSERT_TRUE(tmux->sized(cols, rows));
    ASSERT_TRUE(tmux->pressUntil("C-l", settled(cols), &s)) << s;
    ASSERT_NO_FATAL_FAILURE(redrawn());
    EXPECT_TRUE(settled(cols)(s)) << s;
    if (rows == 6 && cols == 30) {
      // Rows for the box and two more: the question's first line and the highlighted option.
      EXPECT_NE(s.find("│ line 1 of the question"), std::string::npos) << s;
      EXPECT_NE(s.find("❯ 2. choice 2"), std::string::npos) << s;
    }
  }
  ASSERT_NO_FATAL_FAILURE(detach());
}

}  // namespace
}  // namespace vorn::session
