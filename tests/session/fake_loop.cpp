/*
 * Plays a session without a connection: typed lines wait in one queue, feed hands them to the
 * steering, and the steering calls back into this object for prompts, commands and refreshes. A
 * prompt takes its answer from that same queue, so the order of the lines decides which are
 * commands and which are answers. Results come from per-operation queues, and a new session record
 * goes into the view and is then noted in the console state.
 */
#include "session/fake_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "base/report.h"
#include "base/text.h"
#include "devcli/classify.h"
#include "platform/http.h"
#include "sdk/attach.h"
#include "sdk/ws.h"
#include "session/attach_loop.h"
#include "support/fake_server.h"

namespace vorn::testing {

api::client fakeLoop::unserved() {
  auto c = api::newClient(base::format("http://127.0.0.1:%d", closedPort()), "test-token");
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

fakeLoop::fakeLoop(const api::client& c, std::int64_t followed)
    : ctx_(base::Context::background()),
      view_(c, followed, [this] { return grant; }),
      out_(nullptr, &out, &err, clock, false) {
  // The fake clock goes in beneath the cancel, so waits derived from ctx_ time out only as a test
  // advances it.
  auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), clock));
  ctx_ = ctx;
  stop_ = stop;
  views_.out = &out_.out();
}

void fakeLoop::setSession(std::string_view json) {
  sdk::Session s;
  ASSERT_FALSE(base::jsonDecode(json, s)) << json;
  view_.setSession(std::move(s));
  (void)keyStates();  // as the loop's refresh after a session's message notes its question
}

void fakeLoop::setWorkState(std::string_view json) {
  workstate::State st;
  ASSERT_FALSE(base::jsonDecode(json, st)) << json;
  view_.setWorkState(std::move(st));
  // The role is picked from the state just set, so this has to come second.
  view_.pickRole();
}

void fakeLoop::console(int width, int rows) {
  rows_ = rows;
  views_.width = width;
}

void fakeLoop::script(const std::string& op, base::Result<base::JsonRaw> result) {
  replies_[op].push_back(std::move(result));
}

std::optional<session::loopEnd> fakeLoop::feed(const std::vector<std::string>& lines) {
  input.insert(input.end(), lines.begin(), lines.end());
  while (!input.empty()) {
    // The line leaves the queue before the steering sees it, because ask() takes the front: with
    // "/stop", "y" the prompt gets "y" and this loop then finds nothing left. Lines after one that
    // ends the loop stay queued for the next feed.
    std::string l = std::move(input.front());
    input.pop_front();
    if (l == kCtrlC) {
      ADD_FAILURE() << "an interrupt with no prompt: the loop's own, not the steering's";
      continue;
    }
    std::string text(base::trimSpace(l));
    if (text.empty() && !paging()) continue;
    if (auto end = (steer ? *steer : steer_).line(*this, text)) return end;
  }
  return std::nullopt;
}

std::optional<session::loopEnd> fakeLoop::press(devcli::Action act, std::string text) {
  return (steer ? *steer : steer_).key(*this, devcli::keyAct{act, std::move(text)});
}

bool fakeLoop::interrupt() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cut_) return false;
  cut_();
  return true;
}

void fakeLoop::commandError(const base::Error& e) { out_.commandError(e); }

void fakeLoop::requestError(const base::Error& e) { out_.requestError(e); }

void fakeLoop::pageLines(std::vector<std::string> lines) {
  more = state_.page().page(out_, std::move(lines), rich() ? session::pageSize(rows_) : 0);
}

void fakeLoop::stopPaging() {
  state_.page().stop();
  more = false;
}

// Also notes the open question in the console state, which is why callers run it and drop the
// result.
devcli::keyStates fakeLoop::keyStates() {
  const sdk::HumanRequest* q = sdk::openRequest(view_.session());
  state_.questionOpen(q);
  return state_.keys();
}

fakeLoop::answer fakeLoop::ask(std::string_view question) {
  state_.openConfirmation();
  (void)keyStates();  // the question it shows over, which its close keeps
  asked.emplace_back(question);
  print(question);
  flush();
  more = true;
  answer a;
  // An ended context wins over waiting input, so the next line stays queued.
  if (ctx_.done()) {
    a.ended = true;
  } else if (!input.empty()) {
    if (input.front() == kCtrlC) {
      a.interrupted = true;
    } else if (input.front() == kEsc) {
      // Esc gives an empty line beside its flag; an interrupt leaves the line unset.
      a.line = "";
      a.escaped = true;
    } else {
      a.line = input.front();
    }
    input.pop_front();
  }
  more = paging();
  state_.closeConfirmation(session::promptClosing(a));
  return a;
}

std::optional<fakeLoop::promptClosed> fakeLoop::justAnswered() {
  (void)keyStates();  // the question open now
  return session::promptJustClosed(state_);
}

base::Result<base::JsonRaw> fakeLoop::command(sdk::Command cmd) {
  // Done before the command is logged, so after useRun(13) a guide "hi" reads "guide run=13
  // body=hi", whatever run it came with.
  if (cmd.Op != "status" && view_.usedRun() != 0) cmd.Run = view_.usedRun();
  std::string text = commandLine(cmd);
  sent.push_back(text);
  log.push_back(std::move(text));
  auto& script = replies_[cmd.Op];
  if (script.empty()) return base::JsonRaw("{}");
  auto r = std::move(script.front());
  script.pop_front();
  return r;
}

void fakeLoop::statusRefresh() {
  log.emplace_back("status refresh");
  // Shared with command("status"): either one uses up the next scripted reply. A failed or
  // undecodable reply is used up too, and the session stays as it was.
  auto& script = replies_["status"];
  if (script.empty()) return;
  auto r = std::move(script.front());
  script.pop_front();
  sdk::Session s;
  if (!r.ok() || base::jsonDecode(r->text(), s)) return;
  view_.setSession(std::move(s));
  (void)keyStates();  // the question it shows open, or not
}

void fakeLoop::liveRefresh() {
  log.emplace_back("live refresh");
  (void)keyStates();  // the question open now
}

base::Result<std::optional<workstate::State>> fakeLoop::refetchWorkState(const sdk::attachGrant& g) {
  log.emplace_back("refetch");
  return bounded([&](const base::Context& wctx) { return view_.refetchWorkState(wctx, g); });
}

base::Error fakeLoop::replayHistory(std::int64_t from) {
  log.push_back(base::format("history %d", from));
  base::Error e;
  if (!histories.empty()) {
    e = std::move(histories.front());
    histories.pop_front();
  }
  if (!e) view_.setReplayStart(from);
  return e;
}

void fakeLoop::wait(waitKind kind, const std::function<void(const base::Context&)>& f) {
  static const char* const names[] = {"bounded wait", "interruptible wait", "decided wait"};
  // Indexed by the kind's value, so the names must keep the order of waitKind.
  log.emplace_back(names[static_cast<int>(kind)]);
  auto [wctx, cancel] =
      kind == waitKind::bounded ? base::withTimeout(ctx_, session::kServerWait) : base::withCancel(ctx_);
  std::function<void()> outer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A wait inside another saves the outer cancel and puts it back afterwards, so an interrupt
    // reaches only the innermost.
    outer = std::exchange(cut_, cancel);
  }
  // Runs unlocked: a nested wait or an interrupt from another thread needs the mutex meanwhile.
  f(wctx);
  {
    std::lock_guard<std::mutex> lock(mu_);
    cut_ = std::move(outer);
  }
  cancel();
}

}  // namespace vorn::testing
