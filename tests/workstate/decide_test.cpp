/*
 * Runs the approve, reject and integrate decisions against a scripted HTTP server, and checks the
 * summary texts on states built by hand. A test assembles the work's state as JSON from fragments,
 * scripts the server's replies and a confirm's answers, calls the action, then compares the
 * question asked, the requests sent and the text or error returned. Where a route is scripted
 * twice, the first reply is the state the question is built from and the second the state read
 * again after the decision's POST. The order of the scripted states therefore matters, and so do
 * the positions at which requests are looked up.
 */
#include "workstate/decide.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "support/raw_server.h"
#include "workstate/decide_fixture.h"
#include "workstate/gate.h"

namespace vorn::workstate {
namespace {

using testing::clientOf;
using testing::grantOf;
using testing::kStatePath;
using testing::recordedConfirm;
using testing::seen;
using vorn::testing::FakeServer;

// Raw JSON fragments that stateJSON pastes together, so a test replaces just the part it is about.
// The defaults describe candidate #3 @2 in review on open pull request 5, with a gate that holds
// for two reasons: a missing approval and finding 4. workState is the exception among the fields:
// a bare word that stateJSON puts in quotes itself.
struct parts {
  std::string stages = R"([{"name":"approve","state":"current"}])";
  std::string candidate =
      R"({"number":3,"position":2,"head":12,"target":"main","state":"ready","status":"in_review"})";
  std::string gate = R"({"state":"ready_for_decision","satisfied":false,"conditions":[
      {"kind":"approvals","state":"unmet","reason":"needs 1 approval from the branch's approvers"},
      {"kind":"findings","state":"unmet","findings":[4]}]})";
  std::string approval = R"({"required":1,"approved_by":[]})";
  std::string integration = R"({"pull_request":5,"pull_state":"open"})";
  std::string workState = "in_progress";
};

// An empty candidate drops the key altogether, which is how a test gets a state without a
// candidate. The other fragments are pasted unconditionally, so an empty one would leave invalid
// JSON; use "{}" for nothing. Reviews, findings and validation are the same in every state built
// here: one review of two complete, finding 4 open, both checks passed.
std::string stateJSON(const parts& p) {
  std::string out = R"({"work":{"id":7,"key":"CORE-7","title":"Fix login","state":")" + p.workState +
                    R"(","target":"main"},"stages":)" + p.stages;
  if (!p.candidate.empty()) out += R"(,"candidate":)" + p.candidate;
  out += R"(,"reviews":{"required":[{"role":"security","complete":true},{"role":"code","complete":false}],
      "complete":1},
    "findings":[{"id":4,"severity":"major","category":"security","title":"SQL built from input",
      "state":"open","blocks_gate":true}],
    "validation":{"required":2,"passed":2},
    "gate":)" +
         p.gate + R"(,"approval":)" + p.approval + R"(,"integration":)" + p.integration + "}";
  return out;
}

// jsonDecode's result is true on an error, hence EXPECT_FALSE. Tests use this to build the
// expected gateBlock from the same JSON the server hands out, so those expectations follow
// gateBlock's wording and don't pin it.
State decidedState(const std::string& json) {
  State s;
  EXPECT_FALSE(base::jsonDecode(json, s)) << json;
  return s;
}

// A merged candidate: the work is done and the pull request merged.
parts mergedParts() {
  parts p;
  p.stages = R"([{"name":"integrate","state":"done"}])";
  p.candidate = R"({"number":3,"position":2,"head":12,"target":"main","state":"integrated"})";
  p.gate = R"({"state":"satisfied","satisfied":true})";
  p.approval = R"({"required":1,"approved_by":["ana"]})";
  p.integration = R"({"pull_request":5,"merged":true})";
  p.workState = "done";
  return p;
}

// A candidate that can be integrated: its gate says satisfied. stateJSON still lists finding 4 as
// open and blocking, and the integrate tests expect the question all the same, so it is the gate's
// own verdict that decides and not a recount of the findings.
parts readyParts() {
  parts p;
  p.stages = R"([{"name":"integrate","state":"current"}])";
  p.gate = R"({"state":"satisfied","satisfied":true,"conditions":[{"kind":"approvals","state":"met"}]})";
  p.approval = R"({"required":1,"approved_by":["ana"]})";
  return p;
}

