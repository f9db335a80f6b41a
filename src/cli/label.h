// `vorn label`: an org's labels for work items on the server.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int labelCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
