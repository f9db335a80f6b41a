/*
 * Renders the pages a session shows about its work item (item, design, changes, diff, context,
 * candidate) from canned JSON and compares them with the exact text expected. A fixture points one
 * client and one grant at a fake HTTP server; a test registers answers with srv.on, then renders
 * through view or text, which pick the page by name. A second on for the same route replaces its
 * answer for later renders, so the order of registrations and expectations inside a test matters.
 * The pages are also run with endpoints missing or failing, to fix which failures end a page and
 * which only shorten it. The last two tests need no server: they cover the rounding of token
 * counts and the painting of diff lines.
 */
#include "session/work_views.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/fake_server.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"

namespace vorn::session {
namespace {

using testing::FakeServer;

// The paths must agree with the grant made in SetUp (acme, app, 42): a route that was not
// registered answers 404, which some pages quietly accept, so a typo here can look like a shorter
// page.
constexpr const char* kItem = "/api/v1/orgs/acme/work/42";
constexpr const char* kWorkStatePath = "/api/v1/repos/acme/app/work/42/state";
constexpr const char* kCompare = "/api/v1/repos/acme/app/work/42/compare";
constexpr const char* kCandidate = "/api/v1/repos/acme/app/work/42/candidate";
// Lists the pull requests of the whole repository, so the candidate page has to find its own by
// the head branch.
constexpr const char* kPulls = "/api/v1/repos/acme/app/pulls";

// Most values here pick a case: 3.0 must print as 3, an empty risk gets a sentence, the priority
// "none" gets no line, and the description is trimmed. Evidence shows its first line, and only
// under a proposed criterion. An action loses just its first part, so code.code.review becomes
// code.review.
constexpr const char* kWork = R"({
  "id": 42, "title": "Add retries", "type": "feature", "state": "waiting_for_human", "status": "in_progress",
  "risk": "", "priority": "none", "owner_name": "ann", "description": "  Do it well.\n",
  "data": {"branch": "vorn/work/42", "candidate": 3.0, "revision": 2},
  "criteria": [{"body": "passes", "state": "confirmed"},
               {"body": "fast", "state": "proposed", "evidence": "passes all tests\nand more"},
               {"body": "docs", "state": "proposed"},
               {"body": "safe", "state": "open", "evidence": "not shown"}],
  "sessions": [{"id": 31, "action": "code.implement", "state": "waiting_for_human"},
               {"id": 32, "action": "code.code.review", "state": "completed"}]
})";

// Differs from kWork on purpose in risk (high, not empty) and candidate (5, not 3), so a page that
// took these from the wrong source would show it.
constexpr const char* kStateRecord = R"({
  "work": {"id": 42, "key": "CORE-42", "title": "Add retries", "risk": "high"},
  "stages": [{"name": "work", "state": "done"}, {"name": "implement", "state": "current"}],
  "candidate": {"number": 5, "position": 3, "status": "in_review", "target": "main"}
})";

// A painter whose output can be read in a plain string: the tags show both the class chosen and
// exactly where the painted text starts and ends.
std::string classMarker(std::string_view cls, std::string_view text) {
  return "<" + std::string(cls) + ">" + std::string(text) + "</" + std::string(cls) + ">";
}

// Lets a test build the expected block from the same JSON the server hands out. A failed decode is
// recorded but does not stop the test, which then goes on with whatever was filled in.
workstate::State decodeState(const char* json) {
  workstate::State s;
  EXPECT_TRUE(base::jsonDecode(json, s).ok());
  return s;
}

// Made afresh for each test, so routes and changes to the grant do not carry over.
class WorkViews : public ::testing::Test {
 protected:
  void SetUp() override {
    client = api::newClient(srv.url(), "test-token").value();
    grant.Org = "acme";
    grant.Repository = "app";
    grant.Work = 42;
    grant.Grant.Session = 31;
  }
  // Keeps the Result as it is, so a test can look at the error. Only diff takes arg and only work
  // takes rich; for the other names they are ignored.
  base::Result<std::string> view(std::string_view name, std::string_view arg = "", bool rich = false) {
    auto ctx = base::Context::background();
    if (name == "work") return workItemPage(ctx, client, grant, rich);
    if (name == "design") return designPage(ctx, client, grant);
    if (name == "changes") return changesPage(ctx, client, grant);
    if (name == "diff") return diffPage(ctx, client, grant, arg);
    if (name == "context") return contextPage(ctx, client, grant);
    // The last name left: a misspelt one fails here instead of passing for the candidate page.
    EXPECT_EQ(name, "candidate");
    return candidatePage(ctx, client, grant);
  }
  // For pages that must succeed. On an error it records the message and returns an empty string,
  // so a failed Result is never read for its value.
  std::string text(std::string_view name, std::string_view arg = "", bool rich = false) {
    auto r = view(name, arg, rich);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : "";
  }