// The full path of an approval. The question comes from the first state and the report from the
// second, where ana's approval turns 0 of 1 into "approvals 1 of 1". The consequence names only
// the finding, although the approvals condition is unmet too, because that is the one this
// approval is meant to meet.
TEST(Approve, ConfirmsTheSummarySendsTheReviewAndSaysWhatCounts) {
  FakeServer srv;
  parts after;
  after.gate = R"({"state":"blocked","satisfied":false,"conditions":[{"kind":"approvals","state":"met"}]})";
  after.approval = R"({"required":1,"approved_by":["ana"]})";
  srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
  srv.on("GET", kStatePath).json(200, stateJSON(after));
  srv.on("POST", "/api/v1/repos/acme/app/pulls/5/reviews").json(200, "{}");
  srv.on("GET", "/api/v1/repos/acme/app/pulls/5/merge-status").json(500, "{}");
  recordedConfirm confirm{true};

  auto out =
      approveAction(base::Context::background(), clientOf(srv), grantOf(), false, "lgtm", confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_EQ(confirm.asked.size(), 1u);
  EXPECT_EQ(
      confirm.asked[0],
      "HUMAN APPROVAL REQUIRED\n\n"
      "Work         CORE-7 · Fix login\n"
      "Candidate    #3 @2 into main · pull request #5\n"
      "Reviews      1 of 2 required reviews complete · waiting on code\n"
      "Validation   all required checks passed (2/2)\n"
      "Findings     1 blocking: F-4 MAJOR security\n"
      "Gate         READY FOR DECISION · needs 1 approval from the branch's approvers\n"
      "Consequence  your approval is recorded on #3 @2 as yours; the gate still waits on: findings unmet: "
      "F-4 MAJOR security\n"
      "\nApprove candidate #3 @2 for integration?");
  // A failed merge-status read changes nothing.
  EXPECT_EQ(*out,
            "Approved candidate #3 @2, as you (pull request #5).\n"
            "Vorn Core counts it: approvals 1 of 1.\n"
            "Gate BLOCKED · Next: human approval required\n");
  // The order is part of the contract: the state is read before the question, and read again only
  // after the POST, so that the report shows what the server made of the approval.
  EXPECT_EQ(seen(srv), (std::vector<std::string>{"GET /api/v1/repos/acme/app/work/7/state",
                                                 "POST /api/v1/repos/acme/app/pulls/5/reviews",
                                                 "GET /api/v1/repos/acme/app/pulls/5/merge-status",
                                                 "GET /api/v1/repos/acme/app/work/7/state"}));
  // Request 0 is the state read and request 1 the review.
  EXPECT_EQ(srv.requests()[1].body, R"({"event":"APPROVE","body":"lgtm"})");
}

// Just one state is scripted, and the report expected after the POST still shows its unmet
// approval: the server accepted the review without counting it. The words in brackets are the
// reason given by the gate's approvals condition, so they change with the server's text.
TEST(Approve, AnApprovalNotCountedNamesWhy) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
  srv.on("POST", "/api/v1/repos/acme/app/pulls/5/reviews").json(200, "{}");
  recordedConfirm confirm{true};
  auto out = approveAction(base::Context::background(), clientOf(srv), grantOf(), false, "", confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(
      *out,
      "Approved candidate #3 @2, as you (pull request #5).\n"
      "Vorn Core doesn't count it yet (needs 1 approval from the branch's approvers): only the branch's "
      "approvers' approvals count, and not the change's author's.\n"
      "Gate READY FOR DECISION · Next: human approval required\n");
  // Without a comment the body field is still sent, as an empty string.
  EXPECT_EQ(srv.requests()[1].body, R"({"event":"APPROVE","body":""})");
}

// The second state read fails with 500 after the review was accepted. The result must stay a
// success, cut down to its first line, since an error here would tell the person that a recorded
// rejection had failed.
TEST(Approve, RejectSendsTheReasonAndAFailedReReadStillSaysWhatWasDone) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
  srv.on("GET", kStatePath).json(500, R"({"error":{"message":"down"}})");
  srv.on("POST", "/api/v1/repos/acme/app/pulls/5/reviews").json(200, "{}");
  recordedConfirm confirm{true};
  auto out = approveAction(base::Context::background(), clientOf(srv), grantOf(), true, " breaks login ",
                           confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Rejected candidate #3 @2 on pull request #5.\n");
  ASSERT_EQ(confirm.asked.size(), 1u);
  EXPECT_TRUE(confirm.asked[0].starts_with("REJECT CANDIDATE\n\n")) << confirm.asked[0];
  EXPECT_TRUE(confirm.asked[0].ends_with(
      "Consequence  your rejection, with your reason, is recorded on #3 @2 as yours: it holds the gate until "
      "it's dismissed or withdrawn\n\nReject candidate #3 @2?"))
      << confirm.asked[0];
  // The reason goes out exactly as typed, its outer spaces included; blankness is only tested for,
  // as the next test shows.
  EXPECT_EQ(srv.requests()[1].body, R"({"event":"REQUEST_CHANGES","body":" breaks login "})");
}

// A reason of spaces and a tab counts as none. Confirm would say yes here, so the empty list of
// questions shows that the refusal comes from the reason and not from the answer.
TEST(Approve, ABlankReasonIsRefusedAfterTheStateAndBeforeThePullRequest) {
  FakeServer srv;
  parts p;
  p.integration = "{}";  // a pull request lookup would be a request of its own
  srv.on("GET", kStatePath).json(200, stateJSON(p));
  recordedConfirm confirm{true};
  auto out =
      approveAction(base::Context::background(), clientOf(srv), grantOf(), true, "  \t ", confirm.fn());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "/reject REASON: a rejection says why");
  EXPECT_TRUE(confirm.asked.empty());
  // A single request proves the order: had the pull request been resolved first, a read of the
  // pulls list would follow the state.
  EXPECT_EQ(seen(srv), (std::vector<std::string>{"GET /api/v1/repos/acme/app/work/7/state"}));
}

