// Interrupts as cancellation: the first SIGINT cancels the root context; later ones are
// swallowed unless a listener has taken them over (the attach loop does). SIGPIPE is
// ignored so that a closed pipe is a write error, not the end of the process. SIGTERM and
// SIGHUP still end the process, but first run the cleanups registered for them. A SIGINT,
// SIGTERM or SIGHUP the process started with ignored (as nohup starts it, or a shell its
// background jobs) stays ignored: it cancels nothing, reaches no listener and runs nothing.
// SIGQUIT is left as the process got it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"

namespace vorn::platform {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGWINCH in the calling thread (call before any thread starts,
// so every thread inherits the mask), ignores SIGPIPE, and starts the one thread that
// reads them. A SIGINT, SIGTERM or SIGHUP ignored when this is called is left as it is.
// Returns the root context, which the first interrupt cancels.
base::Context startSignalThread();

// While set, every interrupt goes to the listener instead of cancelling the root context
// or being swallowed. Pass nullptr to remove it: that waits for a call under way to end.
// The listener runs on the signal thread and must not block.
void setInterruptListener(std::function<void()> listener);

// For as long as it lives, f runs when the console's size changes (SIGWINCH), on the
// signal thread; f must not block. One listener at a time: the last made is called.
class onResize {
 public:
  explicit onResize(std::function<void()> f);
  ~onResize();
  onResize(const onResize&) = delete;
  onResize& operator=(const onResize&) = delete;

 private:
  std::uint64_t id_;
};

// While it lives, a SIGTERM or SIGHUP waits before running the cleanups: hold it from
// making a file until its cleanup is registered, so the signal cannot come in between and
// leave the file behind. Only quick work under it; register with the constructor below.
class terminationHold {
 public:
  terminationHold();
  ~terminationHold();
  terminationHold(const terminationHold&) = delete;
  terminationHold& operator=(const terminationHold&) = delete;
};

// For as long as it lives, f runs when SIGTERM or SIGHUP arrives, on the signal thread,
// just before the signal takes its course (the process ends): a temporary file is
// removed, a terminal gets its settings back, a child is ended. The cleanups run the last
// registered first. f must be quick and must not block.
class onTermination {
 public:
  explicit onTermination(std::function<void()> f);
  // Registers f under a hold this thread has.
  onTermination(const terminationHold&, std::function<void()> f);
  ~onTermination();
  onTermination(const onTermination&) = delete;
  onTermination& operator=(const onTermination&) = delete;

 private:
  std::uint64_t id_;
};

// Runs every registered cleanup now, as the signal thread does; for tests.
void runTerminationCleanups();

}  // namespace vorn::platform
