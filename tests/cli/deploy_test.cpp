/*
 * Checks the deploy command's two views, status for each environment and history for one
 * environment, along with its order of checks. The replies are assembled from one shared success
 * object and a builder for deploys awaiting approval, then run through the shared runCases helper.
 * The expected tables are compared character by character, so a change in a column's width or a
 * word shows up here. Wrong lines are tried without any server, which proves that usage is checked
 * ahead of the login.
 */
#include "cli/deploy.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"
#include "support/git_fixture.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;
using testing::runCli;

class Deploy : public ::testing::Test {
  // Built anew for every test of the fixture, so the WHEN columns show the replies' UTC times
  // whatever zone the machine uses.
  testing::ScopedZone zone{"UTC"};
};

TEST_F(Deploy, UsageComesBeforeTheLogin) {
  // No server in the environment: every line here must fail before a login is needed.
  for (auto args : std::vector<std::vector<std::string>>{
           {"deploy"},
           {"deploy", "frobnicate", "acme/app"},
           {"deploy", "Status", "acme/app"},
           {"deploy", "history", "acme/app"},
           {"deploy", "status", "acme/app", "prod"},
           {"deploy", "status", "acme"},
           {"deploy", "history", "acme", "prod"},
       }) {
    // Subcommands are case-sensitive, so Status is as unknown as frobnicate. Status takes just the
    // repository, and history also needs an environment.
    auto r = runCli(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, kDeployUsage);
  }

  auto r = runCli({"help", "deploy"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kDeployUsage);

  r = runCli({"deploy", "history", "acme/app", "prod", "--limit", "lots"});
  EXPECT_EQ(r.code, 2);
  // Searching backwards from position 0 can match only at the start, so this checks the first line
  // and leaves the text after it open.
  EXPECT_EQ(r.err.rfind("invalid value \"lots\" for flag -limit: parse error\n", 0), 0u) << r.err;

  // Points the configuration directory at an empty one, so that a login saved on the developer's
  // machine can't be picked up. The variable is set after the directory exists and is destroyed
  // before it.
  testing::TempDir cfg;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.path()};
  r = runCli({"deploy", "status", "acme/app"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

// Shared by the rows: a success, a later failure, and waiting deploys.
const char* kSuccess = R"({"environment":"prod","run_number":40,"job_name":"deploy","sha":"1111111aaaa",
  "outcome":"success","url":"https://app.example","pull_request":17,"actor":"ann",
  "created_at":"2026-03-04T09:00:00Z","completed_at":"2026-03-04T09:05:00Z"})";

// Builds one deploy awaiting approval. The run number follows six 3s in the commit, so runs 50, 51
// and 52 all shorten to 3333335 and only the run number tells them apart. The approvals text goes
// in unchanged, and an empty one makes the output drop the count.
std::string waiting(int run, const std::string& approvals) {
  return R"({"run_number":)" + std::to_string(run) + R"(,"job_name":"deploy","sha":"333333)" +
         std::to_string(run) +
         R"(bbb","outcome":"waiting_for_approval","waiting_for_approval":true,"approvals":")" + approvals +
         R"(","created_at":"2026-03-05T10:00:00Z"})";
}