  FakeServer srv;
  api::client client;
  sdk::attachGrant grant;
};

TEST_F(WorkViews, WorkWithoutAState) {
  srv.on("GET", kItem).json(200, kWork);
  const std::string want =
      "#42 · Add retries\n"
      "  Type         feature\n"
      "  Status       in progress\n"
      "  Agent's state waiting for human\n"
      "  Risk         not set: its changes are graded as they come\n"
      "  Owner        ann\n"
      "  Branch       vorn/work/42\n"
      "  Candidate    3 @2\n"
      "  Session      31 · implement · waiting for human\n"
      "  Session      32 · code.review · completed\n"
      "\nAcceptance criteria · 1 of 4 confirmed\n"
      "  ✓ 1. passes\n"
      "  ◐ 2. fast\n"
      "       met, says the agent: passes all tests\n"
      "  ◐ 3. docs\n"
      "  ○ 4. safe\n"
      "\nDo it well.\n";
  // No state endpoint (404), and a failing one, both give the stateless form.
  EXPECT_EQ(text("work"), want);
  srv.on("GET", kWorkStatePath).json(500, R"({"error": {"message": "down"}})");
  EXPECT_EQ(text("work"), want);
}

TEST_F(WorkViews, WorkWithAKeyButNoStateAndLittleElse) {
  srv.on("GET", kItem)
      .json(200, R"({"id": 42, "key": "CORE-42", "title": "T", "risk": "low", "priority": "high",
                     "data": {"branch": 5, "candidate": 0, "revision": 2}})");
  // A branch that is a number and a candidate of 0 both count as absent, even with a revision
  // beside them. The key leads the heading, with the number in brackets after it.
  EXPECT_EQ(text("work"),
            "CORE-42 (#42) · T\n"
            "  Risk         low\n"
            "  Priority     high\n");
  // A candidate number past the 64-bit range is no number to show; a missing revision is <nil>.
  srv.on("GET", kItem).json(200, R"({"id": 1, "data": {"candidate": 1e300}})");
  // Without a key or a title the heading keeps its separator and the space after it.
  EXPECT_EQ(text("work"), "#1 · \n  Risk         not set: its changes are graded as they come\n");
  srv.on("GET", kItem).json(200, R"({"id": 1, "risk": "x", "data": {"candidate": 7}})");
  // The risk is shown as the server words it, even one that is no known level.
  EXPECT_EQ(text("work"), "#1 · \n  Risk         x\n  Candidate    7 @<nil>\n");
}

TEST_F(WorkViews, WorkWithAState) {
  srv.on("GET", kItem).json(200, kWork);
  srv.on("GET", kWorkStatePath).json(200, kStateRecord);
  workstate::State st = decodeState(kStateRecord);
  // Only the leading block depends on rich; what follows it must be the same both times. The
  // agent's state, the risk and the candidate have no lines there, unlike in the page without a
  // state.
  for (bool rich : {false, true}) {
    std::string out = text("work", "", rich);
    std::string block = workstate::stateBlock(st, rich);
    // Has to stop the test: if the page were shorter than the block, the substr below would throw.
    ASSERT_EQ(out.substr(0, block.size()), block);
    EXPECT_EQ(out.substr(block.size()),
              "\n"
              "  Type         feature\n"
              "  Status       in progress\n"
              "  Owner        ann\n"
              "  Branch       vorn/work/42\n"
              "  Session      31 · implement · waiting for human\n"
              "  Session      32 · code.review · completed\n"
              "\nAcceptance criteria · 1 of 4 confirmed\n"
              "  ✓ 1. passes\n"
              "  ◐ 2. fast\n"
              "       met, says the agent: passes all tests\n"
              "  ◐ 3. docs\n"
              "  ○ 4. safe\n"
              "\nDo it well.\n");
  }
  // The state route still answers 200 here, yet the page fails: the item is required, the state is
  // not.
  srv.on("GET", kItem).json(403, R"({"error": {"message": "no access"}})");
  EXPECT_EQ(view("work").error().text(), "no access (HTTP 403)");
}

