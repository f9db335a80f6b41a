/*
 * Checks how a decoded work state becomes the texts for the integration gate, findings, proposals,
 * criteria and questions. Most tests decode JSON into a State and compare whole rendered blocks,
 * so spacing and row order count as behaviour. The findingView and findingRecord tests add a fake
 * server: the view reads the state, looks the id up there, then fetches the detail and hands both
 * to findingObject. If the detail can't be had, the view is rendered from the state alone.
 */
#include "workstate/gate.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "workstate/decide_fixture.h"
#include "workstate/workstate.h"

namespace vorn::workstate {
namespace {

using testing::clientOf;
using testing::grantOf;
using testing::kStatePath;
using testing::seen;
using vorn::testing::FakeServer;

State decoded(std::string_view json) {
  State s;
  // jsonDecode returns something that is true on failure, hence EXPECT_FALSE. It can't be an
  // ASSERT, which needs a function returning void, so after a bad decode the test goes on with
  // whatever s holds.
  EXPECT_FALSE(base::jsonDecode(json, s)) << json;
  return s;
}

sdk::GateCondition cond(std::string kind, std::string name, std::string state, std::string reason = "") {
  sdk::GateCondition c;
  c.Kind = std::move(kind);
  c.Name = std::move(name);
  c.State = std::move(state);
  c.Reason = std::move(reason);
  return c;
}

TEST(Gate, ConditionMarksAndTexts) {
  State s;
  Finding major;
  major.ID = 3;
  major.Severity = "major";
  // Just finding 3 is known to the state, so in the listed condition F-3 gets its severity while
  // F-9 and P-2 appear as bare tags.
  s.Findings = {major};
  sdk::GateCondition listed = cond("review", "security", "unmet");
  listed.Findings = {3, 9};
  listed.Proposals = {2};
  struct Case {
    sdk::GateCondition c;
    const char* mark;
    const char* text;
  };
  // A met condition is worded by its kind, and an unknown kind such as qa falls back to kind and
  // name. When not met, a given reason replaces the text; otherwise it is kind, name and state,
  // followed by the listed findings and proposals. Waiting states get a circle, and an unknown
  // state such as "weird" gets a cross, so it reads as not passed.
  std::vector<Case> cases = {
      {cond("risk", "", "met"), "✓", "risk graded"},
      {cond("check", "build", "met"), "✓", "check build"},
      {cond("review", "", "met"), "✓", "review complete"},
      {cond("review", "security", "met"), "✓", "security review complete"},
      {cond("triage", "", "met"), "✓", "proposals triaged"},
      {cond("design", "", "met"), "✓", "design approved"},
      {cond("policy", "main", "met"), "✓", "branch policy main"},
      {cond("criteria", "", "met"), "✓", "acceptance criteria confirmed"},
      {cond("findings", "", "met"), "✓", "no blocking findings"},
      {cond("approvals", "", "met"), "✓", "approvals"},
      {cond("rejections", "", "met"), "✓", "no rejections"},
      {cond("escalations", "", "met"), "✓", "no open escalations"},
      {cond("qa", "smoke", "met"), "✓", "qa smoke"},
      {cond("review", "security", "unmet"), "✗", "review security unmet"},
      {listed, "✗", "review security unmet: F-3 MAJOR, F-9, P-2"},
      {cond("check", "build", "pending", "build is running"), "○", "build is running"},
      {cond("approvals", "", "awaiting_review"), "○", "approvals awaiting review"},
      {cond("check", "", "weird"), "✗", "check weird"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conditionMark(c.c), c.mark) << c.text;
    EXPECT_EQ(conditionText(s, c.c), c.text);
  }
  // Set after the loop, because the table expects plain "approvals" while the state names no
  // approver.
  s.Approval.ApprovedBy = {"ana", "bo"};
  EXPECT_EQ(conditionText(s, cond("approvals", "", "met")), "approved by ana, bo");
}

TEST(Gate, Block) {
  State s = decoded(R"({
    "candidate":{"number":3,"position":2,"target":"main"},
    "findings":[{"id":3,"severity":"major"}],
    "gate":{"state":"blocked","risk":"high","automatic":true,"reasons":["not shown with conditions"],
      "conditions":[{"kind":"risk","state":"met"},{"kind":"check","name":"build","state":"met"},
        {"kind":"review","name":"security","state":"unmet","findings":[3,9]},
        {"kind":"approvals","state":"unmet","reason":"needs 1 approval"},
        {"kind":"criteria","state":"pending"}]},
    "next_actions":[{"label":"Approve it","command":"/approve"},{"label":"Look at the findings"}]})");
  // The gate's own reasons are dropped because conditions are present. Unmet approvals get a
  // circle, as something waited for, where an unmet review gets a cross: the mark depends on the
  // kind as well as the state. A next action without a command shows its label alone.
  EXPECT_EQ(gateBlock(s),
            "INTEGRATION GATE · BLOCKED\n"
            "  Candidate #3 @2 into main · HIGH risk\n"
            "\n"
            "✓ risk graded\n"
            "✓ check build\n"
            "✗ review security unmet: F-3 MAJOR, F-9\n"
            "○ needs 1 approval\n"
            "○ criteria pending\n"
            "\nVorn Core integrates it on its own once the gate is satisfied.\n"
            "\nNext\n"
            "  /approve     Approve it\n"
            "  Look at the findings\n");

