#include "cli/access_repo.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "support/fake_server.h"

namespace vorn::cli {
namespace {

struct AccessCase {
  std::vector<std::string> args;
  std::vector<std::string> targets;  // "METHOD /path" of each request, after /api/v1
  std::string body;                  // of the last request
  std::string out{}, err{};
  int code = 0;
};

TEST(RepoAccess, Requests) {
  const std::string teamPerm = "vorn: --permission must be one of read, triage, write, maintain, admin\n";
  const std::string oneOf = "vorn: give one of --user or --team\n";
  std::vector<AccessCase> cases = {
      {{"list", "acme/app/x"},
       {"GET /repos/acme/app%2Fx/collaborators", "GET /repos/acme/app%2Fx/teams"},
       "",
       "ann        admin\nteam core  write\n"},
      {{"grant", "acme/app", "--team", "core", "--permission", "maintain"},
       {"PUT /repos/acme/app/teams/core"},
       R"({"permission":"maintain"})",
       "team core has maintain on acme/app\n"},
      {{"grant", "acme/app", "--user", "ann", "--permission", "read"},
       {"PUT /repos/acme/app/collaborators/ann"},
       R"({"permission":"read"})",
       "ann has read on acme/app\n"},
      {{"revoke", "acme/app", "--user", "ann", "--permission", "bogus"},
       {"DELETE /repos/acme/app/collaborators/ann"},
       "",
       "Removed ann's permission on acme/app\n"},
      {{"grant", "acme/app", "--user", "ann", "--permission", "Write"}, {}, "", "", teamPerm, 2},
      {{"grant", "acme/app", "--user", "ann", "--team", "t"}, {}, "", "", teamPerm, 2},
      {{"grant", "acme/app", "--user", "ann", "--team", "t", "--permission", "read"}, {}, "", "", oneOf, 2},
      {{"revoke", "acme/app"}, {}, "", "", oneOf, 2},
      {{"revoke", "acme/app", "--user", ".."},
       {},
       "",
       "",
       "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::FakeServer srv;
    srv.on("GET", "/api/v1/repos/acme/app%2Fx/collaborators")
        .json(200, R"([{"name":"ann","permission":"admin"}])");
    srv.on("GET", "/api/v1/repos/acme/app%2Fx/teams").json(200, R"([{"name":"core","permission":"write"}])");
    for (const auto& t : c.targets) {
      std::string method = t.substr(0, t.find(' '));
      if (method != "GET") srv.on(method, "/api/v1" + t.substr(t.find(' ') + 1)).status(204);
    }
    auto cl = newClient(srv.url(), "t").value();
    base::StringWriter out, err;
    EXPECT_EQ(accessCommand(base::Context::background(), cl, c.args, out, err), c.code);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), c.targets.size());
    for (size_t i = 0; i < reqs.size(); i++) {
      EXPECT_EQ(reqs[i].method + " " + reqs[i].target(), c.targets[i].substr(0, c.targets[i].find(' ')) +
                                                             " /api/v1" +
                                                             c.targets[i].substr(c.targets[i].find(' ') + 1));
    }
    if (!reqs.empty()) {
      EXPECT_EQ(reqs.back().body, c.body);
    }
  }
}

TEST(RepoAccess, UsageAndFailedListPrintNoTable) {
  testing::FakeServer srv;
  srv.on("GET", "/api/v1/repos/acme/app/collaborators").json(200, R"([{"name":"ann","permission":"admin"}])");
  srv.on("GET", "/api/v1/repos/acme/app/teams").json(500, R"({"error":{"message":"boom"}})");
  auto cl = newClient(srv.url(), "t").value();
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"list"}, {"list", "acme"}, {"show", "acme/app"}}) {
    base::StringWriter out, err;
    EXPECT_EQ(accessCommand(base::Context::background(), cl, args, out, err), 2);
    EXPECT_EQ(err.str().rfind("Usage:\n  vorn repo access list ORG/REPO\n", 0), 0u) << err.str();
  }
  base::StringWriter out, err;
  EXPECT_EQ(accessCommand(base::Context::background(), cl, {"list", "acme/app"}, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "vorn: boom (HTTP 500)\n");
}

// REPO and the names given are checked before the word is looked at.
TEST(RepoAccess, WordAfterTheOperands) {
  testing::FakeServer srv;
  auto cl = newClient(srv.url(), "t").value();
  const std::string dots = "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"show", "acme/.."}, {"show", "acme/app", "--team", ".."}, {"list", "acme/app", "--user", ".."}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    base::StringWriter out, err;
    EXPECT_EQ(accessCommand(base::Context::background(), cl, args, out, err), 1);
    EXPECT_EQ(err.str(), dots);
  }
  EXPECT_EQ(srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::cli