TEST_F(WorkViews, Design) {
  srv.on("GET", "/api/v1/orgs/acme/work/42/design")
      .json(200, R"({"title": "Retries", "state": "in_review", "revision": 2,
                     "content": "Intro\n## Goals\ntext\n### Detail\n##Tight\n## Risks\n\n",
                     "reviews": [{"Kind": "design", "STATE": "approved", "summary": "Fine\nmore"}]})");
  // Only lines starting with two hashes and a space become sections, so "### Detail" and "##Tight"
  // stay out of the list but remain in the body. The review's "Kind" and "STATE" are found
  // whatever their case, and the blank lines ending the content shrink to one newline.
  EXPECT_EQ(text("design"),
            "Technical design · Retries @2\n"
            "  State        in review\n"
            "  Review       design · approved · Fine\n"
            "\nSections\n  Goals\n  Risks\n"
            "\nIntro\n## Goals\ntext\n### Detail\n##Tight\n## Risks\n");
  srv.on("GET", "/api/v1/orgs/acme/work/42/design").json(200, R"({"title": "Empty"})");
  // A missing revision reads as 0 here, where the work page prints <nil>. Without content there is
  // no section list, but the blank line and the final newline stay.
  EXPECT_EQ(text("design"), "Technical design · Empty @0\n\n\n");
  srv.on("GET", "/api/v1/orgs/acme/work/42/design").json(404, R"({"error": {"message": "no design"}})");
  EXPECT_EQ(view("design").error().text(), "no design (HTTP 404)");
}

// Three names end in foo.c, to tell a match on whole path parts from a match on the last letters.
// The patches end in two, no and one newline, and the last two files have none at all.
constexpr const char* kFiles = R"({"from": 0, "to": 3, "files": [
  {"filename": "src/foo.c", "status": "modified", "additions": 3, "deletions": 1, "patch": "@@ -1 +1 @@\n-a\n+b\n\n"},
  {"filename": "foo.c", "status": "copied", "additions": 1, "deletions": 0, "patch": "+x"},
  {"filename": "barfoo.c", "status": "added", "additions": 2, "deletions": 0, "patch": "+y\n"},
  {"filename": "old.c", "status": "removed", "additions": 0, "deletions": 4},
  {"filename": "new.c", "status": "renamed", "additions": 0, "deletions": 0}]})";

TEST_F(WorkViews, ChangesAndDiff) {
  srv.on("GET", kCompare).json(200, kFiles);
  // A copied file has no letter of its own and shows as M. The totals are sums over the files:
  // 3+1+2 = 6 added, 1+4 = 5 removed.
  EXPECT_EQ(text("changes"),
            " M src/foo.c  +3 −1\n"
            " M foo.c  +1 −0\n"
            " A barfoo.c  +2 −0\n"
            " D old.c  +0 −4\n"
            " R new.c  +0 −0\n"
            "5 files · +6 −5 · base to @3 · /diff PATH shows one\n");
  // The argument matches a full path or its last parts after a slash: foo.c finds src/foo.c too,
  // but not barfoo.c. However a patch ends, it is printed with one newline.
  EXPECT_EQ(text("diff", "foo.c"),
            "── src/foo.c  +3 −1\n@@ -1 +1 @@\n-a\n+b\n"
            "── foo.c  +1 −0\n+x\n");
  // With no patch, the heading is followed by an empty line.
  EXPECT_EQ(text("diff", "old.c"), "── old.c  +0 −4\n\n");
  EXPECT_EQ(text("diff"),
            "── src/foo.c  +3 −1\n@@ -1 +1 @@\n-a\n+b\n── foo.c  +1 −0\n+x\n── barfoo.c  +2 −0\n+y\n"
            "── old.c  +0 −4\n\n── new.c  +0 −0\n\n");
  // Three names end in oo.c, but none has it as a whole path part.
  EXPECT_EQ(view("diff", "oo.c").error().text(), "no changed file \"oo.c\": /changes lists them");
  EXPECT_EQ(view("diff", "a\"b").error().text(), "no changed file \"a\\\"b\": /changes lists them");

  srv.on("GET", kCompare).json(200, R"({"to": 1, "files": [{"filename": "a", "additions": 1}]})");
  // A missing status counts as modified and a missing count as 0.
  EXPECT_EQ(text("changes"), " M a  +1 −0\n1 files · +1 −0 · base to @1 · /diff PATH shows one\n");
  srv.on("GET", kCompare).json(200, R"({"files": []})");
  EXPECT_EQ(text("changes"), "No changes published yet.\n");
  // The empty list is noticed before the path is looked up, so a name that matches nothing is no
  // error here.
  EXPECT_EQ(text("diff", "anything"), "No changes published yet.\n");
}

