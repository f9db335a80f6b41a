#include "cli/refs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kTagUsage =
    "Usage:\n"
    "  vorn tag list ORG/REPO   the repository's tags, with their commits\n";

TEST(Refs, Lists) {
  const std::string refs = R"([
    {"name":"main","commit":"0123456789abcdef","message":"Fix the parser\n\nLonger text"},
    {"name":"release/2","commit":"abcde","annotated":true,"message":""},
    {"name":"v1.0","commit":"fedcba9876543210","message":"one line"}])";
  const std::string shown =
      "main       0123456  Fix the parser\n"
      "release/2  abcde    \n"
      "v1.0       fedcba9  one line\n";
  cases::runCases({
      {{"branch", "list", "acme/web"}, "GET", "/repos/acme/web/branches", "", refs, shown},
      {{"tag", "list", "acme/web"}, "GET", "/repos/acme/web/tags", "", refs, shown},
      {{"tag", "list", "acme/a/b c"}, "GET", "/repos/acme/a%2Fb%20c/tags", "", "[]", ""},
      {{"branch", "list", "acme/web"},
       "GET",
       "/repos/acme/web/branches",
       "",
       R"({"error":{"code":"not_found","message":"no such repository"}})",
       "",
       "vorn: no such repository (HTTP 404)\n",
       1,
       404},
  });
}

TEST(Refs, UsageErrors) {
  const std::string branchLine = "Usage: vorn branch list ORG/REPO\n";
  const std::string tagLine = "Usage: vorn tag list ORG/REPO\n";
  cases::runCases({
      {{"branch", "list"}, "", "", "", "", "", branchLine, 2},
      {{"branch", "list", "--help"}, "", "", "", "", "", branchLine, 2},
      {{"branch", "list", "acme"}, "", "", "", "", "", branchLine, 2},
      {{"tag", "list", "acme/web", "more"}, "", "", "", "", "", tagLine, 2},
      {{"tag", "list"}, "", "", "", "", "", tagLine, 2},
      {{"tag"}, "", "", "", "", "", kTagUsage, 2},
      {{"tag", "show", "acme/web"}, "", "", "", "", "", kTagUsage, 2},
  });
}

TEST(Refs, LoginComesAfterTheOperandCheck) {
  auto missing = testing::runCli({"tag", "list", "acme/web"}, "", {});
  auto usage = testing::runCli({"tag", "delete"}, "", {});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, testing::kNotLoggedIn);
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, kTagUsage);
}

}  // namespace
}  // namespace vorn::cli
