/*
 * Reads a concurrency setting, written as a bare scalar or as a mapping, into its group and
 * cancel-in-progress values.
 */
#include "actions/workflow_parser.h"

namespace vorn::actions {

actions::Concurrency parser::concurrency(const Node* n, const std::string& path) {
  actions::Concurrency c;
  n = follow(n);
  // The short form is the group alone, empty included.
  if (n->kind == platform::YamlKind::Scalar) {
    c.Group = str(n, path);
    return c;
  }
  bool isMap = mapping(
      n, path,
      {{"group", [&](const std::string& p, const Node*, const Node* v) { c.Group = str(v, p); }},
       {"cancel-in-progress",
        [&](const std::string& p, const Node*, const Node* v) { c.CancelInProgress = boolish(v, p); }}});
  // An explicit empty group is refused here, as a missing one is, though the short form accepts
  // it.
  if (isMap && c.Group.empty()) errorf(n, path, "group is required");
  return c;
}

}  // namespace vorn::actions
