// `vorn branch`: a repository's branches, and the protection rules that guard them.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int branchCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
