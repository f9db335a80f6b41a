/*
 * Reads a permissions value, which is either one word for all scopes or a mapping from scope to
 * level. parser::permissions puts the first form in All and the second in Scopes, checking each
 * scope name with isScope. Problems are reported through errorf and reading goes on, so the caller
 * gets a result in either case.
 */
#include <array>

#include "actions/workflow_parser.h"

namespace vorn::actions {

namespace {

// The scopes a permissions mapping accepts, compared exactly.
constexpr std::array<std::string_view, 15> permissionScopes = {"actions",
                                                               "attestations",
                                                               "checks",
                                                               "contents",
                                                               "deployments",
                                                               "discussions",
                                                               "id-token",
                                                               "issues",
                                                               "models",
                                                               "packages",
                                                               "pages",
                                                               "pull-requests",
                                                               "repository-projects",
                                                               "security-events",
                                                               "statuses"};

bool isScope(std::string_view name) {
  for (auto s : permissionScopes)
    if (s == name) return true;
  return false;
}

}  // namespace

actions::Permissions parser::permissions(const Node* n, const std::string& path) {
  actions::Permissions perms;
  n = follow(n);
  if (n->kind == platform::YamlKind::Scalar) {
    // The word is stored before it is checked, so All holds a refused word too.
    perms.All = str(n, path);
    if (perms.All != "read-all" && perms.All != "write-all")
      errorf(n, path, "must be read-all, write-all or a mapping of scopes");
    return perms;
  }
  // Set before any entry is read, so an empty mapping gives an empty Scopes, which differs from
  // the unset one of the scalar form.
  perms.Scopes.emplace();
  entries(n, path, [&](const std::string& p, const Node* k, const Node* v) {
    // An unknown scope is reported at its key and dropped, and its level isn't looked at. A known
    // scope with a bad level is reported too, but stays in the map.
    if (!isScope(k->value)) {
      errorf(k, p, "unknown permission scope %q", k->value);
      return;
    }
    std::string level = str(v, p);
    if (level != "read" && level != "write" && level != "none") errorf(v, p, "must be read, write or none");
    (*perms.Scopes)[std::string(k->value)] = std::move(level);
  });
  return perms;
}

}  // namespace vorn::actions
