/*
 * Compares the text of the session's panels, labels and summary lines with what a work item's
 * state should give. Most of it starts from one JSON record decoded into a State; a test then
 * changes fields of its own copy, calls the function and compares what comes back. roleView and
 * checksPanel give a title and rows, which viewText joins into lines, while the shorter helpers
 * return a string straight away. Nothing here needs a server or a folder, and no state is shared
 * between tests. Expected texts are written out in full, so a changed space, separator or row
 * order fails a test.
 */
#include "session/panels.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

namespace vorn::session {
namespace {

using workstate::State;

// One small work item in review: an implementer, a security reviewer whose review is at an
// older revision than the candidate, a designer with a question, a validator.
constexpr const char* kFixture = R"({
  "work": {"id": 7, "key": "CORE-7", "title": "Fix the login", "risk": "high", "risk_source": "assessed",
           "description": "Sessions expire too soon\nand the rest"},
  "attention": {"level": "BLOCKED", "reason": "checks failing"},
  "stages": [{"name": "implement", "state": "done"}, {"name": "review", "state": "current"}],
  "sessions": [
    {"id": 3, "role": "implementer", "action": "code.implement", "state": "running", "writer": "human"},
    {"id": 4, "role": "reviewer", "action": "code.review", "state": "completed", "review": 9},
    {"id": 5, "role": "designer", "action": "code.design", "state": "waiting_for_human",
     "question": {"id": 1, "question": "Which of these two session stores should the login keep using: A or B?"}},
    {"id": 6, "role": "validator", "action": "code.validate", "state": "queued"}],
  "design": {"required": true, "state": "approved", "candidate": 2, "revision": 1},
  "candidate": {"number": 3, "position": 5, "status": "ready_for_review"},
  "reviews": {"required": [{"role": "security", "complete": true}, {"role": "tests"}], "complete": 1,
              "list": [{"id": 9, "position": 3, "role": "security", "by": "rev-bot", "state": "changes_requested"}]},
  "findings": [
    {"id": 11, "review": 9, "severity": "high", "title": "Token kept in the log", "state": "open"},
    {"id": 12, "review": 8, "severity": "low", "title": "Another review's", "state": "open"}],
  "proposals": [{"id": 21, "review": 9, "severity": "medium", "title": "Rotate the key", "state": "proposed"}],
  "validation": {"required": 1, "passed": 1, "checks": [
    {"name": "build", "state": "success", "required": true},
    {"name": "lint", "state": "failure", "evidence": {"brief": "3 errors"}}]},
  "gate": {"state": "blocked", "conditions": [
    {"kind": "check", "name": "lint", "state": "pending"},
    {"kind": "escalations", "state": "open", "escalations": []},
    {"kind": "escalations", "state": "open", "escalations": [4]}]},
  "criteria": {"total": 3, "confirmed": 1, "proposed": 1, "open": 1},
  "next_actions": [{"label": "Fix the lint errors", "command": "/checks"},
                   {"label": "See the gate", "command": "/gates"}]
})";

// Decodes the fixture anew on each call, so a test may change its State without touching
// another's. The decode's result is true when it failed, hence EXPECT_FALSE; the State is returned
// even then, and the tests go on with whatever was filled in.
State panelState() {
  State s;
  EXPECT_FALSE(base::jsonDecode(kFixture, s));
  return s;
}

// The reference points into s, so s must outlive it and its Sessions must not grow or shrink while
// it is in use. Later edits to that session are seen through it.
const workstate::Session& sessionOf(const State& s, std::int64_t id) {
  for (const auto& x : s.Sessions) {
    if (x.ID == id) return x;
  }
  // An unknown id fails the test but still has to return something, so the first session stands
  // in. That needs a list with at least one session.
  ADD_FAILURE() << "no session " << id;
  return s.Sessions.front();
}

// Goes the whole way from state to text: the session is looked up by id, but the role is passed
// apart from it, since roleView picks the panel by the role it is given. Without changes and
// context both are empty strings.
std::string panelText(std::string_view role, const State& s, std::int64_t id, std::string_view changes = "",
                      std::string_view context = "") {
  return viewText(roleView(role, &s, &sessionOf(s, id), changes, context));
}

