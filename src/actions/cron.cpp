/*
 * Turns a five-field cron line into one bit set per field. ParseCron splits the text at white
 * space, cuts each field at its commas, has cronPart turn each item into bits and ORs them
 * together; cronPart in turn reads numbers and names through cronValue. The limits and names come
 * from the cronFields table, whose order must match that of the sets in ParseCron. The first bad
 * item ends the parse with an error.
 */
#include "actions/cron.h"

#include <array>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/format.h"
#include "base/text.h"

namespace vorn::actions {

namespace {

// cronValue adds a name's index to the field's lowest value, so the order counts: mar is 1 + 2 =
// 3.
constexpr std::array<std::string_view, 12> monthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> dayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct cronField {
  std::string_view name;
  int lowest;
  int highest;
  std::span<const std::string_view> names;
};

// The day of week reads up to 7, which stands for Sunday like 0.
const std::array<cronField, 5> cronFields = {{
    {"minute", 0, 59, {}},
    {"hour", 0, 23, {}},
    {"day of month", 1, 31, {}},
    {"month", 1, 12, monthNames},
    {"day of week", 0, 7, dayNames},
}};

bool isFieldSpace(char32_t c) { return base::isSpace(c); }

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    std::size_t n;
    char32_t c = base::decodeRune(s.substr(i), n);
    if (isFieldSpace(c)) {
      if (in) out.push_back(s.substr(start, i - start));
      in = false;
    } else if (!in) {
      in = true;
      start = i;
    }
    i += n;
  }
  if (in) out.push_back(s.substr(start));
  return out;
}

}  // namespace

base::Result<int> cronValue(std::string_view text, int lowest, int highest,
                            std::span<const std::string_view> names) {
  for (std::size_t k = 0; k < names.size(); k++) {
    if (base::equalFold(text, names[k])) return lowest + static_cast<int>(k);
  }
  auto read = base::parseDecimal(text);
  if (!read) return base::errorf("%q isn't a number", text);
  std::int64_t v = *read;
  if (v < lowest || v > highest) return base::errorf("%d is out of range %d-%d", v, lowest, highest);
  return static_cast<int>(v);
}

base::Result<std::uint64_t> cronPart(std::string_view item, int lowest, int highest,
                                     std::span<const std::string_view> names) {
  std::string_view range = item;
  std::int64_t step = 1;
  if (auto slash = item.find('/'); slash != std::string_view::npos) {
    std::string_view stepText = item.substr(slash + 1);
    range = item.substr(0, slash);
    auto read = base::parseDecimal(stepText);
    // A zero step would keep the loop below from ever ending.
    if (!read || *read <= 0) return base::errorf("bad step %q", stepText);
    step = *read;
  }
  int start, end;
  if (range == "*") {
    start = lowest;
    end = highest;
  } else {
    auto dash = range.find('-');
    start = VORN_TRY_VALUE(cronValue(range.substr(0, dash), lowest, highest, names));
    if (dash != std::string_view::npos) {
      end = VORN_TRY_VALUE(cronValue(range.substr(dash + 1), lowest, highest, names));
      if (end < start) return base::errorf("range %s is backwards", range);
    } else {
      // 5/15 in the minute field runs on to 59 and gives 5, 20, 35 and 50, while 5/1 is just 5.
      end = step > 1 ? highest : start;
    }
  }
  std::uint64_t set = 0;
  // Stepping by subtraction: a huge step must not overflow.
  for (std::int64_t v = start;;) {
    // The highest limit in cronFields, 59, keeps the shift within 64 bits.
    set |= std::uint64_t{1} << v;
    // For 10-20/7, v is 10, then 17; 20 - 17 = 3 is below 7, so the loop stops there.
    if (end - v < step) break;
    v += step;
  }
  return set;
}

base::Result<Cron> ParseCron(std::string_view text) {
  auto fs = fields(text);
  if (fs.size() != 5) {
    return base::errorf("cron must have 5 fields (minute hour day month weekday), not %d", fs.size());
  }
  Cron c;
  std::uint64_t* sets[] = {&c.minute, &c.hour, &c.dom, &c.month, &c.dow};
  for (std::size_t f = 0; f < 5; f++) {
    const cronField& row = cronFields[f];
    std::string_view rest = fs[f];
    for (;;) {
      auto comma = rest.find(',');
      auto part = cronPart(rest.substr(0, comma), row.lowest, row.highest, row.names);
      if (!part) return base::errorf("cron %s field %q: %v", row.name, fs[f], part.error());
      *sets[f] |= *part;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  // 7 has to stay legal until here so that a range like 5-7 works; its bits 5, 6 and 7 become 0, 5
  // and 6.
  if (c.dow & (std::uint64_t{1} << 7)) {
    c.dow &= ~(std::uint64_t{1} << 7);
    c.dow |= 1;
  }
  c.domStar = fs[2] == "*";
  c.dowStar = fs[4] == "*";
  return c;
}

}  // namespace vorn::actions
