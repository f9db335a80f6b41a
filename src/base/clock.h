// The clock that timed code asks for the time, for sleeps, timers and tickers. Code that
// waits takes a Clock& so that tests can swap in a FakeClock and move time by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/time.h"

namespace vorn::base {

using WallTime = std::chrono::system_clock::time_point;

class Ticker;
class timer;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for waits and intervals.
  virtual SteadyTime now() = 0;
  // Time of day, for comparing with times the server sends.
  virtual WallTime wallNow() = 0;

  using TimerId = std::uint64_t;
  // Runs f once when the clock reaches at, on the clock's own thread; f must not block.
  virtual TimerId schedule(SteadyTime at, std::function<void()> f) = 0;
  // Removes a timer that has not fired; harmless for one that has.
  virtual void cancel(TimerId id) = 0;

  // Sleeps for d unless the context ends first; returns the context's error then.
  Error sleep(const Context& ctx, std::chrono::nanoseconds d);
  // A channel that receives the time once d has passed; dropping it cancels the timer.
  timer after(std::chrono::nanoseconds d);
  // A ticker every period; see Ticker.
  std::shared_ptr<Ticker> ticker(std::chrono::nanoseconds period);
};

// A timer: c() receives the time it fired at, once. The timer is cancelled when the object
// is destroyed or assigned over, so a wait that ends early leaves nothing pending on the
// clock. Moves only; the clock must outlive it.
class timer {
 public:
  timer(Clock& clock, SteadyTime at);
  timer(timer&& o) noexcept;
  timer& operator=(timer&& o) noexcept;
  timer(const timer&) = delete;
  timer& operator=(const timer&) = delete;
  ~timer() { cancel(); }
  const Chan<SteadyTime>& c() const { return c_; }
  // Harmless once fired or cancelled.
  void cancel();

 private:
  Chan<SteadyTime> c_{1};
  Clock* clock_ = nullptr;
  Clock::TimerId id_ = 0;
};

// Ticks every period on c(), a channel of one: a tick the receiver has not taken yet is
// not doubled, later ones are dropped until it does. Stops when stopped or destroyed;
// the clock must outlive it.
class Ticker : public std::enable_shared_from_this<Ticker> {
 public:
  Ticker(Clock& clock, std::chrono::nanoseconds period) : clock_(clock), period_(period), c_(1) {}
  ~Ticker() { stop(); }
  const Chan<SteadyTime>& c() const { return c_; }
  void stop();

 private:
  friend class Clock;
  void arm(SteadyTime at);
  Clock& clock_;
  std::chrono::nanoseconds period_;
  Chan<SteadyTime> c_;
  std::mutex mu_;
  Clock::TimerId id_ = 0;
  bool stopped_ = false;
};

// The timers of a clock in the order they fire, ties in the order they were made. Not
// synchronised: the clock's own lock guards it.
class TimerQueue {
 public:
  Clock::TimerId add(SteadyTime at, std::function<void()> f);
  void cancel(Clock::TimerId id);
  // The time of the earliest timer, if any.
  std::optional<SteadyTime> next() const;
  // Takes the earliest timer out; there must be one.
  std::function<void()> takeNext();
  size_t size() const { return byId_.size(); }

 private:
  std::map<std::pair<SteadyTime, Clock::TimerId>, std::function<void()>> timers_;
  std::map<Clock::TimerId, SteadyTime> byId_;
  Clock::TimerId lastId_ = 0;
};

// The real clock, with one timer thread for the process.
Clock& systemClock();

// The clock's time of day as a Time in UTC: the one way a clock's reading becomes a Time.
Time timeOf(Clock& clock);

// A clock that moves only when told. Its timers fire inside advance(), in time order,
// each seeing now() at its own time.
class FakeClock : public Clock {
 public:
  // Starts at an arbitrary steady time and at the given time of day.
  explicit FakeClock(WallTime wallStart = WallTime(std::chrono::seconds(1767225600)));

  SteadyTime now() override;
  WallTime wallNow() override;
  TimerId schedule(SteadyTime at, std::function<void()> f) override;
  void cancel(TimerId id) override;

  // Moves time forward by d, firing every timer due on the way.
  void advance(std::chrono::nanoseconds d);
  // Timers waiting to fire.
  size_t pending();
  // Waits until at least n timers wait to fire (a task has parked in a sleep), or the
  // context ends; returns the context's error then.
  Error waitForTimers(size_t n, const Context& ctx);
  // The time of the earliest pending timer, if any.
  std::optional<SteadyTime> nextTimer();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  SteadyTime steady_;
  WallTime wallStart_;
  SteadyTime steadyStart_;
  TimerQueue timers_;
};

}  // namespace vorn::base
