// `vorn env`: a repository's deployment environments and their protection on Vorn Core.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int envCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
