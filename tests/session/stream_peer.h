// Fixtures of the attach loop's end-to-end tests: the scripted session server
// (peers/stream_peer.py on python3-websockets) and the fake REST server answering the
// session command's requests, with a piped standard input the test types into.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/threads.h"

namespace vorn::testing {

inline std::string sessionPeerScript() {
  // From the source folder, not __FILE__, which a compiler cache may have made relative.
  return VORN_SOURCE_DIR "/tests/session/peers/stream_peer.py";
}

// A peer process started with "-": it has loaded its libraries and waits on its standard
// input for the paths of its script and its log.
struct peerProcess {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

inline peerProcess startPeer() {
  peerProcess p;
  int toPeer[2], fromPeer[2];
  if (pipe2(toPeer, O_CLOEXEC) != 0) return p;
  if (pipe2(fromPeer, O_CLOEXEC) != 0) {
    ::close(toPeer[0]);
    ::close(toPeer[1]);
    return p;
  }
  p.pid = fork();
  if (p.pid == 0) {
    dup2(toPeer[0], 0);
    dup2(fromPeer[1], 1);
    execl("/usr/bin/python3", "python3", sessionPeerScript().c_str(), "-", nullptr);
    _exit(127);
  }
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  if (p.pid < 0) {
    ::close(toPeer[1]);
    ::close(fromPeer[0]);
    return p;
  }
  p.in = toPeer[1];
  p.out = fromPeer[0];
  return p;
}

// Python and its libraries take a good part of a second to start. Once a test process has
// made two peers it likely makes more (a whole binary's run, or a table of cases): from
// then on two wait started ahead, while the tests run.
class peerPool {
 public:
  ~peerPool() {
    for (const auto& p : spares_) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, nullptr, 0);
      ::close(p.in);
      ::close(p.out);
    }
  }
  peerProcess take() {
    std::optional<peerProcess> p;
    size_t ahead = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spares_.empty()) {
        p = spares_.front();
        spares_.pop_front();
      }
      ahead = ++made_ >= 2 ? 2 - std::min<size_t>(2, spares_.size()) : 0;
    }
    if (!p) p = startPeer();
    for (size_t i = 0; i < ahead; ++i) {
      peerProcess next = startPeer();
      if (next.pid < 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      spares_.push_back(next);
    }
    return *p;
  }

 private:
  std::mutex mu_;
  std::deque<peerProcess> spares_;
  int made_ = 0;
};

inline peerPool& peers() {
  static peerPool pool;
  return pool;
}

// The peer process, killed when the object dies.
class StreamPeer {
 public:
  // script: the JSON list of connections (see the peer's own description).
  explicit StreamPeer(const std::string& script) {
    std::string file = dir_.write("script.json", script);
    log_ = dir_.file("log");
    peerProcess p = peers().take();
    pid_ = p.pid;
    if (p.in < 0) return;
    const std::string paths = file + "\n" + log_ + "\n";
    (void)!::write(p.in, paths.data(), paths.size());
    ::close(p.in);
    FILE* f = fdopen(p.out, "r");
    if (!f) {
      ::close(p.out);
      return;
    }
    char buf[256] = {0};
    if (fgets(buf, sizeof buf, f)) {
      std::string line = buf;
      if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
    }
    fclose(f);
  }
  ~StreamPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/attach"; }
  // Lets a {"wait_go": name} step of the script go on.
  void go(const std::string& name) { dir_.write("go-" + name, ""); }
  // What the client did so far, one line each.
  std::string log() const { return readFile(log_); }
  // Waits until the log holds the text.
  bool waitLog(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    return waitLogCount(text, 1, within);
  }
  // Waits until the log holds the text n times.
  bool waitLogCount(const std::string& text, size_t n,
                    std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      std::string l = log();
      size_t seen = 0;
      for (size_t at = l.find(text); at != std::string::npos && seen < n; at = l.find(text, at + 1)) ++seen;
      if (seen >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Standard input as a pipe the test writes into and closes.
class PipeInput {
 public:
  PipeInput() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
    reader_ = std::make_unique<base::FdReader>(read_);
  }
  ~PipeInput() {
    end();
    if (read_ >= 0) ::close(read_);
  }
  base::Reader& reader() { return *reader_; }
  void type(const std::string& text) {
    if (write_ >= 0) (void)!::write(write_, text.data(), text.size());
  }
  void end() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

 private:
  int read_ = -1, write_ = -1;
  std::unique_ptr<base::FdReader> reader_;
};

// Waits until the writer's text holds want.
inline bool waitFor(const base::StringWriter& w, const std::string& want,
                    std::chrono::milliseconds within = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (w.str().find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The REST side of acme/42 for a binary that attaches to it: no active sessions of the
// person's, and a grant naming the peer.
inline void serveSession(FakeServer& srv, const StreamPeer& peer) {
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(200,
            base::format(R"({"grant":"g","session":42,"person":7,"capabilities":["session.guide"],)"
                         R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme","repository":"app"})",
                         peer.url()));
}

}  // namespace vorn::testing
