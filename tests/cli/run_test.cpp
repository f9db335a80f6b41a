#include "cli/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::runCli;

class Run : public ::testing::Test {
 protected:
  testing::ScopedZone zone_{"UTC"};
  testing::CliResult vorn(std::vector<std::string> args) {
    args.insert(args.begin(), "run");
    return runCli(args, "", srv.env());
  }
  FakeServer srv;
};

TEST_F(Run, UsageAndOperands) {
  auto r = runCli({"run"}, "", srv.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, kRunUsage);

  for (auto args : std::vector<std::vector<std::string>>{
           {"list", "acme/web", "5"},
           {"view", "acme/web"},
           {"view", "acme", "12"},
           {"view", "acme/web", "12", "--core-run", "7"},
           {"view", "acme/web", "twelve"},
           {"view", "acme/web", "##12"},
           {"frobnicate", "acme/web", "12"},
       }) {
    auto r = vorn(args);
    EXPECT_EQ(r.code, 2) << args[0] << " " << args.back();
    EXPECT_EQ(r.err, kRunUsage);
  }
  EXPECT_EQ(srv.count(), 0u);
}

TEST_F(Run, HelpAndBadFlags) {
  auto r = runCli({"help", "run"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kRunUsage);

  r = vorn({"list", "acme/web", "--limit", "many"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("invalid value \"many\" for flag -limit: parse error\n", 0), 0u) << r.err;
  EXPECT_EQ(srv.count(), 0u);
}

TEST_F(Run, NoLoginComesFirst) {
  auto r = runCli({"run", "frobnicate"}, "", {{"XDG_CONFIG_HOME", "/nonexistent"}, {"HOME", "/nonexistent"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

// The flags are read after the login too: a wrong flag, or --help, without a login gets
// the login's line; logged in, the flag's message.
TEST_F(Run, FlagsAfterTheLogin) {
  const std::map<std::string, std::string> none = {{"XDG_CONFIG_HOME", "/nonexistent"},
                                                   {"HOME", "/nonexistent"}};
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"run", "list", "acme/web", "--nosuch"},
                                             {"run", "view", "--help"},
                                             {"run", "frobnicate", "--nosuch"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runCli(args, "", none);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, testing::kNotLoggedIn);
  }
  auto r = vorn({"frobnicate", "--nosuch"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nosuch\nUsage of vorn run frobnicate:\n", 0), 0u)
      << r.err;
  r = vorn({"view", "--help"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Usage of vorn run view:\n", 0), 0u) << r.err;
  EXPECT_EQ(srv.count(), 0u);
}

TEST_F(Run, ListShowsWorkflowThenCoreRuns) {
  srv.on("GET", "/api/v1/repos/acme/web/runs")
      .json(200,
            R"([{"number":12,"status":"completed","conclusion":"success","workflow_name":"CI","event":"push",
        "ref":"refs/heads/main","sha":"0123456789abcdef","created_at":"2026-01-02T15:04:05Z"},
       {"number":13,"status":"in_progress","conclusion":"failure","workflow_name":"Release","event":"tag",
        "ref":"v1","sha":"abc","created_at":"2026-11-20T09:30:00Z"}])");
  srv.on("GET", "/api/v1/repos/acme/web/core-runs")
      .json(200, R"([{"core_run":7,"state":"running","pipeline":"qa","trigger":"qa_campaign",
        "commit":"fedcba9876","created_at":"2026-03-04T05:06:07Z"}])");
  auto r = vorn({"list", "acme/web"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "RUN  STATE        WORKFLOW  EVENT  REF   COMMIT   STARTED\n"
      "#12  success      CI        push   main  0123456  Jan 2 15:04\n"
      "#13  in_progress  Release   tag    v1    abc      Nov 20 09:30\n"
      "\nRuns Vorn Core started (QA campaigns, red and verification runs; see them with --core-run ID):\n"
      "CORE RUN  STATE    PIPELINE  TRIGGER      COMMIT   STARTED\n"
      "7         running  qa        qa campaign  fedcba9  Mar 4 05:06\n");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target(), "/api/v1/repos/acme/web/runs?limit=20");
  EXPECT_EQ(reqs[1].target(), "/api/v1/repos/acme/web/core-runs?limit=20");
}

TEST_F(Run, ListLimits) {
  struct {
    std::string limit, runs, core;
  } cases[] = {{"500", "500", "100"}, {"0", "0", "1"}, {"-3", "-3", "1"}, {"100", "100", "100"}};
  for (const auto& c : cases) {
    srv.clear();
    srv.on("GET", "/api/v1/repos/acme/web/runs").json(200, "[]");
    srv.on("GET", "/api/v1/repos/acme/web/core-runs").json(200, "[]");
    auto r = vorn({"list", "acme/web", "--limit", c.limit});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "RUN  STATE  WORKFLOW  EVENT  REF  COMMIT  STARTED\n");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "limit=" + c.runs);
    EXPECT_EQ(reqs[1].query, "limit=" + c.core);
  }
}

TEST_F(Run, ListCoreRunsErrorAfterTheTable) {
  srv.on("GET", "/api/v1/repos/acme/web/runs").json(200, "[]");
  srv.on("GET", "/api/v1/repos/acme/web/core-runs").json(500, R"({"error":{"code":"x","message":"boom"}})");
  auto r = vorn({"list", "acme/web"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "RUN  STATE  WORKFLOW  EVENT  REF  COMMIT  STARTED\n");
  EXPECT_EQ(r.err, "vorn: Vorn Core's runs: boom (HTTP 500)\n");
}

TEST_F(Run, ViewShowsJobsStepsAndAttempts) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12")
      .json(200, R"J({"number":12,"attempt":2,"workflow_name":"CI","event":"push","ref":"refs/heads/main",
        "sha":"0123456789","status":"completed","conclusion":"failure","error":"runner lost",
        "jobs":[
         {"id":1,"name":"build","status":"completed","conclusion":"success","runner":"r1","failure_kind":"steps",
          "steps":[{"number":1,"name":"checkout","status":"completed","conclusion":"success"},
                   {"number":2,"name":"make","status":"completed"}]},
         {"id":2,"name":"deploy","status":"waiting","waiting_for":"environment:prod (needs 2 reviewers)"},
         {"id":3,"name":"deploy-eu","status":"waiting","environment":"eu","waiting_for":"environment:prod"},
         {"id":4,"name":"odd","status":"waiting","waiting_for":"environment: prod"},
         {"id":5,"name":"test","status":"queued","conclusion":"failure","queued_reason":"no runner",
          "failure_kind":"infra","error":"no runner matched"},
         {"id":6,"name":"done","status":"completed","environment":"prod","waiting_for":"environment:prod"}],
        "previous_attempts":[{"attempt":1,"name":"test","conclusion":"failure","failure_kind":"tests",
          "failed_tests":["a","b"]},{"attempt":1,"name":"lint","conclusion":"failure","failure_kind":"steps"}]})J");
  for (std::string number : {"12", "#12"}) {
    auto r = vorn({"view", "acme/web", number});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "CI #12 (attempt 2): failure\n"
              "push main at 0123456\n"
              "\nrunner lost\n"
              "\nsuccess  build  (on r1)\n"
              "    1. checkout  success\n"
              "    2. make  completed\n"
              "\nwaiting  deploy  (waiting for approval to deploy to prod: needs 2 reviewers)\n"
              "\nwaiting  deploy-eu  (waiting for approval to deploy to eu)\n"
              "\nwaiting  odd\n"
              "\nqueued  test  (infra)  (no runner)\n"
              "    no runner matched\n"
              "\ncompleted  done  (environment prod)\n"
              "\nEarlier attempts:\n"
              "  attempt 1  test  failure (tests): a, b\n"
              "  attempt 1  lint  failure\n");
    EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/web/runs/12");
  }
}

