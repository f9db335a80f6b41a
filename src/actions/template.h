// Templates: "${{" expression "}}" inside any string value of a workflow file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/expr_tree.h"
#include "base/error.h"

namespace vorn::actions {

// One piece of a templated text: plain text (never empty) or an expression, whose src is
// the text between "${{" and "}}" trimmed of white space.
struct segment {
  std::string text;
  std::optional<Expr> expr;
};

// Splits text into plain text and parsed expressions. The expression parser, not a
// search, finds each closing "}}", so "}}" inside a quoted string does not close a
// template; text outside templates is never parsed. The error is the first ExprError,
// its position counted from the start of text.
base::Result<std::vector<segment>> parseTemplate(std::string_view text);

// The error of parseTemplate, or none.
base::Error CheckTemplate(std::string_view text);

}  // namespace vorn::actions
