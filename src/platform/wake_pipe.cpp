#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorn::platform {

wakePipe::wakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_.reset(ends[0]);
  write_.reset(ends[1]);
}

void wakePipe::wake() const {
  // Non-blocking: a pipe full of earlier wakes is readable already.
  if (!write_.valid()) return;
  ssize_t n = ::write(write_.get(), "x", 1);
  (void)n;
}

}  // namespace vorn::platform
