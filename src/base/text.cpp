#include "base/text.h"

#include <unicode/uchar.h>

namespace vorn::base {

char32_t decodeRune(std::string_view s, size_t& size) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  size = 1;
  if (c0 < 0x80) return c0;
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  if (s.size() < need + 1) return kReplacement;
  for (size_t i = 1; i <= need; i++) {
    unsigned char c = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return kReplacement;
    cp = (cp << 6) | (c & 0x3F);
  }
  size = need + 1;
  return cp;
}

bool partialRune(std::string_view s) {
  if (s.empty()) return false;
  auto c0 = static_cast<unsigned char>(s[0]);
  size_t need = (c0 >= 0xC2 && c0 <= 0xDF)   ? 1
                : (c0 >= 0xE0 && c0 <= 0xEF) ? 2
                : (c0 >= 0xF0 && c0 <= 0xF4) ? 3
                                             : 0;
  if (need == 0 || s.size() > need) return false;
  for (size_t i = 1; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) return false;
  }
  return true;
}

void appendRune(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t n;
    if (decodeRune(s.substr(i), n) == kReplacement && n == 1) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      size_t n;
      decodeRune(s.substr(i), n);
      i += n;
    }
    count++;
  }
  return count;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = runeCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string padLeft(std::string_view s, size_t width) {
  size_t n = runeCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

std::string cut(std::string_view s, size_t n) {
  if (runeCount(s) <= n) return std::string(s);
  if (n == 0) return "";
  size_t i = 0;
  for (size_t k = 0; k + 1 < n && i < s.size(); k++) {
    size_t sz;
    decodeRune(s.substr(i), sz);
    i += sz;
  }
  return std::string(s.substr(0, i)) + "…";
}

bool isPrint(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

char32_t toUpperRune(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t toLowerRune(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t foldRune(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

namespace {
std::string quoteWith(std::string_view s, char q) {
  static const char hex[] = "0123456789abcdef";
  std::string out(1, q);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
      i++;
      continue;
    }
    i += n;
    if (c == static_cast<char32_t>(q) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isPrint(c)) {
      appendRune(out, c);
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else if (c < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
          }
      }
    }
  }
  out.push_back(q);
  return out;
}
}  // namespace

std::string quote(std::string_view s) { return quoteWith(s, '"'); }

std::string quoteRune(char32_t c) {
  std::string r;
  appendRune(r, c);
  return quoteWith(r, '\'');
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n;
    char32_t c = decodeRune(s.substr(start), n);
    if (!isSpace(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // step back to the beginning of the last code point
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) b--;
    size_t n;
    char32_t c = decodeRune(s.substr(b, end - b), n);
    if (n != end - b) {
      c = kReplacement;
      b = end - 1;
    }
    if (!isSpace(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

namespace {
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      out.push_back(s[i]);
    } else {
      appendRune(out, f(c));
    }
    i += n;
  }
  return out;
}
}  // namespace

std::string toUpper(std::string_view s) { return mapRunes(s, toUpperRune); }
std::string toLower(std::string_view s) { return mapRunes(s, toLowerRune); }

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t n, m;
    char32_t x = decodeRune(a.substr(i), n);
    char32_t y = decodeRune(b.substr(j), m);
    if (x != y && foldRune(x) != foldRune(y)) return false;
    i += n;
    j += m;
  }
  return i == a.size() && j == b.size();
}

std::string_view firstLine(std::string_view s) {
  size_t nl = s.find('\n');
  return nl == std::string_view::npos ? s : s.substr(0, nl);
}

bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool hasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string spaced(std::string_view word) {
  std::string s(word);
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

std::string_view shortSHA(std::string_view sha) { return sha.substr(0, 7); }

}  // namespace vorn::base
