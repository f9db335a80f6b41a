#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace vorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Chan, BufferedKeepsOrderAndBlocksWhenFull) {
  Chan<int> c(2);
  auto ctx = vorn::testing::bounded();
  ASSERT_FALSE(c.send(ctx, 1));
  ASSERT_FALSE(c.send(ctx, 2));
  EXPECT_FALSE(c.offer(3));
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_FALSE(c.send(ctx, 3));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(**c.recv(ctx), 1);
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(**c.recv(ctx), 2);
  EXPECT_EQ(**c.recv(ctx), 3);
}

// Many values at once go in order, never more than the room, waiting for room as a send
// does; the context's end or a close fails them, the rest dropped.
TEST(Chan, SendManyKeepsOrderAndTheRoom) {
  Chan<int> c(2);
  auto ctx = vorn::testing::bounded();
  std::thread t([&] {
    std::vector<int> vs = {1, 2, 3, 4, 5};
    EXPECT_FALSE(c.sendMany(ctx, vs));
    EXPECT_TRUE(vs.empty());
  });
  for (int want = 1; want <= 5; want++) {
    auto v = c.recv(ctx);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(**v, want);
    EXPECT_LE(c.size(), 2u);
  }
  t.join();

  ASSERT_FALSE(c.send(ctx, 0));
  auto [cctx, cancel] = withCancel(Context::background());
  cancel();
  std::vector<int> vs = {6, 7, 8};
  EXPECT_TRUE(c.sendMany(cctx, vs).is<Cancelled>());
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(**c.recv(ctx), 0);
  EXPECT_EQ(**c.recv(ctx), 6);
  c.close();
  vs = {9};
  EXPECT_EQ(c.sendMany(ctx, vs).text(), "send on a closed channel");
  EXPECT_EQ(c.size(), 0u);

  Chan<int> handOver;
  std::thread r([&] {
    EXPECT_EQ(**handOver.recv(ctx), 1);
    EXPECT_EQ(**handOver.recv(ctx), 2);
  });
  vs = {1, 2};
  EXPECT_FALSE(handOver.sendMany(ctx, vs));
  r.join();
}

TEST(Chan, HandOverSendReturnsOnlyOnceTaken) {
  Chan<std::string> c;
  auto ctx = vorn::testing::bounded();
  EXPECT_FALSE(c.offer("nobody waits"));
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_FALSE(c.send(ctx, "x"));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  auto v = c.recv(ctx);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(**v, "x");
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, HandOverOfferReachesAWaitingReceiver) {
  Chan<int> c;
  auto ctx = vorn::testing::bounded();
  std::thread t([&] {
    auto v = c.recv(ctx);
    EXPECT_EQ(**v, 7);
  });
  while (!c.offer(7)) std::this_thread::yield();
  t.join();
}

TEST(Chan, CloseDrainsThenEnds) {
  Chan<int> c(3);
  auto ctx = vorn::testing::bounded();
  ASSERT_FALSE(c.send(ctx, 1));
  c.close();
  c.close();
  EXPECT_EQ(c.send(ctx, 2).text(), "send on a closed channel");
  EXPECT_FALSE(c.offer(2));
  EXPECT_EQ(**c.recv(ctx), 1);
  auto end = c.recv(ctx);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(Chan, CloseFailsAWaitingHandOverAndWakesReceivers) {
  Chan<int> c;
  auto ctx = vorn::testing::bounded();
  std::thread sender([&] { EXPECT_EQ(c.send(ctx, 1).text(), "send on a closed channel"); });
  Chan<int> d;
  std::thread receiver([&] {
    auto v = d.recv(ctx);
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(v->has_value());
  });
  while (c.size() == 0) std::this_thread::yield();
  c.close();
  d.close();
  sender.join();
  receiver.join();
}

TEST(Chan, WaitsEndWithTheContext) {
  struct Case {
    const char* name;
    size_t cap;
    bool prefill;
    bool receive;
  };
  for (auto tc : {Case{"recv on empty", 1, false, true}, Case{"send on full", 1, true, false},
                  Case{"hand-over send", 0, false, false}}) {
    SCOPED_TRACE(tc.name);
    Chan<int> c(tc.cap);
    if (tc.prefill) {
      ASSERT_FALSE(c.send(Context::background(), 0));
    }
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread t([&, ctx = ctx] {
      Error err = tc.receive ? c.recv(ctx).error() : c.send(ctx, 1);
      EXPECT_TRUE(err.is<Cancelled>()) << err.text();
    });
    std::this_thread::sleep_for(10ms);
    cancel();
    t.join();
    // A cancelled hand-over leaves nothing behind.
    if (tc.cap == 0) {
      EXPECT_EQ(c.size(), 0u);
    }
  }
}

TEST(Chan, ADeadContextStillTakesAReadyValue) {
  Chan<int> c(1);
  ASSERT_FALSE(c.send(Context::background(), 5));
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto v = c.recv(ctx);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(**v, 5);
  EXPECT_TRUE(c.recv(ctx).error().is<Cancelled>());
}

TEST(Chan, ManyProducersAndConsumersDeliverEachValueOnce) {
  for (size_t cap : {0u, 1u, 16u}) {
    SCOPED_TRACE(cap);
    Chan<int> c(cap);
    auto ctx = vorn::testing::bounded();
    constexpr int kProducers = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) ASSERT_FALSE(c.send(ctx, p * kEach + i));
      });
    std::mutex mu;
    std::multiset<int> got;
    std::vector<std::thread> consumers;
    for (int k = 0; k < 3; ++k)
      consumers.emplace_back([&] {
        for (;;) {
          auto v = c.recv(ctx);
          ASSERT_TRUE(v.ok());
          if (!v->has_value()) return;
          std::lock_guard<std::mutex> l(mu);
          got.insert(**v);
        }
      });
    for (auto& t : producers) t.join();
    c.close();
    for (auto& t : consumers) t.join();
    ASSERT_EQ(got.size(), size_t(kProducers * kEach));
    int want = 0;
    for (int v : got) EXPECT_EQ(v, want++);
  }
}

}  // namespace
}  // namespace vorn::base