TEST_F(WorkViews, Context) {
  srv.on("GET", "/api/v1/repos/acme/app/work/42/sessions/31/context").json(200, R"({"runs": [
    {"run": 7, "purpose": "Implement\nmore",
     "compilations": [{"total": 1},
                      {"reservation": {"window": 200000, "output": 8000, "tools": 1500, "working_reserve": 3000,
                                       "budget": 40000},
                       "parts": {"system": 999, "pack": 12345, "Guide": 1000}, "total": 30000}],
     "packs": [{"starting": true, "query": "retry \"loop\"", "budget_tokens": 40000, "estimated_tokens": 12345,
                "items": [{"path": "src/a.c", "type": "file", "tokens": 500, "mandatory": true},
                          {"path": "", "title": "Design", "type": "doc", "tokens": 1500}],
                "exclusions": [{}, {"why": "rules"}]},
               {"budget_tokens": 1000, "estimated_tokens": 999}]},
    {"run": 8, "purpose": "Fix", "compilations": [{"unreserved": "the model's window is unknown"}]},
    {"run": 9, "purpose": ""}]})");
  // Run 7 has two compilations and the last one counts: 30k used, not 1. The parts are listed by
  // name, not as the JSON has them. An item without a path goes by its title, and exclusions are
  // only counted. Run 8 has no reservation, so its reason stands in for the budget; run 9 has no
  // compilation, so only its heading is left.
  EXPECT_EQ(text("context"),
            "Run 7 · Implement\n"
            "  Window       200k\n"
            "  Output       8k reserved\n"
            "  Tools        2k reserved\n"
            "  Working      3k reserved\n"
            "  Budget       40k for what it starts with\n"
            "    Guide      1k\n"
            "    pack       12k\n"
            "    system     999\n"
            "  Used         30k\n"
            "\nThe pack it started from · 2 items · ~12k of 40k · \"retry \\\"loop\\\"\"\n"
            "  file     src/a.c · 500 (required)\n"
            "  doc      Design · 2k\n"
            "  and 2 left out for the budget or the rules\n"
            "\nA pack it built · 0 items · ~999 of 1k\n"
            "\n"
            "Run 8 · Fix\n"
            "  Budget       none reserved: the model's window is unknown\n"
            "  Used         0\n"
            "\n"
            "Run 9 · \n"
            "\n");
  srv.on("GET", "/api/v1/repos/acme/app/work/42/sessions/31/context").json(200, "{}");
  // No runs give an empty page, neither an error nor a notice.
  EXPECT_EQ(text("context"), "");
}

// The candidate carries no position of its own, so the @3 in the heading has to come from the
// history. The commit "bbb" is shorter than the seven characters the others are cut to.
constexpr const char* kHistory =
    R"({"number": 5, "status": "in_review", "target": "refs/heads/main", "history": [
  {"position": 1, "commit": "aaaaaaaaaa", "summary": "one"},
  {"position": 2, "commit": "bbb", "summary": "two\nmore"},
  {"position": 3, "commit": "cccccccccc", "summary": "three"}]})";

