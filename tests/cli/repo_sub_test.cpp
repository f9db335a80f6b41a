#include <gtest/gtest.h>

#include "cli/repo.h"
#include "support/fake_server.h"
#include "support/git_fixture.h"
#include "support/harness.h"
#include "support/instant_clock.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;
using testing::ScopedEnv;
using testing::TempDir;

class RepoSubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.onWait = [this](int n) {
      waits = n;
      if (!cancelAfter || waits < cancelAfter) return true;
      cancel();
      return false;
    };
  }
  testing::CliResult cli(const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> a = {"repo"};
    a.insert(a.end(), args.begin(), args.end());
    return runCli(a, in, srv.env(), ctx);
  }
  int waits = 0, cancelAfter = 0;
  testing::InstantClock clock;
  std::pair<base::Context, std::function<void()>> cc =
      base::withCancel(base::withClock(base::Context::background(), clock));
  base::Context& ctx = cc.first;
  std::function<void()>& cancel = cc.second;
  TempDir cfg;
  ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  FakeServer srv;
};

TEST_F(RepoSubTest, ImportCreatesTheTargetAndWaits) {
  srv.on("GET", "/api/v1/repos/acme/app").json(404, R"({"error":{"message":"not found"}})");
  srv.on("POST", "/api/v1/orgs/acme/repos").json(201, R"({"full_name":"acme/app","core_note":"on core"})");
  srv.on("POST", "/api/v1/repos/acme/app/import")
      .json(201, R"({"source":"https://github.com/o/r","state":"running"})");
  srv.on("GET", "/api/v1/repos/acme/app/import").json(200, R"({"state":"running"})");
  srv.on("GET", "/api/v1/repos/acme/app/import").json(200, R"({"state":"done","branches":3,"tags":2})");
  auto r = cli({"import", "acme/app", "--from", "https://github.com/o/r"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Created acme/app\nNote: acme/app on core\nImporting https://github.com/o/r into acme/app..\n");
  EXPECT_EQ(r.out, "Imported 3 branches and 2 tags into acme/app\n");
  EXPECT_EQ(waits, 2);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[1].body, R"({"name":"app"})");
  EXPECT_EQ(reqs[2].body, R"({"url":"https://github.com/o/r"})");
}

TEST_F(RepoSubTest, ImportAnswersAtOnceOrFails) {
  srv.on("GET", "/api/v1/repos/acme/app").json(200, "{}");
  srv.on("POST", "/api/v1/repos/acme/app/import").json(201, R"({"source":"s","state":"done","branches":1})");
  auto r = cli({"import", "--token-stdin", "acme/app", "--from", "u"}, "  ghp_secret \n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Importing s into acme/app\n");
  EXPECT_EQ(r.out, "Imported 1 branches and 0 tags into acme/app\n");
  EXPECT_EQ(srv.last().body, R"({"url":"u","token":"ghp_secret"})");
  EXPECT_EQ(waits, 0);

  srv.on("POST", "/api/v1/repos/acme/app/import")
      .json(201, R"({"source":"s","state":"failed","error":"no access"})");
  r = cli({"import", "acme/app", "--from", "u"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Importing s into acme/app\nvorn: the import failed: no access\n");

  srv.on("POST", "/api/v1/repos/acme/app/import").json(201, R"({"source":"s","state":"running"})");
  r = cli({"import", "acme/app", "--from", "u", "--no-wait"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Importing s into acme/app (vorn repo import-status acme/app to follow)\n");
}

TEST_F(RepoSubTest, ImportRefusesABlankTokenAndStopsOnCancel) {
  for (std::string in : {"", "  \r\n", "\nghp\n"}) {
    auto r = cli({"import", "acme/app", "--from", "u", "--token-stdin"}, in);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorn: --token-stdin: nothing on stdin\n");
  }
  EXPECT_EQ(srv.count(), 0u);
  for (auto args : std::vector<std::vector<std::string>>{{"import", "acme/app"},
                                                         {"import", "app", "--from", "u"},
                                                         {"import", "a/b", "c/d", "--from", "u"}}) {
    auto r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo import ORG/NAME --from https://github.com/OWNER/REPO", 0), 0u);
  }
  srv.on("GET", "/api/v1/repos/acme/app").json(200, "{}");
  srv.on("POST", "/api/v1/repos/acme/app/import").json(201, R"({"source":"s","state":"running"})");
  srv.on("GET", "/api/v1/repos/acme/app/import").json(200, R"({"state":"running"})");
  cancelAfter = 3;
  auto r = cli({"import", "acme/app", "--from", "u"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Importing s into acme/app..\nvorn: context canceled\n");
}

TEST_F(RepoSubTest, ImportStatus) {
  srv.on("GET", "/api/v1/repos/acme/app/import")
      .json(200, R"({"state":"failed","source":"s","branches":1,"tags":0,"error":"auth"})");
  auto r = cli({"import-status", "acme/app"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "failed from s: 1 branches, 0 tags\nauth\n");
  r = cli({"import-status", "--help"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Usage: vorn repo import-status ORG/NAME\n");
}

TEST_F(RepoSubTest, MirrorSetShowSyncRemove) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  srv.on("PUT", "/api/v1/repos/acme/app/mirror").json(200, R"({"url":"https://m/a.git","has_token":true})");
  auto r = cli({"mirror", "set", "acme/app", "https://m/a.git", "--no-token"}, "unread\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"url":"https://m/a.git","token":""})");
  EXPECT_EQ(r.out, "Mirror:   https://m/a.git\nStatus:   sync pending\n");
  r = cli({"mirror", "set", "acme/app", "https://m/a.git"}, " tok ");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"url":"https://m/a.git","token":"tok"})");
  size_t before = srv.count();
  r = cli({"mirror", "set", "acme/app", "https://m/a.git"}, "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: no token on standard input (use --no-token for a host that takes none)\n");
  r = cli({"mirror", "set", "acme/app", "https://u:pw@m/a.git"}, "tok\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "vorn: the mirror URL holds a password; leave it out and pipe the token on standard input\n");
  EXPECT_EQ(srv.count(), before);

  srv.on("GET", "/api/v1/repos/acme/app/mirror")
      .json(200, R"({"url":"https://m/a.git","in_sync":true,"last_error":"old","failures":2,
                     "last_success_at":"2026-03-04T05:06:07Z"})");
  r = cli({"mirror", "show", "acme/app", "extra"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Mirror:   https://m/a.git (no token)\nStatus:   in sync\nLast push: 2026-03-04 05:06:07\nError: "
            "   old\n");
  srv.on("GET", "/api/v1/repos/acme/app/mirror")
      .json(200, R"({"url":"u","has_token":true,"last_error":"e","failures":4})");
  r = cli({"mirror", "show", "acme/app"});
  EXPECT_EQ(r.out, "Mirror:   u\nStatus:   failing (4 in a row; retrying with backoff)\nError:    e\n");

  srv.on("POST", "/api/v1/repos/acme/app/mirror/sync").status(202);
  r = cli({"mirror", "sync", "acme/app"});
  EXPECT_EQ(r.out, "Syncing. Check with: vorn repo mirror show acme/app\n");
  srv.on("DELETE", "/api/v1/repos/acme/app/mirror").status(204);
  r = cli({"mirror", "remove", "acme/app"});
  EXPECT_EQ(r.out, "Stopped mirroring acme/app; nothing was deleted on the mirror.\n");

  for (auto args : std::vector<std::vector<std::string>>{{"mirror", "set", "acme/app"},
                                                         {"mirror", "set", "acme/app", "u", "extra"},
                                                         {"mirror", "show", "app"},
                                                         {"mirror", "push", "acme/app"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo mirror set ORG/REPO URL [--no-token]\n", 0), 0u) << r.err;
  }
}

TEST_F(RepoSubTest, DeployKeys) {
  TempDir keys;
  std::string pub = keys.write("key.pub", "ssh-ed25519 AAAA me@host\n");
  std::string priv = keys.write("id.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\nxx\n");
  std::string caps = keys.write("key.PUB", "ssh-ed25519 AAAA\n");
  srv.on("POST", "/api/v1/repos/acme/app/keys")
      .json(201, R"({"id":5,"name":"me@host","fingerprint":"SHA256:x","read_only":true})");
  auto r = cli({"deploy-key", "add", "acme/app", pub});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"name":"","key":"ssh-ed25519 AAAA me@host","read_only":true})");
  EXPECT_EQ(r.out, "Added read-only deploy key \"me@host\" (SHA256:x) to acme/app\n");
  r = cli({"deploy-key", "add", "--write", "acme/app", pub, "--name", "ci"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"name":"ci","key":"ssh-ed25519 AAAA me@host","read_only":false})");
  size_t before = srv.count();
  for (std::string f : {std::string("/home/u/.ssh/id_ed25519"), caps}) {
    r = cli({"deploy-key", "add", "acme/app", f});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vorn: give the public key file (.pub), never the private key\n");
  }
  r = cli({"deploy-key", "add", "acme/app", priv});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vorn: " + priv + " holds a private key: give the public key file (.pub)\n");
  EXPECT_EQ(srv.count(), before);

  srv.on("GET", "/api/v1/repos/acme/app/keys")
      .json(
          200,
          R"([{"id":5,"name":"ci","fingerprint":"SHA256:x","read_only":false},{"id":12,"name":"ro","fingerprint":"SHA256:y","read_only":true}])");
  r = cli({"deploy-key", "list", "acme/app"});
  EXPECT_EQ(r.out, "5   ci  read-write  SHA256:x\n12  ro  read-only   SHA256:y\n");
  srv.on("DELETE", "/api/v1/repos/acme/app/keys/5").status(204);
  r = cli({"deploy-key", "remove", "acme/app", "5"});
  EXPECT_EQ(r.out, "Removed deploy key 5 from acme/app\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"deploy-key"}, {"deploy-key", "list", "acme/app", "x"}, {"deploy-key", "remove", "acme/app"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo deploy-key list ORG/REPO\n", 0), 0u);
  }
}

TEST_F(RepoSubTest, CorePlacement) {
  srv.on("POST", "/api/v1/repos/acme/app/core/release").json(200, R"({"held":false})");
  auto r = cli({"core", "release", "acme/app", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/app/core/release?force=true");
  EXPECT_EQ(r.out, "acme/app is held here.\n");
  srv.on("POST", "/api/v1/repos/acme/app/core/move")
      .json(200, R"({"held":true,"git_url":"g","moved_at":"t"})");
  r = cli({"core", "move", "acme/app"});
  EXPECT_EQ(r.out, "acme/app is held by Vorn Core (g) since t; this copy is its replica.\n");
  srv.on("GET", "/api/v1/repos/acme/app/core").json(200, R"({"slug":"s","git_url":"g"})");
  r = cli({"core", "status", "acme/app"});
  EXPECT_EQ(r.out, "acme/app is held here; Vorn Core has an unused copy (g).\n");
  for (auto args : std::vector<std::vector<std::string>>{{"core", "release", "--force", "acme/app"},
                                                         {"core", "move", "acme/app", "--force"},
                                                         {"core", "status", "acme/app", "extra"},
                                                         {"core", "status", "app"},
                                                         {"core", "hold", "acme/app"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo core status ORG/REPO", 0), 0u);
  }
}

TEST_F(RepoSubTest, StarterTemplates) {
  srv.on("GET", "/api/v1/starter-templates")
      .json(200, R"([{"name":"web-app","description":"a site","sha256":"ab","paths":["a","b"]},
                     {"name":"cli","description":"a tool","sha256":"cd","paths":[]}])");
  auto r = cli({"template", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "web-app  2 files  sha256 ab\ncli      0 files  sha256 cd\n\nweb-app: a site\n\ncli: a tool\n");
  srv.on("GET", "/api/v1/starter-templates/web-app")
      .json(200, R"({"name":"web-app","description":"a site","sha256":"ab","placeholder":"{{name}}",
                     "files":[{"path":"README","content":"# {{name}}"},{"path":"empty","content":""}]})");
  r = cli({"template", "show", "web-app"});
  EXPECT_EQ(r.out,
            "web-app: a site\nsha256 ab (the hash the Guide's create_repos confirmation carries)\n"
            "A repository created from it gets exactly these 2 files in its first commit, with {{name}} "
            "replaced by "
            "its name.\n\n==> README <==\n# {{name}}\n\n==> empty <==\n\n");
  r = cli({"template", "show", "web-app", "--file", "README"});
  EXPECT_EQ(r.out, "# {{name}}");
  r = cli({"template", "show", "web-app", "--file", "readme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: the web-app template has no file readme\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"template", "show"}, {"template", "show", "a", "b"}, {"template", "list", "x"}, {"template"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("Usage:\n  vorn repo template list", 0), 0u);
  }
}

}  // namespace
}  // namespace vorn::cli
