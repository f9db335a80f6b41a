/*
 * Turns text into a signed 64-bit integer or nothing. parseDecimal does the reading; parseDigits
 * and parseNumberRef look only at the first character and then hand on to it.
 */
#include "base/decimal.h"

#include <charconv>
#include <limits>

namespace vorn::base {

std::optional<std::int64_t> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  // Read as unsigned so that the most negative value fits.
  std::uint64_t u = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t maxPos = std::numeric_limits<std::int64_t>::max();
  if (neg) {
    if (u > maxPos + 1) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64_t to negate, so it maps to the
    // minimum directly.
    return u == maxPos + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
  }
  if (u > maxPos) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

std::optional<std::int64_t> parseDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  return parseDecimal(s);
}

std::optional<std::int64_t> parseNumberRef(std::string_view s) {
  // Only one "#" goes, so "##5" does not read, while "#-5" is -5.
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  return parseDecimal(s);
}

}  // namespace vorn::base
