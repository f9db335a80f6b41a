// The steering tests' fixture: `vorn session attach acme/42` in process against the fake
// REST server and the scripted session peer, with standard input as a pipe (or a
// pseudo-terminal), and what the client sent read back from the peer's log. Interrupts
// reach the process through the signal thread that attach_loop_test.cpp starts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "sdk/records.h"
#include "session/attach_loop.h"
#include "session/session_command.h"
#include "session/steer.h"
#include "session/stream_peer.h"
#include "support/pty.h"

namespace vorn::testing {

inline std::string grantFor(const StreamPeer& peer, std::int64_t session, std::int64_t work,
                            bool mayAct = true) {
  return base::format(
      R"({"grant":"g-%d","session":%d,"person":7,"capabilities":[%s],"client":"cli",)"
      R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme","repository":"app","work":%d,)"
      R"("people":{"7":"Ann"},"key":""})",
      session, session, mayAct ? R"("session.guide")" : "", peer.url(), work);
}

// One connection's script: the session record, a ready with the person's capabilities,
// and more steps (a JSON list's items, "" for none).
inline std::string oneConnection(const std::string& session, bool mayAct = true,
                                 const std::string& steps = "", std::int64_t last = 0) {
  return base::format(
      R"({"session":%s,"steps":[{"ready":{"last_seq":%d,"person":7,"capabilities":[%s]}}%s%s]})", session,
      last, mayAct ? R"("session.guide")" : "", steps.empty() ? "" : ",", steps);
}

// A run of `vorn session attach acme/42` with its servers and streams. work is the grant's
// work item (0 for none).
class Attached {
 public:
  explicit Attached(const std::string& script, std::int64_t work = 0, bool mayAct = true) : peer(script) {
    srv.on("GET", "/api/v1/user/work-sessions")
        .json(200, R"([{"org":"acme","session":42,"repository":"app","state":"running"}])");
    srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach").json(200, grantFor(peer, 42, work, mayAct));
  }
  ~Attached() {
    in.end();
    if (t_.joinable()) t_.join();
  }
  // Starts the command; steer replaces the session's own steering when given.
  void start(session::steering* steer = nullptr) {
    hooks_.steer = steer;
    t_ = std::thread([this] {
      auto env = srv.env();
      env["XDG_CONFIG_HOME"] = cfg.path();
      base::Context ctx = base::Context::background();
      if (clock) ctx = base::withClock(ctx, *clock);
      code_ = session::sessionCommandWith(ctx, {{"attach", "acme/42"}}, input(), output(), errors(),
                                          envOf(env), hooks_);
    });
  }
  int finish() {
    if (t_.joinable()) t_.join();
    return code_;
  }
  // Types the lines, each followed by a line end, once the attachment is up.
  void type(const std::vector<std::string>& lines) {
    for (const auto& l : lines) in.type(l + "\n");
  }

  TempDir cfg;
  FakeServer srv;
  StreamPeer peer;
  PipeInput in;
  base::StringWriter out, err;
  // Set before start to give the command other streams (a console).
  base::Reader* consoleIn = nullptr;
  base::Writer* consoleOut = nullptr;
  // Set before start to run the command on this clock.
  base::Clock* clock = nullptr;

 private:
  base::Reader& input() { return consoleIn ? *consoleIn : in.reader(); }
  base::Writer& output() { return consoleOut ? *consoleOut : out; }
  base::Writer& errors() { return consoleOut ? *consoleOut : err; }

  session::loopHooks hooks_;
  std::thread t_;
  int code_ = -1;
};

// The commands the client sent but "status", each as "op" with " run=N", " workspace=W",
// " body=B", " request=N" and " answer=A" for the fields it carried.
inline std::vector<std::string> sentCommands(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find("command {", at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    std::string json = log.substr(at + 8, end - at - 8);
    at = end;
    sdk::Command c;
    if (base::jsonDecode(json, c) || c.Op == "status") continue;
    std::string s = c.Op;
    if (c.Run) s += base::format(" run=%d", c.Run);
    if (!c.Workspace.empty()) s += " workspace=" + c.Workspace;
    if (!c.Body.empty()) s += " body=" + c.Body;
    if (c.Request) s += base::format(" request=%d", c.Request);
    if (!c.Answer.empty()) s += " answer=" + c.Answer;
    out.push_back(std::move(s));
  }
  return out;
}

// The session's own steering, with lines beginning "!" standing for the live console's keys
// ("!stop" for Ctrl+X, "!follow 13" for Enter on a row) and "!page N" paging N lines, so
// that piped input can drive them.
class KeyLines : public session::steering {
 public:
  std::optional<session::loopEnd> line(session::loopControl& loop, const std::string& l) override {
    if (!base::hasPrefix(l, "!")) return real.line(loop, l);
    std::string name = l.substr(1, l.find(' ') == std::string::npos ? std::string::npos : l.find(' ') - 1);
    std::string arg = l.find(' ') == std::string::npos ? "" : l.substr(l.find(' ') + 1);
    if (name == "page") {
      std::string text;
      for (int i = 1; i <= std::stoi(arg); ++i) text += base::format("line %d\n", i);
      session::page(loop, text);
      loop.liveRefresh();
      return std::nullopt;
    }
    const std::pair<const char*, devcli::Action> keys[] = {
        {"esc", devcli::ActionPause},     {"takeover", devcli::ActionTakeOver}, {"stop", devcli::ActionStop},
        {"resume", devcli::ActionResume}, {"verbose", devcli::ActionVerbose},   {"keys", devcli::ActionKeys},
        {"follow", devcli::ActionFollow}};
    for (const auto& [k, act] : keys)
      if (name == k) return real.key(loop, devcli::keyAct{act, arg});
    ADD_FAILURE() << "no key " << name;
    return std::nullopt;
  }
  std::optional<session::loopEnd> key(session::loopControl& loop, const devcli::keyAct& act) override {
    return real.key(loop, act);
  }

 private:
  session::sessionSteering real;
};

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
