// `vorn ssh-key`: the signed-in person's SSH public keys for git over SSH.
#pragma once

#include "cli/frame.h"

namespace vorn::cli {

int sshKeyCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
