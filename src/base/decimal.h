// Whole numbers as a person types them on the command line. Each reader is one rule, so
// that a number reads the same wherever it is typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::base {

// A signed decimal 64-bit integer: an optional "+" or "-", then one or more digits, and
// nothing else ("+7" is 7, "007" is 7, "-3" is -3). Nothing when it does not read or is
// out of range.
std::optional<std::int64_t> parseDecimal(std::string_view s);

// Digits alone, no sign, that fit a signed 64-bit integer ("007" is 7; "+7" and "-7" do
// not read): a position the person counts from 1, where a sign is a slip.
std::optional<std::int64_t> parseDigits(std::string_view s);

// The number of a pull request, a run, a comment, a relationship or a cycle: one leading "#" dropped, then
// parseDecimal ("#12" is 12).
std::optional<std::int64_t> parseNumberRef(std::string_view s);

}  // namespace vorn::base
