// `pr checkout` against a fake git on the search path that records its argument vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

// The fake shadows a real git because its folder comes first in PATH. GoogleTest builds a new
// fixture for each test, so the tests don't share a log.
class PrCheckout : public ::testing::Test {
 protected:
  void SetUp() override {
    // One line per run: its arguments joined by "|"; FAKE_GIT_FAIL names a subcommand that exits 3.
    std::string git = dir.write("bin/git",
                                "#!/bin/sh\n"
                                "line=\"\"\n"
                                "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                                "echo \"$line\" >> \"$FAKE_GIT_LOG\"\n"
                                "echo \"git $1 says hi\"\n"
                                "echo \"git $1 warns\" >&2\n"
                                "[ \"$1\" = \"$FAKE_GIT_FAIL\" ] && exit 3\n"
                                "exit 0\n");
    // Without the execute bit the PATH search would pass over the script and could find a real
    // git.
    chmod(git.c_str(), 0755);
    const char* path = std::getenv("PATH");
    env.set("PATH", dir.file("bin") + ":" + (path ? path : ""));
    env.set("FAKE_GIT_LOG", dir.file("git.log"));
    // Drops a value inherited from the calling shell, which could make the fake fail unasked.
    env.set("FAKE_GIT_FAIL", std::nullopt);
  }
  testing::TempDir dir;
  testing::ScopedEnvs env;
  FakeServer srv;
};

// A failing git ends the command with git's own exit code: when fetch fails the log holds one
// line, so checkout was not tried. "#12" and "12" both give the branch pr-12. The fake puts "|"
// before each argument, so a run with checkout, pr-12 and -- is logged as |checkout|pr-12|--.
TEST_F(PrCheckout, FetchesThenChecksOut) {
  struct Case {
    std::vector<std::string> args;
    std::string fail;
    int code;
    std::string log, out;
  };
  const Case cases[] = {
      {{"#12"},
       "",
       0,
       "|fetch|--|origin|+refs/pull/12/head:refs/heads/pr-12\n|checkout|pr-12|--\n",
       "git fetch says hi\ngit checkout says hi\n"},
      {{"12", "--remote", "vorn"},
       "",
       0,
       "|fetch|--|vorn|+refs/pull/12/head:refs/heads/pr-12\n|checkout|pr-12|--\n",
       "git fetch says hi\ngit checkout says hi\n"},
      // A remote that looks like an option stays an operand.
      {{"12", "--remote=--upload-pack=evil"},
       "",
       0,
       "|fetch|--|--upload-pack=evil|+refs/pull/12/head:refs/heads/pr-12\n|checkout|pr-12|--\n",
       "git fetch says hi\ngit checkout says hi\n"},
      {{"12"}, "fetch", 3, "|fetch|--|origin|+refs/pull/12/head:refs/heads/pr-12\n", "git fetch says hi\n"},
      {{"12"},
       "checkout",
       3,
       "|fetch|--|origin|+refs/pull/12/head:refs/heads/pr-12\n|checkout|pr-12|--\n",
       "git fetch says hi\ngit checkout says hi\n"},
  };
  for (const auto& c : cases) {
    // The fake appends with >>, so lines of the case before would otherwise stay in the log.
    std::remove(dir.file("git.log").c_str());
    if (c.fail.empty()) {
      env.set("FAKE_GIT_FAIL", std::nullopt);
    } else {
      env.set("FAKE_GIT_FAIL", c.fail);
    }
    std::vector<std::string> args = {"pr", "checkout", "acme/web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    std::string what = ::testing::PrintToString(c.args) + " " + c.fail;
    EXPECT_EQ(r.code, c.code) << what << r.err;
    EXPECT_EQ(testing::readFile(dir.file("git.log")), c.log) << what;
    EXPECT_EQ(r.out, c.out) << what;
    // Holds for the failing cases too, as the fake writes its warning before it exits with 3.
    EXPECT_NE(r.err.find("git fetch warns\n"), std::string::npos) << what;
  }
  EXPECT_EQ(srv.count(), 0u);
}

// Without srv.env() the command has no login. It must stop before git starts, so the log is never
// written and reads as empty.
TEST_F(PrCheckout, NeedsTheLogin) {
  auto r = runCli({"pr", "checkout", "acme/web", "12"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  EXPECT_EQ(testing::readFile(dir.file("git.log")), "");
}

}  // namespace
}  // namespace vorn::cli
