// git as a child process, for the commands that work on the user's clones.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"

namespace vorn::cli {

// Runs git (found on PATH) with the arguments and an empty standard input. A writer that
// is, or wraps, an open file gets git's stream as that file, unsanitised; any other writer
// gets git's output copied into it. git is stopped when the context ends. Result: git's
// exit status (0 on success), -1 when git ended without one (a signal); a git that could
// not run is reported on err as "vorn: ..." and gives 1.
// Callers put "--" before operands built from outside text: git reads options anywhere.
int runGit(const base::Context& ctx, base::Writer& out, base::Writer& err,
           const std::vector<std::string>& args);

}  // namespace vorn::cli
