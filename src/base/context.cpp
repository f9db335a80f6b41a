#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace vorn::base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::optional<SteadyTime> deadline;
  Clock* clock = nullptr;  // set when made, never changed
  std::map<CallbackId, std::function<void()>> callbacks;
  CallbackId nextId = 1;
  // The callback that cancellation is running now (0 for none) and on which thread, so
  // that removeOnDone can wait for it to finish.
  CallbackId running = 0;
  std::thread::id runner;
  std::condition_variable ran;
  std::vector<std::weak_ptr<State>> children;
  size_t pruneAt = 16;
};

namespace {

void cancelState(const std::shared_ptr<Context::State>& s, const Error& err) {
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    children.swap(s->children);
  }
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

// One thread for every deadline of the process, started on first use and never joined.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* t = new DeadlineTimer();
    return *t;
  }
  void schedule(SteadyTime at, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push(Entry{at, std::move(s)});
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    SteadyTime at;
    std::weak_ptr<Context::State> s;
    bool operator>(const Entry& o) const { return at > o.at; }
  };
  DeadlineTimer() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto at = queue_.top().at;
      if (std::chrono::steady_clock::now() < at) {
        cv_.wait_until(lock, at);
        continue;
      }
      auto w = queue_.top().s;
      queue_.pop();
      lock.unlock();
      if (auto s = w.lock()) cancelState(s, deadlineError());
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
};

std::shared_ptr<Context::State> child(const std::shared_ptr<Context::State>& parent) {
  auto c = std::make_shared<Context::State>();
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
  return d && std::chrono::steady_clock::now() >= *d;
}

bool Context::waitUntil(SteadyTime t) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait_until(lock, t, [&] { return s_->done; });
  return s_->done;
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

Clock& Context::clock() const { return s_->clock ? *s_->clock : systemClock(); }

Context withClock(const Context& parent, Clock& clock) {
  auto c = child(parent.s_);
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
  bool past = false;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    if (!c->deadline || deadline < *c->deadline) c->deadline = deadline;
    past = std::chrono::steady_clock::now() >= deadline;
  }
  if (past) {
    cancelState(c, deadlineError());
  } else {
    DeadlineTimer::instance().schedule(deadline, c);
  }
  std::weak_ptr<Context::State> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) cancelState(s, cancelledError());
          }};
}

Error sleepFor(const Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.waitFor(d)) return ctx.err();
  return {};
}

}  // namespace vorn::base
