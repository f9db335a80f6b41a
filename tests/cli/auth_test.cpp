#include "cli/auth.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.h"
#include "platform/process.h"
#include "support/fake_server.h"
#include "support/git_fixture.h"
#include "support/harness.h"
#include "support/wait.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::modeOf;
using testing::readFile;
using testing::runCli;
using testing::ScopedEnv;
using testing::TempDir;

// The login file lives under a fresh configuration folder for each test, given to every
// command (home) and to the programs the test starts (xdg).
class AuthTest : public ::testing::Test {
 protected:
  TempDir cfg;
  ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  std::map<std::string, std::string> home{{"XDG_CONFIG_HOME", cfg.path()}};
  std::string loginFile = cfg.file("vorn/config.yaml");
  FakeServer srv;
};

TEST_F(AuthTest, LoginStatusLogoutRoundTrip) {
  srv.on("GET", "/api/v1/user").json(200, R"({"username":"alice","email":"a@example.com"})");
  auto r = runCli({"auth", "login", "--server", srv.url() + "/"}, "  tok-0123456789abcdefghij \r\n", home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Paste a personal access token: \n");
  EXPECT_EQ(r.out, "Logged in to " + srv.url() + " as alice. Saved in " + loginFile + ".\n");
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().header("Authorization"), "Bearer tok-0123456789abcdefghij");
  EXPECT_EQ(modeOf(cfg.file("vorn")), 0700u);
  EXPECT_EQ(modeOf(loginFile), 0600u);
  std::string saved = readFile(loginFile);
  EXPECT_NE(saved.find(srv.url() + "/"), std::string::npos) << saved;
  EXPECT_NE(saved.find("tok-0123456789abcdefghij"), std::string::npos) << saved;

  r = runCli({"auth", "status", "ignored"}, "", home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Logged in to " + srv.url() + "/ as alice with token tok-…\n");

  r = runCli({"auth", "logout"}, "", home);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_FALSE(std::filesystem::exists(loginFile));
  r = runCli({"auth", "logout"}, "", home);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Logged out.\n");

  r = runCli({"auth", "status"}, "", home);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

TEST_F(AuthTest, LoginFailuresSaveNothing) {
  srv.on("GET", "/api/v1/user").json(401, R"({"error":{"code":"unauthorized","message":"bad token"}})");
  const std::string loginUsage =
      "Usage: vorn auth login --server URL\n"
      "\nReads a personal access token from standard input, checks it, and saves it.\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  } cases[] = {
      {{"auth", "login", "--server", srv.url()},
       "",
       1,
       "Paste a personal access token: \nvorn: no token given\n"},
      {{"auth", "login", "--server", srv.url()},
       " \r\nlater\n",
       1,
       "Paste a personal access token: \nvorn: no token given\n"},
      {{"auth", "login", "--server", srv.url() + "/"},
       "tok",
       1,
       "Paste a personal access token: \nvorn: checking the token with " + srv.url() +
           ": bad token (HTTP 401)\n"},
      {{"auth", "login"}, "tok\n", 2, loginUsage},
      {{"auth", "login", "--server", ""}, "tok\n", 2, loginUsage},
      {{"auth", "login", "--bogus"}, "tok\n", 2, "flag provided but not defined: -bogus\n" + loginUsage},
      {{"auth"}, "", 2, "Usage: vorn auth login|status|logout\n"},
      {{"auth", "whoami"}, "", 2, "vorn: unknown auth command \"whoami\"\n"},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args, c.input, home);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(loginFile));
  }
}

