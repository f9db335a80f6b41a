#include "cli/repo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/sanitize.h"
#include "cli/auth.h"
#include "cli/git.h"
#include "support/fake_server.h"
#include "support/git_fixture.h"
#include "support/harness.h"
#include "support/wait.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::FakeServer;
using testing::readFile;
using testing::runCli;
using testing::ScopedEnv;
using testing::TempDir;
using Runs = std::vector<std::vector<std::string>>;

class RepoTest : public ::testing::Test {
 protected:
  TempDir cfg;
  ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  FakeServer srv;
  testing::CliResult cli(const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> a = {"repo"};
    a.insert(a.end(), args.begin(), args.end());
    return runCli(a, in, srv.env());
  }
};

TEST_F(RepoTest, DispatchLoadsTheLoginBeforeTheSubcommand) {
  auto r = runCli({"repo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo create ORG/NAME", 0), 0u) << r.err;
  EXPECT_NE(
      r.err.find("  vorn repo template list|show NAME [--file PATH]   Vorn Dev's starter templates and their "
                 "files\n"),
      std::string::npos);
  r = runCli({"repo", "frobnicate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  r = cli({"frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vorn: unknown repo command \"frobnicate\"\n");
  EXPECT_EQ(srv.count(), 0u);
  // access is handed to the repository-access command with the client repo made.
  r = cli({"access", "list", "acme/app"});
  EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
  EXPECT_EQ(srv.count(), 1u);
}

TEST_F(RepoTest, CreateSendsTheBodyAndTellsWhereItLives) {
  srv.on("POST", "/api/v1/orgs/acme/repos")
      .json(201,
            R"({"full_name":"acme/app","clone_url":"https://h/acme/app.git","ssh_url":"git@h:acme/app.git",
                     "default_branch":"main"})");
  auto r = cli({"create", "acme/app"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"name":"app","description":"","default_branch":"main"})");
  EXPECT_EQ(r.out, "Created acme/app\n  HTTP: https://h/acme/app.git\n  SSH:  git@h:acme/app.git\n");

  srv.clear();
  srv.on("POST", "/api/v1/orgs/acme/repos")
      .json(201, R"({"full_name":"acme/web","default_branch":"trunk","core":{"held":true},"core_pending":true,
                     "core_note":"placed by policy"})");
  r = cli(
      {"create", "--template", "web-app", "acme/web", "--description", "site", "--default-branch", "trunk"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body,
            R"({"name":"web","description":"site","default_branch":"trunk","template":"web-app"})");
  EXPECT_EQ(r.out,
            "Created acme/web\n  HTTP: \n  SSH:  \n"
            "  Its first commit on trunk holds the web-app starter template's files.\n"
            "  Vorn Core holds it: work items can target it.\n"
            "  It goes onto Vorn Core with its first push to trunk: work items can target it then.\n");
  EXPECT_EQ(r.err, "Note: acme/web placed by policy\n");

  const std::string line =
      "Usage: vorn repo create ORG/NAME [--description TEXT] [--default-branch NAME] [--template web-app]\n";
  for (auto args :
       std::vector<std::vector<std::string>>{{"create", "acme"}, {"create", "a/b", "c/d"}, {"create"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, line);
  }
  r = cli({"create", "a/b", "--nope"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "flag provided but not defined: -nope\n" + line);
}

TEST_F(RepoTest, ListPrintsAlignedRows) {
  srv.on("GET", "/api/v1/orgs/acme/repos")
      .json(200, R"([{"full_name":"acme/app","permission":"admin","description":"the app"},
                     {"full_name":"acme/longer-name","permission":"read","description":""}])");
  auto r = cli({"list", "acme"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acme/app          admin  the app\nacme/longer-name  read   \n");
  r = cli({"list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Usage: vorn repo list ORG\n");
  srv.on("GET", "/api/v1/orgs/gone/repos").json(404, R"({"error":{"message":"no such org"}})");
  r = cli({"list", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: no such org (HTTP 404)\n");
}

class CloneTest : public RepoTest {
 protected:
  void answer(const std::string& name, const std::string& cloneURL = "https://h/acme/app.git") {
    srv.on("GET", "/api/v1/repos/acme/app")
        .json(200, R"({"name":")" + name + R"(","clone_url":")" + cloneURL +
                       R"(","ssh_url":"git@h:acme/app.git"})");
  }
  std::string helper = *credentialHelper();
  FakeGit git;
};

TEST_F(CloneTest, RunsTheThreeGitCommandsWithTheHelper) {
  answer("app");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"clone", "acme/app"}, {"clone", "acme/app", ""}}) {
    auto r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  Runs three = {{"-c", "credential.helper=", "-c", "credential.helper=" + helper, "clone", "--",
                 "https://h/acme/app.git", "app"},
                {"-C", "app", "config", "credential.helper", ""},
                {"-C", "app", "config", "--add", "credential.helper", helper}};
  Runs twice = three;
  twice.insert(twice.end(), three.begin(), three.end());
  EXPECT_EQ(git.runs(), twice);
}

TEST_F(CloneTest, IntoAFolderOverSSHAndFailures) {
  answer("app");
  auto r = cli({"clone", "acme/app", "work/x"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = cli({"clone", "--ssh", "acme/app"});
  EXPECT_EQ(r.code, 0) << r.err;
  Runs runs = git.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].back(), "work/x");
  EXPECT_EQ(runs[2],
            (std::vector<std::string>{"-C", "work/x", "config", "--add", "credential.helper", helper}));
  EXPECT_EQ(runs[3], (std::vector<std::string>{"clone", "--", "git@h:acme/app.git", "app"}));

  FakeGit failing;
  failing.failRun(1, 128);
  r = cli({"clone", "acme/app"});
  EXPECT_EQ(r.code, 128);
  EXPECT_EQ(failing.runs().size(), 1u);

  r = cli({"clone", "acme"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Usage: vorn repo clone ORG/NAME [DIR] [--ssh]\n");
}

TEST_F(CloneTest, RefusesFoldersAndURLsThatEscape) {
  struct Case {
    std::string name, url, err;
  } cases[] = {
      {"..", "https://h/a.git",
       "vorn: the server names the repository \"..\", which is no folder name; give DIR\n"},
      {".", "https://h/a.git",
       "vorn: the server names the repository \".\", which is no folder name; give DIR\n"},
      {"../up", "https://h/a.git",
       "vorn: the server names the repository \"../up\", which is no folder name; give DIR\n"},
      {"a\\\\b", "https://h/a.git",
       "vorn: the server names the repository \"a\\\\b\", which is no folder name; give DIR\n"},
      {"", "https://h/a.git",
       "vorn: the server names the repository \"\", which is no folder name; give DIR\n"},
      {"app", "--upload-pack=touch /tmp/x",
       "vorn: the server's clone URL \"--upload-pack=touch /tmp/x\" can't be used\n"},
  };
  for (const auto& c : cases) {
    srv.clear();
    answer(c.name, c.url);
    auto r = cli({"clone", "acme/app"});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(git.runs().empty());
}

// The whole path a new user takes, with the real git and a local bare repository.
TEST_F(RepoTest, ClonesWithARealGit) {
  TempDir work;
  ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"}, noGlobal{"GIT_CONFIG_GLOBAL", "/dev/null"};
  testing::git(work.path(), {"init", "-q", "--bare", "origin.git"});
  testing::git(work.path(), {"clone", "-q", work.file("origin.git"), "seed"});
  work.write("seed/README", "hello\n");
  testing::git(work.file("seed"), {"add", "README"});
  testing::git(work.file("seed"), {"commit", "-q", "-m", "first"});
  testing::git(work.file("seed"), {"push", "-q", "origin", "HEAD"});
  srv.on("GET", "/api/v1/repos/acme/app")
      .json(200, R"({"name":"app","clone_url":"file://)" + work.file("origin.git") + R"("})");
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  auto r = cli({"clone", "acme/app"});
  (void)::chdir(old);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile(work.file("app/README")), "hello\n");
  EXPECT_EQ(testing::git(work.file("app"), {"config", "--get-all", "credential.helper"}),
            "\n" + *credentialHelper() + "\n");
}

TEST(RunGit, WhereGitsOutputGoes) {
  FakeGit git;
  git.say("\x1b]0;title\x07ok\n");
  base::StringWriter plain, errs;
  {
    base::SafeWriter safe(plain);
    EXPECT_EQ(runGit(base::Context::background(), safe, errs, {"status"}), 0);
    (void)safe.flush();
  }
  EXPECT_EQ(plain.str(), "ok\n");  // no file underneath: through the sanitiser

  TempDir dir;
  int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  base::FdWriter file(fd);
  base::SafeWriter wrapped(file);
  EXPECT_EQ(runGit(base::Context::background(), wrapped, errs, {"status"}), 0);
  ::close(fd);
  EXPECT_EQ(readFile(dir.file("out")), "\x1b]0;title\x07ok\n");  // handed the file itself

  git.failRun(3, 3);
  EXPECT_EQ(runGit(base::Context::background(), plain, errs, {"x"}), 3);
  EXPECT_EQ(errs.str(), "");

  ScopedEnv noGit{"PATH", dir.path()};
  EXPECT_EQ(runGit(base::Context::background(), plain, errs, {"status"}), 1);
  EXPECT_EQ(errs.str(), "vorn: exec: \"git\": executable file not found in $PATH\n");
}

TEST(RunGit, CancellingStopsGit) {
  FakeGit git;
  git.hang();
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  // Cancelled even where git never starts (which fails the test), so that the run ends.
  testing::boundedThread stopper("the stopper", [&, cancel = cancel] {
    testing::waitUntil([&] { return git.started(); }, "git to start");
    cancel();
  });
  base::StringWriter out, err;
  auto start = std::chrono::steady_clock::now();
  int code = runGit(ctx, out, err, {"fetch"});
  stopper.join();
  EXPECT_EQ(code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace vorn::cli
