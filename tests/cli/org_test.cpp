/*
 * Checks the organization commands: the request each one sends, the text it prints, and the
 * command lines it refuses. Most cases are rows for runCases; those that need standard input or a
 * look at the recorded requests drive a FakeServer themselves.
 */
#include "cli/org.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

TEST(Org, Requests) {
  // Expiry times print in local time, so the zone is fixed: 07:30 UTC on 8 March is still eight
  // hours ahead of Los Angeles, giving 23:30 on 7 March.
  testing::ScopedZone zone("America/Los_Angeles");
  // The invite row expects the bare link on standard output and the explanation on standard error,
  // so the link can be piped on. With --days 0 the body carries no days field. The join row cuts
  // the link at its first #, so join#tok#en yields the token tok#en.
  cases::runCases({
      {{"org", "create", "acme"},
       "POST",
       "/orgs",
       R"({"description":"","display_name":"","name":"acme"})",
       R"({"name":"acme","trusted":false})",
       "Created org acme (untrusted: its jobs run sandboxed), with you as its owner\n"},
      {{"org", "members", "acme"},
       "GET",
       "/orgs/acme/members",
       "",
       R"([{"user":{"username":"ann"},"role":"owner"},{"user":{"username":"bob"},"role":"member"}])",
       "ann  owner\nbob  member\n"},
      {{"org", "member", "set", "acme", "bob", "--role", "owner"},
       "PUT",
       "/orgs/acme/members/bob",
       R"({"role":"owner"})",
       "",
       "bob is an owner of acme\n"},
      {{"org", "member", "set", "acme", "bob", "--role", "admin"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --role must be member or owner\n",
       2},
      {{"org", "member", "remove", "acme", "b b"},
       "DELETE",
       "/orgs/acme/members/b%20b",
       "",
       "",
       "Removed b b from acme\n"},
      {{"org", "invite", "acme", "c@x.io", "--days", "0"},
       "POST",
       "/orgs/acme/invites",
       R"({"email":"c@x.io"})",
       R"({"id":4,"expires_at":"2026-03-08T07:30:00Z","link":"https://v.example/join#tok#en"})",
       "https://v.example/join#tok#en\n",
       "Invitation 4: send the link to c@x.io. It works once, until 2026-03-07 23:30:00, and is shown only "
       "now; they "
       "join acme as a member.\n"},
      {{"org", "invites", "acme"},
       "GET",
       "/orgs/acme/invites",
       "",
       R"([{"id":4,"email":"c@x.io","state":"open","expires_at":"2026-03-08T07:30:00Z"}])",
       "4  c@x.io  open  2026-03-07 23:30:00\n"},
      {{"org", "uninvite", "acme", "007"},
       "DELETE",
       "/orgs/acme/invites/007",
       "",
       "",
       "Revoked invitation 007\n"},
      {{"org", "join", "https://v.example/join#tok#en"},
       "POST",
       "/user/invites/accept",
       R"({"token":"tok#en"})",
       R"({"name":"acme"})",
       "You're a member of acme\n"},
  });
}

// Here --role stands where set or remove belongs, so the usage text appears and no request is
// made, even though set comes later.
TEST(Org, MemberTakesTheNextWordAsItsSubcommand) {
  testing::FakeServer srv;
  auto r = testing::runCli({"org", "member", "--role", "owner", "set"}, "", srv.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Usage:\n  vorn org create", 0), 0u) << r.err;
  EXPECT_EQ(srv.count(), 0u);
}

// The newline that ends the input must not become part of the token.
TEST(Org, JoinReadsTheLinkFromStdin) {
  testing::FakeServer srv;
  srv.on("POST", "/api/v1/user/invites/accept").json(200, R"({"name":"acme"})");
  auto r = testing::runCli({"org", "join", "-"}, "https://v.example/join#abc\n", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"token":"abc"})");
}

TEST(Org, WordAfterTheLogin) {
  cases::expectWordAfterTheLogin({{"org", "nope"}, {"org", "members"}, {"org", "member", "set", "acme"}},
                                 "Usage:\n  vorn org create");
}

}  // namespace
}  // namespace vorn::cli
