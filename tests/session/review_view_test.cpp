/*
 * Runs the review pages against a fake HTTP server and compares the text they give. Each page
 * first asks for the work item's review record, and the check page then goes on to the CI run and
 * the job's log. A test sets the server's answers before it calls a page, and clears them before
 * giving the same path another answer. The tests of evidenceLine and where need no server and
 * decode small pieces of JSON instead.
 */
#include "session/review_view.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_server.h"

namespace vorn::session {
namespace {

using testing::FakeServer;

// Has to agree with the grant set in SetUp (acme, app, 42), since the pages build this path from
// it.
constexpr const char* kReview = "/api/v1/repos/acme/app/work/42/review";

// A candidate in review with something for every view.
constexpr const char* kRecord = R"({
  "candidate": 5, "head": 3,
  "reviews": [
    {"revision": 3, "kind": "code", "role": "security", "by": "ann", "state": "changes_requested",
     "summary": "Two issues\nand more"},
    {"revision": 2, "kind": "tests", "role": "", "by": "bot", "state": "approved", "summary": "ok"}],
  "findings": [
    {"id": 7, "revision": 3, "state": "open", "severity": "major", "category": "correctness",
     "confidence": "high", "location": {"path": "src/a.c", "start_line": 12.0},
     "body": "  Loop never ends\nbecause of the retry  ", "origin": "ai", "resolves": null},
    {"id": 8, "state": "resolved", "severity": "critical", "body": "Old"},
    {"id": 9, "state": "open", "severity": "weird", "body": "Unknown severity", "location": {"path": "src/b.c"}}],
  "proposals": [
    {"id": 7, "state": "proposed", "severity": "minor", "body": "Proposal seven", "location": {"path": 5}},
    {"id": 11, "revision": 2, "state": "needs_evidence", "severity": "critical", "body": "Critical proposal",
     "location": {"path": "x.c", "start_line": 1e300}, "resolves": 7}],
  "checks": [
    {"name": "CI / Build", "state": "success", "summary": "built",
     "url": "https://ci/acme/app/actions/runs/x/actions/runs/77", "evidence": {"test": {"passed": 12, "failed": 0}}},
    {"name": "lint", "state": "failure", "summary": "bad\nmore", "url": "https://ci/other",
     "evidence": {"lint": {"errors": 2, "warnings": 1.5}}},
    {"name": "docs", "state": "skipped", "summary": "not needed", "url": "https://ci/actions/runs/78"},
    {"name": "perf", "state": "running", "summary": "going", "url": "https://ci/actions/runs/79"}],
  "blocking": [{"reason": "carried"}],
  "risk": {"level": "high", "reasons": [{"signal": "auth", "detail": "touches login "}, {"signal": "", "detail": "big"}]},
  "requirements": {"required_approvals": 2, "require_triage": true, "required_checks": ["build"],
                   "required_reviews": ["security"], "design": true, "criteria": true},
  "automatic": true, "satisfied": false,
  "reasons": ["check build has not passed", "1 finding open"]
})";

