// `vorn repo access`: who may use a repository, and granting or revoking a person's or a
// team's permission on it. repo hands it every argument after "access" with the client it
// already made from the login.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/frame.h"
#include "cli/names.h"

namespace vorn::cli {

// The permission names, weakest first.
extern const std::vector<std::string> repoPermissions;

int accessCommand(const Context& ctx, const client& c, const std::vector<std::string>& args, Writer& out,
                  Writer& err);

// The grantee of a grant or revocation: its path under the repository and how to name it.
struct accessGrantee {
  std::string path;
  std::string label;
};
// The grantee when exactly one of user and team is given; otherwise prints
// "vorn: give one of --user or --team" on err and gives nothing.
std::optional<accessGrantee> accessTarget(const std::string& user, const std::string& team, Writer& err,
                                          const std::string& repoPath);

}  // namespace vorn::cli
