#include "base/url_parse.h"

#include "base/format.h"

namespace vorn::base {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexVal(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescape(std::string_view s, std::string_view whole) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return errorf("parse %q: invalid URL escape", whole);
    int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
    if (h < 0 || l < 0) return errorf("parse %q: invalid URL escape", whole);
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return out;
}

}  // namespace

Result<URL> parseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return errorf("parse %q: net/url: invalid control character in URL", text);
    }
  }
  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t i = 0;
  if (!rest.empty() && isAlpha(rest[0])) {
    i = 1;
    while (i < rest.size() &&
           (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      i++;
    if (i < rest.size() && rest[i] == ':') {
      for (size_t k = 0; k < i; k++)
        u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rest[k]))));
      rest = rest.substr(i + 1);
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    u.host = std::string(authority);
    std::string_view hostPart = authority, port;
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return errorf("parse %q: missing ']' in host", text);
      hostPart = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return errorf("parse %q: invalid port %q after host", text, after);
        port = after.substr(1);
      }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : port) {
      if (!isDigit(c))
        return errorf("parse %q: invalid port %q after host", text, std::string(":") + std::string(port));
    }
    u.hostname = std::string(hostPart);
    u.port = std::string(port);
  }
  auto path = unescape(rest, text);
  if (!path.ok()) return path.error();
  u.path = std::move(*path);
  return u;
}

}  // namespace vorn::base
