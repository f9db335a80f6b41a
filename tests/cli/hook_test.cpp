#include "cli/hook.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;
using testing::FakeServer;
using testing::runCli;

const std::string kHookUsage =
    "Usage (--repo ORG/REPO for a repository's hooks, --org ORG for the org-wide ones):\n"
    "  vorn hook list (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook create URL (--repo ORG/REPO | --org ORG) [--events push,pull_request,workflow_run|*] "
    "[--secret-stdin]\n"
    "      The secret (signs deliveries, X-Hub-Signature-256) is read from standard input.\n"
    "  vorn hook delete ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook ping ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook deliveries ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook redeliver ID DELIVERY (--repo ORG/REPO | --org ORG)\n";

const std::string kCreated = R"({"id":4,"url":"https://ci.example/in","events":["push","pull_request"]})";
const std::string kCreatedOut =
    "Created hook 4 for https://ci.example/in (push,pull_request). A ping is on its way.\n";

TEST(Hook, Requests) {
  cases::runCases({
      {{"hook", "list", "--repo", "acme/web"},
       "GET",
       "/repos/acme/web/hooks",
       "",
       R"([{"id":3,"url":"https://a.example/h","events":["push","pull_request"],"active":true,
            "has_secret":true,"last_delivery":{"id":9,"event":"push","state":"delivered"}},
           {"id":12,"url":"https://b.example","events":["*"],"active":false,"has_secret":false,
            "last_delivery":null,"secret":"never-shown"}])",
       "ID  URL                  EVENTS             ACTIVE  SECRET  LAST DELIVERY\n"
       "3   https://a.example/h  push,pull_request  true    true    delivered (push)\n"
       "12  https://b.example    *                  false   false   none\n"},
      {{"hook", "list", "--org", "acme"},
       "GET",
       "/orgs/acme/hooks",
       "",
       "[]",
       "ID  URL  EVENTS  ACTIVE  SECRET  LAST DELIVERY\n"},
      // The repository part keeps its further "/" as %2F.
      {{"hook", "list", "--repo", "acme/web/x y"},
       "GET",
       "/repos/acme/web%2Fx%20y/hooks",
       "",
       "[]",
       "ID  URL  EVENTS  ACTIVE  SECRET  LAST DELIVERY\n"},
      {{"hook", "create", "https://ci.example/in", "--org", "acme"},
       "POST",
       "/orgs/acme/hooks",
       R"({"url":"https://ci.example/in","events":["push"]})",
       kCreated,
       kCreatedOut},
      {{"hook", "create", "--events", "push, pull_request", "https://ci.example/in", "--repo", "acme/web"},
       "POST",
       "/repos/acme/web/hooks",
       R"({"url":"https://ci.example/in","events":["push"," pull_request"]})",
       kCreated,
       kCreatedOut},
      {{"hook", "create", "u", "--events", "*", "--org", "acme"},
       "POST",
       "/orgs/acme/hooks",
       R"({"url":"u","events":["*"]})",
       kCreated,
       kCreatedOut},
      {{"hook", "create", "u", "--events", "", "--org", "acme"},
       "POST",
       "/orgs/acme/hooks",
       R"({"url":"u","events":[""]})",
       kCreated,
       kCreatedOut},
      {{"hook", "delete", "7", "--repo", "acme/web"},
       "DELETE",
       "/repos/acme/web/hooks/7",
       "",
       "",
       "Deleted hook 7.\n"},
      {{"hook", "ping", "0x7/", "--org", "acme"},
       "POST",
       "/orgs/acme/hooks/0x7%2F/pings",
       "",
       "",
       "Pinged hook 0x7/.\n"},
      {{"hook", "redeliver", "7", "31", "--org", "acme", "--events", "ignored"},
       "POST",
       "/orgs/acme/hooks/7/deliveries/31/attempts",
       "",
       R"({"id":32})",
       "Redelivering as delivery 32.\n"},
      {{"hook", "delete", "7", "--org", "acme"},
       "DELETE",
       "/orgs/acme/hooks/7",
       "",
       R"({"error":{"code":"not_found","message":"no such hook"}})",
       "",
       "vorn: no such hook (HTTP 404)\n",
       1,
       404},
      {{"hook", "ping", "..", "--org", "acme"},
       "",
       "",
       "",
       "",
       "",
       "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n",
       1},
  });
}

