// Small display conventions shared by every command: times in local time, durations,
// short commits, branch names, words from the server, and ORG/REPO operands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace vorn::cli {

// The time in the local zone as "2006-01-02 15:04:05"-style text from a Go-like layout:
// the layout tokens 2006 01 02 15 04 05 Jan and a lone 2 (day without leading zero).
std::string localFormat(const base::Time& t, std::string_view layout);
// CI tables' short time: "Jan 2 15:04" in local time.
std::string shortTime(const base::Time& t);

// A branch ref without "refs/heads/".
std::string_view branchName(std::string_view ref);
// A CI record's shown state: its status, or its conclusion once "completed" with one.
std::string_view shownState(std::string_view status, std::string_view conclusion);

}  // namespace vorn::cli
