// The attached console's fixture: `vorn session attach acme/42` in process against the
// fake REST server and the scripted session peer (stream_peer.h), with standard input as a
// pipe (or a pseudo-terminal's slave), and what the client sent read back from the peer's
// log. For the tests of the wire, the console and the loop's own order; what steering and
// the slash commands do with the loop is fake_loop.h's. Interrupts reach the process
// through the signal thread that attach_loop_test.cpp starts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "sdk/records.h"
#include "session/attach_loop.h"
#include "session/fake_loop.h"
#include "session/session_command.h"
#include "session/steer.h"
#include "session/stream_peer.h"
#include "support/pty.h"
#include "support/threads.h"
#include "support/wait.h"

namespace vorn::testing {

// The attach grant of session of acme/app on the peer, for work item work (0 for none)
// under its key; mayAct gives the person the capability to act.
inline std::string grantFor(const StreamPeer& peer, std::int64_t session, std::int64_t work = 0,
                            bool mayAct = true, const std::string& key = "") {
  return base::format(
      R"({"grant":"g-%d","session":%d,"person":7,"capabilities":[%s],"client":"cli",)"
      R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme","repository":"app","work":%d,)"
      R"("people":{"7":"Ann"},"key":"%s"})",
      session, session, mayAct ? R"("session.guide")" : "", peer.url(), work, key);
}

// One connection's script: the session record, a ready with the person's capabilities,
// and more steps (a JSON list's items, "" for none).
inline std::string oneConnection(const std::string& session, bool mayAct = true,
                                 const std::string& steps = "", std::int64_t last = 0) {
  return base::format(
      R"({"session":%s,"steps":[{"ready":{"last_seq":%d,"person":7,"capabilities":[%s]}}%s%s]})", session,
      last, mayAct ? R"("session.guide")" : "", steps.empty() ? "" : ",", steps);
}

// A run of `vorn session attach acme/42` (and what args adds) with its servers and streams.
class Attached {
 public:
  // work: the grant's work item (0 for none); mayAct: the grant lets the person act.
  explicit Attached(const std::string& script, std::int64_t work = 0, bool mayAct = true) : peer(script) {
    forWork(work, "", mayAct);
  }
  // The command ends with its input; one that does not still uses what this object holds,
  // so the process ends, saying so, rather than hang.
  ~Attached() {
    endInput();
    t_.join(std::chrono::seconds(20));
  }
  // The session as one of work item n's (0 for none), under the work item's key.
  void forWork(std::int64_t n, const std::string& key = "", bool mayAct = true) {
    srv.clear();
    srv.on("GET", "/api/v1/user/work-sessions")
        .json(200, R"([{"org":"acme","session":42,"repository":"app","state":"running"}])");
    srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach").json(200, grantFor(peer, 42, n, mayAct, key));
  }
  // Starts the command; steer replaces the session's own steering when given.
  void start(session::steering* steer = nullptr) {
    hooks_.steer = steer;
    t_ = boundedThread("the attached command", [this] {
      auto env = srv.env();
      env["XDG_CONFIG_HOME"] = cfg.path();
      base::Context ctx = base::Context::background();
      if (clock) ctx = base::withClock(ctx, *clock);
      int code = session::sessionCommandWith(ctx, args, input(), output(), errors(), envOf(env), hooks_);
      std::lock_guard<std::mutex> lock(mu_);
      code_ = code;
      ended_ = true;
      endedCv_.notify_all();
    });
  }
  // Starts with steer and waits for the attachment.
  void startSteered(session::steering& steer) {
    start(&steer);
    ASSERT_TRUE(peer.waitLog("auth"));
  }
  // Waits until the command ends by itself, its input still open.
  bool ended(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return endedCv_.wait_for(lock, within, [&] { return ended_; });
  }
  // Waits until the command ends (its input as the test left it) and gives its exit code.
  // One that does not end in time fails the test, and is ended by the end of its input.
  int finish(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    if (!ended(within)) {
      ADD_FAILURE() << "the command did not end within " << within.count() << " ms";
      in.end();
      if (!ended(within)) std::abort();  // its thread still uses what this object holds
    }
    t_.join();
    return code_;
  }
  // Types the lines, each followed by a line end.
  // On a terminal each is typed once the console is at rest, after what it showed, and the
  // console has taken it when this returns.
  void type(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      if (!term_) {
        in.type(l + "\n");
        continue;
      }
      EXPECT_TRUE(othersAtRest()) << "the console did not come to rest before " << l;
      term_->type(l + "\r");
    }
    if (term_) {
      EXPECT_TRUE(othersAtRest()) << "the console did not come to rest after the lines";
    }
  }
  // Set before start: --plain with pseudo-terminal p's slave as its input, so that the lines
  // typed are a person's (those from the pipe are a script's); its master is drained.
  void plainTerminal(Pty& p) {
    term_ = &p;
    termIn_.emplace(p.slave());
    consoleIn = &*termIn_;
    args.insert(args.begin() + 1, "--plain");
    p.drain();
  }
  // The end of the input: Ctrl+D on the terminal once the console is at rest, else the
  // pipe's end.
  void endInput() {
    if (!term_) return in.end();
    EXPECT_TRUE(othersAtRest()) << "the console did not come to rest before Ctrl+D";
    term_->type("\x04");
  }
  std::string markerFile() const { return cfg.file("vorn/sessions/acme-42"); }

  TempDir cfg;
  FakeServer srv;
  StreamPeer peer;
  PipeInput in;
  testing::watchedOut out, err;
  std::vector<std::string> args{"attach", "acme/42"};
  // Set before start: the output through the sanitiser the command frame puts around it,
  // as in vorn.
  bool sanitised = false;
  // Set before start to give the command other streams (a console).
  base::Reader* consoleIn = nullptr;
  base::Writer* consoleOut = nullptr;
  // Set before start to give the command another standard output, its errors still in err.
  base::Writer* plainOut = nullptr;
  // Set before start to run the command on this clock.
  base::Clock* clock = nullptr;

 private:
  base::Reader& input() { return consoleIn ? *consoleIn : in.reader(); }
  base::Writer& output() {
    if (consoleOut) return *consoleOut;
    if (plainOut) return *plainOut;
    return sanitised ? static_cast<base::Writer&>(safe_) : out;
  }
  base::Writer& errors() { return consoleOut ? *consoleOut : err; }

  base::SafeWriter safe_{out};
  Pty* term_ = nullptr;
  std::optional<base::FdReader> termIn_;
  session::loopHooks hooks_;
  boundedThread t_;
  std::mutex mu_;
  std::condition_variable endedCv_;
  bool ended_ = false;
  int code_ = -1;
};

// The commands the client sent but "status", as commandLine gives them.
inline std::vector<std::string> sentCommands(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find("command {", at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    std::string json = log.substr(at + 8, end - at - 8);
    at = end;
    sdk::Command c;
    if (base::jsonDecode(json, c) || c.Op == "status") continue;
    out.push_back(commandLine(c));
  }
  return out;
}

// The command's streams on the pseudo-terminal's slave, a live console, with its master drained.
struct Console {
  explicit Console(Pty& p) : pty(p), in(p.slave()), out(p.slave()) {}
  // The command's streams become the console's.
  void use(Attached& at) {
    at.consoleIn = &in;
    at.consoleOut = &out;
    pty.drain();
  }
  // The same, with no other sessions of the person's to show.
  void serve(Attached& at) {
    at.srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
    use(at);
  }
  Pty& pty;
  base::FdReader in;
  base::FdWriter out;
};

}  // namespace vorn::testing
