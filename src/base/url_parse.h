// Reading a URL into its parts, for the places that look at a server's or a remote's URL:
// scheme://[userinfo@]host[:port][/path][?query][#fragment].
#pragma once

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

}  // namespace vorn::base
