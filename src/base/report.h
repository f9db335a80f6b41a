// The one way a command reports an error: the line "vorn: " and the error's text on its
// standard error, and exit code 1. A write whose reader went away (base::closedPipe) is
// no failure: a reader that stops reading, as `head` does, has taken all it wanted, so
// the command ends quietly with 0.
#pragma once

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

// Writes "vorn: TEXT\n" on err and returns 1; a closed pipe writes nothing and returns 0.
int reportError(Writer& err, const Error& e);

}  // namespace vorn::base
