#include "cli/approval_card.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/clock.h"
#include "simple_command_cases.h"
#include "support/instant_clock.h"
#include "support/wait.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::runCli;

base::Time at(const char* text) { return base::Time::parse(text).value(); }

approvalCard cardOf(const std::string& json) {
  approvalCard card;
  auto e = base::jsonDecode(json, card);
  EXPECT_FALSE(e) << e.text();
  return card;
}

const char* kFullCard = R"({
  "job": 3456, "job_name": "deploy-prod", "run_number": 12, "environment": "production",
  "ref": "refs/heads/main", "sha": "0123456789abcdef", "waiting": true, "status": "waiting",
  "commit": {"subject": "Fix login", "author": "Ann"},
  "pull_request": 42, "pull_request_title": "Login fix",
  "warnings": [{"kind": "freeze", "message": "Deploy freeze until Friday"}],
  "diff": {"first_deploy": false, "base_sha": "fedcba9876543210", "base_run": 9,
           "commits": [{"sha": "0123456789abcdef", "subject": "Fix login", "author": "Ann"},
                       {"sha": "aaaaaaa1111", "subject": "Tidy", "author": ""}],
           "files": ["a.go", "b.go", "c.go"]},
  "checks": [{"context": "ci/test", "state": "success"}],
  "earlier_environments": [
    {"name": "deploy-staging", "environment": "staging", "status": "completed", "conclusion": "success",
     "url": "https://staging.example"},
    {"name": "smoke", "environment": "qa", "status": "completed", "conclusion": "", "url": ""},
    {"name": "soak", "environment": "qa", "status": "in_progress", "conclusion": "failure"}],
  "plan": {"name": "terraform", "text": "+ add bucket\n~ change role\n- drop queue\n\n", "truncated": true},
  "decisions": [{"username": "bob", "decision": "approved", "comment": "looks good", "via": "passkey"},
                {"username": "carol", "decision": "denied", "comment": "", "via": "passkey"}],
  "approvals": "1/2", "required_approvals": 2, "approvers": ["bob", "dave"],
  "superseded_by": 13, "waiting_since": "2026-01-02T08:58:55Z"})";

const char* kFullText =
    "Deploy 0123456 to production: run #12, job deploy-prod\n"
    "  pull     #42 Login fix\n"
    "  commit   0123456 Fix login (Ann)\n"
    "  ref      main, pull request #42\n"
    "  diff     2 commits since what production runs now, fedcba9 (run #9); 3 files\n"
    "           0123456 Fix login (Ann)\n"
    "           aaaaaaa Tidy ()\n"
    "  WARNING  Deploy freeze until Friday\n"
    "  check    ci/test: success\n"
    "  earlier  deploy-staging (staging): success, https://staging.example\n"
    "  earlier  smoke (qa): completed\n"
    "  earlier  soak (qa): in_progress\n"
    "  plan     terraform:\n"
    "           + add bucket\n"
    "           ~ change role\n"
    "           - drop queue\n"
    "           (cut; the whole plan is the run's artifact)\n"
    "  approved by bob via passkey: looks good\n"
    "  denied   by carol via passkey\n"
    "  needs    2 approval(s) from bob, dave; 1/2 so far\n"
    "  waiting  1h1m5s\n"
    "  superseded by run #13\n";

// A first deploy from a tag, nothing optional.
const char* kBareCard =
    R"({"job": 1, "job_name": "deploy", "run_number": 3, "environment": "prod", "ref": "v1.0",
  "sha": "abc", "waiting": true, "commit": {"subject": "Init"}, "diff": {"first_deploy": true},
  "required_approvals": 1, "approvers": ["ann"], "waiting_since": "2026-01-02T10:00:00Z"})";

const char* kBareText =
    "Deploy abc to prod: run #3, job deploy\n"
    "  commit   abc Init\n"
    "  ref      v1.0\n"
    "  diff     first deploy to prod\n"
    "  needs    1 approval(s) from ann\n"
    "  waiting  0s\n";

