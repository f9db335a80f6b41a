/*
 * Runs one table of strings through three integer readers and compares each result with its own
 * column, so a row shows where the readers part ways. A sign passes parseDecimal and
 * parseNumberRef but not parseDigits, and a single leading "#" passes only parseNumberRef. An
 * empty optional means the text was refused.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace vorn::base {
namespace {

// The two ends of the int64 range. The rows one step beyond them, 9223372036854775808 and
// -9223372036854775809, must be refused instead of wrapping or stopping at the limit.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

struct Case {
  std::string text;
  std::optional<std::int64_t> decimal;  // parseDecimal
  std::optional<std::int64_t> ref;      // parseNumberRef
  std::optional<std::int64_t> digits;   // parseDigits
};

TEST(Decimal, Readers) {
  // A leading zero does not mean octal, so "007" is 7, and "-0" gives 0 only where a sign is
  // allowed.
  const Case cases[] = {
      {"7", 7, 7, 7},
      {"+7", 7, 7, std::nullopt},
      {"007", 7, 7, 7},
      {"-3", -3, -3, std::nullopt},
      {"0", 0, 0, 0},
      {"-0", 0, 0, std::nullopt},
      {"9223372036854775807", kMax, kMax, kMax},
      {"-9223372036854775808", kMin, kMin, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"#12", std::nullopt, 12, std::nullopt},
      {"#-4", std::nullopt, -4, std::nullopt},
      {"##12", std::nullopt, std::nullopt, std::nullopt},
      {"#", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {"--5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"١٢", std::nullopt, std::nullopt, std::nullopt},  // digits of another script
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.decimal) << c.text;
    EXPECT_EQ(parseNumberRef(c.text), c.ref) << c.text;
    EXPECT_EQ(parseDigits(c.text), c.digits) << c.text;
  }
}

}  // namespace
}  // namespace vorn::base
