#include "cli/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kSecretUsage =
    "Usage:\n"
    "  vorn secret set NAME (--repo ORG/REPO [--env ENV] | --org ORG)      (the value is read from stdin)\n"
    "  vorn secret list (--repo ORG/REPO [--env ENV] | --org ORG)\n"
    "  vorn secret delete NAME (--repo ORG/REPO [--env ENV] | --org ORG)\n"
    "      --env ENV: the repository's environment ENV (set creates it if needed)\n";
const std::string kVariableUsage =
    "Usage:\n"
    "  vorn variable set NAME (--repo ORG/REPO [--env ENV] | --org ORG) --value VALUE\n"
    "  vorn variable list (--repo ORG/REPO [--env ENV] | --org ORG)\n"
    "  vorn variable delete NAME (--repo ORG/REPO [--env ENV] | --org ORG)\n"
    "      --env ENV: the repository's environment ENV (set creates it if needed)\n";

struct Sent {
  std::string method, target, body;
  std::string reply = "{}";
};

// A command line with its standard input, the requests it must make in order (each
// answered 200 unless failStatus names the status of the last one), and its output.
struct Case {
  std::vector<std::string> args;
  std::string input;
  std::vector<Sent> sent;
  std::string out;
  std::string err = "";
  int code = 0;
  int failStatus = 0;
};

void runCases(const std::vector<Case>& cs) {
  for (const auto& c : cs) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " input " + ::testing::PrintToString(c.input));
    testing::FakeServer srv;
    for (size_t i = 0; i < c.sent.size(); i++) {
      bool fails = c.failStatus && i + 1 == c.sent.size();
      srv.on(c.sent[i].method, "/api/v1" + c.sent[i].target)
          .json(fails ? c.failStatus : 200,
                fails ? R"({"error":{"code":"forbidden","message":"not an admin"}})" : c.sent[i].reply);
    }
    auto r = testing::runCli(c.args, c.input, srv.env());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto got = srv.requests();
    ASSERT_EQ(got.size(), c.sent.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].method, c.sent[i].method);
      EXPECT_EQ(got[i].target(), "/api/v1" + c.sent[i].target);
      EXPECT_EQ(got[i].body, c.sent[i].body);
    }
  }
}

TEST(Secret, SetTakesTheValueFromStandardInput) {
  const std::string line = "Set secret API_KEY.\n";
  const std::string path = "/repos/acme/app/secrets/api_key";
  runCases({
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "s3cret\n",
       {{"PUT", path, R"({"value":"s3cret"})"}},
       line},
      {{"secret", "set", "--repo", "acme/app", "api_key"},
       "s3cret\r\n",
       {{"PUT", path, R"({"value":"s3cret"})"}},
       line},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "s3cret",
       {{"PUT", path, R"({"value":"s3cret"})"}},
       line},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "a\n\n",
       {{"PUT", path, R"({"value":"a\n"})"}},
       line},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "a\n\r",
       {{"PUT", path, R"({"value":"a\n"})"}},
       line},
      {{"secret", "set", "api_key", "--repo", "acme/app"}, "a\r", {{"PUT", path, R"({"value":"a"})"}}, line},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "  two\twords \n",
       {{"PUT", path, R"({"value":"  two\twords "})"}},
       line},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "\n",
       {},
       "",
       "vorn: no value on standard input\n",
       1},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "\r\n",
       {},
       "",
       "vorn: no value on standard input\n",
       1},
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       "",
       {},
       "",
       "vorn: no value on standard input\n",
       1},
      {{"secret", "set", "api_key", "--repo", "acme/app", "--value", "s3cret"},
       "s3cret\n",
       {},
       "",
       "vorn: pass a secret on standard input, not --value, so it stays out of shell history\n",
       1},
  });
}

TEST(Secret, AValueOverItsLimitIsRefusedWhole) {
  const std::string tooLong =
      "vorn: the value on standard input is longer than 65536 bytes; nothing was set\n";
  runCases({
      {{"secret", "set", "big", "--org", "acme"},
       std::string(kMaxSecretValue, 'x'),
       {{"PUT", "/orgs/acme/secrets/big", R"({"value":")" + std::string(kMaxSecretValue, 'x') + "\"}"}},
       "Set secret BIG.\n"},
      {{"secret", "set", "big", "--org", "acme"},
       std::string(kMaxSecretValue, 'x') + "\n",
       {},
       "",
       tooLong,
       1},
      {{"secret", "set", "big", "--org", "acme"}, std::string(kMaxSecretValue + 4, 'x'), {}, "", tooLong, 1},
  });
}