// GoogleTest makes a new object of this class for each test, so answers, recorded requests and
// changes to the grant don't carry over to the next one.
class ReviewView : public ::testing::Test {
 protected:
  // The client needs the address of a server that is already there, so it is made here, after the
  // members. Its token is the one looked for later in the Authorization header.
  void SetUp() override {
    client = api::newClient(srv.url(), "test-token").value();
    grant.Org = "acme";
    grant.Repository = "app";
    grant.Work = 42;
  }
  // Lets the tests loop over pages by name. The argument reaches only check and finding, and the
  // other pages drop it. An unknown name fails the expectation near the end and then still returns
  // the findings page.
  base::Result<std::string> view(std::string_view name, std::string_view arg = "",
                                 const base::Context& ctx = base::Context::background()) {
    if (name == "gates") return gatesPage(ctx, client, grant);
    if (name == "checks") return checksPage(ctx, client, grant);
    if (name == "check") return checkPage(ctx, client, grant, arg);
    if (name == "reviews") return reviewsPage(ctx, client, grant);
    if (name == "finding") return findingPage(ctx, client, grant, arg);
    EXPECT_EQ(name, "findings");
    return findingsPage(ctx, client, grant);
  }
  // For pages that must succeed: an error fails the test with its text and gives an empty string,
  // so the value is never read from a failed result.
  std::string text(std::string_view name, std::string_view arg = "") {
    auto r = view(name, arg);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : "";
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  FakeServer srv;
  api::client client;
  sdk::attachGrant grant;
};

// A reason for the risk is its signal and its detail, trimmed; with an empty signal the detail
// stands alone, as "big" does. Each requirement that is set adds one part to the long line, and
// each of the record's reasons becomes a line with a cross.
TEST_F(ReviewView, Gates) {
  srv.on("GET", kReview).json(200, kRecord);
  EXPECT_EQ(text("gates"),
            "Integration gate · candidate 5 @3\n"
            "  Risk high · auth touches login · big\n"
            "  Its level requires an approved design, the security review, its proposals triaged, every "
            "acceptance criterion confirmed, check build, 2 approval(s)\n"
            "  ✗ check build has not passed\n"
            "  ✗ 1 finding open\n"
            "Result: BLOCKED\n");
  EXPECT_EQ(srv.last().header("Authorization"), "Bearer test-token");

  struct Case {
    const char* record;
    const char* result;
  };
  // Satisfied decides the result, and automatic only changes the wording of a READY: alone it is
  // still BLOCKED. The fields these records leave out read as 0 in the heading, and neither a risk
  // line nor an empty list of requirements is printed.
  const Case cases[] = {
      {R"({"satisfied": true, "automatic": true})", "Result: READY · Vorn Core merges it on its own\n"},
      {R"({"satisfied": true})", "Result: READY to merge\n"},
      {R"({"automatic": true, "requirements": {}})", "Result: BLOCKED\n"},
  };
  for (const auto& c : cases) {
    srv.clear();
    srv.on("GET", kReview).json(200, c.record);
    EXPECT_EQ(text("gates"), std::string("Integration gate · candidate 0 @0\n") + c.result) << c.record;
  }
}

// Evidence in a known form goes before the summary, so lint's "bad" isn't shown, while docs and
// perf have no evidence and show their summaries. A count missing from the evidence is printed as
// <nil> and not as 0: the build's record has no "skipped". The argument is there to show that this
// page pays it no heed.
TEST_F(ReviewView, ChecksWithTheirEvidence) {
  srv.on("GET", kReview).json(200, kRecord);
  EXPECT_EQ(text("checks", "ignored"),
            "Validation of @3\n"
            "  ✓ CI / Build                   success   tests: 12 passed, 0 failed, <nil> skipped\n"
            "  ✗ lint                         failure   lint: 2 errors, 1.5 warnings\n"
            "  - docs                         skipped   not needed\n"
            "  ○ perf                         running   going\n"
            "/check NAME shows one's log\n");
  srv.clear();
  srv.on("GET", kReview).json(200, "{}");
  EXPECT_EQ(text("checks"), "No checks yet.\n");
}

// Values are printed as they come, without a check of their type: 1e6 becomes 1e+06, and true or
// "many" may stand where a count is expected.
TEST(EvidenceLine, Forms) {
  auto any = [](const char* json) {
    base::JsonAny v;
    EXPECT_TRUE(base::jsonDecode(json, v).ok()) << json;
    return v;
  };
  EXPECT_EQ(evidenceLine(any(R"({"test": {"passed": 1e6, "failed": 0.5, "skipped": true}})"), "s"),
            "tests: 1e+06 passed, 0.5 failed, true skipped");
  // The test entry is a number and not an object, so it is passed over and lint is tried next.
  EXPECT_EQ(evidenceLine(any(R"({"test": 3, "lint": {"errors": "many"}})"), "s"),
            "lint: many errors, <nil> warnings");
  // With no usable form the summary's first line is taken, and an empty summary gives an empty
  // line.
  EXPECT_EQ(evidenceLine(any(R"({"test": [1]})"), "first\nsecond"), "first");
  EXPECT_EQ(evidenceLine(any("null"), ""), "");
}

// The check is found by its whole name or by the part after " / ", without regard to case. Its url
// holds "actions/runs/" twice, and the number after the last one, 77, is the run. That run has
// both "build" (4) and "Build" (5): the first match regardless of case wins, so job 4's log is
// fetched although job 5 has the exact spelling.
TEST_F(ReviewView, CheckFindsItsJobAndLog) {
  srv.on("GET", kReview).json(200, kRecord);
  srv.on("GET", "/api/v1/repos/acme/app/runs/77")
      .json(
          200,
          R"({"jobs": [{"id": 3, "name": "test"}, {"id": 4, "name": "build"}, {"id": 5, "name": "Build"}]})");
  srv.on("GET", "/api/v1/repos/acme/app/runs/77/jobs/4/logs").text(200, "line one\nline two\n");
  for (auto arg : {"build", "ci / build", "CI / BUILD"}) {
    EXPECT_EQ(text("check", arg),
              "CI / Build · success · tests: 12 passed, 0 failed, <nil> skipped\n"
              "line one\nline two\n")
        << arg;
  }
  // The last request is the one for the log, after the record and the run, and it too must carry
  // the token.
  auto logReq = srv.last();
  EXPECT_EQ(logReq.target(), "/api/v1/repos/acme/app/runs/77/jobs/4/logs");
  EXPECT_EQ(logReq.header("Authorization"), "Bearer test-token");

  // Part of a name is not enough: "uild" ends the check's name but is not all that follows the
  // slash. An empty name gets the usage text instead of a search.
  EXPECT_EQ(view("check", "uild").error().text(), "no check \"uild\" here (/checks lists them)");
  EXPECT_EQ(view("check", "").error().text(), "/check NAME (/checks lists them)");
}

// Losing the log is no error of the page: text() expects success, and the reason goes in brackets
// below the check's line. The lint check stops first of all, as its url names no run.
TEST_F(ReviewView, ALogThatCannotBeHadLeavesTheCheckLine) {
  srv.on("GET", kReview).json(200, kRecord);
  // docs and perf have no " / ": they look for a job with an empty name.
  srv.on("GET", "/api/v1/repos/acme/app/runs/78").json(200, R"({"jobs": [{"id": 9, "name": "whatever"}]})");
  // A run with a single job needs no matching name, so job 9 is taken and its log is asked for.
  // The refusal then shows the status alone, not the body "gone".
  srv.on("GET", "/api/v1/repos/acme/app/runs/78/jobs/9/logs").text(404, "gone");
  // With two jobs the name has to decide, and neither is empty, so no log is requested.
  srv.on("GET", "/api/v1/repos/acme/app/runs/79")
      .json(200, R"({"jobs": [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]})");
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"lint",
       "lint · failure · lint: 2 errors, 1.5 warnings\n(its log: it didn't run in this repository's CI)\n"},
      {"docs", "docs · skipped · not needed\n(its log: log: HTTP 404)\n"},
      {"perf", "perf · running · going\n(its log: its run has no job \"\")\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text("check", c.arg), c.want) << c.arg;
  // Here the run itself can't be read, so the note has the message from the server's JSON error
  // with its status.
  srv.on("GET", "/api/v1/repos/acme/app/runs/77").json(500, R"({"error": {"code": "x", "message": "down"}})");
  EXPECT_EQ(text("check", "build"),
            "CI / Build · success · tests: 12 passed, 0 failed, <nil> skipped\n(its log: down (HTTP 500))\n");
}

// The limit is in bytes but the cut must not split a character. With kMaxCheckLog - 1 letters in
// front, a cut at exactly the limit would keep half of the next character, so the whole of it is
// dropped and one byte less than the limit stays.
TEST_F(ReviewView, ALongLogIsCutAtTenMebibytesWithANote) {
  srv.on("GET", kReview).json(200, kRecord);
  srv.on("GET", "/api/v1/repos/acme/app/runs/77").json(200, R"({"jobs": [{"id": 4, "name": "build"}]})");
  // 11 MiB of lines, with a two-byte character across the 10 MiB mark.
  std::string log(kMaxCheckLog - 1, 'a');
  // Two bytes in UTF-8: the first is the last byte within the limit and the second is the first
  // one past it.
  log += "é";
  log += std::string(kMaxCheckLog / 10, 'b');
  srv.on("GET", "/api/v1/repos/acme/app/runs/77/jobs/4/logs").text(200, log);
  std::string out = text("check", "build");
  std::string head = "CI / Build · success · tests: 12 passed, 0 failed, <nil> skipped\n";
  // An ASSERT and not an EXPECT, because substr throws when its start lies past the end of a
  // shorter text.
  ASSERT_GT(out.size(), head.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  std::string rest = out.substr(head.size());
  std::string note = "\n(its log goes on: only its first 10 MiB are shown)\n";
  ASSERT_EQ(rest.size(), kMaxCheckLog - 1 + note.size());
  EXPECT_EQ(rest.substr(kMaxCheckLog - 1), note);
  // The first byte that isn't an "a" is the line break opening the note, so no stray half of the
  // character is left before it.
  EXPECT_EQ(rest.find_first_not_of('a'), kMaxCheckLog - 1);
}

// A log that stops half way keeps what had arrived and still counts as a success. The text "first"
// has no line break of its own, so one is added to put the note on its own line.
TEST_F(ReviewView, ALogStoppedByTheContextSaysItIsCutOff) {
  srv.on("GET", kReview).json(200, kRecord);
  srv.on("GET", "/api/v1/repos/acme/app/runs/77").json(200, R"({"jobs": [{"id": 4, "name": "build"}]})");
  srv.on("GET", "/api/v1/repos/acme/app/runs/77/jobs/4/logs")
      .chunks({"first", "second\n"}, std::chrono::seconds(5));
  // The 700 ms have to cover the request for the run and the first piece of the log, and must end
  // well within the server's wait of 5 seconds before the second piece.
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), std::chrono::milliseconds(700));
  auto r = checkLog(ctx, client, grant, "CI / Build", "https://ci/actions/runs/77");
  // Called after the log has been read, so it is the timeout and not this that ended the wait.
  cancel();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "first\n(its log is cut off here: the wait for it ended)\n");
}

