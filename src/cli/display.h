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

// The time in the local zone (TZ), as calendar fields.
base::Time::Civil localCivil(const base::Time& t);
// The time in the local zone as "2006-01-02 15:04:05"-style text from a Go-like layout:
// the layout tokens 2006 01 02 15 04 05 Jan and a lone 2 (day without leading zero).
std::string localFormat(const base::Time& t, std::string_view layout);
// CI tables' short time: "Jan 2 15:04" in local time.
std::string shortTime(const base::Time& t);

// Whole seconds as "45s", "2m5s", "1h0m5s", "0s" (rounded to the nearest second).
std::string durationText(std::chrono::nanoseconds d);

// The first 7 characters of a commit.
std::string_view shortSHA(std::string_view sha);
// A branch ref without "refs/heads/".
std::string_view branchName(std::string_view ref);
// A word from the server with every "_" shown as a blank.
std::string spaced(std::string_view word);
// A CI record's shown state: its status, or its conclusion once "completed" with one.
std::string_view shownState(std::string_view status, std::string_view conclusion);

// An ORG/REPO operand cut at its first "/"; nothing when it has none. The parts are as
// typed: escape them with base::pathSegment before they go into a path.
struct RepoRef {
  std::string org, repo;
};
std::optional<RepoRef> splitRepo(std::string_view operand);
// "/repos/ORG/REPO" with both parts checked and escaped as path segments.
base::Result<std::string> repoPath(const RepoRef& r);

}  // namespace vorn::cli