  // With no next actions the block says that the work is done, even when there is no candidate
  // yet.
  EXPECT_EQ(gateBlock(decoded(R"({"gate":{"state":"no_candidate"}})")),
            "INTEGRATION GATE · no candidate yet\n"
            "  It applies to the work's candidate: there's none yet.\n"
            "\nNext\n"
            "  nothing: the work is done\n");
  // The merged flag overrides the satisfied state in the heading and also drops the sentence about
  // integrating on its own, although automatic is true. With no conditions to show, each reason
  // becomes a line with a cross.
  EXPECT_EQ(gateBlock(decoded(R"({"candidate":{"number":1,"position":1},"integration":{"merged":true},
      "gate":{"state":"satisfied","automatic":true,"reasons":["a","b"]}})")),
            "INTEGRATION GATE · INTEGRATED\n"
            "  Candidate #1 @1\n"
            "\n✗ a\n✗ b\n"
            "\nNext\n"
            "  nothing: the work is done\n");
}

TEST(Gate, RevisionAtAndLineage) {
  // A revision id and its position are different numbers: id 12 is the candidate's head at
  // position 4, id 10 was reviewed at position 2. Position 0 counts as unknown, so id 11 falls
  // back to "revision 11", as does an id found nowhere.
  State s = decoded(R"({"candidate":{"number":3,"position":4,"head":12},
    "reviews":{"list":[{"revision":10,"position":2},{"revision":11,"position":0}]}})");
  EXPECT_EQ(revisionAt(s, 12), "@4");
  EXPECT_EQ(revisionAt(s, 10), "@2");
  EXPECT_EQ(revisionAt(s, 11), "revision 11");
  EXPECT_EQ(revisionAt(s, 0), "revision 0");

  struct Case {
    const char* lineage;
    const char* carry;
    // Already a position, not a revision id: 3 prints as "@3" without a lookup. 0 means not known
    // and leaves the position out.
    std::int64_t resolvedIn;
    const char* want;
  };
  std::vector<Case> cases = {
      {"open", "", 0, "open on the latest revision"},
      {"carried", "changed", 0, "carried from @2; its lines changed since"},
      {"carried", "", 0, "carried from @2, still open"},
      {"resolved", "", 3, "resolved in @3"},
      {"resolved", "", 0, "resolved"},
      {"invalidated", "", 0, "invalidated: its file is gone in the latest revision"},
      {"pending_verification", "", 0,
       "pending verification: the latest revision's review says it's resolved"},
      {"", "", 0, ""},
      {"other", "", 0, ""},
  };
  for (const auto& c : cases) {
    Finding f;
    // Revision 10 maps to position 2 in the state above, which is where "carried from @2" comes
    // from.
    f.Revision = 10;
    f.Lineage = c.lineage;
    f.Carry = c.carry;
    f.ResolvedIn = c.resolvedIn;
    EXPECT_EQ(lineageText(s, f), c.want) << c.lineage;
  }
}

