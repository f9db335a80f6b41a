// `vorn cycle`: an org's cycles (time boxes and milestones) on the server.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int cycleCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
