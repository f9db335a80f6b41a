/*
 * Compares printf-style output with exact strings, from padding and quoting to a missing argument,
 * then checks that formatFloat and %v give the same shortest float text.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(Format, Verbs) {
  EXPECT_EQ(format("%s=%d", "a", 42), "a=42");
  EXPECT_EQ(format("%-10s|", "ssh-key"), "ssh-key   |");
  // Width counts characters, not bytes, so "é" gets four spaces to fill five places.
  EXPECT_EQ(format("%5s|%-3d|%03d", "é", 7, -5), "    é|7  |-05");
  EXPECT_EQ(format("%q", "a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(format("%v %v %v", true, nullptr, Error("boom")), "true <nil> boom");
  EXPECT_EQ(format("%x %X %o %b", 255, 255, 8, 5), "ff FF 10 101");
  // 2.675 is stored slightly below its written value and gives 2.67; 0.25 and 2.5 are exact ties
  // and go to the even digit.
  EXPECT_EQ(format("%.2f %.1f %.0f", 2.675, 0.25, 2.5), "2.67 0.2 2");
  EXPECT_EQ(format("%.3s", "héllo"), "hél");
  EXPECT_EQ(format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
  EXPECT_EQ(format("100%%"), "100%");
  EXPECT_EQ(format("%d"), "%!d(MISSING)");
  EXPECT_EQ(format("%c", 0x20AC), "€");
  EXPECT_EQ(format("%d", static_cast<std::uint64_t>(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(format("%d", INT64_MIN), "-9223372036854775808");
}

TEST(Format, ShortestFloat) {
  struct Case {
    double f;
    const char* text;
  } cases[] = {
      {1, "1"},           {1.5, "1.5"},       {123456, "123456"}, {1e6, "1e+06"}, {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},     {0.1, "0.1"},   {1e21, "1e+21"},
      {100, "100"},       {0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.f), c.text);
    EXPECT_EQ(format("%v", c.f), c.text);
  }
}

}  // namespace
}  // namespace vorn::base

namespace vorn::base {
namespace {
TEST(Format, QuotedCharacters) {
  // Integers print as characters in single quotes, so only the single quote needs a backslash.
  EXPECT_EQ(format("%q %q %q %q", int('a'), int('"'), int('\''), 0x7f), "'a' '\"' '\\'' '\\x7f'");
}
}  // namespace
}  // namespace vorn::base
