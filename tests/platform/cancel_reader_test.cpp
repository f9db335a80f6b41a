#include "platform/cancel_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vorn::platform {
namespace {

TEST(cancelReader, AReadWaitingOnAPipeEndsWithTheContext) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  base::FdReader fd(fds[0]);
  cancelReader in(ctx, fd);
  EXPECT_EQ(in.fd(), fds[0]);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  char buf[8];
  auto n = in.read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "ab");

  base::Result<size_t> r = size_t{0};
  std::thread reader([&, &in = in] { r = in.read(buf, sizeof buf); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel();
  reader.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "context canceled");
  close(fds[0]);
  close(fds[1]);
}

TEST(cancelReader, NothingIsReadOnceTheContextHasEnded) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  base::StringReader text("abc");
  cancelReader in(ctx, text);
  char buf[8];
  ASSERT_TRUE(in.read(buf, 1).ok());
  cancel();
  EXPECT_FALSE(in.read(buf, sizeof buf).ok());
  // The inner reader kept what was not read.
  EXPECT_EQ(*text.read(buf, sizeof buf), 2u);
}

}  // namespace
}  // namespace vorn::platform
