// `vorn session attach` on a console: the real binary in a tmux pane against the fake REST
// server and the scripted session peer of this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/format.h"
#include "session/stream_peer.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::StreamPeer;
using testing::TempDir;

std::string shellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class Tmux {
 public:
  explicit Tmux(const std::string& command) {
    static int serial = 0;
    socket_ = "vorn-session-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::string conf = dir_.write("tmux.conf", "set -s escape-time 0\nset -g status off\n");
    sh("tmux -L " + socket_ + " -f " + shellQuote(conf) + " new-session -d -x 100 -y 30 " + shellQuote(command));
  }
  ~Tmux() { sh("tmux -L " + socket_ + " kill-server"); }
  void keys(const std::string& args) { sh("tmux -L " + socket_ + " send-keys -t 0 " + args); }
  std::string screen() { return sh("tmux -L " + socket_ + " capture-pane -p -t 0"); }
  bool waitFor(const std::string& want, std::string* seen, std::chrono::seconds within = 15s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      *seen = screen();
      if (seen->find(want) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  TempDir dir_;
  std::string socket_;
};

// The binary in a pane, with the terminal's settings saved before and compared after.
struct Console {
  Console(const FakeServer& srv, const std::string& extra = "") {
    std::string env = base::format("XDG_CONFIG_HOME=%s VORN_SERVER=%s VORN_TOKEN=test-token TERM=xterm-256color",
                                   shellQuote(cfg.path()), srv.url());
    std::string before = files.file("before"), after = files.file("after"), pid = files.file("pid");
    pidFile = pid;
    std::string cmd = "stty -g > " + shellQuote(before) + "; env " + env + " " + shellQuote(VORN_TEST_BINARY) +
                      " session attach acme/42 " + extra + " </dev/tty & echo $! > " + shellQuote(pid) +
                      "; wait $!; stty -g > " + shellQuote(after) + "; cmp -s " + shellQuote(before) + " " +
                      shellQuote(after) + " && echo RESTORED; sleep 60";
    tmux = std::make_unique<Tmux>(cmd);
  }
  TempDir cfg, files;
  std::string pidFile;
  std::unique_ptr<Tmux> tmux;
};

constexpr const char* kSession = R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";

void serveSession(FakeServer& srv, const StreamPeer& peer) {
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(200, base::format(R"({"grant":"g","session":42,"person":7,"capabilities":["session.guide"],)"
                              R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme","repository":"app"})",
                              peer.url()));
}

TEST(AttachTmux, TheLiveAreaCtrlCAndTheTerminalRestored) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  StreamPeer peer(base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":2,"person":7,"capabilities":["session.guide"]}},)"
      R"({"replay":[1,2]},{"wait_op":"pause"},{"event":3,"kind":"run.pause_requested"}]}])",
      kSession));
  FakeServer srv;
  serveSession(srv, peer);
  Console con(srv);
  std::string s;
  ASSERT_TRUE(con.tmux->waitFor("RUNNING · esc pause", &s)) << s << peer.log();
  EXPECT_NE(s.find("event 2"), std::string::npos) << s;
  EXPECT_NE(s.find("Guide the agent · / commands · ? keys"), std::string::npos) << s;
  // The working line's dot blinks once a second: the area is redrawn.
  ASSERT_TRUE(con.tmux->waitFor("● Working", &s)) << s;
  ASSERT_TRUE(con.tmux->waitFor("○ Working", &s)) << s;

  con.tmux->keys("C-c");
  ASSERT_TRUE(peer.waitLog(R"("op": "pause")")) << peer.log();
  ASSERT_TRUE(con.tmux->waitFor("Pause requested", &s)) << s;
  ASSERT_TRUE(con.tmux->waitFor("Pausing: the agent stops after its current step.", &s)) << s;
  con.tmux->keys("C-c");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  EXPECT_EQ(s.find("╭"), std::string::npos) << "the live area is gone:\n" << s;
  EXPECT_EQ(testing::readFile(con.cfg.file("vorn/sessions/acme-42")), "3");
  EXPECT_TRUE(peer.waitLog("close 1000"));
}

TEST(AttachTmux, SigtermRestoresTheTerminal) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  StreamPeer peer(base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":0}}]}])", kSession));
  FakeServer srv;
  serveSession(srv, peer);
  Console con(srv);
  std::string s;
  ASSERT_TRUE(con.tmux->waitFor("RUNNING · / commands · ? keys · ^d leave", &s)) << s;
  EXPECT_NE(s.find("Following, read-only"), std::string::npos) << s;
  std::string pid = testing::readFile(con.pidFile);
  ASSERT_FALSE(pid.empty());
  sh("kill -TERM " + pid);
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
}

}  // namespace
}  // namespace vorn::session
