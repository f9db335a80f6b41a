#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "support/wait.h"

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  std::atomic<int> calls = 0;
  child.onDone([&] { calls++; });
  auto id = child.onDone([&] { calls += 100; });
  child.removeOnDone(id);
  EXPECT_FALSE(child.done());
  EXPECT_FALSE(child.err());
  cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err().is<Cancelled>());
  EXPECT_EQ(child.err().text(), "context canceled");
  EXPECT_EQ(calls, 1);
  // A callback registered after the end runs at once; a child of an ended parent is ended.
  child.onDone([&] { calls++; });
  EXPECT_EQ(calls, 2);
  auto [late, _] = withCancel(parent);
  EXPECT_TRUE(late.done());
  cancelChild();
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineEndsWaits) {
  FakeClock clock;
  auto [ctx, cancel] = withTimeout(withClock(Context::background(), clock), 20ms);
  ASSERT_TRUE(ctx.deadline());
  std::thread mover([&] {
    // The deadline's timer and the wait's.
    ASSERT_FALSE(clock.waitForTimers(2, vorn::testing::bounded()));
    clock.advance(20ms);
  });
  EXPECT_TRUE(ctx.waitFor(10s));
  mover.join();
  EXPECT_TRUE(ctx.err().is<DeadlineExceeded>());
  auto [past, c2] = withTimeout(Context::background(), -1ms);
  EXPECT_TRUE(past.done());
  // A child keeps the earlier of its own and its parent's deadlines.
  auto [outer, c3] = withTimeout(Context::background(), 1h);
  auto [inner, c4] = withTimeout(outer, 2h);
  EXPECT_EQ(inner.deadline(), outer.deadline());
}

TEST(Context, DeadlinesGoByTheContextsClock) {
  FakeClock clock;
  Context onFake = withClock(Context::background(), clock);
  auto [ctx, cancel] = withTimeout(onFake, 5s);
  EXPECT_EQ(ctx.deadline(), clock.now() + 5s);
  clock.advance(4s);
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.deadlinePassed());
  clock.advance(1s);
  EXPECT_TRUE(ctx.err().is<DeadlineExceeded>());
  EXPECT_EQ(clock.pending(), 0u);

  // A wait goes by the clock too; a context that ends or goes before its deadline takes
  // its timer off the clock.
  std::thread waiter([c = onFake] { EXPECT_FALSE(c.waitFor(3s)); });
  ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded()));
  clock.advance(3s);
  waiter.join();
  auto [early, stop] = withTimeout(onFake, 1h);
  stop();
  { auto dropped = withDeadline(onFake, clock.now() + 1h); }
  EXPECT_EQ(clock.pending(), 0u);

  // A deadline on another clock is no time on this one, and its end still arrives, through
  // a parent made for one call as well.
  auto [real, stopReal] = withTimeout(Context::background(), 1h);
  auto [timed, stopTimed] = withTimeout(withClock(real, clock), 2h);
  EXPECT_EQ(timed.deadline(), clock.now() + 2h);
  auto [back, stopBack] = withTimeout(withClock(timed, systemClock()), 1s);
  ASSERT_TRUE(back.deadline());
  EXPECT_LT(*back.deadline(), std::chrono::steady_clock::now() + 2s);
  EXPECT_EQ(clock.pending(), 1u) << "only the fake deadline is the fake clock's";
  stopReal();
  EXPECT_TRUE(timed.err().is<Cancelled>());
  EXPECT_TRUE(back.err().is<Cancelled>());
  EXPECT_EQ(clock.pending(), 0u);
  stopTimed();
  stopBack();
}

TEST(Context, SleepWakesOnCancel) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  Error err = sleepFor(ctx, 1h);
  t.join();
  EXPECT_TRUE(err.is<Cancelled>());
  EXPECT_FALSE(sleepFor(Context::background(), 1ms));
}

// A caller closes what its callback writes to as soon as removeOnDone returns (a wake
// pipe, a child's descriptor), so a callback that cancellation already took must have
// finished by then; one it has not reached yet never runs.
TEST(Context, RemoveOnDoneWaitsForARunningCallback) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<bool> started = false;
  int written = 0;  // plain on purpose: the thread sanitizer sees a removal that returns early
  auto first = ctx.onDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    written = 1;
  });
  std::atomic<bool> secondRan = false;
  auto second = ctx.onDone([&] { secondRan = true; });
  std::thread canceller([c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  ctx.removeOnDone(second);
  ctx.removeOnDone(first);
  EXPECT_EQ(written, 1);
  canceller.join();
  EXPECT_FALSE(secondRan);
}

TEST(Context, RemoveOnDoneFromInsideCallbacks) {
  // A callback may remove itself, and one context's callback may remove a callback of
  // another context that is running further up the same thread: neither waits.
  auto [outer, cancelOuter] = withCancel(Context::background());
  auto [inner, cancelInner] = withCancel(Context::background());
  Context::CallbackId self = 0, outerId = 0;
  std::atomic<int> calls = 0;
  inner.onDone([&, o = outer] {
    o.removeOnDone(outerId);
    calls++;
  });
  outerId = outer.onDone([&, i = inner, c = cancelInner] {
    c();
    i.removeOnDone(self);
    calls++;
  });
  self = inner.onDone([] {});
  cancelOuter();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorn::base
