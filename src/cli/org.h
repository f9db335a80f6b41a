// `vorn org`: creating an org, its members and its invitations.
#pragma once

#include <string>

#include "base/json.h"
#include "cli/frame.h"

namespace vorn::cli {

// A user as the org's members and its teams' members name them.
struct userJSON {
  std::string username;
};
VORN_JSON(userJSON, (username, "username"))

int orgCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