TEST_F(AuthTest, StatusShowsAdminAndMasksTheToken) {
  srv.on("GET", "/api/v1/user").json(200, R"({"username":"root","is_admin":true})");
  struct Case {
    std::string token, shown;
  } cases[] = {
      {std::string(40, 'x'), "xxxx…"},
      {std::string(16, 'y'), "yyyy…"},
      {std::string(15, 'z'), "…"},
      {"ab", "…"},
  };
  for (const auto& c : cases) {
    auto r = runCli({"auth", "status"}, "", srv.env(c.token));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in to " + srv.url() + " as root (site admin) with token " + c.shown + "\n");
  }
  srv.clear();
  srv.on("GET", "/api/v1/user").json(401, R"({"error":{"message":"expired"}})");
  auto r = runCli({"auth", "status"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: " + srv.url() + ": expired (HTTP 401)\n");
}

// Runs the helper the way git does and returns what it wrote.
std::string credential(const std::vector<std::string>& args, const std::string& request,
                       const std::string& server) {
  auto r = runCli(
      [&] {
        std::vector<std::string> a = {"auth", "git-credential"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
      }(),
      request, {{"VORN_SERVER", server}, {"VORN_TOKEN", "sekrit"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST_F(AuthTest, CredentialHelperAnswersOnlyItsOwnServer) {
  const std::string yes = "username=vorn\npassword=sekrit\n";
  struct Case {
    std::string server, request, out;
  } cases[] = {
      {"https://vorn.example:8443", "protocol=https\nhost=vorn.example:8443\n\n", yes},
      {"https://vorn.example:8443", "protocol=https\r\nhost=vorn.example:8443\r\npath=a/b\r\n", yes},
      {"https://vorn.example:8443", "host=other\nprotocol=https\nhost=vorn.example:8443\nnoequals\n", yes},
      {"HTTPS://vorn.example", "protocol=https\nhost=vorn.example\n", yes},
      {"https://vorn.example:8443", "protocol=https\nhost=vorn.example\n", ""},
      {"https://vorn.example", "protocol=http\nhost=vorn.example\n", ""},
      {"https://vorn.example", "protocol=https\nhost=VORN.example\n", ""},
      {"https://vorn.example", "protocol=https\n\nhost=vorn.example\n", ""},
      {"https://vorn.example", "host=vorn.example\n", ""},
      {"vorn.example", "username=x\n", ""},
      {"vorn.example", "protocol=\nhost=\n", ""},
      {"https://vorn.example", "protocol=https\nhost=" + std::string(70000, 'v') + "\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(credential({"get"}, c.request, c.server), c.out) << c.request;
  const std::string good = "protocol=https\nhost=vorn.example\n";
  for (auto args : std::vector<std::vector<std::string>>{{}, {"store"}, {"erase"}, {"get", "extra"}}) {
    EXPECT_EQ(credential(args, good, "https://vorn.example"), "");
  }
}

TEST(HelperSetting, QuotesThePathForGitsShell) {
  EXPECT_EQ(helperSetting("/usr/bin/vorn"), "!'/usr/bin/vorn' auth git-credential");
  EXPECT_EQ(helperSetting("/o'dd dir/vorn"), "!'/o'\\''dd dir/vorn' auth git-credential");
  auto h = credentialHelper();
  ASSERT_TRUE(h.ok()) << h.error().text();
  EXPECT_EQ(h->rfind("!'/", 0), 0u);
}

// git fill through a helper setting that names the real program under an awkward path.
TEST_F(AuthTest, RealGitGetsTheTokenThroughTheHelper) {
  std::string bin = VORN_TEST_BINARY;
  TempDir dir;
  std::filesystem::create_directories(dir.file("it's a dir"));
  std::string prog = dir.file("it's a dir/vorn");
  std::filesystem::copy_file(bin, prog);
  ::chmod(prog.c_str(), 0755);
  auto fill = [&](const std::string& request) {
    std::string reqFile = dir.write("request", request);
    int fd = ::open(reqFile.c_str(), O_RDONLY | O_CLOEXEC);
    platform::ChildSpec spec;
    spec.argv = {"git",        "-c",  "credential.helper=", "-c", "credential.helper=" + helperSetting(prog),
                 "credential", "fill"};
    spec.env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=",
                "SSH_ASKPASS=",          "VORN_SERVER=https://vorn.example:8443",
                "VORN_TOKEN=tok-real"};
    spec.stdinFd = fd;
    spec.out = platform::ChildStream::capture();
    spec.err = platform::ChildStream::capture();
    auto r = platform::runChild(base::Context::background(), spec);
    ::close(fd);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : platform::ChildResult{};
  };
  auto r = fill("protocol=https\nhost=vorn.example:8443\n\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "protocol=https\nhost=vorn.example:8443\nusername=vorn\npassword=tok-real\n");
  for (std::string req :
       {"protocol=https\nhost=vorn.example\n\n", "protocol=http\nhost=vorn.example:8443\n\n"}) {
    r = fill(req);
    EXPECT_NE(r.exitCode, 0) << req;
    EXPECT_EQ(r.out.find("tok-real"), std::string::npos) << req;
  }
}

TEST(RepoOfRemote, ReadsTheFormsOfARemote) {
  struct Case {
    std::string remote, host, repo;
  } cases[] = {
      {"git@VORN.Example:acme/app.git\n", "vorn.example", "acme/app"},
      {"ssh://git@vorn.example:2222/acme/app.git", "vorn.example", "acme/app"},
      {"vorn.example:acme/app", "vorn.example", "acme/app"},
      {"https://vorn.example:8443/acme/app/", "vorn.example", "acme/app"},
      {"http://u@vorn.example/acme/app.git", "vorn.example", "acme/app"},
      {"https://vorn.example/acme", "vorn.example", ""},
      {"https://vorn.example/a/b/c", "vorn.example", ""},
      {"https://vorn.example//acme//", "vorn.example", ""},
      {"https://other.example/acme/app", "vorn.example", ""},
      {"git@other.example:acme/app.git", "vorn.example", ""},
      {"/srv/git/acme/app.git", "vorn.example", ""},
      {"", "vorn.example", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(repoOfRemote(c.remote, c.host), c.repo) << c.remote;
}

// Runs currentRepo inside a folder.
class CurrentRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_TRUE(::getcwd(buf, sizeof buf));
    oldDir = buf;
  }
  void TearDown() override { (void)::chdir(oldDir.c_str()); }
  base::Result<std::string> in(const std::string& dir) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    return currentRepo(base::Context::background(), "https://vorn.example:8443");
  }
  std::string oldDir;
  TempDir dir;
  ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv noGlobal{"GIT_CONFIG_GLOBAL", "/dev/null"};
};

TEST_F(CurrentRepoTest, PrefersTheVornRemoteThenOrigin) {
  using testing::git;
  git(dir.path(), {"init", "-q", "both"});
  git(dir.file("both"), {"remote", "add", "origin", "git@vorn.example:acme/origin.git"});
  git(dir.file("both"), {"remote", "add", "vorn", "https://vorn.example/acme/app.git"});
  git(dir.path(), {"init", "-q", "elsewhere"});
  git(dir.file("elsewhere"), {"remote", "add", "vorn", "https://other.example/acme/app.git"});
  git(dir.file("elsewhere"), {"remote", "add", "origin", "ssh://git@vorn.example/acme/origin"});
  git(dir.path(), {"init", "-q", "none"});
  std::filesystem::create_directories(dir.file("plain"));

  auto r = in(dir.file("both"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "acme/app");
  r = in(dir.file("elsewhere"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "acme/origin");
  const std::string none =
      "say which repository (ORG/REPO): this isn't a clone of a repository on vorn.example";
  for (std::string d : {"none", "plain"}) {
    r = in(dir.file(d));
    ASSERT_FALSE(r.ok()) << d;
    EXPECT_EQ(r.error().text(), none);
  }
  ScopedEnv noGit{"PATH", dir.file("plain")};
  r = in(dir.file("both"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), none);
}

// A git whose answer passes a bound no address reaches, in size or in time on the
// context's clock, is refused with an error naming the git command: the other remote is
// not asked, and the error is no missing clone.
TEST_F(CurrentRepoTest, AnAnswerPastABoundIsRefused) {
  struct Case {
    std::string name, git;
    bool late;  // the clock passes the time git has
    std::string err;
  } cases[] = {
      {"a flood", "echo https://vorn.example/acme/app.git; head -c 2097152 /dev/zero | tr '\\0' a\n", false,
       "git remote get-url vorn: its output passed the 1 MiB limit"},
      {"no answer", "exec sleep 60\n", true, "git remote get-url vorn: no answer within 30s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tools;
    std::string log = tools.file("asked");
    ASSERT_EQ(::chmod(tools.write("git", "#!/bin/sh\necho \"$3\" >> '" + log + "'\n" + c.git).c_str(), 0755),
              0);
    ScopedEnv path{"PATH", tools.path() + ":/usr/bin:/bin"};
    base::FakeClock clock;
    base::Result<std::string> r = base::Error("not run");
    {
      // A git its bounds never end is ended by the test's own limit.
      testing::boundedThread run("currentRepo", [&, ctx = base::withClock(testing::bounded(), clock)] {
        r = currentRepo(ctx, "https://vorn.example:8443");
      });
      if (c.late) {
        ASSERT_TRUE(testing::waitUntil([&] { return readFile(log) == "vorn\n"; }, "git to be asked"));
        ASSERT_FALSE(clock.waitForTimers(1, testing::bounded())) << "no timer for git's time";
        clock.advance(kRemoteAnswerTime);
      }
    }
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().text(), c.err);
    EXPECT_EQ(readFile(log), "vorn\n");
  }
}

}  // namespace
}  // namespace vorn::cli