TEST_F(WorkViews, CandidateWithoutAState) {
  srv.on("GET", kCandidate).json(200, kHistory);
  srv.on("GET", kCompare).json(200, R"({"files": [{"additions": 3, "deletions": 1}, {"additions": 1}]})");
  srv.on("GET", kPulls)
      .json(
          200,
          R"([{"number": 8, "head": {"ref": "vorn/work/4"}}, {"number": 9, "head": {"ref": "vorn/work/42"}}])");
  // Revisions come newest first, the reverse of the history. The branch vorn/work/4 is a prefix of
  // vorn/work/42, so only a comparison of the whole name picks #9 over #8.
  EXPECT_EQ(text("candidate"),
            "Code candidate 5 @3\n"
            "  Status       in review\n"
            "  Into         main\n"
            "  Changes      2 files · +4 −1\n"
            "\nRevisions\n"
            "  @3 ccccccc three\n"
            "  @2 bbb two\n"
            "  @1 aaaaaaa one\n"
            "  Pull request #9 · /findings, /evidence\n");

  // No compare and no pull request: the view goes on without them.
  srv.on("GET", kCompare).json(500, R"({"error": {"message": "down"}})");
  srv.on("GET", kPulls).json(200, "[]");
  srv.on("GET", kCandidate).json(200, R"({"number": 6, "target": "release"})");
  // Missing status and changes drop their lines, while the Revisions heading stays over an empty
  // list. A target without refs/heads/ is shown unchanged.
  EXPECT_EQ(text("candidate"),
            "Code candidate 6\n"
            "  Into         release\n"
            "\nRevisions\n"
            "  Pull request none yet: vorn work pr opens it\n");

  // Unlike the comparison and the pull requests, the candidate itself is required.
  srv.on("GET", kCandidate).json(404, R"({"error": {"message": "no candidate"}})");
  EXPECT_EQ(view("candidate").error().text(), "no candidate (HTTP 404)");
}

TEST_F(WorkViews, CandidateWithAState) {
  srv.on("GET", kCandidate).json(200, kHistory);
  srv.on("GET", kCompare).json(200, R"({"files": [{"additions": 3, "deletions": 1}]})");
  srv.on("GET", kWorkStatePath).json(200, kStateRecord);
  workstate::State st = decodeState(kStateRecord);
  // With a state the summary comes from it, and the comparison adds only the changes figure; the
  // revisions still come from the candidate's history.
  EXPECT_EQ(text("candidate"), workstate::candidateSummary(st, "1 files · +3 −1") +
                                   "\nRevisions\n  @3 ccccccc three\n  @2 bbb two\n  @1 aaaaaaa one\n");
  // The text alone would not give away a request whose answer went unused.
  for (const auto& r : srv.requests()) EXPECT_NE(r.path, kPulls);
}

// An org of ".." would be a step up in the request path, so it must be refused before anything is
// sent; the count of 0 also shows that making the client sends nothing.
TEST_F(WorkViews, HostileGrants) {
  grant.Org = "..";
  EXPECT_FALSE(view("work").ok());
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Tokens, PlainBelowAThousandThenRoundedThousands) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  // Halves go to the even thousand: 1500 and 2500 both give 2k, 3500 gives 4k. 999500 becomes
  // 1000k, as there is no larger unit. The largest value guards against an overflow while
  // rounding, such as adding 500 first would cause.
  const Case cases[] = {{0, "0"},       {-5, "-5"},     {999, "999"},      {1000, "1k"},
                        {1499, "1k"},   {1500, "2k"},   {2500, "2k"},      {3500, "4k"},
                        {12345, "12k"}, {40000, "40k"}, {999500, "1000k"}, {INT64_MAX, "9223372036854776k"}};
  for (const auto& c : cases) EXPECT_EQ(tokens(c.n), c.want) << c.n;
}

TEST(DiffStyle, PaintsWholeLines) {
  // The --- and +++ lines begin like a removed and an added line but must stay unpainted.
  const std::string diff = "── src/x  +1 −1\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-x\n+x\n x\n\n";
  EXPECT_EQ(diffStyle(diff, nullptr), diff);
  // Each newline stays outside the tags, so no colour runs over into the next line.
  EXPECT_EQ(
      diffStyle(diff, classMarker),
      "<vorn>── src/x  +1 −1</vorn>\n--- a/x\n+++ b/x\n<vorn>@@ -1 +1 @@</vorn>\n<warning>-x</warning>\n"
      "<workflow>+x</workflow>\n x\n\n");
  EXPECT_EQ(diffStyle("", classMarker), "");
}

}  // namespace
}  // namespace vorn::session