// Sets a name and a state and nothing more, so the check is not marked as required and carries no
// evidence.
workstate::Check check(std::string name, std::string state) {
  workstate::Check c;
  c.Name = std::move(name);
  c.State = std::move(state);
  return c;
}

// Makes painting visible as plain text: the class "agent" around "X" gives "<agent>X</>", so a
// test can see exactly where the paint starts and ends.
std::string tagged(std::string_view cls, std::string_view text) {
  return "<" + std::string(cls) + ">" + std::string(text) + "</>";
}

// Session 4 points at review 9, made at position 3, while the candidate is at 5: the title takes
// the review's @3 and a Revision row tells of the newer head. Finding 12 belongs to review 8 and
// stays out, while proposal 21 belongs to review 9 and follows the finding as P-21. The 1/2 is one
// complete review of the two required.
TEST(RoleView, ReviewerAtAnOlderRevision) {
  State s = panelState();
  EXPECT_EQ(panelText("reviewer", s, 4),
            "SECURITY REVIEW · Candidate #3 @3\n"
            "Revision    @3 (the candidate's head is @5 now)\n"
            "Review      security · by rev-bot · review 9\n"
            "Work        CORE-7 · Fix the login\n"
            "Design      #2 @1 · approved\n"
            "Evidence    ✓ build              passed\n"
            "            ✗ lint               3 errors\n"
            "Findings    HIGH     F-11   Token kept in the log\n"
            "            MEDIUM   P-21   Rotate the key\n"
            "Reviewer    CHANGES REQUESTED\n"
            "Gate        BLOCKED · reviews 1/2 · its decision is the gate's, not the reviewer's\n");

  // A review without a position is at the candidate's head: no Revision row.
  s.Reviews.List[0].Position = 0;
  // The reference from sessionOf is taken anew after the edit, and roleView is called directly to
  // reach the rows by index. Rows[0] being the Review row is what proves that the Revision row is
  // gone.
  auto p = roleView("reviewer", &s, &sessionOf(s, 4), "", "");
  EXPECT_EQ(p.Title, "SECURITY REVIEW · Candidate #3 @5");
  EXPECT_EQ(p.Rows[0], "Review      security · by rev-bot · review 9");
}

// What isn't there is either left out or said in words: the design row goes, while checks and
// findings get a "none yet" text. Review 9's findings are still in the state, but a session with
// review 0 has no claim on them. The Reviewer row falls back from the review's state to the
// session's own, completed. The state's gate is still blocked, yet no Gate row is shown.
TEST(RoleView, ReviewerWithoutARecordedReviewOrCandidate) {
  State s = panelState();
  s.Candidate.reset();
  s.Design = {};
  s.Validation = {};
  s.Sessions[1].Review = 0;
  EXPECT_EQ(panelText("reviewer", s, 4),
            "REVIEW\n"
            "Review      not recorded yet\n"
            "Work        CORE-7 · Fix the login\n"
            "Evidence    no checks yet\n"
            "Findings    none yet\n"
            "Reviewer    COMPLETED\n");
}

// The session still points at review 9, a security review, but its action decides the panel.
// Intent and criteria take the place of the evidence, and the title names the design's revision @1
// instead of the candidate's. The findings and the verdict still come from review 9.
TEST(RoleView, DesignReviewerGetsTheDesignPanelEvenWithAReview) {
  State s = panelState();
  s.Sessions[1].Action = "code.design_review";
  EXPECT_EQ(panelText("reviewer", s, 4),
            "DESIGN REVIEW · CORE-7 · Design #2 @1\n"
            "Intent      Sessions expire too soon\n"
            "Criteria    3 · 1 confirmed · 1 proposed · 1 open\n"
            "Design      #2 @1 · approved\n"
            "Findings    HIGH     F-11   Token kept in the log\n"
            "            MEDIUM   P-21   Rotate the key\n"
            "Reviewer    CHANGES REQUESTED\n"
            "Gate        BLOCKED · reviews 1/2 · its decision is the gate's, not the reviewer's\n");
}

