#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/wait.h"

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleepEndsWhenTimeIsMovedOrTheContextEnds) {
  FakeClock clock;
  auto start = clock.now();
  std::thread t([&] { EXPECT_FALSE(clock.sleep(vorn::testing::bounded(), 3s)); });
  ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded()));
  clock.advance(2s);
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(1s);
  t.join();
  EXPECT_EQ(clock.now() - start, 3s);
  EXPECT_EQ(clock.pending(), 0u);

  auto [ctx, cancel] = withCancel(Context::background());
  std::thread u([&, ctx = ctx] { EXPECT_TRUE(clock.sleep(ctx, 1h).is<Cancelled>()); });
  ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded()));
  cancel();
  u.join();
  EXPECT_EQ(clock.pending(), 0u) << "a cancelled sleep removes its timer";
}

TEST(FakeClock, TimersFireInOrderAtTheirOwnTime) {
  FakeClock clock;
  auto t0 = clock.now();
  auto wall0 = clock.wallNow();
  std::vector<std::pair<int, std::chrono::nanoseconds>> fired;
  clock.schedule(t0 + 3s, [&] { fired.push_back({3, clock.now() - t0}); });
  clock.schedule(t0 + 1s, [&] { fired.push_back({1, clock.now() - t0}); });
  auto gone = clock.schedule(t0 + 2s, [&] { fired.push_back({2, clock.now() - t0}); });
  clock.cancel(gone);
  clock.advance(10s);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, std::chrono::nanoseconds(1s)));
  EXPECT_EQ(fired[1], std::make_pair(3, std::chrono::nanoseconds(3s)));
  EXPECT_EQ(clock.wallNow() - wall0, 10s);
}

TEST(FakeClock, TickerKeepsOneUntakenTick) {
  FakeClock clock;
  auto t0 = clock.now();
  auto ticker = clock.ticker(1s);
  clock.advance(3500ms);
  SteadyTime tick;
  ASSERT_EQ(ticker->c().tryRecv(tick), Chan<SteadyTime>::Poll::Value);
  EXPECT_EQ(tick - t0, 1s) << "the first tick stays, later ones are dropped";
  EXPECT_EQ(ticker->c().tryRecv(tick), Chan<SteadyTime>::Poll::Empty);
  clock.advance(500ms);
  ASSERT_EQ(ticker->c().tryRecv(tick), Chan<SteadyTime>::Poll::Value);
  EXPECT_EQ(tick - t0, 4s);
  ticker->stop();
  clock.advance(5s);
  EXPECT_EQ(ticker->c().tryRecv(tick), Chan<SteadyTime>::Poll::Empty);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(SystemClock, SleepsAndTimers) {
  Clock& clock = systemClock();
  auto start = clock.now();
  EXPECT_FALSE(clock.sleep(Context::background(), 5ms));
  EXPECT_GE(clock.now() - start, 5ms);
  auto c = clock.after(1ms);
  EXPECT_TRUE(c.c().recv(vorn::testing::bounded()).ok());
  auto [ctx, cancel] = withTimeout(Context::background(), 5ms);
  EXPECT_TRUE(clock.sleep(ctx, 1h).is<DeadlineExceeded>());
  auto ticker = clock.ticker(1ms);
  EXPECT_TRUE(ticker->c().recv(vorn::testing::bounded()).ok());
  EXPECT_TRUE(ticker->c().recv(vorn::testing::bounded()).ok());
}

TEST(Clock, TheContextCarriesItsClockToItsChildren) {
  EXPECT_EQ(&Context::background().clock(), &systemClock());
  FakeClock fake(WallTime(std::chrono::seconds(1767225600)));
  Context withFake = withClock(Context::background(), fake);
  EXPECT_EQ(&withFake.clock(), &fake);
  auto [child, cancel] = withCancel(withFake);
  auto [timed, stop] = withTimeout(child, 1h);
  EXPECT_EQ(&child.clock(), &fake);
  EXPECT_EQ(&timed.clock(), &fake);
  // The parent keeps the clock it had, and a child ends with the parent as ever.
  EXPECT_EQ(&Context::background().clock(), &systemClock());
  cancel();
  EXPECT_TRUE(timed.done());
  EXPECT_FALSE(withFake.done());
  stop();
  EXPECT_EQ(timeOf(fake).format(), "2026-01-01T00:00:00Z");
  fake.advance(1500ms);
  EXPECT_EQ(timeOf(fake).format(), "2026-01-01T00:00:01.5Z");
}

// A timer dropped before it fires leaves nothing on the clock, and one put in its place
// cancels the one it replaces.
TEST(FakeClock, ATimerDroppedOrReplacedIsCancelled) {
  FakeClock clock;
  {
    timer t = clock.after(5s);
    EXPECT_EQ(clock.pending(), 1u);
  }
  EXPECT_EQ(clock.pending(), 0u);
  timer t = clock.after(5s);
  t = clock.after(10s);
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(5s);
  SteadyTime at;
  EXPECT_EQ(t.c().tryRecv(at), Chan<SteadyTime>::Poll::Empty);
  clock.advance(5s);
  EXPECT_EQ(t.c().tryRecv(at), Chan<SteadyTime>::Poll::Value);
  t.cancel();  // once fired: harmless
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace vorn::base
