// `vorn cache`: a repository's dependency caches.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int cacheCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
