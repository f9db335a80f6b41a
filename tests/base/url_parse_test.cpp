#include "base/url_parse.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(ParseURL, Parts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
  } cases[] = {
      {"https://vorn.example.com", "https", "vorn.example.com", "vorn.example.com", "", ""},
      {"HTTP://Host:8443/a/b%20c?x=1#f", "http", "Host:8443", "Host", "8443", "/a/b c"},
      {"wss://user:pw@[::1]:9/s", "wss", "[::1]:9", "::1", "9", "/s"},
      {"vorn.example.com", "", "", "", "", "vorn.example.com"},
      {"/just/a/path", "", "", "", "", "/just/a/path"},
      {"file:///tmp/repo.git", "file", "", "", "", "/tmp/repo.git"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->hostname, c.hostname) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
  }
  EXPECT_EQ(parseURL("https://a@b@host/").value().userinfo, "a@b");
  for (auto bad : {"http://host:80x/", "http://[::1/", "http://h/%zz", "http://h/%4", "http://h/\n"}) {
    EXPECT_FALSE(parseURL(bad).ok()) << bad;
  }
}

TEST(ParseURL, APasswordMayHoldWhatEndsAHost) {
  // Written unescaped, "/", "?" and "#" in a password would make it pass for a port and a
  // path; it is user information while what follows the ":" cannot be a port.
  struct Case {
    const char* in;
    const char* userinfo;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://alice:hun/ter2@host/api", "alice:hun/ter2", "host", "/api"},
      {"http://alice:a?b#c@host:8080/x@y", "alice:a?b#c", "host:8080", "/x@y"},
      {"https://host:8443/users/a@b", "", "host:8443", "/users/a@b"},
      {"https://host/users/a:b@c", "", "host", "/users/a:b@c"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().text();
    EXPECT_EQ(u->userinfo, c.userinfo) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
  }
  EXPECT_EQ(parseURL("http://alice:hunter2@h/%zz").error().text(),
            "parse \"http://alice:***@h/%zz\": invalid URL escape");
  EXPECT_EQ(parseURL("http://alice:hunter2@h:x/").error().text(),
            "parse \"http://alice:***@h:x/\": invalid port \":x\" after host");
}

TEST(RedactURL, WritesThePasswordAsStars) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://alice:hunter2@vorn.example", "http://alice:***@vorn.example"},
      {"https://alice:hunter2@vorn.example:8443/api/v1/user?x=1",
       "https://alice:***@vorn.example:8443/api/v1/user?x=1"},
      {"http://alice:pa/ss?w#rd@host/x", "http://alice:***@host/x"},
      {"http://alice:p@ss@host/x", "http://alice:***@host/x"},
      {"http://alice:@host", "http://alice:***@host"},
      {"http://alice@host/x", "http://alice@host/x"},  // a name alone is no password
      {"https://host/users/alice:x@example.com", "https://host/users/alice:x@example.com"},
      {"https://host:8443/users/a@b", "https://host:8443/users/a@b"},
      {"https://[::1]:9/a@b", "https://[::1]:9/a@b"},
      {"vorn.example/a:b@c", "vorn.example/a:b@c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.in), c.out) << c.in;
}

TEST(URLScheme, TheSchemeSyntax) {
  EXPECT_EQ(urlScheme("javascript:alert(1)"), "javascript");
  EXPECT_EQ(urlScheme("Data:text/html,x"), "data");
  EXPECT_EQ(urlScheme("svn+ssh://h"), "svn+ssh");
  for (auto none : {"", ":x", "1http://h", "new?at=12:30", "./a:b", "/a:b", "a b:c", "http"})
    EXPECT_EQ(urlScheme(none), "") << none;
}

}  // namespace
}  // namespace vorn::base