// Input that never ends: the value must stop at its limit instead of reading for ever.
struct EndlessReader : base::Reader {
  size_t served = 0;
  base::Result<size_t> read(char* buf, size_t n) override {
    std::fill(buf, buf + n, 'z');
    served += n;
    return n;
  }
};

struct FailingReader : base::Reader {
  base::Result<size_t> read(char*, size_t) override {
    return base::Error("read /dev/stdin: input/output error");
  }
};

TEST(Secret, ReadsNoMoreThanItsLimit) {
  testing::FakeServer srv;
  auto env = testing::envOf(srv.env());
  EndlessReader in;
  base::StringWriter out, err;
  int code = secretCommand(base::Context::background(), "secret",
                           std::vector<std::string>{"set", "big", "--org", "acme"}, in, out, err, env);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(in.served, kMaxSecretValue + 1);
  EXPECT_EQ(err.str(), "vorn: the value on standard input is longer than 65536 bytes; nothing was set\n");
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Secret, UnreadableInputSendsNothing) {
  testing::FakeServer srv;
  auto env = testing::envOf(srv.env());
  FailingReader in;
  base::StringWriter out, err;
  int code = secretCommand(base::Context::background(), "secret",
                           std::vector<std::string>{"set", "k", "--repo", "acme/app", "--env", "prod"}, in,
                           out, err, env);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "vorn: read /dev/stdin: input/output error\n");
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Secret, ScopesAndRequests) {
  runCases({
      {{"variable", "set", "region", "--repo", "acme/app", "--env", "prod", "--value", "eu-west"},
       "ignored\n",
       {{"PUT", "/repos/acme/app/environments/prod", ""},
        {"PUT", "/repos/acme/app/environments/prod/variables/region", R"({"value":"eu-west"})"}},
       "Set variable REGION.\n"},
      {{"variable", "set", "region", "--repo", "acme/app"},
       "",
       {{"PUT", "/repos/acme/app/variables/region", R"({"value":""})"}},
       "Set variable REGION.\n"},
      {{"secret", "set", "tok", "--env", "prod", "--repo", "acme/app"},
       "v\n",
       {{"PUT", "/repos/acme/app/environments/prod", ""},
        {"PUT", "/repos/acme/app/environments/prod/secrets/tok", R"({"value":"v"})"}},
       "Set secret TOK.\n"},
      // The environment refused: the value is not sent.
      {{"secret", "set", "tok", "--env", "prod", "--repo", "acme/app"},
       "v\n",
       {{"PUT", "/repos/acme/app/environments/prod", ""}},
       "",
       "vorn: not an admin (HTTP 403)\n",
       1,
       403},
      {{"secret", "set", "tok", "--repo", "acme/app"},
       "v\n",
       {{"PUT", "/repos/acme/app/secrets/tok", R"({"value":"v"})"}},
       "",
       "vorn: not an admin (HTTP 403)\n",
       1,
       403},
      {{"secret", "delete", "tok", "--org", "acme"},
       "",
       {{"DELETE", "/orgs/acme/secrets/tok", ""}},
       "Deleted secret TOK.\n"},
      {{"variable", "delete", "--repo", "acme/app", "--env", "prod", "region", "--value", "x"},
       "",
       {{"DELETE", "/repos/acme/app/environments/prod/variables/region", ""}},
       "Deleted variable REGION.\n"},
      // Segments are escaped: a further "/" of the repository, blanks, a "/" in a name.
      {{"secret", "set", "a b/c", "--repo", "acme/my/app", "--env", "pre prod"},
       "v",
       {{"PUT", "/repos/acme/my%2Fapp/environments/pre%20prod", ""},
        {"PUT", "/repos/acme/my%2Fapp/environments/pre%20prod/secrets/a%20b%2Fc", R"({"value":"v"})"}},
       "Set secret A B/C.\n"},
      {{"secret", "list", "--org", "my org"}, "", {{"GET", "/orgs/my%20org/secrets", "", "[]"}}, ""},
  });
}

