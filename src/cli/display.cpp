/*
 * Makes the short texts that commands print: local times from a layout, branch names without their
 * ref prefix, and one state word from a status and a conclusion.
 */
#include "cli/display.h"

#include "base/format.h"
#include "base/url.h"
#include "cli/names.h"

namespace vorn::cli {

// Walks the layout from left to right, replacing a token where one starts and copying any other
// character. "Jan 2 15:04" for 5 March, 09:07 local time, gives "Mar 5 09:07".
std::string localFormat(const base::Time& t, std::string_view layout) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Time::Civil c = t.local().civil();
  std::string out;
  for (size_t i = 0; i < layout.size();) {
    auto rest = layout.substr(i);
    if (rest.substr(0, 4) == "2006") {
      out += base::format("%04d", c.year);
      i += 4;
    } else if (rest.substr(0, 3) == "Jan") {
      out += months[c.month - 1];
      i += 3;
    } else if (rest.substr(0, 2) == "01") {
      out += base::format("%02d", c.month);
      i += 2;
    } else if (rest.substr(0, 2) == "02") {
      out += base::format("%02d", c.day);
      i += 2;
    } else if (rest.substr(0, 2) == "15") {
      out += base::format("%02d", c.hour);
      i += 2;
    } else if (rest.substr(0, 2) == "04") {
      out += base::format("%02d", c.minute);
      i += 2;
    } else if (rest.substr(0, 2) == "05") {
      out += base::format("%02d", c.second);
      i += 2;
    } else if (rest[0] == '2') {
      // Reached only after "2006" has been tried; tested earlier, this would take the year's first
      // digit for a day.
      out += std::to_string(c.day);
      i += 1;
    } else {
      out.push_back(rest[0]);
      i += 1;
    }
  }
  return out;
}

std::string shortTime(const base::Time& t) { return localFormat(t, "Jan 2 15:04"); }

std::string_view branchName(std::string_view ref) {
  constexpr std::string_view prefix = "refs/heads/";
  // Only a leading prefix is cut, so "refs/tags/v1" comes back whole. The result is a view into
  // ref and lives no longer than its text.
  return ref.substr(0, prefix.size()) == prefix ? ref.substr(prefix.size()) : ref;
}

std::string_view shownState(std::string_view status, std::string_view conclusion) {
  // A completed record without a conclusion still shows "completed" instead of a blank.
  return status == "completed" && !conclusion.empty() ? conclusion : status;
}

}  // namespace vorn::cli
