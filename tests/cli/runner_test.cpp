#include "cli/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/clock.h"
#include "base/time.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

const std::string kRunnerUsage =
    "Usage:\n"
    "  vorn runner token ORG    create a one-time token to register a Vorn Core runner (vorn-core-runner "
    "register)\n"
    "  vorn runner list ORG     list the org's runners\n"
    "  vorn runner remove ORG ID|NAME   remove a runner; it stops getting jobs (owners)\n";

const std::string kRunners =
    R"([{"id":17,"name":"build","labels":["linux"]},{"id":5,"name":"42"},{"id":8,"name":"build"},
        {"id":9,"name":"Mac-1"},{"id":6,"name":"9"}])";

TEST(Runner, List) {
  // The ages are the context's clock's, which stands still.
  base::FakeClock clock;
  auto ctx = base::withClock(base::Context::background(), clock);
  std::string seen = base::timeOf(clock).add(-std::chrono::seconds(75)).format();
  std::string longAgo = base::timeOf(clock).add(-std::chrono::seconds(3605)).format();
  cases::runCase({{"runner", "list", "acme"},
                  "GET",
                  "/orgs/acme/runners",
                  "",
                  R"([{"id":1,"name":"fresh","labels":[],"version":"","last_seen_at":null,"refusing_jobs":""},
                      {"id":22,"name":"big","labels":["linux","amd64","gpu"],"version":"1.4.0",
                       "last_seen_at":")" +
                      seen + R"(","refusing_jobs":"disk full"},
                      {"id":3,"name":"old","labels":["arm64"],"version":"1.2.0","last_seen_at":")" +
                      longAgo + R"("}])",
                  "ID  NAME   LABELS           VERSION  LAST SEEN   REFUSING JOBS\n"
                  "1   fresh                            never       -\n"
                  "22  big    linux,amd64,gpu  1.4.0    1m15s ago   disk full\n"
                  "3   old    arm64            1.2.0    1h0m5s ago  -\n"},
                 ctx);
  cases::runCase({{"runner", "list", "acme"},
                  "GET",
                  "/orgs/acme/runners",
                  "",
                  "[]",
                  "ID  NAME  LABELS  VERSION  LAST SEEN  REFUSING JOBS\n"});
}

TEST(Runner, TokenAloneOnStandardOutput) {
  testing::ScopedZone zone("Europe/Berlin");
  cases::runCase(
      {{"runner", "token", "acme"},
       "POST",
       "/orgs/acme/runners/registration-token",
       "",
       R"({"token":"vrt_once","expires_at":"2026-01-15T13:05:00Z","server":"https://vorn.example"})",
       "vrt_once\n",
       "Valid once, until 14:05. Register with the token on standard input:\n"
       "  vorn-core-runner register -server https://vorn.example -name NAME -labels linux,amd64 "
       "-config FILE < TOKEN-FILE\n"});
  cases::runCase({{"runner", "token", "acme"},
                  "POST",
                  "/orgs/acme/runners/registration-token",
                  "",
                  R"({"error":{"code":"forbidden","message":"owners only"}})",
                  "",
                  "vorn: owners only (HTTP 403)\n",
                  1,
                  403});
}

TEST(Runner, Remove) {
  struct Case {
    std::string operand;
    std::string deleted;  // the id deleted; empty when none
    std::string out, err;
    int code;
  } cases[] = {
      {"17", "17", "Removed runner 17 (17) from acme\n", "", 0},
      {"42", "5", "Removed runner 42 (5) from acme\n", "", 0},
      {"5", "5", "Removed runner 5 (5) from acme\n", "", 0},
      {"Mac-1", "9", "Removed runner Mac-1 (9) from acme\n", "", 0},
      // one runner's id is another's name
      {"9", "", "", "vorn: more than one runner is called 9; give its ID (vorn runner list acme)\n", 1},
      {"build", "", "", "vorn: more than one runner is called build; give its ID (vorn runner list acme)\n",
       1},
      {"mac-1", "", "", "vorn: acme has no runner mac-1\n", 1},
      {"017", "", "", "vorn: acme has no runner 017\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/runners").json(200, kRunners);
    srv.on("DELETE", "/api/v1/orgs/acme/runners/" + c.deleted).status(204);
    auto r = runCli({"runner", "remove", "acme", c.operand}, "", srv.env());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), c.deleted.empty() ? 1u : 2u);
    if (!c.deleted.empty()) {
      EXPECT_EQ(reqs[1].method, "DELETE");
      EXPECT_EQ(reqs[1].target(), "/api/v1/orgs/acme/runners/" + c.deleted);
    }
  }
}

TEST(Runner, RemoveRefusedByTheServer) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/runners").json(200, kRunners);
  srv.on("DELETE", "/api/v1/orgs/acme/runners/9")
      .json(403, R"({"error":{"code":"forbidden","message":"owners only"}})");
  auto r = runCli({"runner", "remove", "acme", "Mac-1"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: owners only (HTTP 403)\n");
}

TEST(Runner, Usage) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"runner"},
           {"runner", "list"},
           {"runner", "remove", "acme", "a", "b"},
           {"runner", "list", "acme", "x"},
           {"runner", "remove", "acme"},
           {"runner", "tokens", "acme"},
       }) {
    cases::runCase({args, "", "", "", "", "", kRunnerUsage, 2});
  }
}

TEST(Runner, LoginFirstWithOneOperand) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"runner", "remove", "acme"}, {"runner", "bogus", "acme"}, {"runner", "remove", "acme", "x"}}) {
    auto r = runCli(args, "", {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, testing::kNotLoggedIn);
  }
}

}  // namespace
}  // namespace vorn::cli
