// The process entry behind main(): signals, the root context, run() on the process's streams.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"

namespace vorn::cli {

int processMain(int argc, char** argv);

// run() as the process runs it: a write that failed on out or err, which most commands
// print past, still fails a command that otherwise succeeded, with exit code 1 and the
// error's line on err (unless the failed write's reader went away: that stays quiet).
int runProcess(const base::Context& ctx, const std::vector<std::string>& args, base::Reader& in,
               base::Writer& out, base::Writer& err, const base::Env& env);

}  // namespace vorn::cli
