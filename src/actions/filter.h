// Branch, tag and path filter patterns, compiled to anchored RE2 expressions: "**"
// matches any text, "*" any text without "/", "+" and "?" repeat or make optional what
// precedes them, "[...]" is a character class, everything else stands for itself.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace vorn::actions {

// The compiled pattern, matched against a whole text (it begins with "^" and ends with
// "$"). A leading "!" of a negated pattern is the caller's to remove.
base::Result<std::unique_ptr<const re2::RE2>> compileFilter(std::string_view pattern);

}  // namespace vorn::actions
