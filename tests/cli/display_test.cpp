/*
 * Pins the small text helpers the commands print with: local times, durations, short commits,
 * branch names, states and repository operands. They are called directly with fixed values, so
 * neither a server nor a command line is involved.
 */
#include "cli/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cli/names.h"
#include "devcli/live_text.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

TEST(Display, TimesInLocalZone) {
  testing::ScopedZone zone("Europe/Paris");
  // Paris is one hour ahead of UTC in March, so 08:04 shows as 09:04.
  auto t = base::Time::parse("2026-03-05T08:04:09Z").value();
  EXPECT_EQ(shortTime(t), "Mar 5 09:04");
  EXPECT_EQ(localFormat(t, "2006-01-02 15:04:05"), "2026-03-05 09:04:09");
  // 23:30 at -02:00 is 01:30 UTC on the next day, and summer time adds two hours, which gives Jul
  // 16 03:30.
  auto summer = base::Time::parse("2026-07-15T23:30:00-02:00").value();
  EXPECT_EQ(shortTime(summer), "Jul 16 03:30");
}

TEST(Display, Words) {
  using namespace std::chrono_literals;
  EXPECT_EQ(devcli::durationText(45s), "45s");
  EXPECT_EQ(devcli::durationText(125s), "2m5s");
  EXPECT_EQ(devcli::durationText(3605s), "1h0m5s");
  EXPECT_EQ(devcli::durationText(0s), "0s");
  EXPECT_EQ(devcli::durationText(1500ms), "2s");
  // halves away from zero, not to the even second
  EXPECT_EQ(devcli::durationText(2500ms), "3s");
  EXPECT_EQ(devcli::durationText(2499ms), "2s");
  EXPECT_EQ(shortSHA("0123456789abcdef"), "0123456");
  EXPECT_EQ(shortSHA("abc"), "abc");
  EXPECT_EQ(branchName("refs/heads/main"), "main");
  // Only the refs/heads/ prefix is cut, so a tag can't be mistaken for a branch.
  EXPECT_EQ(branchName("refs/tags/v1"), "refs/tags/v1");
  EXPECT_EQ(spaced("needs_human_review"), "needs human review");
  // The second argument replaces the state only when the state is completed and that argument
  // isn't empty.
  EXPECT_EQ(shownState("completed", "failure"), "failure");
  EXPECT_EQ(shownState("completed", ""), "completed");
  EXPECT_EQ(shownState("in_progress", "x"), "in_progress");
}

TEST(Display, RepoOperands) {
  EXPECT_FALSE(splitRepo("noslash"));
  // Splits at the first slash; later slashes belong to the repository and are escaped in its path.
  auto r = splitRepo("acme/a/b");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->org, "acme");
  EXPECT_EQ(r->repo, "a/b");
  EXPECT_EQ(repoPath(*r).value(), "/repos/acme/a%2Fb");
  EXPECT_FALSE(repoPath({"acme", ".."}).ok());
}

}  // namespace
}  // namespace vorn::cli
