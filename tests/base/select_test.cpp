/*
 * Checks that Select waits on several channels and an optional deadline and runs the handler of
 * one ready case. Cases are added with recv and at, and wait then blocks until one is ready or the
 * context ends, which it reports as an error. Helper threads send, cancel or advance a FakeClock
 * while the main thread waits, and are joined before the results are read.
 */
#include "base/select.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "support/wait.h"

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Select, RunsTheReadyCase) {
  // With room for one value, the send to b completes before anything receives.
  Chan<int> a(1);
  Chan<std::string> b(1);
  ASSERT_FALSE(b.send(Context::background(), "b"));
  std::string got;
  Error err = Select()
                  .recv(a, [&](std::optional<int>) { got = "a"; })
                  .recv(b, [&](std::optional<std::string> v) { got = *v; })
                  .wait(vorn::testing::bounded());
  EXPECT_FALSE(err);
  EXPECT_EQ(got, "b");
}

// A closed, empty channel hands its handler an empty optional, which is how a handler tells
// closing from a value.
TEST(Select, AClosedChannelIsReady) {
  Chan<int> a;
  a.close();
  bool closed = false;
  (void)Select().recv(a, [&](std::optional<int> v) { closed = !v; }).wait(vorn::testing::bounded());
  EXPECT_TRUE(closed);
}

TEST(Select, WakesOnAValueSentLater) {
  // Capacity 0 needs a receiver to meet the sender, while 4 lets the value wait in the buffer; the
  // result must be 9 in both.
  for (size_t cap : {0u, 4u}) {
    Chan<int> a(cap), b(cap);
    std::thread t([&] { EXPECT_FALSE(b.send(vorn::testing::bounded(), 9)); });
    int got = 0;
    (void)Select()
        .recv(a, [&](std::optional<int>) { got = -1; })
        .recv(b, [&](std::optional<int> v) { got = *v; })
        .wait(vorn::testing::bounded());
    t.join();
    EXPECT_EQ(got, 9);
  }
}

TEST(Select, DeadlineAndContext) {
  Chan<int> a;
  bool late = false;
  // The deadline goes by the clock of the context waited with.
  FakeClock clock;
  std::thread mover([&] {
    // Holds the clock until the deadline is registered. Advancing sooner could move now() before
    // the main thread adds its 10ms, and the deadline would then lie beyond the two steps of 5ms.
    ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded()));
    clock.advance(5ms);
    EXPECT_FALSE(late);
    clock.advance(5ms);
  });
  // A deadline that fires is a case like the others, so wait returns no error.
  EXPECT_FALSE(Select()
                   .recv(a, [](std::optional<int>) { FAIL(); })
                   .at(clock.now() + 10ms, [&] { late = true; })
                   .wait(withClock(Context::background(), clock)));
  mover.join();
  EXPECT_TRUE(late);

  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([c = cancel] {
    // Gives wait time to block first, though a cancel that came earlier must end in the same
    // error.
    std::this_thread::sleep_for(10ms);
    c();
  });
  Error err = Select().recv(a, [](std::optional<int>) { FAIL(); }).wait(ctx);
  t.join();
  EXPECT_TRUE(err.is<Cancelled>());
}

TEST(Select, AHandOverOfferReachesAWaitingSelect) {
  Chan<int> a;
  // Offer does not wait for a receiver, so the thread repeats it until the select is there to take
  // the value.
  std::thread t([&] {
    while (!a.offer(4)) std::this_thread::yield();
  });
  int got = 0;
  (void)Select().recv(a, [&](std::optional<int> v) { got = *v; }).wait(vorn::testing::bounded());
  t.join();
  EXPECT_EQ(got, 4);
}

TEST(Select, NoReadyChannelStarves) {
  Chan<int> a(1), b(1);
  int fromA = 0, fromB = 0;
  const Context ctx = vorn::testing::bounded();
  for (int i = 0; i < 200; ++i) {
    a.offer(1);
    b.offer(1);
    (void)Select()
        .recv(a, [&](std::optional<int>) { ++fromA; })
        .recv(b, [&](std::optional<int>) { ++fromB; })
        .wait(ctx);
  }
  // Both channels are full at the start of each round and one case runs, so an even choice gives
  // each about 100 of 200. Always taking the first ready case would give 200 and 0.
  EXPECT_GT(fromA, 50);
  EXPECT_GT(fromB, 50);
}

TEST(Select, FakeClockTimersAreChannels) {
  FakeClock clock;
  Chan<int> a;
  auto late = clock.after(5s);
  std::thread t([&] {
    ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded()));
    clock.advance(4s);
    // At 4s of 5s the timer's channel is still empty; the next second brings it exactly to its
    // time.
    EXPECT_EQ(late.c().size(), 0u);
    clock.advance(1s);
  });
  bool fired = false;
  (void)Select()
      .recv(a, [](std::optional<int>) { FAIL(); })
      .recv(late.c(), [&](std::optional<SteadyTime>) { fired = true; })
      .wait(vorn::testing::bounded());
  t.join();
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace vorn::base
