// The text a job shows while it waits for a protected environment:
// "environment:NAME", optionally followed by a blank and a detail, which may stand in
// parentheses ("environment:prod (2 reviewers)").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::cli::envwait {

struct Waiting {
  std::string name;    // the environment waited for
  std::string detail;  // trimmed, without its parentheses; may be empty
};

// Reads a job's waiting text. Nothing when the text does not name an environment (it does
// not begin with "environment:", or no name follows it directly). A non-empty environment
// of the job itself names the environment in place of the one in the text.
std::optional<Waiting> Parse(std::string_view text,
                             std::optional<std::string_view> environment = std::nullopt);

}  // namespace vorn::cli::envwait
