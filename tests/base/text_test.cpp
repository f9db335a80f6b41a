#include "base/text.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(Utf8, DecodeAcceptsOnlyStandardRanges) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC2\xA0", 0xA0, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\xAF", kReplacement, 1},          // overlong
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xE2\x82", kReplacement, 1},          // short
      {"\x80", kReplacement, 1},
      {"\xEF\xBF\xBD", kReplacement, 3},  // a real U+FFFD
  };
  for (const auto& c : cases) {
    size_t n = 0;
    EXPECT_EQ(decodeRune(c.in, n), c.rune) << quote(c.in);
    EXPECT_EQ(n, c.size) << quote(c.in);
  }
  EXPECT_TRUE(partialRune("\xE2\x82"));
  EXPECT_FALSE(partialRune("\xE2\x41"));
  EXPECT_FALSE(partialRune("\xED\xA0"));  // would be a surrogate
  EXPECT_EQ(toValidUtf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Text, CountPadCutInCodePoints) {
  EXPECT_EQ(runeCount("héllo€"), 6u);
  EXPECT_EQ(padRight("é", 3), "é  ");
  EXPECT_EQ(padLeft("é", 3), "  é");
  EXPECT_EQ(padRight("long", 2), "long");
  EXPECT_EQ(cut("abcdef", 4), "abc…");
  EXPECT_EQ(cut("abcd", 4), "abcd");
  EXPECT_EQ(cut("ééééé", 3), "éé…");
}

TEST(Text, QuoteLikePercentQ) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"é€", "\"é€\""},
      {"\u00a0", "\"\\u00a0\""},  // no-break space is not printable
      {"\u200b", "\"\\u200b\""},  // format character
      {"\U000E0001", "\"\\U000e0001\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(Text, TrimCaseAndFirstLine) {
  EXPECT_EQ(trimSpace(" \t\u3000x y\u00a0\n"), "x y");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("a\xff"), "a\xff");
  EXPECT_EQ(toUpper("straße é"), "STRAßE É");  // simple mapping keeps ß
  EXPECT_EQ(toLower("ÀB"), "àb");
  EXPECT_TRUE(equalFold("Default_Branch", "default_branch"));
  EXPECT_FALSE(equalFold("defaultBranch", "default_branch"));
  EXPECT_TRUE(equalFold("ΣΑΣ", "σας"));
  EXPECT_EQ(firstLine("one\ntwo"), "one");
  EXPECT_EQ(firstLine("only"), "only");
}

}  // namespace
}  // namespace vorn::base