TEST(ApprovalCard, Prints) {
  const base::Time now = at("2026-01-02T10:00:00Z");
  struct Case {
    const char* name;
    std::string json;
    std::string text;
    base::Time now;
  } cases[] = {
      {"full", kFullCard, kFullText, now},
      {"bare", kBareCard, kBareText, now},
      // A card from a clock ahead of ours.
      {"ahead", kBareCard, std::string(kBareText).replace(std::string(kBareText).find("0s\n"), 3, "-3s\n"),
       at("2026-01-02T09:59:57Z")},
      {"pull request the server no longer finds, a plan of one line without newline",
       R"({"run_number": 3, "environment": "prod", "sha": "abc", "pull_request": 8, "diff": {},
           "plan": {"name": "p", "text": "only"}, "waiting_since": "2026-01-02T09:57:00Z"})",
       "Deploy abc to prod: run #3, job \n"
       "  pull     #8 (pull request not found)\n"
       "  commit   abc \n"
       "  ref      , pull request #8\n"
       "  diff     0 commits since what prod runs now,  (run #0); 0 files\n"
       "  plan     p:\n"
       "           only\n"
       "  needs    0 approval(s) from \n"
       "  waiting  3m0s\n",
       now},
  };
  for (const auto& c : cases) {
    base::StringWriter w;
    EXPECT_FALSE(printCard(w, cardOf(c.json), c.now));
    EXPECT_EQ(w.str(), c.text) << c.name;
  }
}

// The wall time of an RFC 3339 text.
base::WallTime wallAt(const char* text) {
  return base::WallTime(std::chrono::seconds(at(text).unixSeconds()));
}

// `run approve` end to end: time pinned at 10:00:00 UTC, polls that end at once.
class RunApprove : public ::testing::Test {
 protected:
  testing::CliResult approve(std::vector<std::string> extra = {}) { return approve(extra, clockCtx); }
  testing::CliResult approve(std::vector<std::string> extra, const base::Context& ctx) {
    std::vector<std::string> args = {"run", "approve", "acme/web", "#12"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args, "", srv.env(), ctx);
  }
  void oneWaitingJob() {
    srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, R"x({"number":12,"jobs":[
      {"id":1,"name":"build","status":"completed","conclusion":"success"},
      {"id":2,"name":"deploy-eu","status":"completed","environment":"eu","waiting_for":"environment:eu"},
      {"id":3456,"name":"deploy","status":"waiting","waiting_for":"environment:production (2 reviewers)"}]})x");
  }
  void link(const std::string& expires = "2026-01-02T10:15:00Z") {
    srv.on("POST", kApproval + "/links")
        .json(200, R"({"url":"https://vorn.example/approve/once","expires_at":")" + expires + R"(","card":)" +
                       kBareCard + "}");
  }
  std::string card(const std::string& extra) {
    std::string c = kBareCard;
    return c.substr(0, c.rfind('}')) + ", " + extra + "}";
  }

  const std::string kApproval = "/api/v1/repos/acme/web/actions/jobs/3456/approval";
  const std::string kIntro =
      std::string(kBareText) +
      "\nApprove or reject it with your passkey in the browser (the link works once, until "
      "10:15:00):\n  https://vorn.example/approve/once\n";
  testing::ScopedZone zone{"UTC"};
  FakeServer srv;
  testing::InstantClock clock{wallAt("2026-01-02T10:00:00Z")};
  base::Context clockCtx = base::withClock(base::Context::background(), clock);
};

TEST_F(RunApprove, EndsOnANewDecision) {
  oneWaitingJob();
  link();
  srv.on("GET", kApproval).json(200, card(R"("waiting": true)"));
  srv.on("GET", kApproval)
      .json(
          200,
          card(
              R"("waiting": true, "decisions": [{"username":"bob","decision":"approved","via":"passkey"}])"));
  auto r = approve();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kIntro + "Approved by bob.\n");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target(), "GET /api/v1/repos/acme/web/runs/12");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target(), "POST " + kApproval + "/links");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target(), "GET " + kApproval);
  EXPECT_EQ(reqs[3].method + " " + reqs[3].target(), "GET " + kApproval);
}

