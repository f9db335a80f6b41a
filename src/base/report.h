// The one way a command reports an error: the line "vorn: " and the error's text on its
// standard error, and exit code 1. A write whose reader went away (base::closedPipe)
// fails by the exit code alone: a reader that stops reading, as `head` does, is no fault
// to tell anyone about.
#pragma once

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

// Writes "vorn: TEXT\n" on err, unless the error is a closed pipe; returns 1.
int reportError(Writer& err, const Error& e);

}  // namespace vorn::base