TEST(Finding, TagsAndLookup) {
  // Id 3 is in both lists on purpose, since findings and proposals are numbered separately here.
  State s =
      decoded(R"({"findings":[{"id":3,"severity":"major"},{"id":5,"severity":"minor","category":"style"}],
    "proposals":[{"id":3,"severity":"info","category":"docs"},{"id":6,"category":"perf"}]})");
  EXPECT_EQ(findingTag(s, 3, false), "F-3 MAJOR");
  EXPECT_EQ(findingTag(s, 5, false), "F-5 MINOR style");
  EXPECT_EQ(findingTag(s, 3, true), "P-3 INFO docs");
  // The severity is empty but its place stays, hence two spaces before the category.
  EXPECT_EQ(findingTag(s, 6, true), "P-6  perf");
  // The tag searches just the list chosen by the flag: 6 is a proposal, so asked for as a finding
  // it gives a bare tag. lookupFinding, in contrast, goes on to the proposals.
  EXPECT_EQ(findingTag(s, 6, false), "F-6");

  // Findings are searched first, whatever the prefix.
  findingLookup three = lookupFinding(s, 3);
  EXPECT_TRUE(three.found);
  EXPECT_FALSE(three.proposal);
  EXPECT_EQ(three.finding.Severity, "major");
  findingLookup six = lookupFinding(s, 6);
  EXPECT_TRUE(six.found && six.proposal);
  EXPECT_FALSE(lookupFinding(s, 0).found);
}

TEST(Finding, ParseID) {
  struct Case {
    const char* in;
    std::int64_t want;  // -1: an error
  };
  // Leading F, P, - and # are stripped in either case and in any number, so "FP--#9" gives 9;
  // what's left must be a whole number. Spaces, trailing letters and a sign without digits are
  // errors. The largest 64-bit value is accepted and one more is refused, not wrapped. "0" parses,
  // and it is the lookup that finds nothing for it.
  std::vector<Case> cases = {
      {"F-12", 12},
      {"p-7", 7},
      {"#12", 12},
      {"12", 12},
      {"FP--#9", 9},
      {"0", 0},
      {"f-0012", 12},
      {"+4", 4},
      {"", -1},
      {"x1", -1},
      {"F-", -1},
      {"12a", -1},
      {" 12", -1},
      {"F-1 2", -1},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", -1},
      {"99999999999999999999", -1},
      {"F-+", -1},
  };
  for (const auto& c : cases) {
    auto id = parseFindingID(c.in);
    if (c.want < 0) {
      EXPECT_FALSE(id.ok()) << c.in;
    } else {
      // Fatal, because *id below needs a value.
      ASSERT_TRUE(id.ok()) << c.in;
      EXPECT_EQ(*id, c.want) << c.in;
    }
  }
}

TEST(Finding, WhereDropsTheFractionAndNeverOverflows) {
  struct Case {
    const char* location;
    const char* want;
  };
  // A line number may arrive as a JSON fraction, so 12.9 becomes 12. Converting a double outside
  // the 64-bit range to an integer is undefined in C++, so such values have to be caught first;
  // 9223372036854775808 is the first one too large. An unusable line leaves the path alone, while
  // an unusable path leaves nothing, even with a good line.
  std::vector<Case> cases = {
      {R"({"path":"src/a.c","start_line":12})", "src/a.c:12"},
      {R"({"path":"src/a.c","start_line":12.0})", "src/a.c:12"},
      {R"({"path":"src/a.c","start_line":12.9})", "src/a.c:12"},
      {R"({"path":"src/a.c","start_line":1e300})", "src/a.c"},
      {R"({"path":"src/a.c","start_line":-1e300})", "src/a.c"},
      {R"({"path":"src/a.c","start_line":9223372036854775808})", "src/a.c"},
      {R"({"path":"src/a.c","start_line":"12"})", "src/a.c"},
      {R"({"path":"src/a.c"})", "src/a.c"},
      {R"({"path":"","start_line":3})", ""},
      {R"({"path":7,"start_line":3})", ""},
      {R"({})", ""},
      {R"(null)", ""},
  };
  for (const auto& c : cases) {
    reviewFinding f;
    // Decoding has to succeed even for null or a path of the wrong type: bad locations are dealt
    // with in where(), so one of them doesn't spoil the whole answer.
    ASSERT_FALSE(base::jsonDecode(c.location, f.Location)) << c.location;
    EXPECT_EQ(f.where(), c.want) << c.location;
  }
}

