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

namespace vorn::devcli {
namespace {

using namespace std::chrono_literals;

std::string shellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string toolPath(const std::string& name) {
  std::array<char, 4096> self{};
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string dir(self.data(), n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/')) + "/tools/" + name;
}

class Tmux {
 public:
  explicit Tmux(const std::string& command) {
    static int serial = 0;
    socket_ = "vorn-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::string conf = dir_.write("tmux.conf", "set -s escape-time 0\nset -g status off\n");
    run("tmux -L " + socket_ + " -f " + shellQuote(conf) + " new-session -d -x 60 -y 20 " +
        shellQuote(command));
  }
  ~Tmux() { run("tmux -L " + socket_ + " kill-server"); }
  void keys(const std::string& args) { run("tmux -L " + socket_ + " send-keys -t 0 " + args); }
  void text(const std::string& t) { keys("-l " + shellQuote(t)); }
  void paste(const std::string& t) {
    run("tmux -L " + socket_ + " set-buffer " + shellQuote(t));
    run("tmux -L " + socket_ + " paste-buffer -p -t 0");
  }
  std::string screen() { return run("tmux -L " + socket_ + " capture-pane -p -t 0"); }
  // Waits until the screen holds the text; returns the screen last seen.
  bool waitFor(const std::string& want, std::string* seen = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string s;
    for (;;) {
      s = screen();
      if (s.find(want) != std::string::npos) break;
      if (std::chrono::steady_clock::now() > deadline) {
        if (seen) *seen = s;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (seen) *seen = s;
    return true;
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::string socket_;
};

TEST(ConsoleTmux, TypesEditsAndLeavesTheTerminalAsItWas) {
  if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  std::string tool = toolPath("live_echo");
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
  testing::TempDir files;
  std::string before = files.file("before"), after = files.file("after");
  Tmux t("stty -g > " + shellQuote(before) + "; " + shellQuote(tool) + "; stty -g > " + shellQuote(after) +
         "; cmp -s " + shellQuote(before) + " " + shellQuote(after) + " && echo RESTORED; sleep 60");
  std::string s;
  ASSERT_TRUE(t.waitFor("Guide the agent", &s)) << s;
  EXPECT_NE(s.find("╭"), std::string::npos) << s;
  EXPECT_NE(s.find(" echo · ^d leave"), std::string::npos) << s;

  t.text("hello");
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

  t.paste("one\ntwo");
  ASSERT_TRUE(t.waitFor("│ one↵two", &s)) << s;
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("said: one\ntwo", &s)) << s;

  t.text("x");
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
