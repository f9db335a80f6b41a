/*
 * Checks the error text FdWriter builds from a failed write, using real descriptors that cannot be
 * written, and that watchedWriter passes writes on while remembering the first error, using a stub
 * that fails from its second call.
 */
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace vorn::base {
namespace {

// A writer whose writes fail from the second on, each with its own error.
struct FailingLater : Writer {
  int n = 0;
  Error write(std::string_view) override {
    ++n;
    return n == 1 ? Error() : Error("failure " + std::to_string(n));
  }
};

TEST(FdWriter, ErrorsSayTheFileAndTellAClosedPipe) {
  // With the default action, writing to a pipe that has no reader would kill the process instead
  // of failing with EPIPE. The earlier handler is put back at the end.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  struct {
    int fd;
    const char* name;
    const char* text;
    bool closedPipe;
  } cases[] = {
      {full, "/dev/stdout", "write /dev/stdout: no space left on device", false},
      {full, "", "write: No space left on device", false},
      {p[1], "/dev/stdout", "write /dev/stdout: broken pipe", true},
  };
  for (const auto& c : cases) {
    FdWriter w(c.fd, c.name);
    Error e = w.write("x");
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.is<closedPipe>(), c.closedPipe) << c.text;
  }
  ::close(full);
  ::close(p[1]);
  std::signal(SIGPIPE, old);
}

TEST(watchedWriter, KeepsTheFirstError) {
  FailingLater inner;
  watchedWriter w(inner);
  EXPECT_FALSE(w.write("a"));
  EXPECT_FALSE(w.firstError());
  // The caller gets each write's own error; only firstError stays at "failure 2".
  EXPECT_EQ(w.write("b").text(), "failure 2");
  EXPECT_EQ(w.write("c").text(), "failure 3");
  EXPECT_EQ(w.firstError().text(), "failure 2");
}

}  // namespace
}  // namespace vorn::base
