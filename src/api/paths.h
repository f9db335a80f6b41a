// API paths built from operands: ORG/REPO split and checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::api {

// An ORG/REPO operand cut at its first "/"; nothing when it has none. The parts are as
// typed: escape them with base::pathSegment before they go into a path.
struct RepoRef {
  std::string org, repo;
};
std::optional<RepoRef> splitRepo(std::string_view operand);
// "/repos/ORG/REPO" with both parts checked and escaped as path segments.
base::Result<std::string> repoPath(const RepoRef& r);

}  // namespace vorn::api
