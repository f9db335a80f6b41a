// The parser of the expression language: recursive descent, one token ahead, with a
// nesting limit of 50 levels (each parenthesis, function argument, index and "!" adds
// one). Chains of binary operators, properties and indexes are read in loops, so they add
// no depth; the tree they build is flat storage (expr_tree.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "actions/expr_tree.h"
#include "base/error.h"

namespace vorn::actions {

inline constexpr int maxExprDepth = 50;

// Parses the whole text as one expression. The Expr holds the text and its tree; an
// error carries an ExprError whose position counts from the start of the text.
base::Result<Expr> ParseExpr(std::string_view text);

struct parsedAt {
  Tree tree;
  // Just past the closing "}}" in template mode; the text's length otherwise.
  std::size_t end = 0;
};

// Parses one expression starting at byte start of text. Without template mode the
// expression runs to the end of the text; in template mode it must be followed by "}}".
// Error positions count from the start of the whole text.
base::Result<parsedAt> parseExprAt(std::string_view text, std::size_t start, bool templateMode);

}  // namespace vorn::actions
