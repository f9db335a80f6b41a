// A cancellable context in the manner of Go's: every wait in the program (HTTP, sleeps,
// channel receives, socket reads) ends when the context it was given ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace vorn::base {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock;

class Context {
 public:
  // A context that never ends.
  static Context background();

  // Whether the context has ended (cancelled, or past its deadline).
  bool done() const;
  // Why it ended: an error with payload Cancelled ("context canceled") or
  // DeadlineExceeded ("context deadline exceeded"); empty while it goes on.
  Error err() const;
  // The deadline on the context's clock, if it or an ancestor on the same clock has one (an
  // ancestor's on another clock ends it only as cancellation). Not a time for poll(): the
  // socket layer keeps deadlines of its own and learns of the context's end by a callback.
  std::optional<SteadyTime> deadline() const;
  // Whether there is a deadline and the clock has reached it, also a moment before it ends
  // the context.
  bool deadlinePassed() const;

  // Block until the context ends or its clock reaches the time; returns done().
  bool waitUntil(SteadyTime t) const;
  bool waitFor(std::chrono::nanoseconds d) const;
  void wait() const;

  // Runs f once when the context ends, on the thread that ends it (at once, on this
  // thread, when it already has). f must not block. The id removes it again: once
  // removeOnDone returns, f has either finished or will never run, so what f uses may be
  // released then. So f must not take a lock that a caller of removeOnDone holds.
  using CallbackId = std::uint64_t;
  CallbackId onDone(std::function<void()> f) const;
  void removeOnDone(CallbackId id) const;

  // The clock that code holding the context times its waits and reads the time by: the one
  // set by withClock on it or an ancestor, else the system's.
  Clock& clock() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
  friend std::pair<Context, std::function<void()>> withCancel(const Context&);
  friend std::pair<Context, std::function<void()>> withDeadline(const Context&, SteadyTime);
  friend Context withClock(const Context&, Clock&);
};

// A child that ends with its parent or when the returned function is called.
std::pair<Context, std::function<void()>> withCancel(const Context& parent);
// A child that also ends, with DeadlineExceeded, when the parent's clock reaches the
// deadline.
std::pair<Context, std::function<void()>> withDeadline(const Context& parent, SteadyTime deadline);
// The deadline d from now on the parent's clock.
std::pair<Context, std::function<void()>> withTimeout(const Context& parent, std::chrono::nanoseconds d);

// A child that ends with its parent and carries the clock, to it and its own children: the
// seam through which tests give a command a clock of their own, and the way code that
// times a real wait (the network's) keeps it on the system's whatever the caller's clock.
// The clock must outlive it.
Context withClock(const Context& parent, Clock& clock);

// The errors a context ends with.
Error cancelledError();
Error deadlineError();

// Sleeps for d on the context's clock unless the context ends first; returns the
// context's error then.
Error sleepFor(const Context& ctx, std::chrono::nanoseconds d);

}  // namespace vorn::base