// The risk source "assessed" is what adds "(graded)" and the words about who graded it. The
// fixture has two open escalation conditions, one with an empty list and one with [4]: the ids are
// counted, not the conditions, which gives 1.
TEST(RoleView, DesignerWithAQuestionCutAndOneEscalation) {
  State s = panelState();
  // The question has 70 characters: 59 of them stay, then "…".
  ASSERT_EQ(base::runeCount(sessionOf(s, 5).Question->Question), 70u);
  // The cut question is 59 characters and the ellipsis, 60 in all. Characters are counted, not
  // bytes, as the ellipsis itself takes three bytes in UTF-8.
  EXPECT_EQ(panelText("designer", s, 5),
            "DESIGN · CORE-7 · HIGH RISK (graded)\n"
            "Intent      Sessions expire too soon\n"
            "Criteria    3 · 1 confirmed · 1 proposed · 1 open\n"
            "Risk        HIGH RISK (graded) · graded by Vorn Core\n"
            "Design      #2 @1 · approved\n"
            "Open        the designer asks: Which of these two session stores should the login keep usi… · "
            "1 escalation open\n"
            "Approval    approved: implementation may begin\n");

  // A state with almost nothing set shows the fallbacks: "#8" for a missing key, the title for a
  // missing description, and no approval needed as the design isn't required. The source
  // "explicit" drops "(graded)" and says that a person set the risk.
  State bare;
  bare.Work.ID = 8;
  bare.Work.Title = "Untitled";
  bare.Work.Risk = "low";
  bare.Work.RiskSource = "explicit";
  workstate::Session designer;
  designer.Role = "designer";
  EXPECT_EQ(viewText(roleView("designer", &bare, &designer, "", "")),
            "DESIGN · #8 · LOW RISK\n"
            "Intent      Untitled\n"
            "Criteria    none yet\n"
            "Risk        LOW RISK · set by a person\n"
            "Design      none (not required at this risk)\n"
            "Open        none\n"
            "Approval    not required at this risk\n");
}

// The changes and the context are finished texts from the caller and appear as they are given. The
// writer "human" turns the Writer row into the note on handing the session back. In the Review row
// each required role has its own mark, so 1/2 goes with one tick and one open circle.
TEST(RoleView, Implementer) {
  State s = panelState();
  EXPECT_EQ(panelText("implementer", s, 3, "2 files · +10 −3", "4 items · ~1.2k of 8.0k tokens · /context"),
            "IMPLEMENTATION · CORE-7\n"
            "Design      #2 @1 · approved\n"
            "Context     4 items · ~1.2k of 8.0k tokens · /context\n"
            "Writer      HUMAN (taken over: /return hands it back)\n"
            "Changes     2 files · +10 −3\n"
            "Validation  ✓ build · ✗ lint\n"
            "Candidate   #3 @5 · ready for review\n"
            "Review      1/2 · security ✓ · tests ○\n"
            "Agent       running\n");

  // The two empty texts are treated differently: no context means no Context row, while no changes
  // still gives a row saying "none yet". A required design without a state reads "required, none
  // yet", unlike the case where none is required.
  State fresh;
  fresh.Work.Key = "CORE-9";
  fresh.Design.Required = true;
  workstate::Session impl;
  impl.Role = "implementer";
  // A question that is present but has no text must not bring up a row of its own.
  impl.Question = workstate::Question{};
  EXPECT_EQ(viewText(roleView("implementer", &fresh, &impl, "", "")),
            "IMPLEMENTATION · CORE-9\n"
            "Design      required, none yet\n"
            "Changes     none yet\n"
            "Validation  no checks yet\n"
            "Candidate   not published\n"
            "Review      none required\n");
}

