// Cron lines of schedule triggers: five fields (minute hour day-of-month month
// day-of-week), each a comma-separated list of values, names, ranges and steps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vorn::actions {

// Bit n of a set is value n.
struct Cron {
  std::uint64_t minute = 0;
  std::uint64_t hour = 0;
  std::uint64_t dom = 0;
  std::uint64_t month = 0;
  std::uint64_t dow = 0;  // Sunday is bit 0, also when written as 7
  bool domStar = false;   // the day-of-month field was exactly "*"
  bool dowStar = false;   // the day-of-week field was exactly "*"
};

// Reads a cron line. Errors: "cron must have 5 fields (minute hour day month weekday),
// not N", or "cron FIELD field \"TEXT\": ..." naming the field and the item's problem.
base::Result<Cron> ParseCron(std::string_view text);

// One comma-separated item of a field: a value, "*", a range "a-b", each optionally with
// "/step". A single value with a step above 1 runs to highest.
base::Result<std::uint64_t> cronPart(std::string_view item, int lowest, int highest,
                                     std::span<const std::string_view> names);

// One value: a name from names (any case; lowest plus its place) or a decimal integer
// within lowest..highest.
base::Result<int> cronValue(std::string_view text, int lowest, int highest,
                            std::span<const std::string_view> names);

}  // namespace vorn::actions
