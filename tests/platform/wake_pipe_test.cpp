#include "platform/wake_pipe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "base/context.h"

namespace vorn::platform {
namespace {

bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(WakePipe, ReadableOnceWokenAndForGood) {
  wakePipe pipe;
  ASSERT_GE(pipe.fd(), 0);
  EXPECT_FALSE(readable(pipe.fd()));
  // A waiter in poll wakes when another task wakes the pipe.
  std::thread waiter([&] {
    pollfd p = {pipe.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, -1), 1);
  });
  pipe.wake();
  waiter.join();
  pipe.wake();
  EXPECT_TRUE(readable(pipe.fd()));
}

TEST(ContextWake, ReadableOnceTheContextEnds) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  contextWake wake(ctx);
  ASSERT_GE(wake.fd(), 0);
  EXPECT_FALSE(readable(wake.fd()));
  {
    // Gone before the end: the end writes to nothing of it (the sanitizers would tell).
    contextWake gone(ctx);
  }
  cancel();
  EXPECT_TRUE(readable(wake.fd()));
  // Made after the end, it is readable at once.
  contextWake late(ctx);
  EXPECT_TRUE(readable(late.fd()));
}

}  // namespace
}  // namespace vorn::platform
