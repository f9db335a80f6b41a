// Template expressions of a run script that read fields an outsider to the repository
// can set (titles, bodies, branch names, commit messages and authors).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vorn::actions {

// Case-insensitive; matches anywhere in an expression. Compiled once, only read.
const re2::RE2& untrustedPattern();

// The trimmed src of each template expression of text that reads such a field, in text
// order, repeats included. Empty when none does, and when any template fails to parse.
// Expressions are tested with "['" rewritten to "." and "']" removed, so that
// github.event['issue']['title'] counts as github.event.issue.title.
std::vector<std::string> UntrustedInputs(std::string_view text);

}  // namespace vorn::actions
