// `vorn workflow`: the local check of workflow files, and the server's workflows.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/frame.h"

namespace vorn::cli {

int workflowCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                    const Env& env);

// Checks workflow files on the local disk, without a login: 0 when every file is clean, 1
// when one has errors, 2 for a usage error, a path that cannot be listed or read, or no
// files at all.
int workflowLint(const std::vector<std::string>& args, Writer& out, Writer& err);

// The workflow files a path stands for: itself when it is not a folder, else the folder's
// .yml and .yaml entries that are not folders, sorted.
base::Result<std::vector<std::string>> workflowFiles(const std::string& path);

}  // namespace vorn::cli
