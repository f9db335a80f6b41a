// `vorn team`: an org's teams, their members and the repositories they hold a permission on.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int teamCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