TEST(Hook, DeliveriesInLocalTime) {
  testing::ScopedZone zone("Europe/Berlin");
  cases::runCase({{"hook", "deliveries", "7", "--repo", "acme/web"},
                  "GET",
                  "/repos/acme/web/hooks/7/deliveries",
                  "",
                  R"([{"id":31,"event":"pull_request","action":"opened","state":"failed","attempts":3,
                       "status_code":502,"error":"bad gateway","created_at":"2026-03-08T07:05:09Z"},
                      {"id":30,"event":"push","state":"pending","attempts":1,"status_code":null,
                       "created_at":"2026-01-01T23:30:00-05:00"},
                      {"id":29,"event":"push","state":"delivered","attempts":1,
                       "created_at":"2026-03-08T12:00:00+01:00"}])",
                  "ID  EVENT                STATE      ATTEMPTS  STATUS  WHEN            ERROR\n"
                  "31  pull_request.opened  failed     3         502     Mar 8 08:05:09  bad gateway\n"
                  "30  push                 pending    1         -       Jan 2 05:30:00  \n"
                  "29  push                 delivered  1         -       Mar 8 12:00:00  \n"});
}

TEST(Hook, Usage) {
  FakeServer srv;
  const std::vector<std::vector<std::string>> lines = {
      {"hook"},
      {"hook", "list", "--repo", "acme/web", "--org", "acme"},
      {"hook", "list", "--repo", "acmeweb"},
      {"hook", "list"},
      {"hook", "list", "--org", "acme", "extra"},
      {"hook", "ping", "--org", "acme"},
      {"hook", "redeliver", "7", "--org", "acme"},
      {"hook", "edit", "7", "--org", "acme"},
  };
  for (const auto& args : lines) {
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, kHookUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(srv.count(), 0u);

  auto help = runCli({"help", "hook"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, kHookUsage);

  auto r = runCli({"hook", "list", "--org", "acme", "--secret"}, "", srv.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -secret\nUsage of vorn hook list:\n", 0), 0u)
      << r.err;
}

TEST(Hook, ScopeBeforeLoginAndSubcommandAfter) {
  auto r = runCli({"hook", "ping", "--org", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  r = runCli({"hook", "lsit", "--repo", "acme/web"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  r = runCli({"hook", "list", "--repo", "acme"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, kHookUsage);
}

TEST(Hook, SecretFromStandardInput) {
  struct Case {
    std::vector<std::string> flags;
    std::string stdinText;
    std::string body;
  };
  const std::vector<Case> cs = {
      {{}, "ignored\n", R"({"url":"https://ci.example/in","events":["push"]})"},
      {{"--secret-stdin"}, "", R"({"url":"https://ci.example/in","events":["push"],"secret":""})"},
      {{"--secret-stdin"},
       "  s3cr\"et \t\r\nsecond line\n",
       R"({"url":"https://ci.example/in","events":["push"],"secret":"s3cr\"et"})"},
      {{"--secret-stdin"},
       "no newline",
       R"({"url":"https://ci.example/in","events":["push"],"secret":"no newline"})"},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(c.stdinText);
    FakeServer srv;
    srv.on("POST", "/api/v1/repos/acme/web/hooks").json(201, kCreated);
    std::vector<std::string> args = {"hook", "create", "https://ci.example/in", "--repo", "acme/web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runCli(args, c.stdinText, srv.env());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kCreatedOut);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().body, c.body);
  }
}

}  // namespace
}  // namespace vorn::cli
