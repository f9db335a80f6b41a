// Descriptors that wake a task waiting in poll: a wakePipe another task wakes, and a
// contextWake that a context's end wakes.
#pragma once

#include "base/context.h"
#include "platform/fd.h"

namespace vorn::platform {

// Another task calls wake(), and fd() is readable from then on. An eventfd: one
// descriptor, and a wake never blocks.
class wakePipe {
 public:
  // When the system refuses the descriptor there is none: fd() is -1 (errno says why),
  // wake() does nothing, and a wait on it cannot be woken.
  wakePipe();

  // The descriptor to poll for POLLIN, or -1.
  int fd() const { return fd_.get(); }
  // Makes fd() readable for good; from any task, any number of times.
  void wake() const;

 private:
  Fd fd_;
};

// fd() becomes readable when the context ends, at once when it has already: a poll that
// watches it ends with the context. Once this is gone the context's end writes nothing.
class contextWake {
 public:
  // When the system refuses the descriptor fd() is -1 (errno says why).
  explicit contextWake(const base::Context& ctx);
  ~contextWake();
  contextWake(const contextWake&) = delete;
  contextWake& operator=(const contextWake&) = delete;

  int fd() const { return pipe_.fd(); }

 private:
  base::Context ctx_;
  wakePipe pipe_;
  base::Context::CallbackId id_ = 0;
};

}  // namespace vorn::platform
