// `vorn runner`: an org's Vorn Core runners, which register themselves with a one-time token.
#pragma once

#include <string>

#include "cli/frame.h"

namespace vorn::cli {

int runnerCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// Removes the one runner of org whose id (in decimal) or name is exactly idOrName; refuses
// when none or more than one has it. Returns the exit code.
int runnerRemove(const Context& ctx, const std::string& org, const std::string& idOrName, Writer& out,
                 const Env& env, Writer& err);

}  // namespace vorn::cli
