// Reading a URL into its parts, for the places that look at a server's or a remote's URL:
// scheme://[userinfo@]host[:port][/path][?query][#fragment].
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::base {

struct URL {
  std::string scheme;    // lower-cased; "" when the text has none
  std::string userinfo;  // as written, without "@"
  std::string host;      // host and port as written ("example.com:8443", "[::1]:80")
  std::string hostname;  // host without port or IPv6 brackets
  std::string port;      // "" when none
  std::string path;      // percent-escapes decoded
  std::string rawQuery;  // without "?"
  std::string fragment;  // without "#"
};

// Parses an absolute URL or a reference without scheme and host (then only path, query and
// fragment are set). Refuses control characters, an unclosed IPv6 bracket, a port that is
// not digits and a bad percent-escape.
Result<URL> parseURL(std::string_view text);

// The scheme a text begins with, lower-cased: a letter, then letters, digits, "+", "-" or
// ".", then ":" ("javascript:..." gives "javascript"); "" when it begins with none.
std::string urlScheme(std::string_view text);

// Where the user information of "scheme://USERINFO@host..." lies: from begin up to the
// "@" at at. It ends at the last "@" before the first "/", "?" or "#". A password written
// with an unescaped "/", "?" or "#" ("http://alice:pa/ss@host") is taken as one too when
// what stands after the first ":" cannot be a port and an "@" follows, so that the host
// is read right and the password never passes for a host, a port or a path. Nothing when
// the URL has no user information.
struct UserinfoSpan {
  size_t begin = 0;
  size_t at = 0;
};
std::optional<UserinfoSpan> findUserinfo(std::string_view url);

// The URL as an error or a trace may show it: the password of its user information
// written as "***" ("https://alice:***@host/x"); a URL without a password as it is.
std::string redactURL(std::string_view url);

}  // namespace vorn::base
