// The names an expression may use: the twelve contexts and the functions with the number
// of arguments each takes. Fixed tables, only read.
#pragma once

#include <span>
#include <string_view>

namespace vorn::actions {

// Context names, lower case.
std::span<const std::string_view> exprContexts();
bool isContext(std::string_view lowered);

struct exprFunc {
  std::string_view name;  // lower case
  int min;
  int max;  // -1: no maximum
};
std::span<const exprFunc> exprFuncs();
// The row of a lower-case function name, or nullptr.
const exprFunc* findFunc(std::string_view lowered);

// success, always, cancelled, failure.
bool isStatusFunc(std::string_view lowered);

}  // namespace vorn::actions