// Session 3 is an implementer, but the role handed in is what counts: one without a panel, or an
// empty one, gives Nothing and an empty text.
TEST(RoleView, NothingToShow) {
  State s = panelState();
  for (std::string_view role : {"writer", ""}) {
    auto p = roleView(role, &s, &sessionOf(s, 3), "", "");
    EXPECT_TRUE(p.Nothing) << role;
    EXPECT_EQ(viewText(p), "") << role;
  }
  // Null pointers for state and session are allowed and give the same empty result, even for a
  // role that has a panel.
  auto none = roleView("implementer", nullptr, nullptr, "", "");
  EXPECT_TRUE(none.Nothing);
  EXPECT_TRUE(none.Title.empty());
  EXPECT_TRUE(none.Rows.empty());
}

// The paint wraps the title alone, while the rows stay plain. Only build has "required" set, so
// lint goes under Other although the gate has a condition for it. The gate's headline takes its
// reason from the attention, as the pending condition has none, and the open escalations get no
// row here.
TEST(ViewText, PaintsOnlyTheTitle) {
  State s = panelState();
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer, and
  // styleFn is built from that.
  workstate::styleFn paint(+[](std::string_view cls, std::string_view text) { return tagged(cls, text); });
  EXPECT_EQ(viewText(roleView("validator", &s, &sessionOf(s, 6), "", ""), paint),
            "<agent>VALIDATION · Candidate #3 @5</>\n"
            "Required (1 of 1 passed)\n"
            "  ✓ build                passed\n"
            "Other\n"
            "  ✗ lint                 3 errors\n"
            "Gate\n"
            "  BLOCKED · checks failing\n"
            "  ○ check lint\n"
            "Logs: /check NAME (paged)\n");
}

// Once a condition gives a reason of its own, the headline is a bare BLOCKED and the reason moves
// to the line below, in place of the check's name. The added condition is met and so gets no line.
TEST(ChecksPanel, AnUnmetCheckSaysWhyInsteadOfTheAttention) {
  State s = panelState();
  s.Gate.Conditions[0].State = "unmet";
  s.Gate.Conditions[0].Reason = "lint must pass";
  sdk::GateCondition met;
  met.Kind = "check";
  met.Name = "build";
  met.State = "met";
  s.Gate.Conditions.push_back(met);
  auto p = checksPanel(s);
  // Taking the last three rows leaves the list of checks out of the comparison. The met condition
  // was appended last, so a line for it would fall within these three and fail the test. Fewer
  // than three rows would put the iterator before the beginning.
  std::vector<std::string> tail(p.Rows.end() - 3, p.Rows.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"  BLOCKED", "  ✗ lint must pass", "Logs: /check NAME (paged)"}));
}

// Without a candidate the title falls back to the work's key. The hint about logs is gone too, as
// there is no check whose log could be read.
TEST(ChecksPanel, NoChecksAndNoCandidate) {
  State s;
  s.Work.Key = "CORE-1";
  auto p = checksPanel(s);
  EXPECT_EQ(viewText(p),
            "VALIDATION · CORE-1\n"
            "No checks yet.\n"
            "Gate\n"
            "  no candidate yet: checks run on its candidate\n");
}

// The limit is on the whole result: 60 characters pass unchanged, while 61 become 59 and an
// ellipsis, 60 again. Rows doesn't hold the title, so the first finding is at index 6, after
// Revision, Review, Work, Design and two lines of evidence.
TEST(Texts, FindingTitlesAreCutAtSixty) {
  State s = panelState();
  std::string sixty(60, 't'), sixtyOne(61, 't');
  s.Findings[0].Title = sixty;
  s.Proposals[0].Title = sixtyOne;
  auto p = roleView("reviewer", &s, &sessionOf(s, 4), "", "");
  EXPECT_EQ(p.Rows[6], "Findings    HIGH     F-11   " + sixty);
  EXPECT_EQ(p.Rows[7], "            MEDIUM   P-21   " + std::string(59, 't') + "…");
}