// A "no" is a normal outcome with a text of its own, not an error. The reason "why" is not blank,
// so the reject round gets past the reason check and reaches the question.
TEST(Approve, NoAnswerSendsNothing) {
  for (bool reject : {false, true}) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
    recordedConfirm confirm{false};
    auto out =
        approveAction(base::Context::background(), clientOf(srv), grantOf(), reject, "why", confirm.fn());
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(*out, reject ? "Not rejected.\n" : "Not approved.\n");
    EXPECT_EQ(seen(srv), (std::vector<std::string>{"GET /api/v1/repos/acme/app/work/7/state"}));
  }
}

// The outcomes that settle an approval before anyone is asked. Work that is already integrated
// gives a plain text, while the other three give errors. The closed pull request 5 is not used: it
// leads to a lookup in the pulls list, which is empty here.
TEST(Approve, RefusalsBeforeTheQuestion) {
  struct Case {
    const char* name;
    std::string state;  // "" for a server that gives no state
    std::string want;
    bool isError;
  };
  parts none;
  none.candidate = "";
  parts noPull;
  noPull.integration = R"({"pull_request":5,"pull_state":"closed"})";
  std::vector<Case> cases = {
      {"no state", "", "this Vorn Dev doesn't give the work's state: update it, or decide from the web UI",
       true},
      {"no candidate", stateJSON(none), "there's no candidate yet to decide on", true},
      {"merged", stateJSON(mergedParts()), "It's integrated already.\n", false},
      {"no pull request", stateJSON(noPull),
       "no pull request yet: /pr opens it, and approval is recorded on it", true},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // With no state scripted the read itself finds nothing, which has to end in the advice to
    // update and not in a bare HTTP error.
    if (!c.state.empty()) srv.on("GET", kStatePath).json(200, c.state);
    srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, "[]");
    recordedConfirm confirm{true};
    auto out = approveAction(base::Context::background(), clientOf(srv), grantOf(), false, "", confirm.fn());
    EXPECT_EQ(out.ok(), !c.isError) << c.name;
    EXPECT_EQ(out.ok() ? *out : out.error().text(), c.want) << c.name;
    EXPECT_TRUE(confirm.asked.empty()) << c.name;
    // Confirm is scripted to say yes, so this also catches a POST sent without asking.
    for (const auto& r : srv.requests()) EXPECT_EQ(r.method, "GET") << c.name;
  }
}