TEST_F(Run, ViewError) {
  auto r = vorn({"view", "acme/web", "12"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: fake server: no answer for GET /api/v1/repos/acme/web/runs/12 (HTTP 404)\n");
}

TEST_F(Run, RerunAndCancel) {
  struct {
    std::vector<std::string> args;
    std::string path, body, out;
  } cases[] = {
      {{"rerun", "acme/web", "12"},
       "/api/v1/repos/acme/web/runs/12/rerun",
       R"({"failed_only":false})",
       "Rerunning run #12.\n"},
      {{"rerun", "acme/web", "#12", "--failed"},
       "/api/v1/repos/acme/web/runs/12/rerun",
       R"({"failed_only":true})",
       "Rerunning run #12.\n"},
      {{"cancel", "acme/web", "12"}, "/api/v1/repos/acme/web/runs/12/cancel", "", "Cancelling run #12.\n"},
  };
  for (const auto& c : cases) {
    srv.clear();
    srv.on("POST", c.path).status(202);
    auto r = vorn(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(srv.last().method, "POST");
    EXPECT_EQ(srv.last().target(), c.path);
    EXPECT_EQ(srv.last().body, c.body);
  }
  srv.clear();
  auto r = vorn({"cancel", "acme/web", "12"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(Run, CoreRunOnlyViewsAndLogs) {
  for (std::string sub : {"list", "cancel", "rerun", "download", "approve"}) {
    auto r = vorn({sub, "acme/web", "--core-run", "7"});
    EXPECT_EQ(r.code, 1) << sub;
    EXPECT_EQ(r.err,
              "vorn: --core-run works with vorn run view and vorn run logs only: Vorn Core's runs are "
              "read-only here\n");
  }
  auto r = vorn({"logs", "acme/web", "--core-run", "7", "--follow"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err,
      "vorn: --follow isn't available for a Vorn Core run: its log is read once, as Vorn Core keeps it\n");
  EXPECT_EQ(srv.count(), 0u);
}

const char* kTwoJobs = R"({"number":12,"jobs":[
  {"id":3456,"name":"Build","status":"completed","conclusion":"success"},
  {"id":12,"name":"test","status":"in_progress"}]})";

TEST_F(Run, LogsSelectJobs) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/3456/logs").text(200, "building\n");
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/12/logs").text(200, "testing\n");
  struct {
    std::vector<std::string> extra;
    std::string out, lastTarget;
  } cases[] = {
      {{},
       "==> Build (success)\nbuilding\n==> test (in_progress)\ntesting\n",
       "/api/v1/repos/acme/web/runs/12/jobs/12/logs?follow=false"},
      {{"--job", "build"}, "building\n", "/api/v1/repos/acme/web/runs/12/jobs/3456/logs?follow=false"},
      {{"--job", "3456"}, "building\n", "/api/v1/repos/acme/web/runs/12/jobs/3456/logs?follow=false"},
      {{"--job", "12", "--follow"}, "testing\n", "/api/v1/repos/acme/web/runs/12/jobs/12/logs?follow=true"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"logs", "acme/web", "12"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = vorn(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(srv.last().target(), c.lastTarget);
    EXPECT_EQ(srv.last().header("Authorization"), "Bearer test-token");
  }
}

TEST_F(Run, LogsRefusals) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
  srv.on("GET", "/api/v1/repos/acme/web/runs/13").json(200, R"({"number":13})");
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/3456/logs").text(404, "gone");
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"logs", "acme/web", "12", "--follow"}, "vorn: --follow needs one job; choose it with --job\n"},
      {{"logs", "acme/web", "12", "--job", "lint"}, "vorn: run #12 has no job \"lint\"\n"},
      {{"logs", "acme/web", "13"}, "vorn: run #13 has no job \"\"\n"},
      {{"logs", "acme/web", "12", "--job", "build"}, "vorn: log: HTTP 404\n"},
  };
  for (const auto& c : cases) {
    auto r = vorn(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A log in a coding the client does not take off is refused as any other reply in it:
// none of its bytes is printed.
TEST_F(Run, LogsInACodingNotDecodedAreRefused) {
  const std::string log = "/api/v1/repos/acme/web/runs/12/jobs/3456/logs";
  const std::string run = "/api/v1/repos/acme/web/runs/14";
  for (std::string codings : {"br", "gzip, foo", "identity, gzip"}) {
    SCOPED_TRACE(codings);
    srv.clear();
    srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
    // Sent as it is: the fake server compresses no octet stream of its own accord.
    srv.on("GET", log)
        .body(200, "\x1b[2Jsecret log\n", "application/octet-stream")
        .header("Content-Encoding", codings);
    srv.on("GET", run)
        .body(200, R"({"number":14})", "application/octet-stream")
        .header("Content-Encoding", codings);
    std::string refusal =
        "\": a reply with the Content-Encoding \"" + codings + "\"; only gzip and deflate are decoded\n";
    auto r = vorn({"logs", "acme/web", "12", "--job", "build"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: GET \"" + srv.url() + log + "?follow=false" + refusal);
    auto view = vorn({"view", "acme/web", "14"});
    EXPECT_EQ(view.code, 1);
    EXPECT_EQ(view.out, "");
    EXPECT_EQ(view.err, "vorn: GET \"" + srv.url() + run + refusal);
  }
}

// identity alone is no coding at all: the log and the run read as they do without it.
TEST_F(Run, IdentityAloneIsNoCoding) {
  const std::string log = "/api/v1/repos/acme/web/runs/12/jobs/3456/logs";
  const std::string run = "/api/v1/repos/acme/web/runs/14";
  std::string plainView;
  for (std::string codings : {"", "identity", "Identity ,"}) {
    SCOPED_TRACE(codings);
    srv.clear();
    srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
    // Sent as it is: the fake server compresses no octet stream of its own accord.
    auto& logAnswer = srv.on("GET", log).body(200, "building\n", "application/octet-stream");
    auto& runAnswer =
        srv.on("GET", run).body(200, R"({"number":14,"status":"queued"})", "application/octet-stream");
    if (!codings.empty()) {
      logAnswer.header("Content-Encoding", codings);
      runAnswer.header("Content-Encoding", codings);
    }
    auto logs = vorn({"logs", "acme/web", "12", "--job", "build"});
    EXPECT_EQ(logs.code, 0) << logs.err;
    EXPECT_EQ(logs.out, "building\n");
    auto view = vorn({"view", "acme/web", "14"});
    EXPECT_EQ(view.code, 0) << view.err;
    EXPECT_EQ(view.err, "");
    if (codings.empty()) {
      plainView = view.out;
    } else {
      EXPECT_EQ(view.out, plainView);
    }
  }
}

// A writer that records each write apart, so a test sees pieces arrive one by one.
struct PieceWriter : base::Writer {
  std::vector<std::string> pieces;
  base::Error write(std::string_view b) override {
    pieces.emplace_back(b);
    return {};
  }
};

TEST_F(Run, LogsPrintAChunkedReplyAsItArrives) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/12/logs").chunks({"one\n", "two\n", "three\n"}, 30ms);
  PieceWriter out;
  base::StringWriter err;
  base::StringReader none;
  std::vector<std::string> args{"logs", "acme/web", "12", "--job", "test", "--follow"};
  int code = runCommand(base::Context::background(), args, none, out, err, testing::envOf(srv.env()));
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
}

TEST_F(Run, InterruptDuringALogEndsCleanly) {
  srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, kTwoJobs);
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/12/logs").chunks({"first\n", "never\n"}, 60s);
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  struct CancelOnWrite : base::Writer {
    std::string got;
    std::function<void()> cancel;
    base::Error write(std::string_view b) override {
      got.append(b);
      cancel();
      return {};
    }
  } out;
  out.cancel = cancel;
  base::StringWriter err;
  base::StringReader none;
  std::vector<std::string> args{"logs", "acme/web", "12", "--job", "test", "--follow"};
  int code = runCommand(ctx, args, none, out, err, testing::envOf(srv.env()));
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(out.got, "first\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(Run, CoreRunView) {
  srv.on("GET", "/api/v1/repos/acme/web/core-runs/7")
      .json(200, R"({"core_run":7,"pipeline":"qa","number":3,"attempt":1,"trigger":"qa_campaign",
        "ref":"refs/heads/main","commit":"0123456789","state":"failed","error":"two checks failed",
        "created_at":"2026-01-02T15:04:05Z","completed_at":"2026-01-02T16:04:10.6Z",
        "jobs":[{"id":41,"name":"smoke","state":"failed","environment":"staging","failure_kind":"tests",
                 "error":"3 failed","steps":[{"number":1,"name":"run","state":"failed"}]},
                {"id":42,"name":"lint","state":"passed","failure_kind":"steps"}],
        "artifacts":[{"name":"report","size":1234,"digest":"sha256:ab"}]})");
  srv.on("GET", "/api/v1/repos/acme/web/core-runs/8")
      .json(200,
            R"({"core_run":8,"pipeline":"red","number":1,"attempt":1,"trigger":"manual","state":"running",
        "created_at":"2026-01-02T15:04:05Z","completed_at":null})");
  auto r = vorn({"view", "acme/web", "--core-run", "7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "qa #3 (attempt 1), Vorn Core run 7: failed\n"
            "started by qa campaign · main · at 0123456 · Jan 2 15:04 · took 1h0m6s\n"
            "\ntwo checks failed\n"
            "\nfailed  smoke  (environment staging)  (tests)  (job 41)\n"
            "    3 failed\n"
            "    1. run  failed\n"
            "\npassed  lint  (job 42)\n"
            "\nArtifacts (listed only):\n"
            "  report  1234 bytes  sha256:ab\n");
  r = vorn({"view", "acme/web", "--core-run", "8"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "red #1 (attempt 1), Vorn Core run 8: running\nstarted by manual · Jan 2 15:04\n");
}

TEST_F(Run, CoreRunLogs) {
  srv.on("GET", "/api/v1/repos/acme/web/core-runs/7")
      .json(200, R"({"core_run":7,"jobs":[{"id":41,"name":"smoke","state":"failed"},
        {"id":12,"name":"Lint","state":"passed"},{"id":43,"name":"12","state":"passed"}]})");
  srv.on("GET", "/api/v1/repos/acme/web/core-runs/9").json(200, R"({"core_run":9})");
  for (int id : {41, 12, 43})
    srv.on("GET", "/api/v1/repos/acme/web/core-runs/7/jobs/" + std::to_string(id) + "/logs")
        .text(200, "log " + std::to_string(id) + "\n");
  struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--core-run", "7", "--job", "SMOKE"}, 0, "log 41\n", ""},
      {{"--core-run", "7", "--job", "12"}, 0, "==> Lint (passed)\nlog 12\n==> 12 (passed)\nlog 43\n", ""},
      {{"--core-run", "7", "--job", "nope"}, 1, "", "vorn: Vorn Core run 7 has no job \"nope\"\n"},
      {{"--core-run", "9"}, 1, "", "vorn: Vorn Core run 9 has no jobs\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"logs", "acme/web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = vorn(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(srv.last().query, "");
}

}  // namespace
}  // namespace vorn::cli
