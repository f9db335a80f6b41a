// Reading a secret (a token, a secret's value) from standard input without echoing it
// when that input is a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vorn::platform {

// Reads one line (its "\n" not kept). When the reader is a terminal, echo is off for the
// read and restored on every way out. Returns false at the end of input with nothing read.
base::Result<bool> readSecretLine(base::Reader& in, std::string& line);

// readSecretLine after writing prompt on err when the reader is a terminal; piped input gets
// no prompt, so that a script's standard error stays its own.
base::Result<bool> promptSecretLine(base::Reader& in, base::Writer& err, std::string_view prompt,
                                    std::string& line);

// Reads the reader to its end, echo off as above, but at most limit + 1 bytes: a result
// longer than limit means the input was, and nothing more of it has been read.
base::Result<std::string> readSecretAll(base::Reader& in, size_t limit);

}  // namespace vorn::platform
