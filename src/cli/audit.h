// `vorn audit ORG`: one page of an org's audit log, newest first, as a table or JSON.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int auditCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
