// Keys for the line editor's tests: a character, a named key, and the keys of a text with
// named keys written as <name>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "devcli/terminal.h"

namespace vorn::devcli::testkeys {

inline Key ch(char32_t c) { return Key{c, "", ""}; }
inline Key named(const std::string& n) { return Key{0, n, ""}; }

inline std::vector<Key> keys(const std::string& spec) {
  std::vector<Key> r;
  for (size_t i = 0; i < spec.size();) {
    if (spec[i] == '<') {
      size_t e = spec.find('>', i);
      r.push_back(named(spec.substr(i + 1, e - i - 1)));
      i = e + 1;
      continue;
    }
    size_t n = 0;
    r.push_back(ch(base::decodeRune(std::string_view(spec).substr(i), n)));
    i += n;
  }
  return r;
}

}  // namespace vorn::devcli::testkeys
