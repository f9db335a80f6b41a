#include "platform/cancel_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fd.h"

namespace vorn::platform {

// The descriptor the context's end writes to. Shared with the callback, which may still
// be running on the cancelling thread when the reader goes.
struct CancelReader::Wake {
  Fd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  void ring() const {
    std::uint64_t one = 1;
    ssize_t n = ::write(fd.get(), &one, sizeof one);
    (void)n;
  }
};

CancelReader::~CancelReader() {
  if (callback_) ctx_.removeOnDone(callback_);
}

base::Result<size_t> CancelReader::read(char* buf, size_t n) {
  if (ctx_.done()) return ctx_.err();
  int fd = inner_.fd();
  if (fd >= 0 && !wake_) {
    wake_ = std::make_shared<Wake>();
    // Without an event descriptor the read cannot be woken, but it still works.
    if (wake_->fd.valid()) callback_ = ctx_.onDone([w = wake_] { w->ring(); });
  }
  if (fd >= 0 && wake_->fd.valid()) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_->fd.get(), POLLIN, 0}};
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
