/*
 * Splits a URL into its parts and hides the password in one meant for display. findUserinfo
 * locates the user information, and both redactURL and parseURL rely on its span. parseURL cuts
 * that span out first, then takes off fragment, scheme, query and authority in turn, and what
 * remains is the path. Only the path is percent-decoded; the other parts keep their escapes.
 */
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

// whole serves the error text alone. A "+" stays as it is, since it means a blank only in queries.
Result<std::string> unescape(std::string_view s, std::string_view whole) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the "%": "%4" at the end is refused, while "%2F" gives 2 * 16 +
    // 15 = 47, a "/".
    if (i + 2 >= s.size()) return errorf("parse %q: invalid URL escape", whole);
    int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
    if (h < 0 || l < 0) return errorf("parse %q: invalid URL escape", whole);
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return out;
}

// Returns the position of the colon, or 0 for no scheme. No "//" is asked for, so "localhost:80"
// yields 9.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    i++;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

std::string urlScheme(std::string_view text) {
  std::string out(text.substr(0, schemeLength(text)));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<UserinfoSpan> findUserinfo(std::string_view url) {
  size_t n = schemeLength(url);
  if (n == 0 || url.substr(n, 3) != "://") return std::nullopt;
  size_t begin = n + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string_view authority = url.substr(begin, end == std::string_view::npos ? end : end - begin);
  // The last "@" of the authority ends the user information, so in "u:p@ss@host" the host is
  // "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) return UserinfoSpan{begin, begin + at};
  if (end == std::string_view::npos || authority.empty() || authority[0] == '[') return std::nullopt;
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = authority.substr(colon + 1);
  bool couldBePort = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  size_t first = url.find('@', end);
  if (couldBePort || first == std::string_view::npos) return std::nullopt;
  // A password may hold an "@" too: the host begins after the last one of its part.
  size_t hostEnd = url.find_first_of("/?#", first);
  size_t at = url.substr(0, hostEnd).rfind('@');
  return UserinfoSpan{begin, at};
}

std::string redactURL(std::string_view url) {
  auto span = findUserinfo(url);
  if (!span) return std::string(url);
  // This colon is counted from span->begin. The first one ends the user name, as a password may
  // hold more; without one there is no password to hide.
  size_t colon = url.substr(span->begin, span->at - span->begin).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, span->begin + colon + 1));
  out += "***";
  out += url.substr(span->at);
  return out;
}

Result<URL> parseURL(std::string_view whole) {
  // Errors show the URL without its password.
  std::string text = redactURL(whole);
  for (char c : whole) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return errorf("parse %q: net/url: invalid control character in URL", text);
    }
  }
  URL u;
  // The user information is taken off first: a password may hold "#", "?" and "/".
  std::string bare(whole);
  if (auto span = findUserinfo(whole)) {
    u.userinfo = std::string(whole.substr(span->begin, span->at - span->begin));
    // Skips the "@" as well, so the rest parses like a URL written without user information.
    bare = std::string(whole.substr(0, span->begin)) + std::string(whole.substr(span->at + 1));
  }
  std::string_view rest = bare;
  // The fragment goes before the query, since a "?" after the "#" belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t i = schemeLength(rest)) {
    u.scheme = urlScheme(rest);
    rest = rest.substr(i + 1);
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
    u.host = std::string(authority);
    std::string_view hostPart = authority, port;
    // An IPv6 address has colons of its own, so the port is sought only after the "]". For
    // "[::1]:80" host keeps the brackets, hostname is "::1" and port is "80".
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
    // An empty port passes, so "h:" gives hostname "h" and port "".
    for (char c : port) {
      if (!isDigit(c))
        return errorf("parse %q: invalid port %q after host", text, std::string(":") + std::string(port));
    }
    u.hostname = std::string(hostPart);
    u.port = std::string(port);
  }
  // Decoding comes last, after the splitting, so an escaped "/", "?" or "#" cannot be taken for a
  // separator.
  auto path = unescape(rest, text);
  if (!path.ok()) return path.error();
  u.path = std::move(*path);
  return u;
}

}  // namespace vorn::base
