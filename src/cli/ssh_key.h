// `vorn ssh-key`: the signed-in person's SSH public keys for git over SSH.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/frame.h"

namespace vorn::cli {

// Why a key file is refused before anything is sent: its name does not end in ".pub" (the
// file is then never opened) or it holds a private key.
struct keyFileRefused {};

// The public key that file holds, without white space at its ends: an error with the payload
// keyFileRefused for a refused file, or the read's error.
base::Result<std::string> readPublicKey(const std::string& file);

int sshKeyCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
