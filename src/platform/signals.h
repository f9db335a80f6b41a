// Interrupts as cancellation: the first SIGINT cancels the root context; later ones are
// swallowed unless a listener has taken them over (the attach loop does). SIGPIPE is
// ignored so that a closed pipe is a write error, not the end of the process.
#pragma once

#include <functional>

#include "base/context.h"

namespace vorn::platform {

// Blocks SIGINT in the calling thread (call before any thread starts, so every thread
// inherits the mask), ignores SIGPIPE, and starts the one thread that reads SIGINT.
// Returns the root context, which the first interrupt cancels.
base::Context startSignalThread();

// While set, every interrupt goes to the listener instead of cancelling the root context
// or being swallowed. Pass nullptr to remove it.
// The listener runs on the signal thread and must not block.
void setInterruptListener(std::function<void()> listener);

}  // namespace vorn::platform
