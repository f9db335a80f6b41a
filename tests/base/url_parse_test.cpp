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

}  // namespace
}  // namespace vorn::base
