/*
 * Compiles filter patterns with compileFilter and checks the resulting RE2 expression, or the
 * error text, against tables. Matching goes through PartialMatch, which searches anywhere in the
 * input, so a miss such as "xmain" for "main" holds only if the compiled expression anchors itself
 * at both ends. Refused patterns are compared with the whole message where its wording is fixed
 * here, and by prefix otherwise.
 */
#include "actions/filter.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace vorn::actions {
namespace {

TEST(CompileFilter, Matches) {
  struct fcase {
    std::string pattern;
    std::vector<std::string> match;
    std::vector<std::string> miss;
  };
  // A single * may match nothing but stops at a slash, ** crosses slashes, and ? makes the
  // character before it optional, so "release?" takes "releas". In "[!a]*" the ! is an ordinary
  // member of the class, not a negation.
  const std::vector<fcase> cases = {
      {"main", {"main"}, {"xmain", "main2", "Main"}},
      {"feature/*", {"feature/a", "feature/"}, {"feature/a/b", "feature"}},
      {"feature/**", {"feature/a", "feature/a/b"}, {"feature"}},
      {"**.js", {"a.js", "src/x/a.js"}, {"a.jsx", "ajs"}},
      {"*.md", {"README.md"}, {"docs/README.md"}},
      {"v[0-9]+.*", {"v1.x", "v123.4"}, {"v.1", "va.1"}},
      {"release?", {"release", "releas"}, {"releases"}},
      {"a.b(c)|d^$", {"a.b(c)|d^$"}, {"axb(c)|d^$", "ab"}},
      {"dé*", {"dé", "déxyz"}, {"d"}},
      {"[!a]*", {"!x", "abc"}, {"b"}},
  };
  for (const auto& c : cases) {
    auto r = compileFilter(c.pattern);
    ASSERT_TRUE(r.ok()) << c.pattern << ": " << r.error().text();
    for (const auto& m : c.match) EXPECT_TRUE(re2::RE2::PartialMatch(m, **r)) << c.pattern << " ~ " << m;
    for (const auto& m : c.miss) EXPECT_FALSE(re2::RE2::PartialMatch(m, **r)) << c.pattern << " !~ " << m;
  }
}

TEST(CompileFilter, Errors) {
  struct ecase {
    std::string pattern;
    std::string prefix;  // the facility's own wording follows
  };
  const std::vector<ecase> exact = {
      {"", "empty filter pattern"},
      {"+main", "invalid filter pattern \"+main\": + must follow a character"},
      {"?main", "invalid filter pattern \"?main\": ? must follow a character"},
      {"v[0-9", "invalid filter pattern \"v[0-9\": unclosed ["},
      {"a[]b", "invalid filter pattern \"a[]b\": unclosed ["},
      {"[]]", "invalid filter pattern \"[]]\": unclosed ["},
  };
  for (const auto& c : exact) {
    auto r = compileFilter(c.pattern);
    ASSERT_FALSE(r.ok()) << c.pattern;
    EXPECT_EQ(r.error().text(), c.prefix);
  }
  for (std::string p : {"*+", "a++", "a?+", "[z-a]", "a\xff"}) {
    auto r = compileFilter(p);
    ASSERT_FALSE(r.ok()) << p;
    // The byte 0xff is not valid UTF-8, so the message must show it escaped, as the four
    // characters \xff.
    std::string want =
        "invalid filter pattern " + std::string(p == "a\xff" ? "\"a\\xff\"" : "\"" + p + "\"") + ": ";
    EXPECT_EQ(r.error().text().substr(0, want.size()), want) << r.error().text();
    // A bare prefix is not enough: some reason has to follow the colon.
    EXPECT_GT(r.error().text().size(), want.size());
  }
  EXPECT_TRUE(compileFilter("a+").ok());
  EXPECT_TRUE(compileFilter("a?").ok());
  // RE2 syntax has *? as a non-greedy repeat but no *+, hence the different outcome for "*+"
  // above.
  EXPECT_TRUE(compileFilter("*?").ok());
}

}  // namespace
}  // namespace vorn::actions
