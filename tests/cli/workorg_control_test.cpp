/*
 * Drives the work subcommands that steer an item, from accept and override to autonomy, trace and
 * the two boards, and checks both the request each one sends and the text it prints. A test
 * registers its answers on a FakeServer, passes srv.env() to runCli so that the command talks to
 * that server, then looks at the recorded requests. Table tests that use a server build a new one
 * for each row, so count() and last() speak of that row alone. Where times are printed, the zone
 * is fixed to UTC first, since the expected text holds exact hours.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cli/workorg.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

// Has neither a priority nor an owner, so the printed form stops after the status line.
constexpr const char* kItem =
    R"({"id":7,"key":"VORN-7","type":"task","title":"Fix","state":"held","status":"todo"})";
constexpr const char* kControlPrinted = "VORN-7 (#7) task: Fix\nstatus: todo (state held)\n";

// Takes the list by value, so the word is put in front of a copy and the table row stays as it
// was.
std::vector<std::string> work(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "work");
  return rest;
}

TEST(WorkActions, Bodies) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string body;
  };
  // The command word uses dashes while the action in the address uses underscores, and set-repo
  // becomes set_repository. Flags may follow the operands. A flag that was not given is left out
  // of the body, which is then "{}", except that resume-autonomy sends "null". accept-spec takes
  // --reason but does not send it. For "acme/x" only the organisation is used, and the repository
  // comes from the operand "app".
  const Case cases[] = {
      {{"accept", "acme", "7"}, "accept", "{}"},
      {{"accept", "acme", "7", "--status", "todo"}, "accept", R"({"status":"todo"})"},
      {{"decline", "acme", "7", "--reason", "dup"}, "decline", R"({"reason":"dup"})"},
      {{"set-repo", "acme", "7", "app", "--target", "main"},
       "set_repository",
       R"({"repository":"app","target":"main"})"},
      {{"set-repo", "acme/x", "7", "app"}, "set_repository", R"({"repository":"app"})"},
      {{"specify", "acme", "7"}, "specify", "{}"},
      {{"specify", "acme", "7", "--note", "n"}, "specify", R"({"note":"n"})"},
      {{"decompose", "acme", "7", "--note", "n"}, "decompose", R"({"note":"n"})"},
      {{"accept-spec", "acme", "7", "--reason", "ignored"}, "accept_spec", "{}"},
      {{"reject-spec", "acme", "7", "--reason", "vague"}, "reject_spec", R"({"reason":"vague"})"},
      {{"resume-autonomy", "acme", "7"}, "resume_autonomy", "null"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("POST", "/api/v1/orgs/acme/work/7/actions/" + c.path).json(200, kItem);
    auto r = runCli(work(c.args), "", srv.env());
    EXPECT_EQ(r.code, 0) << c.path << r.err;
    EXPECT_EQ(r.out, kControlPrinted);
    // Stops the test here if nothing was sent, because the checks below read the last request. One
    // request also means that a plain number such as 7 is used as it is, without a lookup.
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().method, "POST");
    EXPECT_EQ(srv.last().path, "/api/v1/orgs/acme/work/7/actions/" + c.path);
    EXPECT_EQ(srv.last().body, c.body) << c.path;
    EXPECT_EQ(srv.last().header("Content-Type"), "application/json");
  }
}

TEST(WorkActions, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    size_t requests;
  };
  // An empty err stands for the usage text with code 2, any other for that line with code 1. The
  // requests column shows how far a command got: decline looks up VORN-9 before it asks for a
  // reason, so a failed lookup costs one request and gives the usage, while set-repo passes on the
  // server's own message for the same failure. Naming two overrides is refused like naming none.
  // Keys are put in upper case before they are judged, so "x" is quoted as "X".
  const Case cases[] = {
      {{"decline", "acme", "7"}, "vorn: --reason is required\n", 0},
      {{"reject-spec", "acme", "7"}, "vorn: --reason is required\n", 0},
      {{"set-repo", "acme", "VORN-9", "app"}, "vorn: no (HTTP 404)\n", 1},
      {{"set-repo", "acme", "x", "app"},
       "vorn: \"X\" isn't a work item: a key (VORN-76) or a number (76)\n",
       0},
      {{"override", "acme", "7", "--reason", "r"},
       "vorn: name one override: --pass-finding N, --raise-budget USD or --dispatch CHECK\n",
       0},
      {{"override", "acme", "7", "--pass-finding", "3", "--dispatch", "allowlist", "--reason", "r"},
       "vorn: name one override: --pass-finding N, --raise-budget USD or --dispatch CHECK\n",
       0},
      {{"override", "acme", "7", "--dispatch", "allowlist"},
       "vorn: --reason is required: it's recorded with what the override bypassed\n",
       0},
      {{"accept", "acme", "7"}, "vorn: gone (HTTP 409)\n", 1},
      {{"decline", "acme", "VORN-9"}, "", 1},
      {{"autonomy", "acme"}, "", 0},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // Both answers are registered for every row. Rows that expect 0 requests would otherwise still
    // run, so the count below is what proves that the refusal came first.
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-9")
        .json(404, R"({"error":{"code":"not_found","message":"no"}})");
    srv.on("POST", "/api/v1/orgs/acme/work/7/actions/accept").json(409, R"({"error":{"message":"gone"}})");
    auto r = runCli(work(c.args), "", srv.env());
    if (c.err.empty()) {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, workUsage());
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(srv.count(), c.requests) << c.err;
  }
}

TEST(WorkOverride, BodiesAndRecord) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // Finding 0 is a real value and is sent, not taken for a missing flag. The check name is passed
  // on as typed, without being compared to a list. Each body has its keys in alphabetical order.
  const Case cases[] = {
      {{"--pass-finding", "0"}, R"({"finding":0,"kind":"pass_finding","reason":"r"})"},
      {{"--raise-budget", "2.5"}, R"({"amount_usd":2.5,"kind":"raise_budget","reason":"r"})"},
      {{"--dispatch", "whatever"}, R"({"check":"whatever","kind":"dispatch","reason":"r"})"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // Every row gets this same record back, so the printed line must come from the answer and not
    // from the flags: the second row asks for 2.5 and still prints $25. Since used_at is set, ",
    // used" is added; its value need not be a time.
    srv.on("POST", "/api/v1/orgs/acme/work/7/overrides")
        .json(
            201,
            R"({"id":1,"kind":"raise_budget","amount_usd":25,"reason":"too slow","by_name":"user1","used_at":"x"})");
    std::vector<std::string> args = {"work", "override", "acme", "7", "--reason", "r"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(srv.last().body, c.body);
    EXPECT_EQ(r.out, "Recorded: raise its budget by $25, \"too slow\", by user1, used.\n");
  }
}

TEST(WorkOverride, Describe) {
  struct Case {
    std::string json;
    std::string text;
  };
  // Each kind prints only its own detail: the first row's check and the second row's amount are
  // left out. Amounts use a short number form, so 1500000 becomes 1.5e+06. A used_at of null
  // counts as not used, an unknown kind is printed by its own name, and an empty reason still gets
  // its quotes.
  const Case cases[] = {
      {R"({"kind":"pass_finding","finding":12,"check":"c","reason":"ok \"so\"","by_name":"ann"})",
       R"(pass a blocking finding #12, "ok \"so\"", by ann)"},
      {R"({"kind":"dispatch","check":"allowlist","amount_usd":3,"reason":"r","by_name":"b","used_at":null})",
       R"(start it on its own despite a check (allowlist), "r", by b)"},
      {R"({"kind":"raise_budget","amount_usd":1500000,"reason":"r","by_name":"b"})",
       R"(raise its budget by $1.5e+06, "r", by b)"},
      {R"({"kind":"other","reason":"","by_name":""})", R"(other, "", by )"},
  };
  for (const auto& c : cases) {
    workOverride o;
    // The decoder returns something that tests as true on failure, so false here means the text
    // was read. The new object for each row keeps fields of one row out of the next.
    ASSERT_FALSE(base::jsonDecode(c.json, o));
    EXPECT_EQ(describeOverride(o), c.text);
  }
}

using UtcZone = testing::ScopedZone;

TEST(WorkAutonomy, Printed) {
  // Lives until the end of the test, so 2026-03-05T08:04:09Z prints as "Mar 5 08:04" whatever zone
  // the machine is in.
  UtcZone zone("UTC");
  struct Case {
    std::string json;
    std::string out;
  };
  // Missing parts and empty ones print the same sentence, but a dispatch object counts even when
  // it is empty: without "eligible" it reads as not eligible. "unschedulable" replaces that
  // verdict with its own heading. The step columns are padded to their widest entry, so "Mar 5
  // 08:04" gets an extra space to match "Mar 15 18:30". In "policy 3/1" the tenant's version comes
  // first and the repository's second.
  const Case cases[] = {
      {"{}", "Vorn Core hasn't taken a step on its own for it.\n"},
      {R"({"dispatch":null,"steps":[],"overrides":[]})",
       "Vorn Core hasn't taken a step on its own for it.\n"},
      {R"({"held":"needs a design","dispatch":{"eligible":false,"unschedulable":true,
          "checks":[{"name":"dependencies","ok":true,"detail":"none open"},{"name":"allowlist","ok":false,"detail":"not listed"}],
          "after":["VORN-1","VORN-2"],"integration":"merges after review"},
         "steps":[{"step":"start","outcome":"started","cause":"ready","tenant_policy_version":3,
                   "repository_policy_version":1,"created_at":"2026-03-05T08:04:09Z"},
                  {"step":"integrate","outcome":"held","cause":"gate","tenant_policy_version":3,
                   "repository_policy_version":2,"created_at":"2026-03-15T18:30:00Z"}],
         "overrides":[{"kind":"pass_finding","finding":4,"reason":"r","by_name":"ann"}]})",
       "Waits for a person: needs a design (act on it, or: vorn work resume-autonomy)\n"
       "Nothing can run it (unschedulable):\n"
       "  \u2713  dependencies  none open\n"
       "  \u2717  allowlist     not listed\n"
       "  after its candidate: VORN-1, VORN-2\n"
       "  merges after review\n"
       "Steps Vorn Core took on its own:\n"
       "  Mar 5 08:04   start      started  ready (policy 3/1)\n"
       "  Mar 15 18:30  integrate  held     gate (policy 3/2)\n"
       "Overrides:\n"
       "  pass a blocking finding #4, \"r\", by ann\n"},
      {R"({"dispatch":{"eligible":true}})", "It would start on its own now:\n"},
      {R"({"dispatch":{}})", "It wouldn't start on its own now:\n"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work/7/autonomy").json(200, c.json);
    // The leading "#" is dropped and the number goes straight into the address.
    auto r = runCli({"work", "autonomy", "acme", "#7"}, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(WorkTrace, Limits) {
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  };
  // Without the flag the limit is 50, and a given one is pulled into the range 1 to 200 instead of
  // being refused: 0 and -4 become 1, 500 becomes 200, and 100 passes unchanged.
  const Case cases[] = {
      {{}, "limit=50"},
      {{"--limit", "0"}, "limit=1"},
      {{"--limit", "500"}, "limit=200"},
      {{"--limit", "100"}, "limit=100"},
      {{"--limit=-4"}, "limit=1"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // Routes are registered without the query and still match; target() is what brings the query
    // back for the check below.
    srv.on("GET", "/api/v1/orgs/acme/work/7/decisions").json(200, "[]");
    std::vector<std::string> args = {"work", "trace", "acme", "7"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Its plan hasn't decided anything yet.\n");
    EXPECT_EQ(srv.last().target(), "/api/v1/orgs/acme/work/7/decisions?" + c.query);
  }
}

TEST(WorkTrace, OldestFirst) {
  UtcZone zone("UTC");
  FakeServer srv;
  // The answer lists the newest execution first, 12 down to 10, and the command prints it from the
  // end.
  srv.on("GET", "/api/v1/orgs/acme/work/7/decisions").json(200, R"([
        {"execution":12,"stage":"implement","decision":"done","repeats":0,"first_at":"2026-03-05T09:00:00Z",
         "output":{"z":"<a&b>","a":1},"facts":[]},
        {"execution":11,"stage":"design","decision":"wait","reason":"gate","why":"needs a person","repeats":2,
         "first_at":"2026-03-05T08:04:09Z","last_at":"2026-03-05T08:10:00Z",
         "facts":[{"name":"checks","value":{ "a" : [1, 2], "s": "x y" }},{"name":"n","value":3}]},
        {"execution":10,"stage":"work","decision":"done","first_at":"2026-03-04T23:00:00Z","output":{}}])");
  auto r = runCli({"work", "trace", "acme", "7"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "2026-03-04 23:00:00  work      done      [plan 10]\n"
      "2026-03-05 08:04:09  design    wait     (gate) needs a person  \u00d73 until 08:10:00  [plan 11]\n"
      "    checks: {\"a\":[1,2],\"s\":\"x y\"}\n"
      "    n: 3\n"
      "2026-03-05 09:00:00  implement done      [plan 12]\n"
      "    \u2192 {\"a\":1,\"z\":\"\\u003ca\\u0026b\\u003e\"}\n");
}

TEST(WorkBoards, FlowAndNeedsHuman) {
  FakeServer srv;
  // The done item comes first here but its group is printed last, so the order of the groups does
  // not follow the answer. An item whose flow is "elsewhere" appears in no group and in no count.
  srv.on("GET", "/api/v1/orgs/acme/work/flow").json(200, R"([
        {"id":3,"title":"Done one","flow":"done","health":{"state":"healthy"}},
        {"id":1,"key":"VORN-1","title":"Look","flow":"review","repo":"app","health":{"state":"stalled"},
         "needs":[{"kind":"approval"},{"kind":"answer"}]},
        {"id":2,"title":"Second","flow":"review"},
        {"id":4,"title":"Lost","flow":"elsewhere"}])");
  auto flow = runCli({"work", "flow", "acme"}, "", srv.env());
  EXPECT_EQ(flow.code, 0) << flow.err;
  // Only the first of an item's needs is shown on this board. A healthy state is not mentioned,
  // other states are put in upper case, and a missing repository leaves no gap.
  EXPECT_EQ(flow.out,
            "REVIEW (2)\n"
            "  VORN-1 (#1) Look \u00b7 app \u00b7 STALLED \u00b7 approval\n"
            "  #2 Second\n"
            "DONE (1)\n"
            "  #3 Done one\n");

  srv.on("GET", "/api/v1/orgs/acme/work/needs-human").json(200, R"([
        {"id":1,"key":"VORN-1","title":"Look","repo":"app","health":{"state":"needs_human","reason":"r"},
         "needs":[{"kind":"answer","reason":"a question"},{"kind":"approval","reason":"a candidate"}]},
        {"id":2,"title":"Second","health":{"state":"stalled","reason":"no progress"}}])");
  auto needs = runCli({"work", "needs-human", "acme"}, "", srv.env());
  EXPECT_EQ(needs.code, 0) << needs.err;
  // Here each need gets its own line. The health reason is used only when there are no needs, so
  // "r" is not printed while "no progress" is. A missing repository shows as "-", unlike on the
  // flow board.
  EXPECT_EQ(needs.out,
            "VORN-1 (#1) Look \u00b7 app \u00b7 NEEDS_HUMAN\n"
            "  answer: a question\n"
            "  approval: a candidate\n"
            "#2 Second \u00b7 - \u00b7 STALLED\n"
            "  no progress\n");

  // An empty list prints a sentence, so that the reader can tell it from a command that printed
  // nothing.
  FakeServer empty;
  empty.on("GET", "/api/v1/orgs/acme/work/flow").json(200, "[]");
  empty.on("GET", "/api/v1/orgs/acme/work/needs-human").json(200, "[]");
  EXPECT_EQ(runCli({"work", "flow", "acme"}, "", empty.env()).out, "No open work on the flow.\n");
  EXPECT_EQ(runCli({"work", "needs-human", "acme"}, "", empty.env()).out, "Nothing needs a person.\n");
}

}  // namespace
}  // namespace vorn::cli
