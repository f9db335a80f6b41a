#include "platform/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorn::platform {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed once, by its last owner, and never by one it was released from.
TEST(Fd, ClosedOnceByItsLastOwner) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    Fd read(p[0]);
    {
      Fd moved(std::move(read));
      EXPECT_FALSE(read.valid());
      Fd assigned;
      assigned = std::move(moved);
      EXPECT_EQ(assigned.get(), p[0]);
      read = std::move(assigned);
    }
    EXPECT_TRUE(isOpen(p[0]));
  }
  EXPECT_FALSE(isOpen(p[0]));

  Fd write(p[1]);
  int kept = write.release();
  EXPECT_EQ(kept, p[1]);
  write.reset();
  EXPECT_TRUE(isOpen(kept));
  write.reset(kept);
  EXPECT_EQ(write.close(), 0);
  EXPECT_FALSE(write.valid());
  EXPECT_FALSE(isOpen(kept));
  EXPECT_EQ(write.close(), 0);  // nothing held: nothing closed
}

}  // namespace
}  // namespace vorn::platform
