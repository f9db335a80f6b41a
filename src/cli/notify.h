// `vorn notify`: where the server sends the person's push notifications (ntfy).
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int notifyCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
