// Conditions: the `if` value of a job or step, one bare expression or text with
// templates, and whether it calls a status function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/expr_tree.h"
#include "actions/template.h"
#include "base/error.h"

namespace vorn::actions {

struct Condition {
  // The text exactly as given.
  std::string src;
  // Set when the condition is one expression, bare or as a single template.
  std::optional<Expr> root;
  // Set when the condition is anything else holding "${{": every segment, text included.
  std::optional<std::vector<segment>> template_;
  // An expression of the condition calls success, always, cancelled or failure.
  bool status = false;
};

// Parses a condition. The text is trimmed of Unicode white space first; an empty result
// is an empty Condition. Without "${{" it is read as one bare expression, with error
// positions counted from the start of the trimmed text; otherwise as a template.
base::Result<Condition> ParseCondition(std::string_view text);

// Whether the tree below id (the root when id is noNode) calls a status function. Walks
// with an explicit stack, so a deep tree cannot exhaust the call stack.
bool hasStatusFunc(const Tree& tree, NodeId id = noNode);

}  // namespace vorn::actions