TEST(Secret, UsageAndScopeErrors) {
  runCases({
      {{"secret"}, "", {}, "", kSecretUsage, 2},
      {{"variable"}, "", {}, "", kVariableUsage, 2},
      {{"secret", "list"}, "", {}, "", kSecretUsage, 2},
      {{"secret", "list", "--repo", "acme/app", "--org", "acme"}, "", {}, "", kSecretUsage, 2},
      {{"secret", "list", "--org", "acme", "--env", "prod"}, "", {}, "", kSecretUsage, 2},
      {{"variable", "list", "--env", "prod"}, "", {}, "", kVariableUsage, 2},
      {{"secret", "list", "--repo", "acme"}, "", {}, "", kSecretUsage, 2},
      {{"secret", "set", "--repo", "acme/app"}, "v\n", {}, "", kSecretUsage, 2},
      {{"secret", "set", "a", "b", "--repo", "acme/app"}, "v\n", {}, "", kSecretUsage, 2},
      {{"secret", "delete", "--org", "acme"}, "", {}, "", kSecretUsage, 2},
      {{"secret", "rotate", "a", "--org", "acme"}, "", {}, "", kSecretUsage, 2},
      {{"secret", "List", "--org", "acme"}, "", {}, "", kSecretUsage, 2},
  });
}

TEST(Secret, BadFlagPrintsTheFlagList) {
  auto r = testing::runCli({"variable", "list", "--org", "acme", "--bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "flag provided but not defined: -bogus\n"
            "Usage of vorn variable list:\n"
            "  -env string\n"
            "    \tan environment of the repository\n"
            "  -org string\n"
            "    \tthe org (for org-level values, seen by all its repositories)\n"
            "  -repo string\n"
            "    \tthe repository, as ORG/REPO\n"
            "  -value string\n"
            "    \tthe variable's value\n");
}

// A line the family refuses once logged in is refused before the scope's path and NAME's
// are made, so a bad name in it is not what is told.
TEST(Secret, AWrongLineIsRefusedBeforeItsPaths) {
  const std::string dots = "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n";
  runCases({
      {{"secret", "rotate", "--repo", "acme/.."}, "", {}, "", kSecretUsage, 2},
      {{"variable", "delete", "..", "x", "--org", "acme"}, "", {}, "", kVariableUsage, 2},
      {{"secret", "list", "--repo", "acme/.."}, "", {}, "", dots, 1},
      {{"variable", "list", "--repo", "acme/app", "--env", ".."}, "", {}, "", dots, 1},
      {{"variable", "delete", "..", "--org", "acme"}, "", {}, "", dots, 1},
      {{"secret", "set", "..", "--repo", "acme/app"}, "v\n", {}, "", dots, 1},
  });
}

TEST(Secret, LoginComesAfterTheScopeAndBeforeTheSubcommand) {
  auto noLogin = testing::runCli({"secret", "rotate", "--repo", "acme/app"});
  auto badScope = testing::runCli({"secret", "rotate", "--repo", "acme"});
  EXPECT_EQ(noLogin.code, 1);
  EXPECT_EQ(noLogin.err, testing::kNotLoggedIn);
  EXPECT_EQ(badScope.code, 2);
  EXPECT_EQ(badScope.err, kSecretUsage);
}

TEST(Secret, ListShowsValuesOfVariablesOnly) {
  testing::ScopedZone zone("Europe/Paris");
  testing::FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/variables")
      .json(200, R"([{"name":"REGION","value":"eu-west-3","updated_at":"2026-03-07T23:30:00Z"},
                     {"name":"EMPTY","value":"","updated_at":"2026-01-02T03:04:05Z"}])");
  srv.on("GET", "/api/v1/orgs/acme/secrets")
      .json(200, R"([{"name":"DEPLOY_KEY","value":null,"updated_at":"2026-03-07T23:30:00Z"},
                     {"name":"NPM","updated_at":"2026-01-02T03:04:05Z"}])");
  auto vars = testing::runCli({"variable", "list", "--org", "acme", "ignored"}, "", srv.env());
  EXPECT_EQ(vars.code, 0);
  EXPECT_EQ(vars.err, "");
  EXPECT_EQ(vars.out,
            "REGION  eu-west-3  2026-03-08 00:30\n"
            "EMPTY              2026-01-02 04:04\n");
  auto secrets = testing::runCli({"secret", "list", "--org", "acme"}, "", srv.env());
  EXPECT_EQ(secrets.code, 0);
  EXPECT_EQ(secrets.out,
            "DEPLOY_KEY  2026-03-08 00:30\n"
            "NPM         2026-01-02 04:04\n");
}

}  // namespace
}  // namespace vorn::cli
