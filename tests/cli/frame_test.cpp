#include "cli/frame.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using vorn::testing::runCli;

TEST(Frame, BuiltInAnswers) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", usage()},
      {{"help"}, 0, usage(), ""},
      {{"-h"}, 0, usage(), ""},
      {{"--help", "auth", "extra"}, 0, usage(), ""},
      {{"help", "version"}, 0, usage(), ""},
      {{"help", "nosuch"}, 0, usage(), ""},
      {{"version", "extra"}, 0, "vorn v0.1.13\n", ""},
      {{"-version"}, 0, "vorn v0.1.13\n", ""},
      {{"--version"}, 0, "vorn v0.1.13\n", ""},
      {{"Auth"}, 2, "", "vorn: unknown command \"Auth\"\n\n" + usage()},
      {{""}, 2, "", "vorn: unknown command \"\"\n\n" + usage()},
      {{"help", "auth"}, 0, "Usage: vorn auth login|status|logout\n", ""},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

TEST(Frame, UsageLayout) {
  const std::string& u = usage();
  EXPECT_EQ(
      u.rfind("vorn is the command-line client for vorn.\n\nUsage: vorn COMMAND ...\n\n  auth       log in",
              0),
      0u);
  EXPECT_NE(u.find("\n  ssh-key    your SSH keys\n"), std::string::npos);
  EXPECT_NE(u.find("\n  version    print the version\n  help       this list; vorn help COMMAND shows a "
                   "command's usage\n\n"
                   "VORN_SERVER and VORN_TOKEN override the saved login (vorn auth login).\n"),
            std::string::npos);
  ASSERT_EQ(commandTable().size(), 31u);
  std::vector<std::string> names;
  for (const auto& e : commandTable()) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "auth",     "repo",   "pr",       "work",   "autonomy", "notify", "session", "assistant",
                "cycle",    "label",  "qa",       "access", "branch",   "tag",    "run",     "deploy",
                "workflow", "secret", "variable", "env",    "cache",    "runner", "org",     "knowledge",
                "team",     "audit",  "hook",     "oidc",   "ssh-key",  "token",  "update"}));
}

}  // namespace
}  // namespace vorn::cli

namespace vorn::cli {
namespace {

// An empty operand would make an empty path segment, and the request would reach the
// collection above it (DELETE /secrets/): refused before any request.
TEST(Frame, EmptyNamesMakeNoRequest) {
  const std::string refused = "vorn: invalid name \"\": an empty name is not allowed in a URL path\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"secret", "delete", "", "--repo", "acme/app"},
           {"secret", "list", "--repo", "acme/"},
           {"variable", "set", "V", "--repo", "/app", "--value", "x"},
           {"org", "member", "remove", "acme", ""},
           {"cache", "list", "acme/"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FakeServer srv;
    auto r = testing::runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(srv.count(), 0u);
  }
}

}  // namespace
}  // namespace vorn::cli