// The intent is the description's first line, or the title when that line is empty, even if more
// text follows it. It is cut at 90 characters: 95 become 89 and an ellipsis. An unset risk is told
// apart from a low one, where a design is simply not required. The state "drafting" is shown as
// "draft", and underscores become spaces.
TEST(Texts, DesignAndIntent) {
  State s;
  s.Work.Title = "Title";
  EXPECT_EQ(designText(s), "none (not graded: no risk set)");
  EXPECT_EQ(intent(s), "Title");
  s.Work.Description = "\nsecond line";
  EXPECT_EQ(intent(s), "Title");
  s.Work.Description = std::string(95, 'd');
  EXPECT_EQ(intent(s), std::string(89, 'd') + "…");
  s.Design.State = "drafting";
  s.Design.Candidate = 4;
  s.Design.Revision = 2;
  EXPECT_EQ(designText(s), "#4 @2 · draft");
  s.Design.State = "changes_requested";
  EXPECT_EQ(designText(s), "#4 @2 · changes requested");
}

// Four checks fit on the line and the rest are only counted: six give "+2 more", and exactly four
// give no such tail. An empty state has the same open circle as a running check.
TEST(Texts, ValidationBriefShowsFourChecks) {
  State s;
  // The name is made from the size before the push, so the checks are c0 to c5 in the order of
  // these states.
  for (const char* st : {"success", "failure", "", "running", "cancelled", "pending"})
    s.Validation.Checks.push_back(check("c" + std::to_string(s.Validation.Checks.size()), st));
  EXPECT_EQ(validationBrief(s), "✓ c0 · ✗ c1 · ○ c2 · ○ c3 · +2 more");
  s.Validation.Checks.resize(4);
  EXPECT_EQ(validationBrief(s), "✓ c0 · ✗ c1 · ○ c2 · ○ c3");
  // Cancelled has a mark of its own, neither the cross of a failure nor the circle of a check
  // still open.
  s.Validation.Checks[3].State = "cancelled";
  EXPECT_EQ(checkMark(s.Validation.Checks[3]), "!");
  EXPECT_EQ(checkBrief(s.Validation.Checks[3]), "cancelled");
  EXPECT_EQ(checkBrief(s.Validation.Checks[2]), "not reported yet");
  EXPECT_EQ(evidenceLines(s)[0], "✓ c0                 passed");
}

// The order of the steps matters, as each builds on the state left by the one before. Required
// roles are named while there is no candidate. With a candidate and nothing required, the line
// depends on the recorded reviews: none gives "none required", two give "2 done", even if they are
// blank.
TEST(Texts, ReviewReadiness) {
  State s;
  EXPECT_EQ(reviewReadiness(s), "none required");
  s.Reviews.Required = {{"security"}, {"tests"}};
  EXPECT_EQ(reviewReadiness(s), "once its candidate is published: security, tests");
  s.Candidate = workstate::CandState{};
  s.Reviews.Required.clear();
  EXPECT_EQ(reviewReadiness(s), "none required");
  s.Reviews.List = {{}, {}};
  EXPECT_EQ(reviewReadiness(s), "2 done");
}

// The label comes from the role, but a reviewer is named after the role of its recorded review. A
// design review, with or without the "code." prefix, goes before that: review 9 is a security
// review, yet the action gives "Design Reviewer".
TEST(Labels, AgentLabelAndReviewHead) {
  State s = panelState();
  struct Case {
    std::string role, action;
    std::int64_t review;
    std::string label, head;
  };
  // An unknown role falls back to the session's id, which is why the loop sets 40. Review 77 has
  // no entry to take a role from, so both texts are the plain ones.
  std::vector<Case> cases = {
      {"designer", "code.design", 0, "Designer", "Designer review complete"},
      {"reviewer", "code.review", 9, "Security Reviewer", "Security review complete"},
      {"reviewer", "code.design_review", 9, "Design Reviewer", "Design review complete"},
      {"reviewer", "design_review", 0, "Design Reviewer", "Design review complete"},
      {"reviewer", "code.review", 77, "Reviewer", "Review complete"},  // not in the list
      {"implementer", "code.implement", 0, "Implementer", "Implementer review complete"},
      {"writer", "code.write", 0, "Session 40", "Session 40 review complete"},
  };
  for (const auto& c : cases) {
    workstate::Session x;
    x.ID = 40;
    x.Role = c.role;
    x.Action = c.action;
    x.Review = c.review;
    EXPECT_EQ(agentLabel(s, x), c.label) << c.role << " " << c.action;
    EXPECT_EQ(reviewHead(s, x), c.head) << c.role << " " << c.action;
  }
  // A review with an empty role gives the plain label.
  s.Reviews.List[0].Role = "";
  EXPECT_EQ(agentLabel(s, sessionOf(s, 4)), "Reviewer");
}