// A refused review is put down to the gate only when two things agree: the status is 409 or 422,
// and the state read afterwards has an unsatisfied gate. With 422 and a satisfied gate, or with
// 403 whatever the gate says, the server's own message comes back as an error with its status,
// such as "the gate holds it (HTTP 403)".
TEST(Approve, AGateRefusalShowsTheGateOnlyWhileTheGateHolds) {
  parts satisfied = readyParts();
  struct Case {
    const char* name;
    int status;
    std::string fresh;
    bool refused;
  };
  std::vector<Case> cases = {
      {"422, gate holds", 422, stateJSON(parts{}), true},
      {"409, gate holds", 409, stateJSON(parts{}), true},
      {"422, gate satisfied", 422, stateJSON(satisfied), false},
      {"403 is never the gate", 403, stateJSON(parts{}), false},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
    srv.on("GET", kStatePath).json(200, c.fresh);
    srv.on("POST", "/api/v1/repos/acme/app/pulls/5/reviews")
        .json(c.status, R"({"error":{"code":"gate","message":"the gate holds it"}})");
    recordedConfirm confirm{true};
    auto out = approveAction(base::Context::background(), clientOf(srv), grantOf(), false, "", confirm.fn());
    if (c.refused) {
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().text();
      EXPECT_EQ(*out, "Not approved: the gate holds it.\n\n" + gateBlock(decidedState(c.fresh))) << c.name;
    } else {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_EQ(out.error().text(), base::format("the gate holds it (HTTP %d)", c.status)) << c.name;
    }
  }
}

// Method names are matched with their case: "Squash" is not "squash", so it falls back to a merge
// commit just as an empty setting does. The fallback and an explicit "merge" send the same
// request, and only the strategy line tells the person which of them applied.
TEST(Integrate, MergesWithTheRepositorysMethod) {
  struct Case {
    std::string method;
    std::string sent;
    std::string strategy;
  };
  std::vector<Case> cases = {
      {"Squash", "merge", "merge commit (this Vorn Dev sets no other)"},
      {"squash", "squash", "squash (the repository's merge method)"},
      {"rebase", "rebase", "rebase (the repository's merge method)"},
      {"merge", "merge", "merge commit (the repository's merge method)"},
      {"", "merge", "merge commit (this Vorn Dev sets no other)"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, stateJSON(readyParts()));
    srv.on("GET", kStatePath).json(200, stateJSON(mergedParts()));
    srv.on("GET", "/api/v1/repos/acme/app")
        .json(200, R"({"name":"app","merge_method":")" + c.method + R"("})");
    srv.on("POST", "/api/v1/repos/acme/app/pulls/5/merge").json(200, R"({"sha":"0123456789abcdef"})");
    recordedConfirm confirm{true};
    auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
    ASSERT_TRUE(out.ok()) << out.error().text();
    ASSERT_EQ(confirm.asked.size(), 1u);
    EXPECT_EQ(confirm.asked[0],
              "READY TO INTEGRATE\n\n"
              "Candidate    #3 @2 · pull request #5\n"
              "Target       main\n"
              "Strategy     " +
                  c.strategy +
                  "\n"
                  "Gate         satisfied\n"
                  "Approval     approved by ana (1 of 1)\n"
                  "Checks       passed (2/2)\n"
                  "\nIntegrate candidate #3 @2 into main now?");
    // Requests 0 and 1 are the reads of the state and of the repository's merge method, both
    // needed for the question, so the merge is request 2.
    EXPECT_EQ(srv.requests()[2].target(), "/api/v1/repos/acme/app/pulls/5/merge");
    EXPECT_EQ(srv.requests()[2].body, R"({"merge_method":")" + c.sent + R"("})");
    // The commit is cut to seven characters: 0123456789abcdef is shown as 0123456. The remaining
    // lines come from the second state, where the work is done.
    EXPECT_EQ(*out,
              "INTEGRATED\n"
              "  Candidate    #3 @2 · integrated\n"
              "  Into         main as 0123456\n"
              "  Pull request #5 · merged\n"
              "  Work         CORE-7 · done\n"
              "  Next         nothing: the work is done\n");
  }
}

