// A clock for commands that poll: every wait ends at once, moving the clock's steady time
// by the wait, while its time of day stays where the test put it. Waits are counted, and a
// test may act on each (cancel the context after the third, say). Timers fire inside
// schedule, so a ticker must not run on it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "base/clock.h"

namespace vorn::testing {

class InstantClock : public base::Clock {
 public:
  explicit InstantClock(base::WallTime wall = base::WallTime(std::chrono::seconds(1767225600)))
      : wall_(wall) {}

  base::SteadyTime now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return steady_;
  }
  base::WallTime wallNow() override { return wall_; }
  TimerId schedule(base::SteadyTime at, std::function<void()> f) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (at > steady_) steady_ = at;
    }
    int n = ++waits;
    if (onWait && !onWait(n)) return 0;
    f();
    return 0;
  }
  void cancel(TimerId) override {}

  std::atomic<int> waits{0};
  // Called with the count of waits so far, before the wait ends; false leaves the wait to
  // last until its context ends (the test cancels it).
  std::function<bool(int)> onWait;

 private:
  std::mutex mu_;
  base::SteadyTime steady_{};
  base::WallTime wall_;
};

}  // namespace vorn::testing
