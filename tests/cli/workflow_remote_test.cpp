/*
 * Checks the `vorn workflow` commands mostly through tables of cases: the arguments, the request
 * they must cause, the reply to give, and then the output, error text, exit code and HTTP status
 * where these matter. Paths in the tables leave out the "/api/v1" prefix. A case with an empty
 * method and path expects the command to refuse before it sends a request. The tests that look at
 * headers, at a missing login or at part of an error call runCli themselves.
 */
#include "cli/workflow_remote.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;

// Compared in full with the error output when operands are wrong, so a change to the command's
// usage text must be repeated here.
const std::string kRemoteUsage =
    "Usage:\n"
    "  vorn workflow list ORG/REPO [--ref REF]\n"
    "  vorn workflow run ORG/REPO FILE [--ref REF] [-f name=value ...]\n"
    "      Start a workflow that has a workflow_dispatch trigger, e.g.\n"
    "      vorn workflow run acme/app deploy.yml --ref main -f env=staging -f dry=false\n"
    "  vorn workflow schedules ORG/REPO\n"
    "      The schedules in effect (workflows on the default branch) and when each fires next\n"
    "  vorn workflow fire ORG/REPO FILE [--cron EXPR]\n"
    "      Start a workflow's scheduled run now instead of at its next slot\n"
    "  vorn workflow pipelines ORG/REPO\n"
    "      Its stored (regression and QA) pipelines on Vorn Core and their state: a pipeline whose\n"
    "      workflow was removed (orphaned) or no longer compiles (failing) keeps its last version\n";

const std::string kStarted = "Started deploy.yml. Follow it with: vorn run list acme/app\n";

// An input is split at its first "=", so "a=b=c" gives a the value "b=c", and a comma does not
// separate inputs. Values go out as strings, even "false"; a repeated name keeps its last value,
// so n is "2"; and an empty --ref is left out like a missing one. One bad input refuses the whole
// command, even after a good one.
TEST(WorkflowRemote, Dispatch) {
  const std::string path = "/repos/acme/app/workflows/deploy.yml/dispatches";
  auto run = [](std::vector<std::string> extra) {
    std::vector<std::string> a = {"workflow", "run", "acme/app", "deploy.yml"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The body lists dry before env although env was typed first: names are sent in sorted order. In
  // "acme/app/sub" the first slash ends the organisation and the second is escaped as %2F, while
  // the printed hint keeps the name as typed.
  cases::runCases({
      {run({"--ref", "main", "-f", "env=staging", "-f", "dry=false"}), "POST", path,
       R"({"inputs":{"dry":"false","env":"staging"},"ref":"main"})", "", kStarted},
      {run({}), "POST", path, R"({"inputs":{}})", "", kStarted},
      {run({"-f", "a="}), "POST", path, R"({"inputs":{"a":""}})", "", kStarted},
      {run({"-f", "a=b=c"}), "POST", path, R"({"inputs":{"a":"b=c"}})", "", kStarted},
      {run({"-f", "a,b=c"}), "POST", path, R"({"inputs":{"a,b":"c"}})", "", kStarted},
      {run({"-f", "n=1", "-f", "n=2", "--ref", ""}), "POST", path, R"({"inputs":{"n":"2"}})", "", kStarted},
      // flags before the operands, and the ORG/REPO shown as typed
      {{"workflow", "run", "-f", "x=1", "acme/app/sub", "my flow.yml"},
       "POST",
       "/repos/acme/app%2Fsub/workflows/my%20flow.yml/dispatches",
       R"({"inputs":{"x":"1"}})",
       "",
       "Started my flow.yml. Follow it with: vorn run list acme/app/sub\n"},
      {run({"-f", "=x"}), "", "", "", "", "", "vorn: -f \"=x\": want name=value\n", 2},
      {run({"-f", "ok=1", "-f", "x"}), "", "", "", "", "", "vorn: -f \"x\": want name=value\n", 2},
      {run({}), "POST", path, R"({"inputs":{}})",
       R"({"error":{"code":"unprocessable","message":"deploy.yml has no workflow_dispatch trigger"}})", "",
       "vorn: deploy.yml has no workflow_dispatch trigger (HTTP 422)\n", 1, 422},
  });
}

// Without --cron there is no body at all, rather than an empty expression. The malformed "-f x"
// passes here, though run would refuse it.
TEST(WorkflowRemote, FireSendsTheCronOnlyWhenGiven) {
  const std::string path = "/repos/acme/app/workflows/nightly.yml/schedules/fire";
  const std::string text =
      "Started the scheduled run of nightly.yml. Follow it with: vorn run list acme/app\n";
  cases::runCases({
      {{"workflow", "fire", "acme/app", "nightly.yml"}, "POST", path, "", "", text},
      {{"workflow", "fire", "acme/app", "nightly.yml", "--cron", "0 3 * * *"},
       "POST",
       path,
       R"({"cron":"0 3 * * *"})",
       "",
       text},
      // -f is accepted everywhere but read only by run
      {{"workflow", "fire", "acme/app", "nightly.yml", "-f", "x"}, "POST", path, "", "", text},
  });
  // The case tables do not state headers, so this part uses a server of its own to see that the
  // bodiless request has no content type.
  testing::FakeServer srv;
  srv.on("POST", "/api/v1" + path);
  testing::runCli({"workflow", "fire", "acme/app", "nightly.yml"}, "", srv.env());
  EXPECT_FALSE(srv.last().hasHeader("Content-Type"));
}

// Too few operands, too many, and an organisation without a repository all end in the usage text
// with code 2.
TEST(WorkflowRemote, Operands) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"workflow", "fire", "acme/app"},
           {"workflow", "run", "acme/app"},
           {"workflow", "run", "acme/app", "a.yml", "b.yml"},
           {"workflow", "list", "acme/app", "extra"},
           {"workflow", "list", "acme"},
           {"workflow", "run", "acme", "a.yml"},
           {"workflow", "schedules"},
           {"workflow", "pipelines", "a/b", "c"},
       }) {
    cases::runCase({args, "", "", "", "", "", kRemoteUsage, 2});
  }
  auto r = testing::runCli({"workflow", "list", "--bogus", "a/b"});
  EXPECT_EQ(r.code, 2);
  // Takes the error text up to and including its first line break and leaves open what follows.
  // The flag is named with one dash although two were typed.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "flag provided but not defined: -bogus\n");
}