// The count takes findings and proposals of the session's own review: F-11 and P-21 make 2, while
// finding 12 belongs to review 8. The next step is the first next action, its first letter made
// small to follow "Next:".
TEST(Labels, ReviewDone) {
  State s = panelState();
  EXPECT_EQ(reviewDone(s, sessionOf(s, 4)),
            "Security review complete: 2 findings. A review doesn't approve the change. Next: fix the lint "
            "errors: /checks.");
  s.Findings.clear();
  s.Proposals.clear();
  EXPECT_EQ(reviewDone(s, sessionOf(s, 4)),
            "Security review complete: 0 findings. A review doesn't approve the change. Next: fix the lint "
            "errors: /checks.");
  // A finding with nothing set but its review still counts, whatever its state. The 35 characters
  // compared run up to and including "1 finding".
  s.Findings.emplace_back();
  s.Findings.back().Review = 9;
  EXPECT_EQ(reviewDone(s, sessionOf(s, 4)).substr(0, 35), "Security review complete: 1 finding");
  // A copy, so that the state keeps its own session. Without a review no count is given, not even
  // 0, as there is nothing to count for.
  workstate::Session unrecorded = sessionOf(s, 4);
  unrecorded.Review = 0;
  EXPECT_EQ(reviewDone(s, unrecorded),
            "Review complete. A review doesn't approve the change. Next: fix the lint errors: /checks.");
}

// The first line is the caller's and is passed through unchanged. What follows goes from the
// review itself to the work as a whole: the stage is the one marked current, with a capital, and
// the checks count the required ones alone, so the failing lint doesn't show in 1/1.
TEST(Labels, ReviewerCompletion) {
  State s = panelState();
  EXPECT_EQ(reviewerCompletion("Security review complete · session 4 · 2m0s", s, sessionOf(s, 4)),
            "Security review complete · session 4 · 2m0s\n"
            "  Review     security · review 9 · changes requested\n"
            "  Found      HIGH     F-11   Token kept in the log\n"
            "             MEDIUM   P-21   Rotate the key\n"
            "Back to the work: CORE-7 · Review\n"
            "  Reviews    1/2 · security ✓ · tests ○\n"
            "  Findings   2 open\n"
            "  Checks     1/1 passed\n"
            "  Gate       BLOCKED\n"
            "  Next       fix the lint errors: /checks · /gates\n"
            "A review doesn't approve the change: the gate and its approvals decide.\n");

  // With no recorded review the Review row is left out and nothing is found. The rows for
  // findings, checks and the gate go as well, and without next actions the text says that the
  // required reviews are starting.
  State bare;
  bare.Work.ID = 5;
  bare.Stages = {{"review", "current"}};
  workstate::Session reviewer;
  reviewer.Role = "reviewer";
  EXPECT_EQ(reviewerCompletion("Review complete · session 0", bare, reviewer),
            "Review complete · session 0\n"
            "  Found      nothing to change\n"
            "Back to the work: #5 · Review\n"
            "  Reviews    none required\n"
            "  Next       required reviews are starting\n"
            "A review doesn't approve the change: the gate and its approvals decide.\n");
}

// The letter follows the state, not the list the entry came from: needs_evidence gives P, while an
// empty state or accepted gives F. A proposal's reference therefore changes once it is accepted,
// though its number stays.
TEST(Texts, FindingRefAndCriteria) {
  workstate::Finding f;
  f.ID = 3;
  EXPECT_EQ(findingRef(f), "F-3");
  f.State = "needs_evidence";
  EXPECT_EQ(findingRef(f), "P-3");
  f.State = "accepted";
  EXPECT_EQ(findingRef(f), "F-3");
  EXPECT_EQ(criteriaText({}), "none yet");
}

}  // namespace
}  // namespace vorn::session
