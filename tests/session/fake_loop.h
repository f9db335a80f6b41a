// fakeLoop: the attach loop as steering and the slash commands see it (loopControl), in
// process and on a fake clock, with no session server, no console and no threads of its
// own. A test sets the session view up (the session record, the work state and the role,
// the grant, may act), scripts the commands' results, feeds typed lines and keys through
// the session's own steering, and reads back what was printed, sent and asked. Requests to
// the server's API go to the view's client: point it at a FakeServer.
//
// What it shares with the loop: its transcript output (plain) with the reports of a
// command's and a request's errors, and its console state (session::consoleState, on the
// fake clock), changed at the calls where the loop changes it: the pager (its page size
// and its line), the prompt's close and its "just answered" window, the key states, the
// agent's question and its openings (noted as the loop notes them, at a refresh and at a
// new session record). It never waits on a command nor loses its connection: those states
// stay off. What it does as the loop does: the prompt's order (it takes the next typed
// line), the /use run on every command but "status", and the waits' kinds and bounds (on
// the fake clock). What is the loop's alone stays with the loop's tests: the stream, the
// console, where an interrupt goes, the refresh put off while a command waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/text.h"
#include "devcli/console.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "session/console_state.h"
#include "session/loop_control.h"
#include "session/session_view.h"
#include "session/steer.h"
#include "session/transcript_out.h"
#include "session/views.h"

namespace vorn::testing {

// A command as the tests write it: "op" with " run=N", " workspace=W", " body=B",
// " request=N" and " answer=A" for the fields it carries.
inline std::string commandLine(const sdk::Command& c) {
  std::string s = c.Op;
  if (c.Run) s += base::format(" run=%d", c.Run);
  if (!c.Workspace.empty()) s += " workspace=" + c.Workspace;
  if (!c.Body.empty()) s += " body=" + c.Body;
  if (c.Request) s += base::format(" request=%d", c.Request);
  if (!c.Answer.empty()) s += " answer=" + c.Answer;
  return s;
}

// The session's own steering, with lines beginning "!" standing for the live console's keys
// ("!stop" for Ctrl+X, "!follow 13" for Enter on a row) and "!page N" paging N lines, so
// that typed lines can drive them.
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

class fakeLoop final : public session::loopControl {
 public:
  // Fed as a line, an interrupt: the prompt that takes it is interrupted.
  static inline const std::string kCtrlC = "\x03";
  // Fed as a line, Esc: the prompt that takes it is closed with its no.
  static inline const std::string kEsc = "\x1b";

  // The view of session followed, its API requests made with c (by default to a port that
  // nothing listens on: a test that needs the API gives a FakeServer's client).
  explicit fakeLoop(const api::client& c = unserved(), std::int64_t followed = 42);
  static api::client unserved();
  fakeLoop(const fakeLoop&) = delete;
  fakeLoop& operator=(const fakeLoop&) = delete;

  // ---- the set-up ----
  void setSession(std::string_view json);
  // The work state, and the followed session's role in it.
  void setWorkState(std::string_view json);
  void setMayAct(bool may) { view_.setMayAct(may); }
  void setReplayStart(std::int64_t seq) { view_.setReplayStart(seq); }
  // A live console of that many rows: pages of rows - 6 lines (at least 10).
  void console(int width, int rows);
  // What the view's grant getter gives.
  std::optional<sdk::attachGrant> grant;
  // The results of op's commands, in order; once they run out a command gets "{}" (and
  // the status refresh keeps the session).
  void reply(const std::string& op, std::string json) { script(op, base::JsonRaw(std::move(json))); }
  void fail(const std::string& op, base::Error e) { script(op, std::move(e)); }
  // What the replay of earlier events gives, in order; once they run out it succeeds.
  std::deque<base::Error> histories;

  // ---- the person ----
  // Hands each line to the steering as the loop does (trimmed; an empty one only
  // while a page waits), a prompt taking the next line, until a line ends the loop.
  std::optional<session::loopEnd> feed(const std::vector<std::string>& lines);
  // What the lines and keys go to: the session's own steering unless set.
  session::steering* steer = nullptr;
  // A key action of the live console, handed to the steering.
  std::optional<session::loopEnd> press(devcli::Action act, std::string text = "");
  // An interrupt: it ends the wait on the server under way (from any thread); false when
  // none was.
  bool interrupt();
  // The loop's context ends.
  void end() { stop_(); }

  // ---- what happened ----
  base::FakeClock clock;
  base::StringWriter out, err;
  // The commands sent, as commandLine gives them.
  std::vector<std::string> sent;
  // What the loop was asked, in order: each command as sent, "status refresh", "live
  // refresh", "refetch", "history FROM", "bounded wait", "interruptible wait", "decided wait".
  std::vector<std::string> log;
  // The prompts' questions, as printed.
  std::vector<std::string> asked;
  // Whether the console was told last that Enter on an empty line is submitted (a page or
  // a prompt waits).
  bool more = false;
  // The lines not fed yet.
  std::deque<std::string> input;

  // ---- loopControl ----
  const session::sessionView& view() const override { return view_; }
  bool rich() const override { return rows_ > 0; }
  base::Paint paint() const override { return nullptr; }
  void print(std::string_view text) override { out_.print(text); }
  void line(std::string_view text) override { out_.line(text); }
  using loopControl::printError;
  void printError(const base::Error& e) override { out_.printError(e); }
  void flushTools() override { out_.flushTools(); }
  void flush() override { out_.flush(); }
  bool toggleVerbose() override { return out_.toggleVerbose(); }
  session::renderer& views() override { return views_; }
  void commandError(const base::Error& e) override;
  void requestError(const base::Error& e) override;
  void pageLines(std::vector<std::string> lines) override;
  bool paging() const override { return state_.paging(); }
  void nextPage() override { pageLines(state_.page().take()); }
  void stopPaging() override;
  answer ask(std::string_view question) override;
  std::optional<promptClosed> justAnswered() override;
  devcli::keyStates keyStates() override;
  std::uint64_t timesAsked(std::int64_t request) const override { return state_.timesAsked(request); }
  base::Result<base::JsonRaw> command(sdk::Command cmd) override;
  void useRun(std::int64_t run) override { view_.useRun(run); }
  bool ending() const override { return ctx_.done(); }
  void liveRefresh() override;
  void statusRefresh() override;
  base::Result<std::optional<workstate::State>> refetchWorkState(const sdk::attachGrant& g) override;
  base::Error replayHistory(std::int64_t from) override;

 protected:
  void wait(waitKind kind, const std::function<void(const base::Context&)>& f) override;

 private:
  base::Context ctx_;
  std::function<void()> stop_;
  session::sessionView view_;
  session::transcriptOut out_;
  session::renderer views_;
  session::sessionSteering steer_;
  int rows_ = 0;
  void script(const std::string& op, base::Result<base::JsonRaw> result);
  std::map<std::string, std::deque<base::Result<base::JsonRaw>>> replies_;
  session::consoleState state_{clock};
  std::mutex mu_;
  std::function<void()> cut_;  // ends the wait under way
};

}  // namespace vorn::testing
