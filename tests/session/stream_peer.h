// Fixtures of the attach loop's end-to-end tests: the scripted session server
// (peers/stream_peer.py on python3-websockets) and the fake REST server answering the
// session command's requests, with a piped standard input the test types into.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// The peer process, one for the whole test binary (peers/stream_peer.py -): started at the
// first script, it serves each script on a port of its own, so that Python and its
// libraries start once, not once per test.
class peerProcess {
 public:
  ~peerProcess() { end(); }
  // Sends the line and returns the peer's answer, "" when it cannot be had (the process is
  // started again at the next line).
  std::string ask(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_ < 0) start();
    const std::string l = line + "\n";
    for (size_t done = 0; pid_ > 0 && done < l.size();) {
      ssize_t n = ::send(in_, l.data() + done, l.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        end();
        return "";
      }
      done += static_cast<size_t>(n);
    }
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      // A peer that stops answering is ended, not waited on: the test fails, it does not hang.
      pollfd p{out_, POLLIN, 0};
      const int ready = pid_ > 0 ? ::poll(&p, 1, 30000) : 0;
      if (ready < 0 && errno == EINTR) continue;
      char chunk[256];
      ssize_t n = ready > 0 ? ::read(out_, chunk, sizeof chunk) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end();
        return "";
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  void start() {
    // Its standard input a socket: a write once it is gone fails, and raises no SIGPIPE.
    int toPeer[2], fromPeer[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toPeer) != 0) return;
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
      ::close(toPeer[0]);
      ::close(toPeer[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
    const std::string script = sessionPeerScript();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>("-"),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    if (pid < 0) {
      ::close(toPeer[1]);
      ::close(fromPeer[0]);
      return;
    }
    pid_ = pid;
    in_ = toPeer[1];
    out_ = fromPeer[0];
  }
  void end() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ::close(in_);
    ::close(out_);
    pid_ = in_ = out_ = -1;
    buf_.clear();
  }

  std::mutex mu_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

inline peerProcess& peers() {
  static peerProcess process;
  return process;
}

// A script served by the peer process; its server and connections end with the object.
class StreamPeer {
 public:
  // script: the JSON list of connections (see the peer's own description).
  explicit StreamPeer(const std::string& script) {
    std::string file = dir_.write("script.json", script);
    log_ = dir_.file("log");
    std::string answer = peers().ask("start\t" + file + "\t" + log_);
    if (answer.rfind("port ", 0) == 0) port_ = std::stoi(answer.substr(5));
  }
  ~StreamPeer() {
    if (port_ > 0 && peers().ask("stop\t" + std::to_string(port_)).rfind("stopped ", 0) != 0)
      ADD_FAILURE() << "the peer on port " << port_ << " did not stop";
  }
  StreamPeer(const StreamPeer&) = delete;
  StreamPeer& operator=(const StreamPeer&) = delete;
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
  // Waits until the log holds the text n times: read again each time the peer writes to it.
  bool waitLogCount(const std::string& text, size_t n,
                    std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + within;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) inotify_add_watch(watch, log_.c_str(), IN_MODIFY);
    bool found = false;
    for (;;) {
      // Watched before the log is read: a write after the read wakes the wait below.
      std::string l = log();
      size_t seen = 0;
      for (size_t at = l.find(text); at != std::string::npos && seen < n; at = l.find(text, at + 1)) ++seen;
      if ((found = seen >= n)) break;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (watch < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
    }
    if (watch >= 0) ::close(watch);
    return found;
  }

 private:
  TempDir dir_;
  std::string log_;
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

// A writer keeping what it was given, whose text a test can wait for: each write wakes the
// waits.
class watchedOut : public base::Writer {
 public:
  base::Error write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    buf_.append(bytes);
    grown_.notify_all();
    return {};
  }
  std::string str() const {
    std::lock_guard<std::mutex> lock(mu_);
    return buf_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    buf_.clear();
  }
  // Waits until the text passes ok.
  bool until(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds within) const {
    std::unique_lock<std::mutex> lock(mu_);
    return grown_.wait_for(lock, within, [&] { return ok(buf_); });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable grown_;
  std::string buf_;
};

// The same for a writer that wakes no wait: read again every 5 ms.
inline bool waitFor(const base::StringWriter& w, const std::string& want,
                    std::chrono::milliseconds within = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (w.str().find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the writer's text holds want.
inline bool waitFor(const watchedOut& w, const std::string& want,
                    std::chrono::milliseconds within = std::chrono::seconds(10)) {
  return w.until([&](const std::string& text) { return text.find(want) != std::string::npos; }, within);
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
