// The server's view of a repository's workflows: `vorn workflow list|run|schedules|fire|pipelines`.
#pragma once

#include <string>
#include <vector>

#include "cli/frame.h"

namespace vorn::cli {

// Serves the five server subcommands of `vorn workflow`; args holds the subcommand first.
// 0 on success, 1 for a login or request error, 2 for wrong flags, operands or -f values.
int workflowRemote(const Context& ctx, const std::vector<std::string>& args, Writer& out, Writer& err,
                   const Env& env);

}  // namespace vorn::cli