// The input "x" is malformed as well, but the missing login is reported first, with code 1 instead
// of the 2 that a bad input gives.
TEST(WorkflowRemote, LoginComesBeforeTheInputs) {
  auto r = testing::runCli({"workflow", "run", "acme/app", "a.yml", "-f", "x"}, "", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

TEST(WorkflowRemote, List) {
  // The second entry has capitalised field names, which must be read like the others. broken.yml
  // has a trigger and a schedule as well as an error, and the error alone is shown. Columns are as
  // wide as their longest entry plus two spaces, so push.yml, which has nothing in the last
  // column, ends in spaces.
  const std::string reply = R"([
    {"file":"deploy.yml","name":"Deploy","dispatch":true,
     "inputs":[{"name":"env","type":"choice"},{"name":"dry","type":"boolean"}],"schedules":["0 3 * * *"]},
    {"File":"ci.yml","Name":"CI","Dispatch":false,"Schedules":["0 * * * *","30 1 * * 1"]},
    {"file":"manual.yml","name":"Manual","dispatch":true},
    {"file":"push.yml","name":"Push"},
    {"file":"broken.yml","name":"","dispatch":true,"schedules":["x"],"error":"jobs: missing"}])";
  // In the query a space in the ref becomes "+", unlike in a path, where it becomes %20. An empty
  // list prints nothing at all.
  cases::runCases({
      {{"workflow", "list", "acme/app"},
       "GET",
       "/repos/acme/app/workflows",
       "",
       reply,
       "deploy.yml  Deploy  run by hand (env:choice, dry:boolean); schedule 0 3 * * *\n"
       "ci.yml      CI      schedule 0 * * * *; schedule 30 1 * * 1\n"
       "manual.yml  Manual  run by hand\n"
       "push.yml    Push    \n"
       "broken.yml          invalid: jobs: missing\n"},
      {{"workflow", "list", "acme/app", "--ref", "my branch/2"},
       "GET",
       "/repos/acme/app/workflows?ref=my+branch%2F2",
       "",
       "[]",
       ""},
      {{"workflow", "list", "acme/app"},
       "GET",
       "/repos/acme/app/workflows",
       "",
       R"({"error":{"code":"not_found","message":"no such repository"}})",
       "",
       "vorn: no such repository (HTTP 404)\n",
       1,
       404},
  });
}

TEST(WorkflowRemote, Schedules) {
  // Times are printed in the local zone, so the zone is fixed to keep the result the same on other
  // machines. The two dates lie on either side of the clock change: 08:00 UTC in January is 03:00
  // EST, five hours back, and 05:30 UTC in July is 01:30 EDT, four hours back.
  testing::ScopedZone zone("America/New_York");
  cases::runCases({
      {{"workflow", "schedules", "acme/app"},
       "GET",
       "/repos/acme/app/schedules",
       "",
       R"([{"file":"nightly.yml","cron":"0 3 * * *","next_at":"2026-01-16T08:00:00Z"},
           {"file":"weekly-report.yml","cron":"30 1 * * 1","next_at":"2026-07-20T05:30:00Z"}])",
       "WORKFLOW           CRON        NEXT\n"
       "nightly.yml        0 3 * * *   2026-01-16 03:00 EST\n"
       "weekly-report.yml  30 1 * * 1  2026-07-20 01:30 EDT\n"},
      {{"workflow", "schedules", "acme/app"},
       "GET",
       "/repos/acme/app/schedules",
       "",
       "[]",
       "No schedules on the default branch.\n"},
  });
}

// Version 0 and an empty workflow print as "-", which keeps the columns in line for the orphaned
// pipeline. An error follows the state after a colon, and an active pipeline without one shows its
// state alone. An empty list gets a sentence of its own, unlike the workflow list.
TEST(WorkflowRemote, Pipelines) {
  cases::runCases({
      {{"workflow", "pipelines", "acme/app"},
       "GET",
       "/repos/acme/app/pipelines",
       "",
       R"([{"name":"regression","version":3,"workflow":"ci.yml","state":"active"},
           {"name":"qa-smoke","version":0,"workflow":"","state":"orphaned","error":"workflow removed"},
           {"name":"lint","version":12,"workflow":"lint.yml","state":"failing","error":"line 3: bad"}])",
       "regression  v3   ci.yml    active\n"
       "qa-smoke    -    -         orphaned: workflow removed\n"
       "lint        v12  lint.yml  failing: line 3: bad\n"},
      {{"workflow", "pipelines", "acme/app"},
       "GET",
       "/repos/acme/app/pipelines",
       "",
       "[]",
       "No stored pipelines.\n"},
  });
}

}  // namespace
}  // namespace vorn::cli
