#include "cli/ext_access.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"
#include "support/git_fixture.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;

// One integrated profile with a proposed revision and two open candidates, and one that
// was never integrated, with a target lacking its ref and a numeric ref.
const std::string kProfiles = R"([
  {"id":3,"title":"Staging database","integrated":2,"latest":4,"extra":true,
   "profile":{"name":"staging-db","ownership":"org","adapter":"postgres",
              "targets":[{"kind":"database","ref":"staging"},{"kind":"host","ref":1000000}],
              "operations":["read","write"],"delivery":["env","file"],"lifetime_seconds":3600,
              "disclosure":"queries"},
   "proposed":{"name":"staging-db","ownership":"org","adapter":"postgres",
               "targets":[{"kind":"database"}],"operations":["read"],"delivery":["env"],
               "lifetime_seconds":600,"disclosure":"none"},
   "open":[{"number":5,"head":4,"state":"open","status":"approved","created_by":"ann"},
           {"number":6,"head":4,"state":"open","status":"","created_by":"bob"}]},
  {"id":4,"title":"Metrics","integrated":0,"latest":1,"profile":null,
   "proposed":{"name":"metrics","adapter":"http","targets":[{"kind":"url","ref":"https://m"}],
               "operations":["get"],"delivery":["proxy"],"ownership":"personal","lifetime_seconds":60,
               "disclosure":"paths"},
   "open":[]}
])";

const std::string kProfile = R"({"id":3,"title":"Staging db","integrated":0,"latest":2,
  "file":"adapter: postgres\nname: x","open":[{"number":7,"head":2,"state":"open","created_by":"ann"}]})";

TEST(ExtAccess, Profiles) {
  cases::runCases({
      {{"access", "profiles", "acme"},
       "GET",
       "/orgs/acme/access/profiles",
       "",
       "[]",
       "No access profiles.\n"},
      {{"access", "profiles", "acme", "--json"}, "GET", "/orgs/acme/access/profiles", "", "[]", "[]\n"},
      {{"access", "profiles", "acme", "--json"}, "GET", "/orgs/acme/access/profiles", "", "null", "null\n"},
      {{"access", "profiles", "ac me"},
       "GET",
       "/orgs/ac%20me/access/profiles",
       "",
       kProfiles,
       "3  Staging database (integrated revision 2)\n"
       "    staging-db, postgres: read, write on database staging, host 1e+06, delivered env/file, org, for "
       "3600s, "
       "disclosure queries\n"
       "    proposed (revision 4): staging-db, postgres: read on database <nil>, delivered env, org, for "
       "600s, "
       "disclosure none\n"
       "    candidate #5 (revision 4, by ann): approved\n"
       "    candidate #6 (revision 4, by bob): open\n"
       "4  Metrics (not integrated yet)\n"
       "    proposed (revision 1): metrics, http: get on url https://m, delivered proxy, personal, for 60s, "
       "disclosure paths\n"},
      {{"access", "profile", "acme", "a/b"},
       "GET",
       "/orgs/acme/access/profiles/a%2Fb",
       "",
       kProfile,
       "Staging db (profile 3): integrated revision 0, newest 2\n"
       "  candidate #7 (revision 2, by ann): open\n"
       "ACCESSPROFILE.yaml at revision 2:\n"
       "adapter: postgres\nname: x"},
      {{"access", "profile", "acme", "3"},
       "GET",
       "/orgs/acme/access/profiles/3",
       "",
       R"({"error":{"code":"forbidden","message":"not a member"}})",
       "",
       "vorn: not a member (HTTP 403)\n",
       1,
       403},
  });
}

TEST(ExtAccess, ProfileJSONKeepsTheRecordWhole) {
  cases::runCase({{"access", "profile", "acme", "3", "--json"},
                  "GET",
                  "/orgs/acme/access/profiles/3",
                  "",
                  R"({"id":3,"title":"T","integrated":1,"latest":1,"file":"f",
                      "profile":{"name":"n","targets":[{"ref":2,"kind":"k","x":null}],"operations":[],
                                 "lifetime_seconds":5},
                      "unknown":1})",
                  "{\n"
                  "  \"id\": 3,\n"
                  "  \"title\": \"T\",\n"
                  "  \"integrated\": 1,\n"
                  "  \"profile\": {\n"
                  "    \"name\": \"n\",\n"
                  "    \"ownership\": \"\",\n"
                  "    \"adapter\": \"\",\n"
                  "    \"targets\": [\n"
                  "      {\n"
                  "        \"kind\": \"k\",\n"
                  "        \"ref\": 2,\n"
                  "        \"x\": null\n"
                  "      }\n"
                  "    ],\n"
                  "    \"operations\": [],\n"
                  "    \"delivery\": null,\n"
                  "    \"lifetime_seconds\": 5,\n"
                  "    \"disclosure\": \"\"\n"
                  "  },\n"
                  "  \"latest\": 1,\n"
                  "  \"proposed\": null,\n"
                  "  \"file\": \"f\",\n"
                  "  \"open\": null\n"
                  "}\n"});
}

TEST(ExtAccess, SummaryText) {
  EXPECT_EQ(profileSummaryText(std::nullopt), "(unreadable)");
  extAccessProfileSummary s;
  EXPECT_EQ(profileSummaryText(s), ", :  on , delivered , , for 0s, disclosure ");
}

