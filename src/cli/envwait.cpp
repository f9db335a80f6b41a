/*
 * Reads a job's waiting text in steps: it checks the prefix, splits at the first blank, and trims
 * the detail.
 */
#include "cli/envwait.h"

#include "base/text.h"

namespace vorn::cli::envwait {

std::optional<Waiting> Parse(std::string_view text, std::optional<std::string_view> environment) {
  constexpr std::string_view prefix = "environment:";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  size_t blank = rest.find(' ');
  std::string_view name = rest.substr(0, blank);
  // "environment: prod" ends here: the blank right after the colon leaves no name.
  if (name.empty()) return std::nullopt;
  std::string_view detail = blank == std::string_view::npos ? "" : base::trimSpace(rest.substr(blank + 1));
  // The length test keeps a lone "(" from being unwrapped. "( 2 reviewers )" becomes "2
  // reviewers".
  if (detail.size() >= 2 && detail.front() == '(' && detail.back() == ')')
    detail = base::trimSpace(detail.substr(1, detail.size() - 2));
  Waiting w{std::string(name), std::string(detail)};
  if (environment && !environment->empty()) w.name = std::string(*environment);
  return w;
}

}  // namespace vorn::cli::envwait
