// `vorn runner`: an org's Vorn Core runners, which register themselves with a one-time token.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int runnerCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