// Revision 12 is at position 2 and revision 10 at position 1, both known from the reviews. Finding
// 5 is built from gaps: revision 8 and review 99 match no listed review, and it has no severity.
// Proposal 8 names no review and has no blocks_gate.
constexpr const char* kObjectState = R"({
  "candidate":{"number":3,"position":2,"head":12},
  "reviews":{"list":[{"id":40,"revision":12,"position":2,"role":"code","by":"rev-bot"},
                     {"id":41,"revision":10,"position":1,"role":"security","by":"sec-bot"}]},
  "findings":[
    {"id":3,"revision":10,"severity":"major","title":"Leak","state":"resolved","lineage":"resolved","resolved_in":2},
    {"id":5,"revision":8,"title":"T","state":"open","lineage":"carried","carry":"changed","review":99,
     "blocks_gate":false}],
  "proposals":[
    {"id":7,"revision":12,"review":40,"severity":"minor","category":"style","confidence":"high",
     "title":"Rename x","state":"proposed","blocks_gate":true,"resolves":4,
     "location":{"path":"src/a.c","start_line":12.0}},
    {"id":8,"revision":12,"severity":"info","title":"Maybe","state":"needs_evidence"}]})";

TEST(Finding, ObjectOfAProposalWithItsDetail) {
  State s = decoded(kObjectState);
  findingDetail d;
  d.Body = "Rename x\n\nIt shadows y.\n";
  d.Origin = "ai";
  // The origin names the role and author of review 40, found through the proposal's review id, in
  // preference to the plain "ai" of the detail. The body is printed in full although it begins
  // with the title, because the two are not equal.
  EXPECT_EQ(findingObject(s, true, d, s.Proposals[0]),
            "P-7 · MINOR · Style · a reviewer's proposal\nRename x\n\n"
            "Candidate    #3 @2\n"
            "Location     src/a.c:12\n"
            "Proposes     finding 4 resolved: accepting closes it\n"
            "State        proposed\n"
            "Origin       code review (rev-bot)\n"
            "Confidence   high\n"
            "Gate impact  holds the gate until it's triaged\n"
            "\nRename x\n\nIt shadows y.\n"
            "\n"
            "Decide\n"
            "  /finding P-7 accept [note]          a finding the implementer answers\n"
            "  /finding P-7 reject REASON          it won't hold the gate\n"
            "  /finding P-7 needs-evidence [note]  back to the reviewer\n");
  // A proposal that does not block is shown whatever its state; a body equal to the title
  // is not repeated.
  d.Body = "Maybe ";
  std::string text = findingObject(s, true, d, s.Proposals[1]);
  // Finding the gate row directly followed by Decide proves that the body was left out: it would
  // have stood between them. "Maybe " matches the title once trimmed.
  EXPECT_NE(text.find("Gate impact  shown, not blocking\n\nDecide\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Origin       an agent's review\n"), std::string::npos) << text;
}

TEST(Finding, ObjectOfAResolvedFinding) {
  State s = decoded(kObjectState);
  findingDetail d;
  // The detail gives a revision id where the state's resolved_in gives a position; 12 is the head
  // at position 2, so both read as @2.
  d.ResolvedIn = 12;
  d.ResolvedBy = "ana";
  d.ResolutionNote = "fixed in @2";
  d.Origin = "human";
  d.Carry = "gone";
  d.Responses = {{"impl", "Done.\nmore", {}}, {"ana", "", {}}};
  // The finding was raised on revision 10, hence "@1" in the Candidate row while it is resolved in
  // @2. Responses are cut to their first line, and an empty one still shows its author. A resolved
  // finding offers no commands to close it.
  EXPECT_EQ(findingObject(s, false, d, s.Findings[0]),
            "F-3 · MAJOR\nLeak\n\n"
            "Candidate    #3 @1\n"
            "State        resolved in @2 by ana (a later revision removed its lines)\n"
            "Standing     resolved in @2\n"
            "Origin       a person's review\n"
            "Gate impact  none: it's resolved in @2 by ana (a later revision removed its lines)\n"
            "\nResolution: fixed in @2\n"
            "\nResponses\n"
            "  impl · Done.\n"
            "  ana · \n"
            "\n");
}

