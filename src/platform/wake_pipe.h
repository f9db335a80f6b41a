// A pipe that wakes a task waiting in poll: another task calls wake(), and the read end is
// readable from then on.
#pragma once

#include "platform/fd.h"

namespace vorn::platform {

class wakePipe {
 public:
  // When the system refuses a pipe there is none: fd() is -1, wake() does nothing, and a
  // wait on it cannot be woken.
  wakePipe();

  // The end to poll for POLLIN, or -1.
  int fd() const { return read_.get(); }
  // Makes fd() readable for good; from any task, any number of times.
  void wake() const;

 private:
  Fd read_;
  Fd write_;
};

}  // namespace vorn::platform
