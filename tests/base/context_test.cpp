#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  auto [ctx, cancel] = withTimeout(Context::background(), 20ms);
  ASSERT_TRUE(ctx.deadline());
  EXPECT_TRUE(ctx.waitFor(10s));
  EXPECT_TRUE(ctx.err().is<DeadlineExceeded>());
  auto [past, c2] = withTimeout(Context::background(), -1ms);
  EXPECT_TRUE(past.done());
  // A child keeps the earlier of its own and its parent's deadlines.
  auto [outer, c3] = withTimeout(Context::background(), 1h);
  auto [inner, c4] = withTimeout(outer, 2h);
  EXPECT_EQ(inner.deadline(), outer.deadline());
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

}  // namespace
}  // namespace vorn::base