// An id shorter than seven characters is shown whole, and a missing one drops the " as ..." part.
// When the state can't be read again the merge is still reported, in one line with the pull
// request's number, because it has already happened.
TEST(Integrate, AShortOrMissingCommitIsShownAsItIs) {
  struct Case {
    std::string reply;
    bool reread;
    std::string want;
  };
  std::vector<Case> cases = {
      {R"({"sha":"abc"})", false, "Merged #5 as abc.\n"},
      {R"({})", false, "Merged #5.\n"},
      {R"({"sha":"abc"})", true,
       "INTEGRATED\n  Candidate    #3 @2 · integrated\n  Into         main as abc\n"},
      {R"({})", true, "INTEGRATED\n  Candidate    #3 @2 · integrated\n  Into         main\n"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, stateJSON(readyParts()));
    if (c.reread) {
      srv.on("GET", kStatePath).json(200, stateJSON(mergedParts()));
    } else {
      srv.on("GET", kStatePath).json(502, "bad gateway");
    }
    srv.on("POST", "/api/v1/repos/acme/app/pulls/5/merge").json(200, c.reply);
    recordedConfirm confirm{true};
    auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
    ASSERT_TRUE(out.ok()) << out.error().text();
    // Only the opening is compared: the lines after it don't depend on the commit and are checked
    // in the test above.
    EXPECT_TRUE(out->starts_with(c.want)) << *out;
  }
}

// The merge was made earlier, so no commit is known and "Into" names the target alone. One request
// in all shows that neither the repository's method nor the pulls list is read for it.
TEST(Integrate, AMergedCandidateAsksNothing) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, stateJSON(mergedParts()));
  recordedConfirm confirm{true};
  auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out,
            "INTEGRATED\n"
            "  Candidate    #3 @2 · integrated\n"
            "  Into         main\n"
            "  Pull request #5 · merged\n"
            "  Work         CORE-7 · done\n"
            "  Next         nothing: the work is done\n");
  EXPECT_TRUE(confirm.asked.empty());
  EXPECT_EQ(srv.count(), 1u);
}

// The gate is satisfied, so nothing but the answer stops the merge.
TEST(Integrate, NoAnswerSendsNothing) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, stateJSON(readyParts()));
  recordedConfirm confirm{false};
  auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Not integrated.\n");
  for (const auto& r : srv.requests()) EXPECT_EQ(r.method, "GET") << r.target();
}

// Two unsatisfied gates that end before the question. An automatic gate gets its own text, since
// the server will merge by itself and the person has nothing to do; any other gets "Not ready to
// integrate". Both are successes that show the gate, not errors.
TEST(Integrate, AGateThatHoldsOrMergesByItselfIsShownNotMerged) {
  parts automatic = readyParts();
  automatic.gate = R"({"state":"pending","satisfied":false,"automatic":true})";
  parts held;
  State heldState = decidedState(stateJSON(held));
  std::vector<std::pair<std::string, std::string>> cases = {
      {stateJSON(automatic),
       "Vorn Core integrates this candidate on its own once its gate is satisfied: there's nothing to "
       "invoke.\n"
       "\n" +
           gateBlock(decidedState(stateJSON(automatic)))},
      {stateJSON(held), "Not ready to integrate.\n\n" + gateBlock(heldState)},
  };
  for (const auto& [state, want] : cases) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, state);
    recordedConfirm confirm{true};
    auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(*out, want);
    EXPECT_TRUE(confirm.asked.empty());
  }
}