TEST_F(RunApprove, Endings) {
  struct Case {
    const char* name;
    std::string poll;
    std::string expires;
    std::string tail;
    int code;
  } cases[] = {
      {"rejection", card(R"("waiting": false, "status": "completed",
         "decisions": [{"username":"carol","decision":"rejected","via":"passkey"}])"),
       "2026-01-02T10:15:00Z", "Rejected by carol.\n", 0},
      {"empty decision word", card(R"("waiting": true, "decisions": [{"username":"dan","decision":""}])"),
       "2026-01-02T10:15:00Z", " by dan.\n", 0},
      {"stopped waiting", card(R"("waiting": false, "status": "cancelled")"), "2026-01-02T10:15:00Z",
       "The job is cancelled.\n", 0},
      {"link expired", card(R"("waiting": true)"), "2026-01-02T09:59:59Z", "", 1},
  };
  for (const auto& c : cases) {
    srv.clear();
    oneWaitingJob();
    link(c.expires);
    srv.on("GET", kApproval).json(200, c.poll);
    auto r = approve({"--job", "deploy"});
    EXPECT_EQ(r.code, c.code) << c.name;
    std::string intro = kIntro;
    if (c.code) intro.replace(intro.find("10:15:00"), 8, "09:59:59");
    EXPECT_EQ(r.out, intro + c.tail) << c.name;
    EXPECT_EQ(r.err, c.code ? "vorn: the link expired: run vorn run approve again\n" : "") << c.name;
    EXPECT_EQ(srv.count(), 3u) << c.name;
  }
}

TEST_F(RunApprove, PicksOneWaitingJob) {
  const std::string two = R"({"number":12,"jobs":[
      {"id":3456,"name":"deploy","status":"waiting","waiting_for":"environment:production"},
      {"id":77,"name":"deploy-eu","status":"queued","environment":"eu","waiting_for":"environment:eu-west"},
      {"id":78,"name":"smoke","status":"waiting","waiting_for":"manual gate"}]})";
  struct Case {
    std::string run;
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {two, {}, "vorn: more than one job of run #12 waits for approval: name one with --job\n"},
      {two, {"--job", "smoke"}, "vorn: run #12 has no job smoke waiting for approval\n"},
      {two, {"--job", "Deploy"}, "vorn: run #12 has no job Deploy waiting for approval\n"},
      {R"({"number":12,"jobs":[{"id":1,"name":"deploy","status":"completed","waiting_for":"environment:prod"}]})",
       {},
       "vorn: no job of run #12 waits for approval\n"},
      {R"({"number":12})", {}, "vorn: no job of run #12 waits for approval\n"},
  };
  for (const auto& c : cases) {
    srv.clear();
    srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, c.run);
    auto r = approve(c.flags);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(srv.count(), 1u) << "no link may be asked for";
  }

  // --job picks one of the two.
  srv.clear();
  srv.on("GET", "/api/v1/repos/acme/web/runs/12").json(200, two);
  srv.on("POST", "/api/v1/repos/acme/web/actions/jobs/77/approval/links")
      .json(500, R"({"error":{"message":"no"}})");
  auto r = approve({"--job", "deploy-eu"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: no (HTTP 500)\n");
}

TEST_F(RunApprove, RequestErrors) {
  auto r = approve();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: fake server: no answer for GET /api/v1/repos/acme/web/runs/12 (HTTP 404)\n");

  oneWaitingJob();
  link();
  srv.on("GET", kApproval).json(502, R"({"error":{"message":"bad gateway"}})");
  r = approve();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kIntro);
  EXPECT_EQ(r.err, "vorn: bad gateway (HTTP 502)\n");
}

TEST_F(RunApprove, AnInterruptEndsTheWait) {
  oneWaitingJob();
  link();
  // A clock that never moves: the first wait lasts until the interrupt.
  base::FakeClock still(wallAt("2026-01-02T10:00:00Z"));
  auto [ctx, cancel] = base::withCancel(base::withClock(base::Context::background(), still));
  std::thread interrupt([&, cancel = cancel] {
    (void)still.waitForTimers(1, testing::bounded());
    cancel();
  });
  auto r = approve({}, ctx);
  interrupt.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kIntro);
  EXPECT_EQ(r.err, "vorn: context canceled\n");
  EXPECT_EQ(srv.count(), 2u) << "nothing is sent to withdraw the link";
}

}  // namespace
}  // namespace vorn::cli
