/*
 * Keeps the context and function names of the expression language in fixed tables and looks them
 * up by linear search. Comparison is exact, so callers must pass names in lower case.
 */
#include "actions/expr_funcs.h"

#include <array>

namespace vorn::actions {

namespace {

constexpr std::array<std::string_view, 12> contexts = {
    "github", "env",     "vars",     "job",    "jobs",  "steps",
    "runner", "secrets", "strategy", "matrix", "needs", "inputs",
};

constexpr std::array<exprFunc, 12> funcs = {{
    {"contains", 2, 2},
    {"startswith", 2, 2},
    {"endswith", 2, 2},
    {"format", 1, -1},
    {"join", 1, 2},
    {"tojson", 1, 1},
    {"fromjson", 1, 1},
    {"hashfiles", 1, -1},
    {"success", 0, 0},
    {"always", 0, 0},
    {"cancelled", 0, 0},
    {"failure", 0, 0},
}};

}  // namespace

std::span<const std::string_view> exprContexts() { return contexts; }

bool isContext(std::string_view lowered) {
  for (auto c : contexts) {
    if (c == lowered) return true;
  }
  return false;
}

std::span<const exprFunc> exprFuncs() { return funcs; }

// The pointer leads into the static table, so it stays valid and must not be freed.
const exprFunc* findFunc(std::string_view lowered) {
  for (const auto& f : funcs) {
    if (f.name == lowered) return &f;
  }
  return nullptr;
}

// These four names also have rows in funcs; renaming one means changing both places.
bool isStatusFunc(std::string_view lowered) {
  return lowered == "success" || lowered == "always" || lowered == "cancelled" || lowered == "failure";
}

}  // namespace vorn::actions
