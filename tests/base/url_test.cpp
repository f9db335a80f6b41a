#include "base/url.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(Url, EscapesPathSegments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain-name_1.2~", "plain-name_1.2~"},
      {"$&+:=@", "$&+:=@"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"?#%", "%3F%23%25"},
      {"!'()*,;[]", "%21%27%28%29%2A%2C%3B%5B%5D"},
      {"é", "%C3%A9"},
      {std::string("\x00\x7f", 2), "%00%7F"},
      {"..x", "..x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePathSegment(c.in), c.want) << c.in;
}

TEST(Url, EscapesQueryComponents) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc-._~09", "abc-._~09"},           {"a b", "a+b"},  {"a+b", "a%2Bb"},
      {"$&:=@/?", "%24%26%3A%3D%40%2F%3F"}, {"ü", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeQueryComponent(c.in), c.want) << c.in;
}

TEST(Url, RefusesDotSegments) {
  for (std::string s : {".", ".."}) {
    auto r = pathSegment(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error().text(), "invalid name \"" + s + "\": \".\" and \"..\" are not allowed in a URL path");
  }
  for (std::string s : {"...", ".a", "a."}) EXPECT_TRUE(pathSegment(s).ok()) << s;
}

TEST(Url, RefusesEmptySegments) {
  auto r = pathSegment("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid name \"\": an empty name is not allowed in a URL path");
  EXPECT_FALSE(joinPath({"repos", "acme", ""}).ok());
}

TEST(Url, JoinsCheckedSegments) {
  auto ok = joinPath({"repos", "acme", "web app"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "/repos/acme/web%20app");
  auto bad = joinPath({"repos", "acme", ".."});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("\"..\""), std::string::npos);
}

TEST(Url, QueryKeysSorted) {
  Query q;
  EXPECT_EQ(q.suffix(), "");
  q.add("state", "open")
      .add("limit", "100")
      .addNonEmpty("label", "")
      .add("q", "a b&c")
      .add("state", "closed");
  EXPECT_EQ(q.encode(), "limit=100&q=a+b%26c&state=open&state=closed");
  q.set("state", "all");
  EXPECT_EQ(q.suffix(), "?limit=100&q=a+b%26c&state=all");
}

}  // namespace
}  // namespace vorn::base
