#include "actions/expr_number.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vorn::actions {

namespace {

// Digits with single underscores between two of them, from s[i]; returns the number of
// digits read, or -1 when an underscore is misplaced.
int readDigits(std::string_view s, std::size_t& i) {
  int n = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      n++;
      i++;
    } else if (c == '_') {
      if (n == 0 || i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') return -1;
      i++;
    } else {
      break;
    }
  }
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex(std::string_view digits, bool negative, double& value) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return false;
    if (v > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(d)) / 16) return false;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  auto iv = static_cast<std::int64_t>(v);
  value = static_cast<double>(negative ? -iv : iv);
  return true;
}

// The syntax is checked above; strtod only converts text known to be well formed. The C
// locale keeps "." the decimal point whatever the process's locale says.
double convert(std::string_view text) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string clean;
  clean.reserve(text.size());
  for (char ch : text) {
    if (ch != '_') clean.push_back(ch);
  }
  return strtod_l(clean.c_str(), nullptr, c);
}

}  // namespace

bool parseNumber(std::string_view text, double& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    i++;
  }
  std::string_view rest = text.substr(i);
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return parseHex(rest.substr(2), negative, value);
  }

  int whole = readDigits(text, i);
  if (whole < 0) return false;
  int frac = 0;
  if (i < text.size() && text[i] == '.') {
    i++;
    frac = readDigits(text, i);
    if (frac < 0) return false;
  }
  if (whole + frac == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) i++;
    if (readDigits(text, i) <= 0) return false;
  }
  if (i != text.size()) return false;

  double v = convert(text);
  if (std::isinf(v)) return false;
  value = v;
  return true;
}

}  // namespace vorn::actions