// A review without a role is named by its kind, as the bot's "tests" is, and only the summary's
// first line is shown. Finding 8 is resolved, which leaves 7 and 9 as the 2 open ones; proposals
// in either state, proposed or needs_evidence, count as waiting for triage.
TEST_F(ReviewView, Reviews) {
  srv.on("GET", kReview).json(200, kRecord);
  EXPECT_EQ(text("reviews"),
            "Reviews of candidate 5 (head @3)\n"
            "  security (ann)           changes requested @3 · Two issues\n"
            "  tests (bot)              approved   @2 · ok\n"
            "2 open findings · 2 proposals to triage · /findings lists them\n");
  srv.clear();
  // Without reviews the closing line stays, with its zeros.
  srv.on("GET", kReview).json(200, R"({"candidate": 1, "head": 1})");
  EXPECT_EQ(text("reviews"),
            "Reviews of candidate 1 (head @1)\n  none yet\n"
            "0 open findings · 0 proposals to triage · /findings lists them\n");
}

TEST_F(ReviewView, OneFinding) {
  srv.on("GET", kReview).json(200, kRecord);
  const std::string seven =
      "MAJOR 7 · open\n"
      "  Category    correctness\n"
      "  Confidence  high\n"
      "  Location    src/a.c:12\n"
      "  Revision    @3\n"
      "  From        ai\n"
      "\nLoop never ends\nbecause of the retry\n";
  // A finding goes before a proposal of the same id, whatever the prefix says.
  for (auto arg : {"p-7", "#7", "7", "F-7", "fp--#7", "+7"}) EXPECT_EQ(text("finding", arg), seven) << arg;
  EXPECT_EQ(text("finding", "P-11"),
            "CRITICAL 11 · needs evidence (a reviewer's proposal: a person triages it)\n"
            "  Location    x.c\n"
            "  Revision    @2\n"
            "  Resolves    finding 7\n"
            "\nCritical proposal\n");
  // What is left after the prefix must be a whole number that fits 64 bits: "F-" leaves nothing,
  // "7a" has a tail, the row of nines overflows, and "+-7" has two signs where "+7" passes.
  for (auto arg : {"x1", "", "F-", "7a", "99999999999999999999", "+-7"}) {
    EXPECT_EQ(view("finding", arg).error().text(), "/finding ID: F-12, P-7 or 12 (/findings lists them)")
        << arg;
  }
  // A well-formed id that isn't in the record has an error of its own, which repeats the number
  // without its prefix.
  EXPECT_EQ(view("finding", "F-12").error().text(), "no finding or proposal 12 here");
}