// The state names pull request 4, which is closed, so the open ones are searched by branch. For
// work 7 the branch must match in full: vorn/work/70 begins with vorn/work/7 and stands first in
// the list, so a prefix match would pick 8 where 9 is right.
TEST(Integrate, AClosedPullRequestIsLookedUpOnTheWorksBranch) {
  FakeServer srv;
  parts p = readyParts();
  p.integration = R"({"pull_request":4,"pull_state":"closed"})";
  srv.on("GET", kStatePath).json(200, stateJSON(p));
  srv.on("GET", "/api/v1/repos/acme/app/pulls?state=open")
      .json(200, R"([{"number":8,"head":{"ref":"vorn/work/70"}},{"number":9,"head":{"ref":"vorn/work/7"}}])");
  // The question alone shows which pull request was chosen, so the answer is no and no merge needs
  // scripting.
  recordedConfirm confirm{false};
  auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_EQ(confirm.asked.size(), 1u);
  EXPECT_TRUE(confirm.asked[0].starts_with("READY TO INTEGRATE\n\nCandidate    #3 @2 · pull request #9\n"))
      << confirm.asked[0];
}

// The gate was satisfied when the question was asked and holds by the time of the merge. The
// server's message, "not mergeable", is not shown: the text is the action's own, followed by the
// gate from the second state.
TEST(Integrate, ARefusedMergeShowsTheFreshGate) {
  FakeServer srv;
  srv.on("GET", kStatePath).json(200, stateJSON(readyParts()));
  srv.on("GET", kStatePath).json(200, stateJSON(parts{}));
  srv.on("POST", "/api/v1/repos/acme/app/pulls/5/merge")
      .json(409, R"({"error":{"message":"not mergeable"}})");
  recordedConfirm confirm{true};
  auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Not integrated: the gate holds it.\n\n" + gateBlock(decidedState(stateJSON(parts{}))));
}

// The first case lacks both a candidate and a pull request, and the error has to be the one about
// the candidate. Its gate is unsatisfied as well, so this also shows that the missing candidate is
// reported ahead of "Not ready to integrate".
TEST(Integrate, ErrorsBeforeTheQuestion) {
  parts none;
  none.candidate = "";
  none.integration = "{}";
  parts noPull = readyParts();
  noPull.integration = "{}";
  std::vector<std::pair<std::string, std::string>> cases = {
      {stateJSON(none), "there's no candidate yet to integrate"},
      {stateJSON(noPull), "no pull request yet: /pr opens it, and integration merges it"},
  };
  for (const auto& [state, want] : cases) {
    FakeServer srv;
    srv.on("GET", kStatePath).json(200, state);
    srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, "[]");
    recordedConfirm confirm{true};
    auto out = integrateAction(base::Context::background(), clientOf(srv), grantOf(), confirm.fn());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), want);
    // The pull request is looked up before the candidate is tested.
    EXPECT_EQ(seen(srv).back(), "GET /api/v1/repos/acme/app/pulls?state=open");
  }
}

