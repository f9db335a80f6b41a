// `vorn org`: creating an org, its members and its invitations.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int orgCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