// Findings and proposals are sorted together, and a severity the page doesn't know comes after
// critical and before major. Finding 8 is critical but resolved, so it is left out. Unlike the
// page for one finding, the list keeps the spaces before a body, as F-7 shows. The path of P-7 is
// a number, so its location is empty.
TEST_F(ReviewView, FindingsStableSortedBySeverity) {
  srv.on("GET", kReview).json(200, kRecord);
  EXPECT_EQ(text("findings"),
            "CRITICAL  P-11   Critical proposal  x.c\n"
            "WEIRD     F-9    Unknown severity  src/b.c\n"
            "MAJOR     F-7      Loop never ends  src/a.c:12\n"
            "MINOR     P-7    Proposal seven  \n"
            "F: a finding, open · P: a reviewer's proposal, awaiting triage · /finding ID shows one\n");
  srv.clear();
  // A record whose only finding is resolved counts as having none.
  srv.on("GET", kReview).json(200, R"({"findings": [{"id": 1, "state": "resolved"}]})");
  EXPECT_EQ(text("findings"), "No open findings, and no proposals to triage.\n");
}

// The line is an addition to the path: one that can't be used is dropped and the path stays, but
// without a path that is a non-empty string the result is empty, whatever the line says.
TEST(ReviewFinding, Where) {
  struct Case {
    const char* location;
    const char* want;
  };
  // Fractions are cut towards zero, so 12.9 gives 12 and -3.5 gives -3. The largest 64-bit integer
  // must come out digit for digit, which a double can't hold: it would round to the next number
  // up, the very one that is already out of range.
  const Case cases[] = {
      {R"({"path": "src/a.c", "start_line": 12.0})", "src/a.c:12"},
      {R"({"path": "src/a.c", "start_line": 12.9})", "src/a.c:12"},
      {R"({"path": "src/a.c", "start_line": -3.5})", "src/a.c:-3"},
      {R"({"path": "src/a.c"})", "src/a.c"},
      {R"({"path": "src/a.c", "start_line": "12"})", "src/a.c"},
      {R"({"path": "src/a.c", "start_line": 1e300})", "src/a.c"},
      {R"({"path": "src/a.c", "start_line": -1e300})", "src/a.c"},
      {R"({"path": "src/a.c", "start_line": 9223372036854775808})", "src/a.c"},
      {R"({"path": "src/a.c", "start_line": 9223372036854775807})", "src/a.c:9223372036854775807"},
      {R"({"path": 7, "start_line": 1})", ""},
      {R"({"path": "", "start_line": 1})", ""},
      {R"([1, 2])", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    reviewFinding f;
    ASSERT_TRUE(base::jsonDecode(c.location, f.Location).ok()) << c.location;
    EXPECT_EQ(f.where(), c.want) << c.location;
  }
}

// The calls for check and finding pass no argument, which on its own is an error, yet the server's
// error is what comes back. So the record is asked for before the argument is looked at.
TEST_F(ReviewView, TheRequestComesFirstWhateverTheView) {
  srv.on("GET", kReview).json(503, R"({"error": {"code": "busy", "message": "try later"}})");
  for (auto name : {"gates", "checks", "check", "reviews", "finding", "findings"})
    EXPECT_EQ(view(name).error().text(), "try later (HTTP 503)") << name;
  // The grant's parts are escaped as path segments.
  srv.clear();
  // The slash in "x/y" would otherwise add a segment and lead to another path; as %2F it stays
  // within the repository's name.
  grant.Org = "a b";
  grant.Repository = "x/y";
  srv.on("GET", "/api/v1/repos/a%20b/x%2Fy/work/42/review").json(200, "{}");
  EXPECT_EQ(text("checks"), "No checks yet.\n");
}

}  // namespace
}  // namespace vorn::session
