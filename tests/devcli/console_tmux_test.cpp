// The live console end to end: tools/live_echo runs in a tmux pane, keys are typed with
// send-keys and the screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/tmux.h"

namespace vorn::devcli {
namespace {

using namespace std::chrono_literals;

// Looks for the tool beside the running test binary, so the working directory does not matter: for
// /b/devcli_test the name live_echo gives /b/tools/live_echo. readlink adds no terminator, so its
// count sets the string's length. If it fails the directory is empty and the path becomes
// /tools/live_echo.
std::string toolPath(const std::string& name) {
  std::array<char, 4096> self{};
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string dir(self.data(), n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/')) + "/tools/" + name;
}

using testing::shellQuote;
using testing::Tmux;

TEST(ConsoleTmux, TypesEditsAndLeavesTheTerminalAsItWas) {
  if (testing::sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  std::string tool = toolPath("live_echo");
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
  testing::TempDir files;
  std::string before = files.file("before"), after = files.file("after");
  // RESTORED is echoed when the two stty dumps, taken before and after the tool runs, are equal.
  // The sleep keeps the pane open so that the screen can still be read once the tool has left.
  Tmux t("stty -g > " + shellQuote(before) + "; " + shellQuote(tool) + "; stty -g > " + shellQuote(after) +
         "; cmp -s " + shellQuote(before) + " " + shellQuote(after) + " && echo RESTORED; sleep 60");
  std::string s;
  ASSERT_TRUE(t.waitFor("Guide the agent", &s)) << s;
  EXPECT_NE(s.find("╭"), std::string::npos) << s;
  EXPECT_NE(s.find(" echo · ^d leave"), std::string::npos) << s;

  t.text("hello");
  // Two Lefts put the cursor between the two l's, so the backspace removes the first and leaves
  // "helo".
  t.keys("Left Left BSpace");
  ASSERT_TRUE(t.waitFor("│ helo", &s)) << s;
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("said: helo", &s)) << s;

  t.text("/");
  ASSERT_TRUE(t.waitFor("/diff [PATH] its changes", &s)) << s;
  EXPECT_NE(s.find("/work       the work item"), std::string::npos) << s;
  t.text("de");
  ASSERT_TRUE(t.waitFor("│ /de ", &s)) << s;
  EXPECT_EQ(s.find("/diff [PATH]"), std::string::npos) << s;
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("said: /detach", &s)) << s;

  // The newline inside a paste must not send the line: it shows as ↵ until Enter.
  t.paste("one\ntwo");
  ASSERT_TRUE(t.waitFor("│ one↵two", &s)) << s;
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("said: one\ntwo", &s)) << s;

  t.text("x");
  // The first Ctrl-C clears the "x" and the second, on an empty line, interrupts, which is why the
  // count must stop at 1.
  t.keys("C-c");
  t.keys("C-c");
  ASSERT_TRUE(t.waitFor("interrupt 1", &s)) << s;
  t.keys("Escape");
  ASSERT_TRUE(t.waitFor("action 4", &s)) << s;
  EXPECT_EQ(s.find("interrupt 2"), std::string::npos) << s;

  t.keys("C-d");
  ASSERT_TRUE(t.waitFor("RESTORED", &s)) << s;
  EXPECT_NE(s.find("bye"), std::string::npos) << s;
  EXPECT_EQ(s.find("╭"), std::string::npos) << "the live area is gone:\n" << s;
}

}  // namespace
}  // namespace vorn::devcli
