#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace vorn::base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::optional<SteadyTime> deadline;  // on the context's clock
  Clock* clock = nullptr;              // set when made, never changed
  // The timer of the context's own deadline, taken off the clock when the context ends or
  // goes, so that a fake clock counts only the timers of waits still going on.
  Clock::TimerId deadlineTimer = 0;
  std::map<CallbackId, std::function<void()>> callbacks;
  CallbackId nextId = 1;
  // The callback that cancellation is running now (0 for none) and on which thread, so
  // that removeOnDone can wait for it to finish.
  CallbackId running = 0;
  std::thread::id runner;
  std::condition_variable ran;
  std::vector<std::weak_ptr<State>> children;
  size_t pruneAt = 16;
  // Held so that a parent made for one call (withTimeout(withClock(ctx, c), d)) still
  // passes its parent's end on.
  std::shared_ptr<State> parent;

  Clock& clockRef() const { return clock ? *clock : systemClock(); }
  ~State() {
    if (deadlineTimer) clockRef().cancel(deadlineTimer);
  }
};

namespace {

void cancelState(const std::shared_ptr<Context::State>& s, const Error& err) {
  std::vector<std::weak_ptr<Context::State>> children;
  Clock::TimerId timer = 0;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    children.swap(s->children);
    std::swap(timer, s->deadlineTimer);
  }
  if (timer) s->clockRef().cancel(timer);
  s->cv.notify_all();
  // One callback at a time leaves the table, so that one not reached yet can still be
  // removed, and removing the running one waits until it has returned.
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->callbacks.empty()) break;
      auto first = s->callbacks.begin();
      s->running = first->first;
      s->runner = std::this_thread::get_id();
      f = std::move(first->second);
      s->callbacks.erase(first);
    }
    f();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->running = 0;
    }
    s->ran.notify_all();
  }
  for (auto& w : children) {
    if (auto c = w.lock()) cancelState(c, err);
  }
}

std::shared_ptr<Context::State> child(const std::shared_ptr<Context::State>& parent) {
  auto c = std::make_shared<Context::State>();
  c->parent = parent;
  Error parentErr;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    c->deadline = parent->deadline;
    c->clock = parent->clock;
    if (parent->done) {
      parentErr = parent->err;
    } else {
      if (parent->children.size() >= parent->pruneAt) {
        std::erase_if(parent->children, [](auto& w) { return w.expired(); });
        parent->pruneAt = std::max<size_t>(16, parent->children.size() * 2);
      }
      parent->children.push_back(c);
    }
  }
  if (parentErr) cancelState(c, parentErr);
  return c;
}

}  // namespace

Error cancelledError() { return Error::with(Cancelled{}, "context canceled"); }
Error deadlineError() { return Error::with(DeadlineExceeded{}, "context deadline exceeded"); }

Context Context::background() {
  static std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

bool Context::done() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->done;
}

Error Context::err() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->err;
}

std::optional<SteadyTime> Context::deadline() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->deadline;
}

bool Context::deadlinePassed() const {
  auto d = deadline();
  return d && clock().now() >= *d;
}

bool Context::waitUntil(SteadyTime t) const {
  Clock& c = clock();
  (void)c.sleep(*this, t - c.now());
  return done();
}

bool Context::waitFor(std::chrono::nanoseconds d) const {
  (void)clock().sleep(*this, d);
  return done();
}

void Context::wait() const {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
}

Context::CallbackId Context::onDone(std::function<void()> f) const {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->done) {
      CallbackId id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(f));
      return id;
    }
  }
  f();
  return 0;
}

void Context::removeOnDone(CallbackId id) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  if (s_->callbacks.erase(id) || id == 0) return;
  // Taken by cancellation: wait until it has run, unless this thread is the one running
  // it (a callback that removes itself, or one further up the same cancellation).
  if (s_->running != id || s_->runner == std::this_thread::get_id()) return;
  s_->ran.wait(lock, [&] { return s_->running != id; });
}

Clock& Context::clock() const { return s_->clockRef(); }

Context withClock(const Context& parent, Clock& clock) {
  auto c = child(parent.s_);
  std::lock_guard<std::mutex> lock(c->mu);
  // A deadline on another clock is no time on this one: the parent's end still reaches
  // the child, as cancellation.
  if (&c->clockRef() != &clock) c->deadline.reset();
  c->clock = &clock;
  return Context(c);
}

std::pair<Context, std::function<void()>> withCancel(const Context& parent) {
  auto c = child(parent.s_);
  std::weak_ptr<Context::State> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) cancelState(s, cancelledError());
          }};
}

std::pair<Context, std::function<void()>> withDeadline(const Context& parent, SteadyTime deadline) {
  auto c = child(parent.s_);
  Clock& clock = c->clockRef();
  bool later = false;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // An inherited earlier deadline ends it through the parent.
    later = c->deadline && *c->deadline <= deadline;
    if (!later) c->deadline = deadline;
  }
  std::weak_ptr<Context::State> w = c;
  if (!later) {
    if (clock.now() >= deadline) {
      cancelState(c, deadlineError());
    } else {
      Clock::TimerId id = clock.schedule(deadline, [w] {
        if (auto s = w.lock()) cancelState(s, deadlineError());
      });
      bool ended = false;
      {
        std::lock_guard<std::mutex> lock(c->mu);
        ended = c->done;
        if (!ended) c->deadlineTimer = id;
      }
      if (ended) clock.cancel(id);
    }
  }
  return {Context(c), [w] {
            if (auto s = w.lock()) cancelState(s, cancelledError());
          }};
}

std::pair<Context, std::function<void()>> withTimeout(const Context& parent, std::chrono::nanoseconds d) {
  return withDeadline(parent, parent.clock().now() + d);
}

Error sleepFor(const Context& ctx, std::chrono::nanoseconds d) { return ctx.clock().sleep(ctx, d); }

}  // namespace vorn::base
