#include "cli/token.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;

const std::string kTokenUsage =
    "Usage:\n"
    "  vorn token list                 your personal access tokens (not the tokens themselves)\n"
    "  vorn token create NAME [--permission read|write|admin] [--org ORG] [--expires-in-days N]\n"
    "      Prints the new token once, alone on stdout, so it can be piped; it isn't stored.\n"
    "      It can't have more permission than the token you're using.\n"
    "  vorn token revoke ID            delete one of your tokens\n";

TEST(Token, Requests) {
  const std::string created = R"({"id":9,"name":"ci","permission":"write","token":"vpat_secret"})";
  cases::runCases({
      {{"token", "create", "ci"},
       "POST",
       "/user/tokens",
       R"({"name":"ci","permission":"read"})",
       created,
       "vpat_secret\n",
       "Created token 9 (ci, write), shown once.\n"},
      {{"token", "create", "--org", "acme", "ci", "--permission", "write", "--expires-in-days", "30"},
       "POST",
       "/user/tokens",
       R"({"expires_in_days":30,"name":"ci","org":"acme","permission":"write"})",
       created,
       "vpat_secret\n",
       "Created token 9 (ci, write), shown once.\n"},
      {{"token", "create", "ci", "--org", "", "--expires-in-days", "-3"},
       "POST",
       "/user/tokens",
       R"({"name":"ci","permission":"read"})",
       created,
       "vpat_secret\n",
       "Created token 9 (ci, write), shown once.\n"},
      {{"token", "revoke", "+7"}, "DELETE", "/user/tokens/+7", "", "", "Revoked token +7\n"},
      {{"token", "revoke", "007", "--permission", "x"},
       "DELETE",
       "/user/tokens/007",
       "",
       "",
       "Revoked token 007\n"},
      {{"token", "revoke", "7x"}, "", "", "", "", "", "vorn: give the token's ID, from vorn token list\n", 2},
      {{"token", "revoke", "99999999999999999999"},
       "",
       "",
       "",
       "",
       "",
       "vorn: give the token's ID, from vorn token list\n",
       2},
      {{"token", "revoke", "--", "-"},
       "",
       "",
       "",
       "",
       "",
       "vorn: give the token's ID, from vorn token list\n",
       2},
      {{"token"}, "", "", "", "", "", kTokenUsage, 2},
      {{"token", "create"}, "", "", "", "", "", kTokenUsage, 2},
      {{"token", "list", "x"}, "", "", "", "", "", kTokenUsage, 2},
      {{"token", "rotate", "1"}, "", "", "", "", "", kTokenUsage, 2},
      {{"token", "create", "ci"},
       "POST",
       "/user/tokens",
       R"({"name":"ci","permission":"read"})",
       R"({"error":{"code":"forbidden","message":"too much permission"}})",
       "",
       "vorn: too much permission (HTTP 403)\n",
       1,
       403},
  });
}

TEST(Token, ListShowsLocalDatesAndNoSecrets) {
  testing::ScopedZone zone("America/New_York");
  cases::runCase({{"token", "list"},
                  "GET",
                  "/user/tokens",
                  "",
                  R"([{"id":1,"name":"laptop","prefix":"vpat_ab","permission":"admin","org":"",
                       "expires_at":null,"token":"never-shown"},
                      {"id":12,"name":"ci","prefix":"vpat_cd","permission":"read","org":"acme",
                       "expires_at":"2026-03-07T00:30:00Z","last_used_at":"2026-03-06T23:59:00-05:00"}])",
                  "ID  NAME    PREFIX   PERMISSION  ORG   EXPIRES     LAST USED\n"
                  "1   laptop  vpat_ab  admin       all   never       never\n"
                  "12  ci      vpat_cd  read        acme  2026-03-06  2026-03-06\n"});
}

TEST(Token, EmptyListKeepsTheHeading) {
  cases::runCase({{"token", "list"},
                  "GET",
                  "/user/tokens",
                  "",
                  "[]",
                  "ID  NAME  PREFIX  PERMISSION  ORG  EXPIRES  LAST USED\n"});
}

TEST(Token, LoginComesBeforeTheSubcommand) {
  auto r = testing::runCli({"token", "rotate"}, "", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

}  // namespace
}  // namespace vorn::cli
