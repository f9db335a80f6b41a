#include "platform/wake_pipe.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vorn::platform {

wakePipe::wakePipe() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void wakePipe::wake() const {
  if (!fd_.valid()) return;
  // Non-blocking: the counter cannot fill in any number of wakes.
  std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

contextWake::contextWake(const base::Context& ctx) : ctx_(ctx) {
  // removeOnDone waits for a wake under way, so the descriptor outlives every write to it.
  if (pipe_.fd() >= 0) id_ = ctx_.onDone([this] { pipe_.wake(); });
}

contextWake::~contextWake() {
  if (id_) ctx_.removeOnDone(id_);
}

}  // namespace vorn::platform