TEST(Finding, ObjectOfAnOpenFindingFromTheStateAlone) {
  State s = decoded(kObjectState);
  // Without a candidate the first row turns into Revision. Nothing maps revision 8 to a position,
  // so its id is shown as it is in both rows that mention it.
  s.Candidate.reset();
  // With no detail, and review 99 not in the list, there is nothing to name an origin from, so
  // that row is missing.
  EXPECT_EQ(findingObject(s, false, std::nullopt, s.Findings[1]),
            "F-5 · \nT\n\n"
            "Revision     revision 8\n"
            "State        open\n"
            "Standing     carried from revision 8; its lines changed since\n"
            "Gate impact  shown, not blocking\n"
            "\n"
            "A later candidate revision resolves it: guide the implementer (/guide), or ask for a revision.\n"
            "Close\n"
            "  /finding F-5 resolve [note]   the latest revision answers it\n"
            "  /finding F-5 withdraw [note]  it was never right\n");
}

TEST(Finding, ViewFetchesTheStateAndTheDetail) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, kObjectState);
  srv.on("GET", "/api/v1/repos/acme/app/work/7/review/findings/3")
      .json(200, R"({"id":3,"resolved_in":12,"resolved_by":"ana","body":"The handle leaks."})");
  // Proposals have no route of their own: the whole review is fetched and the entry picked by id.
  // Proposal 7 comes second in the list, so taking the first would fail.
  srv.on("GET", "/api/v1/repos/acme/app/work/7/review")
      .json(200,
            R"({"proposals":[{"id":8,"body":"Maybe\nbecause."},{"id":7,"body":"Rename x, it shadows y."}]})");
  auto ctx = base::Context::background();
  // A local copy of the state the server sends, so the expected text can be built with
  // findingObject and this test covers just the fetching.
  State s = decoded(kObjectState);

  auto finding = findingView(ctx, clientOf(srv), grantOf(), "f-3");
  ASSERT_TRUE(finding.ok()) << finding.error().text();
  findingDetail d3;
  d3.ResolvedIn = 12;
  d3.ResolvedBy = "ana";
  d3.Body = "The handle leaks.";
  EXPECT_EQ(*finding, findingObject(s, false, d3, s.Findings[0]));
  EXPECT_NE(finding->find("\nThe handle leaks.\n"), std::string::npos);

  // "F-7" still finds proposal 7: the prefix does not choose.
  auto proposal = findingView(ctx, clientOf(srv), grantOf(), "F-7");
  ASSERT_TRUE(proposal.ok()) << proposal.error().text();
  EXPECT_NE(proposal->find("\nRename x, it shadows y.\n"), std::string::npos) << *proposal;
  // Each view reads the state afresh. Checked before the two failing calls below, so their
  // requests don't enter the list.
  EXPECT_EQ(seen(srv), (std::vector<std::string>{"GET /api/v1/repos/acme/app/work/7/state",
                                                 "GET /api/v1/repos/acme/app/work/7/review/findings/3",
                                                 "GET /api/v1/repos/acme/app/work/7/state",
                                                 "GET /api/v1/repos/acme/app/work/7/review"}));

  auto missing = findingView(ctx, clientOf(srv), grantOf(), "12");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "no finding or proposal 12 on the work's candidate (/findings lists them)");
  auto bad = findingView(ctx, clientOf(srv), grantOf(), "x1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "/finding ID: F-12, P-7 or 12 (/findings lists them)");
}

