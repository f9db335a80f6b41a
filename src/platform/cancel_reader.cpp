#include "platform/cancel_reader.h"

#include <poll.h>

#include <cerrno>

namespace vorn::platform {

base::Result<size_t> cancelReader::read(char* buf, size_t n) {
  if (ctx_.done()) return ctx_.err();
  int fd = inner_.fd();
  // Without the wake the read cannot be woken, but it still works.
  if (fd >= 0 && !wake_) wake_.emplace(ctx_);
  if (fd >= 0 && wake_->fd() >= 0) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;  // the read below reports what is wrong with fd
      if (fds[1].revents) return ctx_.err();
      if (fds[0].revents) break;
    }
  }
  auto got = inner_.read(buf, n);
  // An interrupt that came while the bytes were read still counts.
  if (ctx_.done()) return ctx_.err();
  return got;
}

}  // namespace vorn::platform