TEST(ExtAccess, Decisions) {
  cases::runCases({
      {{"access", "approve", "acme", "3", "5"},
       "POST",
       "/orgs/acme/access/profiles/3/candidates/5/approve",
       R"({"reason":""})",
       "",
       "Profile 3, candidate #5: approved\n"},
      {{"access", "request-changes", "acme", "3", "5", "--reason", "narrow it"},
       "POST",
       "/orgs/acme/access/profiles/3/candidates/5/reject",
       R"({"reason":"narrow it"})",
       "",
       "Profile 3, candidate #5: changes requested\n"},
      {{"access", "integrate", "acme", "p/q", "#5", "--reason", "ok", "--json"},
       "POST",
       "/orgs/acme/access/profiles/p%2Fq/candidates/%235/integrate",
       R"({"reason":"ok"})",
       "",
       "Profile p/q, candidate ##5: integrated\n"},
      {{"access", "request-changes", "acme", "3", "5"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --reason says what the profile should change\n",
       1},
      {{"access", "approve", "acme", "3", "5"},
       "POST",
       "/orgs/acme/access/profiles/3/candidates/5/approve",
       R"({"reason":""})",
       R"({"error":{"code":"conflict","message":"candidate is not open"}})",
       "",
       "vorn: candidate is not open (HTTP 409)\n",
       1,
       409},
      {{"access", "approve", "acme", "..", "5"},
       "",
       "",
       "",
       "",
       "",
       "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n",
       1},
  });
}

TEST(ExtAccess, ProposeAndRevise) {
  testing::TempDir dir;
  std::string file = dir.write("ACCESSPROFILE.yaml", "name: db\r\n\ttargets: []\n");
  std::string reply = R"({"id":9,"revision":1,"candidate":2})";
  std::string printed = "Profile 9: revision 1, candidate #2, for the org's owners to approve\n";
  cases::runCases({
      {{"access", "propose", "acme", "--title", "DB", "--file", file, "--message", "why", "--revision", "3"},
       "POST",
       "/orgs/acme/access/profiles",
       R"({"title":"DB","file":"name: db\r\n\ttargets: []\n","message":"why"})",
       reply,
       printed},
      {{"access", "revise", "acme", "9", "--title", "DB", "--revision", "1", "--file", file, "--message",
        "m"},
       "POST",
       "/orgs/acme/access/profiles/9/revisions",
       R"({"base_revision":1,"file":"name: db\r\n\ttargets: []\n","message":"m"})",
       reply,
       printed},
      {{"access", "propose", "acme", "--title", "DB", "--file", dir.file("none"), "--message", "m"},
       "",
       "",
       "",
       "",
       "",
       "vorn: open " + dir.file("none") + ": no such file or directory\n",
       1},
  });
}

TEST(ExtAccess, ProposeReadsStandardInputToItsEnd) {
  testing::FakeServer srv;
  srv.on("POST", "/api/v1/orgs/acme/access/profiles").json(201, R"({"id":1,"revision":1,"candidate":1})");
  std::string doc = "name: a\n\n<all of it>\n" + std::string(100000, 'x');
  auto r = testing::runCli({"access", "propose", "acme", "--file", "-", "--title", "T", "--message", "M"},
                           doc, srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Profile 1: revision 1, candidate #1, for the org's owners to approve\n");
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().body, R"({"title":"T","file":"name: a\n\n\u003call of it\u003e\n)" +
                                 std::string(100000, 'x') + R"(","message":"M"})");
}

TEST(ExtAccess, Usage) {
  testing::TempDir cfg;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  testing::FakeServer srv;
  struct Case {
    std::vector<std::string> args;
    bool login;  // whether the login is given
    int code;
    std::string err;  // its beginning
  };
  const std::vector<Case> cs = {
      {{"access"}, false, 2, "usage:\n  vorn access profiles ORG"},
      {{"access", "profiles"}, false, 2, "usage:\n"},
      {{"access", "profiles", "--nope", "acme"}, true, 2, "flag provided but not defined: -nope\n"},
      {{"access", "profiles", "acme"}, false, 1, testing::kNotLoggedIn},
      {{"access", "frobnicate", "acme"}, false, 1, "vorn: not logged in"},
      {{"access", "frobnicate", "acme"}, true, 2, "usage:\n"},
      {{"access", "profiles", "acme", "x"}, true, 2, "usage:\n"},
      {{"access", "profile", "acme"}, true, 2, "usage:\n"},
      {{"access", "approve", "acme", "3"}, true, 2, "usage:\n"},
      {{"access", "request-changes", "acme", "3"}, true, 2, "usage:\n"},
      {{"access", "integrate", "acme", "3", "4", "5"}, true, 2, "usage:\n"},
      {{"access", "propose", "acme", "--file", "f", "--message", "m"}, true, 2, "usage:\n"},
      {{"access", "propose", "acme", "--title", "t", "--message", "m"}, true, 2, "usage:\n"},
      {{"access", "propose", "acme", "--title", "t", "--file", "f"}, true, 2, "usage:\n"},
      {{"access", "revise", "acme", "3", "--revision", "0", "--file", "f", "--message", "m"},
       true,
       2,
       "usage:\n"},
      {{"access", "revise", "acme", "3", "--revision", "-1", "--file", "f", "--message", "m"},
       true,
       2,
       "usage:\n"},
      {{"access", "revise", "acme", "--revision", "1", "--file", "f", "--message", "m"}, true, 2, "usage:\n"},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = testing::runCli(c.args, "", c.login ? srv.env() : std::map<std::string, std::string>{});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_EQ(srv.count(), 0u);

  auto help = testing::runCli({"help", "access"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(
      help.out.find("  vorn access bind ORG --session N --profile P --mode M --operation OP --purpose TEXT "
                    "[--connection C]\n      "),
      std::string::npos);
  EXPECT_NE(help.out.find("  vorn access revoke ORG BINDING [--reason TEXT]"), std::string::npos);
}

}  // namespace
}  // namespace vorn::cli
