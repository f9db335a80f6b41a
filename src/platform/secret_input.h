// Reading a secret (a token) from standard input without echoing it when that input is a
// terminal.
#pragma once

#include <string>

#include "base/error.h"
#include "base/io.h"

namespace vorn::platform {

// Reads one line (its "\n" not kept). When the reader is a terminal, echo is off for the
// read and restored on every way out. Returns false at the end of input with nothing read.
base::Result<bool> readSecretLine(base::Reader& in, std::string& line);

}  // namespace vorn::platform
