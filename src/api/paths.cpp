/*
 * Splits a repository operand without judging its parts, then builds the path, where a part that
 * pathSegment refuses ends the work.
 */
#include "api/paths.h"

#include "base/url.h"

namespace vorn::api {

std::optional<RepoRef> splitRepo(std::string_view operand) {
  // The first slash decides: "a/b/c" gives org "a" and repo "b/c".
  auto slash = operand.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return RepoRef{std::string(operand.substr(0, slash)), std::string(operand.substr(slash + 1))};
}

base::Result<std::string> repoPath(const RepoRef& r) {
  auto org = VORN_TRY_VALUE(base::pathSegment(r.org));
  auto repo = VORN_TRY_VALUE(base::pathSegment(r.repo));
  return "/repos/" + org + "/" + repo;
}

}  // namespace vorn::api
