// `vorn oidc ORG`: what a cloud provider needs to trust the OIDC tokens of the org's jobs.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int oidcCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
