/*
 * Runs callbacks at steady times, by real time in SystemClock and by hand-moved time in FakeClock.
 * Both keep their timers in a TimerQueue guarded by their own mutex and release it while a
 * callback runs, so a callback may schedule or cancel. sleep, timer and Ticker rest on now,
 * schedule and cancel, and deliver through offer, which does not wait for a receiver and so cannot
 * stall the thread running the timers.
 */
#include "base/clock.h"

#include <thread>

namespace vorn::base {

Time timeOf(Clock& clock) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch()).count();
  std::int64_t sec = ns / 1000000000, nsec = ns % 1000000000;
  // Division rounds toward zero, so times before 1970 leave a negative rest: -1 ns gives sec 0 and
  // nsec -1, which becomes sec -1 and nsec 999999999.
  if (nsec < 0) {
    sec--;
    nsec += 1000000000;
  }
  return Time::fromUnix(sec, nsec);
}

Error Clock::sleep(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return ctx.err();
  // The one buffered place lets the callback leave its value before recv is waiting; a hand-over
  // channel would refuse that offer and the sleep would miss its end.
  Chan<int> done(1);
  TimerId id = schedule(now() + d, [done] { done.offer(0); });
  auto r = done.recv(ctx);
  if (!r.ok()) {
    cancel(id);
    return r.error();
  }
  return {};
}

timer Clock::after(std::chrono::nanoseconds d) { return timer(*this, now() + d); }

timer::timer(Clock& clock, SteadyTime at) : clock_(&clock) {
  // The callback holds the channel and not this, so the timer object can be moved while it is
  // pending.
  id_ = clock.schedule(at, [c = c_, at] { c.offer(at); });
}

// Taking the clock away from o leaves one owner of the id; cancel on o then does nothing.
timer::timer(timer&& o) noexcept : c_(o.c_), clock_(std::exchange(o.clock_, nullptr)), id_(o.id_) {}

timer& timer::operator=(timer&& o) noexcept {
  if (this != &o) {
    cancel();
    c_ = o.c_;
    clock_ = std::exchange(o.clock_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

void timer::cancel() {
  if (clock_) std::exchange(clock_, nullptr)->cancel(id_);
}

std::shared_ptr<Ticker> Clock::ticker(std::chrono::nanoseconds period) {
  auto t = std::make_shared<Ticker>(*this, period);
  // Armed after make_shared because weak_from_this yields nothing inside a constructor.
  t->arm(now() + period);
  return t;
}

void Ticker::arm(SteadyTime at) {
  // A weak pointer keeps the clock from holding a dropped ticker alive; its next callback finds it
  // gone and does not rearm.
  std::weak_ptr<Ticker> w = weak_from_this();
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  id_ = clock_.schedule(at, [w, at] {
    auto t = w.lock();
    if (!t) return;
    t->c_.offer(at);
    // Counted from the due time, so delays do not add up: with a period of 10, a tick due at 100
    // but run at 103 is followed by one at 110.
    t->arm(at + t->period_);
  });
}

void Ticker::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  // A callback already running may still offer its tick, but arm then sees this flag and schedules
  // nothing.
  stopped_ = true;
  clock_.cancel(id_);
}

Clock::TimerId TimerQueue::add(SteadyTime at, std::function<void()> f) {
  Clock::TimerId id = ++lastId_;
  // The id in the key keeps timers with equal times apart; byId_ gives cancel the time it needs to
  // rebuild that key.
  timers_.emplace(std::make_pair(at, id), std::move(f));
  byId_.emplace(id, at);
  return id;
}

void TimerQueue::cancel(Clock::TimerId id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  byId_.erase(it);
}

std::optional<SteadyTime> TimerQueue::next() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

// Needs a non-empty queue. byId_ is erased first because the id is read from the entry that goes
// next.
std::function<void()> TimerQueue::takeNext() {
  auto first = timers_.begin();
  auto f = std::move(first->second);
  byId_.erase(first->first.second);
  timers_.erase(first);
  return f;
}

namespace {

class SystemClock : public Clock {
 public:
  SystemClock() {
    std::thread([this] { loop(); }).detach();
  }
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() override { return std::chrono::system_clock::now(); }
  TimerId schedule(SteadyTime at, std::function<void()> f) override {
    std::lock_guard<std::mutex> lock(mu_);
    TimerId id = timers_.add(at, std::move(f));
    // The new timer may be due before the one the loop is waiting for, so the loop must look
    // again.
    cv_.notify_one();
    return id;
  }
  void cancel(TimerId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    timers_.cancel(id);
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      auto at = timers_.next();
      if (!at) {
        cv_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < *at) {
        cv_.wait_until(lock, *at);
        continue;
      }
      {
        // Dropped before the lock is taken again: what it holds may cancel a timer.
        auto f = timers_.takeNext();
        lock.unlock();
        f();
      }
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue timers_;
};

}  // namespace

Clock& systemClock() {
  // Never destroyed: its thread runs for the life of the process.
  static SystemClock* c = new SystemClock();
  return *c;
}

FakeClock::FakeClock(WallTime wallStart)
    : steady_(SteadyTime(std::chrono::hours(1000))), wallStart_(wallStart), steadyStart_(steady_) {}

SteadyTime FakeClock::now() {
  std::lock_guard<std::mutex> lock(mu_);
  return steady_;
}

WallTime FakeClock::wallNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(steady_ - steadyStart_);
}

Clock::TimerId FakeClock::schedule(SteadyTime at, std::function<void()> f) {
  std::lock_guard<std::mutex> lock(mu_);
  TimerId id = timers_.add(at, std::move(f));
  cv_.notify_all();
  return id;
}

void FakeClock::cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  timers_.cancel(id);
  cv_.notify_all();
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  SteadyTime target = steady_ + d;
  // The queue is asked anew after each callback, so timers added on the way run too: advancing 30
  // s over a 10 s ticker gives ticks at 10, 20 and 30.
  for (auto at = timers_.next(); at && *at <= target; at = timers_.next()) {
    // A timer scheduled for a time already past runs without moving the clock back.
    if (*at > steady_) steady_ = *at;
    {
      // Dropped before the lock is taken again: what it holds may cancel a timer.
      auto f = timers_.takeNext();
      lock.unlock();
      f();
    }
    lock.lock();
  }
  steady_ = target;
  cv_.notify_all();
}

size_t FakeClock::pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return timers_.size();
}

std::optional<SteadyTime> FakeClock::nextTimer() {
  std::lock_guard<std::mutex> lock(mu_);
  return timers_.next();
}

Error FakeClock::waitForTimers(size_t n, const Context& ctx) {
  // Registered before locking: onDone runs the callback at once when ctx has ended.
  auto id = ctx.onDone([this] {
    std::lock_guard<std::mutex> l(mu_);
    cv_.notify_all();
  });
  bool ok;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return timers_.size() >= n || ctx.done(); });
    ok = timers_.size() >= n;
  }
  // Called with mu_ released: removeOnDone waits for a running callback, and that callback needs
  // mu_.
  ctx.removeOnDone(id);
  return ok ? Error() : ctx.err();
}

}  // namespace vorn::base
