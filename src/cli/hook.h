// `vorn hook`: the webhooks of one repository (--repo ORG/REPO) or the org-wide webhooks
// of one org (--org ORG), and their deliveries. Standard input is read only by
// `create --secret-stdin`, for the secret that signs deliveries; the secret is sent and
// never printed.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int hookCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
