#include "platform/wake_pipe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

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

}  // namespace
}  // namespace vorn::platform