// The decision's POST reaches the server on a kept-alive connection, which the server
// closes without a reply: it may have been recorded, so it goes once and the decision is
// not reported as made.
TEST(Decisions, AnUnansweredDecisionIsSentOnceAndNotReportedDone) {
  using decideFn = base::Result<std::string> (*)(const api::client&, const confirmFn&);
  struct Case {
    const char* name;
    std::string decision;  // the POST's target
    parts state;
    decideFn decide;
  };
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer
  // held in Case.
  const decideFn approve = [](const api::client& c, const confirmFn& confirm) {
    return approveAction(base::Context::background(), c, grantOf(), false, "", confirm);
  };
  const decideFn integrate = [](const api::client& c, const confirmFn& confirm) {
    return integrateAction(base::Context::background(), c, grantOf(), confirm);
  };
  for (const auto& tc :
       {Case{"approve", "/api/v1/repos/acme/app/pulls/5/reviews", parts{}, approve},
        Case{"integrate", "/api/v1/repos/acme/app/pulls/5/merge", readyParts(), integrate}}) {
    SCOPED_TRACE(tc.name);
    // Atomic because the server's handler counts while this thread is blocked in the decision's
    // call.
    std::atomic<int> posts{0};
    vorn::testing::RawServer srv([&](vorn::testing::RawServer& s, int fd) {
      // The loop serves one connection request after request. The Content-Length in each reply
      // lets the client know where it ends without the connection closing, so the POST can arrive
      // on the connection the reads used.
      for (std::string req = s.request(); !req.empty(); req = s.readRequest(fd)) {
        if (vorn::testing::isRequest(req, "POST", tc.decision)) {
          ++posts;
          return;
        }
        // Whatever is not the state read gets the repository's reply, which integrate needs for
        // its merge method.
        std::string body = vorn::testing::isRequest(req, "GET", kStatePath)
                               ? stateJSON(tc.state)
                               : R"({"name":"app","merge_method":"merge"})";
        vorn::testing::RawServer::write(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      }
    });
    auto c = api::newClient(srv.url(), "test-token");
    ASSERT_TRUE(c.ok());
    recordedConfirm confirm{true};
    base::Result<std::string> out = tc.decide(*c, confirm.fn());
    ASSERT_FALSE(out.ok()) << *out;
    EXPECT_TRUE(base::hasSuffix(out.error().text(), "the server may or may not have acted on the request"))
        << out.error().text();
    // A resend that reached the handler would make this 2, and with it perhaps a second review or
    // merge.
    EXPECT_EQ(posts.load(), 1);
  }
}

// An empty state requires nothing and reads as such. With nothing required, the work done anyway
// is still counted: two reviews, one successful check of two, and two open findings, the resolved
// one left out. Once there are requirements the counts are measured against them, as in 1 of 3.
TEST(Summaries, ReviewsValidationAndFindings) {
  State s;
  EXPECT_EQ(reviewsSummary(s), "none required");
  EXPECT_EQ(validationSummary(s), "none required");
  EXPECT_EQ(findingsSummary(s), "none blocking");
  s = decidedState(R"({"reviews":{"list":[{"id":1},{"id":2}]},
    "validation":{"checks":[{"name":"build","state":"success"},{"name":"lint","state":"failure"}]},
    "findings":[{"id":2,"state":"open"},{"id":3,"state":"open"},{"id":4,"state":"resolved"}]})");
  EXPECT_EQ(reviewsSummary(s), "none required · 2 done");
  EXPECT_EQ(validationSummary(s), "none required · 1/2 passed");
  EXPECT_EQ(findingsSummary(s), "none blocking · 2 open, shown");
  s = decidedState(
      R"({"reviews":{"required":[{"role":"code","complete":true},{"role":"security","complete":true}],
      "complete":2},
    "validation":{"required":3,"passed":1}})");
  EXPECT_EQ(reviewsSummary(s), "all required reviews complete (2/2)");
  EXPECT_EQ(validationSummary(s), "1 of 3 required checks passed");
}

// The candidate has no target here, so the work's "release" is shown, and pull request 0 means
// none and leaves its part out of the candidate line.
TEST(Summaries, ReadyToIntegrateWithoutApprovalsOrATarget) {
  State s;
  s.Work.Target = "release";
  s.Candidate = CandState{};
  s.Candidate->Number = 1;
  s.Candidate->Position = 1;
  s.Gate.State = "satisfied";
  EXPECT_EQ(readyToIntegrate(s, 0, "rebase (the repository's merge method)"),
            "READY TO INTEGRATE\n\n"
            "Candidate    #1 @1\n"
            "Target       release\n"
            "Strategy     rebase (the repository's merge method)\n"
            "Gate         satisfied\n"
            "Approval     none required\n"
            "Checks       none required\n");
  // Approvals are now required but nobody is listed, which must read "no one" and not as an empty
  // name.
  s.Approval.Required = 2;
  s.Validation.Required = 2;
  s.Validation.Passed = 1;
  std::string text = readyToIntegrate(s, 0, "x");
  EXPECT_NE(text.find("Approval     approved by no one (0 of 2)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Checks       1 of 2 passed\n"), std::string::npos) << text;
}

// The merge went through but the state read afterwards still shows the candidate as unmerged. The
// heading then says so in place of INTEGRATED, and the pull request keeps the "open" that the
// state gives it.
TEST(Summaries, IntegratedWhileTheRecordCatchesUp) {
  State s = decidedState(stateJSON(readyParts()));
  EXPECT_TRUE(integratedText(s, 5, "").starts_with("MERGED · Vorn Core's record of it is catching up\n"));
  EXPECT_NE(integratedText(s, 5, "").find("  Pull request #5 · open\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn::workstate
