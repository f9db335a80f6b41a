#include "cli/team.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

TEST(Team, Requests) {
  cases::runCases({
      {{"team", "list", "acme"},
       "GET",
       "/orgs/acme/teams",
       "",
       R"([{"name":"core","description":"the core"}])",
       "core  the core\n"},
      {{"team", "create", "acme", "core"},
       "POST",
       "/orgs/acme/teams",
       R"({"description":"","name":"core"})",
       R"({"name":"core"})",
       "Created team core in acme\n"},
      {{"team", "edit", "acme", "core", "--description", ""},
       "PATCH",
       "/orgs/acme/teams/core",
       R"({"description":""})",
       R"({"name":"core"})",
       "Saved team core\n"},
      {{"team", "edit", "acme", "core"},
       "",
       "",
       "",
       "",
       "",
       "vorn: nothing to change: give --name or --description\n",
       2},
      {{"team", "delete", "acme", "a/b"}, "DELETE", "/orgs/acme/teams/a%2Fb", "", "", "Deleted team a/b\n"},
      {{"team", "members", "acme", "core"},
       "GET",
       "/orgs/acme/teams/core/members",
       "",
       R"([{"username":"ann"},{"username":"bob"}])",
       "ann\nbob\n"},
      {{"team", "add", "acme", "core", "bob"},
       "PUT",
       "/orgs/acme/teams/core/members/bob",
       "",
       "",
       "Added bob to team core\n"},
      {{"team", "remove", "acme", "core", "bob"},
       "DELETE",
       "/orgs/acme/teams/core/members/bob",
       "",
       "",
       "Removed bob from team core\n"},
      {{"team", "repos", "acme", "core"},
       "GET",
       "/orgs/acme/teams/core/repos",
       "",
       R"([{"name":"app","permission":"write"}])",
       "acme/app  write\n"},
      {{"team", "list", "acme"}, "GET", "/orgs/acme/teams", "", "[]", ""},
  });
}

// Without ORG the line is refused before the login; the word is looked at after it.
TEST(Team, WordAfterTheLogin) {
  cases::expectWordAfterTheLogin({{"team", "nope", "acme"}, {"team", "add", "acme", "core"}},
                                 "Usage:\n  vorn team list ORG");
  auto r = testing::runCli({"team", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Usage:\n  vorn team list ORG", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vorn::cli
