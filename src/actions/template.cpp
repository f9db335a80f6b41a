/*
 * Splits a text into plain segments and parsed expressions, in order, and stops at the first
 * expression that fails.
 */
#include "actions/template.h"

#include "actions/expr_parser.h"
#include "base/text.h"

namespace vorn::actions {

base::Result<std::vector<segment>> parseTemplate(std::string_view text) {
  std::vector<segment> segs;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find("${{", at);
    if (open == std::string_view::npos) {
      if (at < text.size()) segs.push_back(segment{std::string(text.substr(at)), std::nullopt});
      return segs;
    }
    if (open > at) segs.push_back(segment{std::string(text.substr(at, open - at)), std::nullopt});
    std::size_t start = open + 3;
    auto r = parseExprAt(text, start, true);
    if (!r) return r.error();
    std::size_t end = r->end;
    // end lies past the "}}", hence the 2. In "a${{ 1 }}c" start is 4 and end is 9, so three bytes
    // are taken and trimmed to "1", and the search resumes at "c".
    std::string src(base::trimSpace(text.substr(start, end - 2 - start)));
    segs.push_back(segment{std::string(), Expr{std::move(src), std::move(r->tree)}});
    at = end;
  }
}

base::Error CheckTemplate(std::string_view text) { return parseTemplate(text).error(); }

}  // namespace vorn::actions
