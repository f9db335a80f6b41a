/*
 * Picks out the template expressions that read certain github fields, by splitting the text with
 * parseTemplate, rewriting bracket access into dots and searching the result with one pattern.
 */
#include "actions/untrusted.h"

#include <re2/re2.h>

#include "actions/template.h"

namespace vorn::actions {

const re2::RE2& untrustedPattern() {
  // The ".*" after commits and pages lets an index stand in between, as in
  // github.event.commits[0].message.
  static const re2::RE2 re(
      R"((?i)\bgithub\s*\.\s*(head_ref\b|event\s*\.\s*((issue|pull_request|discussion)\s*\.\s*(title|body)\b|(comment|review|review_comment)\s*\.\s*body\b|pages\b.*\bpage_name\b|(commits\b.*|head_commit\s*\.\s*)(message|author\s*\.\s*(email|name))\b|pull_request\s*\.\s*head\s*\.\s*(ref|label|repo\s*\.\s*default_branch)\b|workflow_run\s*\.\s*(head_branch|display_title|head_commit)\b)))");
  return re;
}

namespace {

std::string bracketsAsDots(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    // compare stops at the end of s, so a lone "[" in last place is copied unchanged.
    if (s.compare(i, 2, "['") == 0) {
      out.push_back('.');
      i++;
    } else if (s.compare(i, 2, "']") == 0) {
      i++;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> UntrustedInputs(std::string_view text) {
  std::vector<std::string> found;
  auto segs = parseTemplate(text);
  if (!segs) return found;
  for (const auto& s : *segs) {
    if (!s.expr) continue;
    // The rewritten copy serves only the match; callers get src itself.
    if (re2::RE2::PartialMatch(bracketsAsDots(s.expr->src), untrustedPattern())) found.push_back(s.expr->src);
  }
  return found;
}

}  // namespace vorn::actions
