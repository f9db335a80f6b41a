/*
 * Translates a filter pattern into an anchored RE2 expression in one pass from left to right, then
 * compiles it; "v1.*" becomes "^v1\.[^/]*$".
 */
#include "actions/filter.h"

#include <re2/re2.h>

#include <string>

#include "base/format.h"
#include "base/text.h"

namespace vorn::actions {

base::Result<std::unique_ptr<const re2::RE2>> compileFilter(std::string_view pattern) {
  if (pattern.empty()) return base::Error("empty filter pattern");
  std::string re = "^";
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        re += ".*";
        i += 2;
      } else {
        re += "[^/]*";
        i++;
      }
    } else if (c == '+' || c == '?') {
      if (i == 0) return base::errorf("invalid filter pattern %q: %s must follow a character", pattern, c);
      re.push_back(c);
      i++;
    } else if (c == '[') {
      // The class is copied as it stands, so RE2 judges its contents when it compiles. "[]" gets
      // the same error as a missing bracket.
      auto close = pattern.find(']', i + 1);
      if (close == std::string_view::npos || close == i + 1) {
        return base::errorf("invalid filter pattern %q: unclosed [", pattern);
      }
      re.append(pattern.substr(i, close + 1 - i));
      i = close + 1;
    } else {
      std::size_t n;
      // A whole character is quoted at a time, so a "+" or "?" after a multi-byte one applies to
      // all its bytes.
      base::decodeRune(pattern.substr(i), n);
      re += re2::RE2::QuoteMeta(re2::StringPiece(pattern.data() + i, n));
      i += n;
    }
  }
  re += "$";
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  auto compiled = std::make_unique<const re2::RE2>(re, opts);
  if (!compiled->ok()) return base::errorf("invalid filter pattern %q: %s", pattern, compiled->error());
  return std::unique_ptr<const re2::RE2>(std::move(compiled));
}

}  // namespace vorn::actions