TEST(Finding, AFailedDetailFallsBackToTheStateAndNoStateGivesNothing) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, kObjectState);
  srv.on("GET", "/api/v1/repos/acme/app/work/7/review/findings/5").json(500, "{}");
  auto ctx = base::Context::background();
  State s = decoded(kObjectState);
  // The 500 on the detail is not passed on: the result equals the rendering with no detail at all.
  auto out = findingView(ctx, clientOf(srv), grantOf(), "5");
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, findingObject(s, false, std::nullopt, s.Findings[1]));
  EXPECT_FALSE(findingRecord(ctx, clientOf(srv), grantOf(), 9, true).has_value());  // review refused

  FakeServer none;
  // No reply is set up for the state here, and that gives an empty success, whereas the 503
  // further down is returned as an error. Callers must be ready for an empty text.
  auto empty = findingView(ctx, clientOf(none), grantOf(), "5");
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(*empty, "");

  FakeServer down;
  down.on("GET", kStatePath).json(503, R"({"error":{"message":"busy"}})");
  auto failed = findingView(ctx, clientOf(down), grantOf(), "5");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "busy (HTTP 503)");
}

TEST(Finding, RecordPathsEscapeTheOrgAndRepository) {
  FakeServer srv;
  sdk::attachGrant g = grantOf();
  g.Org = "a b";
  g.Repository = "x/y";
  // No reply is set up, so there is no record, but the request is still logged and its path can be
  // checked. The slash becomes %2F, which keeps "x/y" a single path segment.
  EXPECT_FALSE(findingRecord(base::Context::background(), clientOf(srv), g, 3, false).has_value());
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/a%20b/x%2Fy/work/7/review/findings/3");
  // Percent-encoding leaves dots as they are, so ".." would survive as a step up the path; it is
  // refused before sending, and the count stays at the 1 from the call before.
  g.Repository = "..";
  EXPECT_FALSE(findingRecord(base::Context::background(), clientOf(srv), g, 3, false).has_value());
  EXPECT_EQ(srv.count(), 1u);  // a step in the path is never sent
}

TEST(Texts, CriterionAndQuestionContext) {
  // The criterion and the evidence are trimmed, then every evidence line is indented by two
  // spaces. Evidence of spaces alone counts as none.
  EXPECT_EQ(criterionDecision(2, " Logs in \n", "open", "\n test a\ntest b \n"),
            "ACCEPTANCE CRITERION 2 · open\n  Logs in\n"
            "Evidence (the implementer's)\n  test a\n  test b\n");
  EXPECT_EQ(criterionDecision(1, "Works", "confirmed", "  "),
            "ACCEPTANCE CRITERION 1 · confirmed\n  Works\nEvidence: none recorded\n");

  // The state is passed as a pointer because it may be missing; every part is then empty, even
  // though a role was given.
  questionText none = questionContext(nullptr, "implementer");
  EXPECT_EQ(none.who, "");
  EXPECT_EQ(none.work, "");
  EXPECT_TRUE(none.lines.empty());

  State s = decoded(R"({"work":{"id":7,"key":"CORE-7"},
    "candidate":{"number":3,"position":2,"status":"in_review"},
    "design":{"state":"in_review","candidate":1,"revision":4},
    "criteria":{"total":4,"open":1,"proposed":0,"confirmed":3}})");
  questionText q = questionContext(&s, "reviewer");
  EXPECT_EQ(q.who, roleTitle("reviewer"));
  EXPECT_EQ(q.work, "CORE-7 · Candidate #3 @2 · in review");
  // Counts of zero are skipped: proposed is 0 and doesn't appear, and neither does the total.
  EXPECT_EQ(q.lines, (std::vector<std::string>{"Design #1 @4 · in review", "Criteria 1 open, 3 confirmed"}));
  s.Candidate.reset();
  // An empty design state and all-zero criteria each drop their line, so the list ends up empty.
  s.Design.State = "";
  s.Criteria = {};
  q = questionContext(&s, "implementer");
  EXPECT_EQ(q.work, "CORE-7 · Candidate not yet published");
  EXPECT_TRUE(q.lines.empty());
  // The braces fill the members by position: the second value comes out as confirmed, the third as
  // proposed and the fourth as open, which is not the order of the text. Reordering the struct
  // would change this result.
  EXPECT_EQ(criteriaCounts({5, 1, 2, 3}), "3 open, 2 proposed, 1 confirmed");
}

}  // namespace
}  // namespace vorn::workstate