TEST_F(Deploy, Status) {
  // Each environment may carry a last_success, a latest and a list of waiting deploys; the entries
  // below leave these out in turn to reach each form of the NOW column.
  const std::string reply = std::string("[") +
                            // latest is the last success: nothing newer
                            R"({"environment":"prod","last_success":)" + kSuccess + R"(,"latest":)" +
                            kSuccess + "}," +
                            // a failure after an earlier success
                            R"({"environment":"staging","last_success":)" + kSuccess +
                            R"(,"latest":{"run_number":41,"job_name":"deploy","sha":"2222222cccc",
                              "outcome":"deploy_failed","created_at":"2026-03-05T08:00:00Z"}},)" +
                            // the same run, another job: a different deploy
                            R"({"environment":"canary","last_success":)" + kSuccess +
                            R"(,"latest":{"run_number":40,"job_name":"deploy-canary","sha":"4444444",
                              "outcome":"in_progress","created_at":"2026-03-05T08:00:00Z"}},)" +
                            // never deployed, three waiting
                            R"({"environment":"eu","waiting":[)" + waiting(50, "1/2") + "," +
                            waiting(51, "") + "," + waiting(52, "") + "]}," +
                            // never deployed, nothing at all
                            R"({"environment":"qa"}])";
  // NOW is a dash when latest has the same run and job as the last success; canary shares run 40
  // but has another job, so it is shown. WHEN is the completion time, 09:05, not the creation at
  // 09:00. Of several waiting deploys the first is named and the rest counted, so three give "and
  // 2 more". A null reply reads like an empty list, --limit is accepted but not sent, and a
  // percent sign in the repository is itself escaped, to %252F.
  cases::runCases({
      {{"deploy", "status", "acme/app"},
       "GET",
       "/repos/acme/app/deployments",
       "",
       reply,
       "ENVIRONMENT  DEPLOYED  RUN  JOB     PR   BY   WHEN         URL                  NOW\n"
       "prod         1111111   #40  deploy  #17  ann  Mar 4 09:05  https://app.example  -\n"
       "staging      1111111   #40  deploy  #17  ann  Mar 4 09:05  https://app.example  2222222 deploy "
       "failed (run "
       "#41)\n"
       "canary       1111111   #40  deploy  #17  ann  Mar 4 09:05  https://app.example  4444444 in progress "
       "(run "
       "#40)\n"
       "eu           never     -    -       -    -    -            -                    3333335 waiting for "
       "approval "
       "(run #50, 1/2) and 2 more\n"
       "qa           never     -    -       -    -    -            -                    -\n"},
      {{"deploy", "status", "acme/app"},
       "GET",
       "/repos/acme/app/deployments",
       "",
       R"([{"environment":"eu","waiting":[)" + waiting(50, "") + "]}]",
       "ENVIRONMENT  DEPLOYED  RUN  JOB  PR  BY  WHEN  URL  NOW\n"
       "eu           never     -    -    -   -   -     -    3333335 waiting for approval (run #50)\n"},
      {{"deploy", "status", "acme/app", "--limit", "3"},
       "GET",
       "/repos/acme/app/deployments",
       "",
       "[]",
       "No deploys yet: none of the repository's jobs has an environment.\n"},
      {{"deploy", "status", "acme/app%2F"},
       "GET",
       "/repos/acme/app%252F/deployments",
       "",
       "null",
       "No deploys yet: none of the repository's jobs has an environment.\n"},
      {{"deploy", "status", "acme/app"},
       "GET",
       "/repos/acme/app/deployments",
       "",
       R"({"error":{"message":"boom"}})",
       "",
       "vorn: boom (HTTP 500)\n",
       1,
       500},
  });
}

TEST_F(Deploy, History) {
  // The rows keep the order of this reply. Only the success has a completion time, so the others
  // fall back to created_at in the WHEN column.
  const std::string reply =
      std::string("[") + waiting(52, "1/2") + "," + waiting(51, "") + "," +
      R"({"run_number":41,"job_name":"deploy","sha":"2222222cccc","outcome":"deploy_failed",
                              "created_at":"2026-03-05T08:00:00Z"},)" +
      kSuccess + "]";
  // Without --limit the request asks for 20. The environment is escaped for the path, so eu west/1
  // becomes eu%20west%2F1, but the message shows it as typed.
  cases::runCases({
      {{"deploy", "history", "acme/app", "prod", "--limit", "5"},
       "GET",
       "/repos/acme/app/deployments/prod?limit=5",
       "",
       reply,
       "OUTCOME                     COMMIT   RUN  JOB     PR   BY   WHEN         URL\n"
       "waiting for approval (1/2)  3333335  #52  deploy  -    -    Mar 5 10:00  -\n"
       "waiting for approval        3333335  #51  deploy  -    -    Mar 5 10:00  -\n"
       "deploy failed               2222222  #41  deploy  -    -    Mar 5 08:00  -\n"
       "success                     1111111  #40  deploy  #17  ann  Mar 4 09:05  https://app.example\n"},
      // Sent as given: the server holds it to its range.
      {{"deploy", "history", "--limit", "500", "acme/app", "eu west/1"},
       "GET",
       "/repos/acme/app/deployments/eu%20west%2F1?limit=500",
       "",
       "[]",
       "No deploys to eu west/1.\n"},
      {{"deploy", "history", "acme/app", "prod"},
       "GET",
       "/repos/acme/app/deployments/prod?limit=20",
       "",
       "[]",
       "No deploys to prod.\n"},
      {{"deploy", "history", "acme/app", "prod"},
       "GET",
       "/repos/acme/app/deployments/prod?limit=20",
       "",
       R"({"error":{"code":"not_found","message":"no environment prod"}})",
       "",
       "vorn: no environment prod (HTTP 404)\n",
       1,
       404},
  });
}

// Escaping leaves dots alone, so ".." would stay a step up in the URL path. It is therefore
// refused before any request, with exit code 1 and not the usage code 2.
TEST_F(Deploy, HistoryRefusesAPathStepAsEnvironment) {
  testing::FakeServer srv;
  auto r = runCli({"deploy", "history", "acme/app", ".."}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorn: "), std::string::npos);
  EXPECT_EQ(srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::cli
