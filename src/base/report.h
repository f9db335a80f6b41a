// The one way a command reports an error: the line "vorn: " and the error's text on its
// standard error, and exit code 1.
#pragma once

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

// Writes "vorn: TEXT\n" on err; returns 1.
int reportError(Writer& err, const Error& e);

}  // namespace vorn::base
