// The harness's own promise: a command run by a test reads the login of the configuration
// folder the test gives it, and never the one of the process running the tests.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::testing {
namespace {

TEST(RunCli, NeverReadsTheProcesssLogin) {
  FakeServer srv;
  srv.on("GET", "/api/v1/user").json(200, R"({"username":"alice"})");
  TempDir home;
  const std::map<std::string, std::string> given = {{"XDG_CONFIG_HOME", home.path()}};
  auto r = runCli({"auth", "login", "--server", srv.url()}, "tok-0123456789abcdefghij\n", given);
  ASSERT_EQ(r.code, 0) << r.err;

  // The login is there for a command given the folder...
  r = runCli({"auth", "status"}, "", given);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(srv.count(), 2u);
  EXPECT_EQ(srv.last().header("Authorization"), "Bearer tok-0123456789abcdefghij");

  // ...and not for one without it, though the process's own folder holds it.
  ScopedEnv processOwn("XDG_CONFIG_HOME", home.path());
  srv.clear();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"auth", "status"}, {"repo", "view", "acme/app"}}) {
    r = runCli(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, kNotLoggedIn) << args[0];
  }
  EXPECT_EQ(srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::testing
