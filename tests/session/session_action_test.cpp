// The session actions against the fake server, with a confirm that answers from a script.
#include "session/session_action.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "support/fake_server.h"
#include "workstate/decide_fixture.h"
#include "workstate/design.h"
#include "workstate/gate.h"

namespace vorn::session {
namespace {

using testing::FakeServer;
using workstate::testing::clientOf;
using workstate::testing::grantOf;
using workstate::testing::kStatePath;
using workstate::testing::recordedConfirm;
using workstate::testing::seen;

// The state, review, triage, close and pull routes are built on this prefix. Its org, repository
// and work number have to agree with the grant that grantOf() gives, or the fake server's answers
// are not found.
constexpr const char* kActionBase = "/api/v1/repos/acme/app/work/7";
// Criteria are read and changed under the org, with no repository in the path, so the criteria
// tests register their answers here and not under kActionBase.
constexpr const char* kOrgWork = "/api/v1/orgs/acme/work/7";

// Finding 3 open, finding 4 resolved, proposal 5 awaiting triage; the candidate at @2.
constexpr const char* kActionState = R"({
  "work": {"id": 7, "key": "CORE-7", "title": "Login"},
  "candidate": {"number": 9, "position": 2, "head": 20},
  "findings": [
    {"id": 3, "revision": 20, "severity": "major", "title": "Leaks the handle", "state": "open", "blocks_gate": true},
    {"id": 4, "revision": 20, "severity": "minor", "title": "Old", "state": "resolved"}],
  "proposals": [
    {"id": 5, "revision": 20, "severity": "minor", "title": "Rename x", "state": "proposed"}]
})";

// The server comes first because members are built in order and clientOf() needs it in place for
// the client. The tables make a new Fixture for each case, so the requests one case leaves behind
// do not count in the next.
struct Fixture {
  FakeServer srv;
  api::client c = clientOf(srv);
  sdk::attachGrant g = grantOf();

  // The confirm is taken by reference so that the caller can look at what was asked once the
  // action has returned. The argument has no effect for pr, integrate and merge, whose actions
  // take none.
  base::Result<std::string> act(std::string_view name, std::string_view arg, recordedConfirm& confirm) {
    // Each name reaches the action its slash row runs.
    auto ctx = base::Context::background();
    if (name == "pr") return pullRequestAction(ctx, c, g, confirm.fn());
    // Approving and rejecting share one action, and the flag tells them apart: false here, true
    // for a rejection, where the argument is the reason.
    if (name == "approve") return workstate::approveAction(ctx, c, g, false, arg, confirm.fn());
    if (name == "reject") return workstate::approveAction(ctx, c, g, true, arg, confirm.fn());
    if (name == "integrate" || name == "merge") return workstate::integrateAction(ctx, c, g, confirm.fn());
    if (name == "design") return workstate::designAction(ctx, c, g, arg, confirm.fn());
    if (name == "finding") return findingDecision(ctx, c, g, arg, confirm.fn());
    // A name not listed above fails here but still runs the criteria action, because EXPECT_EQ
    // does not stop. A misspelt name in a table therefore shows up as a failed expectation with
    // the name in it.
    EXPECT_EQ(name, "criteria");
    return criteriaDecision(ctx, c, g, arg, confirm.fn());
  }
  // The bodies of the POSTs the server saw.
  std::vector<std::string> posted() const {
    // Each entry is the path, one space and the body, so a POST with an empty body ends in that
    // space. Reads are left out, which lets a test compare the whole list and so prove both what
    // was sent and that nothing else was.
    std::vector<std::string> out;
    for (const auto& r : srv.requests())
      if (r.method == "POST") out.push_back(r.path + " " + r.body);
    return out;
  }
};

// Folds both outcomes into one string so that a table can hold either kind. The "ok: " in front
// keeps a success apart from an error with the same words.
std::string errorOf(const base::Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error().text(); }

// The ID may be written P-5, p-5 or 5, and the action word in mixed case; the question and the
// request come out the same way for each. Runs of blanks in the note shrink to one: "5 Accept
// later   then" sends the note "later then".
TEST(SessionAction, TriagesAProposalWithItsActionAndNote) {
  struct Case {
    const char* arg;
    const char* body;
    const char* question;
    // The state the server answers with, from which the message is made: accepting prints "open",
    // the server's word and not the user's, and "needs_evidence" is printed with a space for the
    // underscore.
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {"P-5 Needs-Evidence", R"({"decision":"needs_evidence","note":""})",
       "Send P-5 back to its reviewer for evidence?", "needs_evidence",
       "Proposal 5: needs evidence, by you.\n"},
      {"5 Accept  later   then", R"({"decision":"accept","note":"later then"})",
       "Accept P-5 as a finding? The implementer answers it, and it holds the gate while it's open.", "open",
       "Proposal 5: open, by you.\n"},
      {"p-5 reject not a real issue", R"({"decision":"reject","note":"not a real issue"})",
       "Reject P-5? It won't hold the gate.", "rejected", "Proposal 5: rejected, by you.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    Fixture f;
    f.srv.on("GET", kStatePath).json(200, kActionState);
    // The state gives the proposal's title and severity but not its body, so the action reads the
    // review as well. The question checked below needs both answers.
    f.srv.on("GET", std::string(kActionBase) + "/review")
        .json(200, R"({"proposals":[{"id":5,"body":"Rename x: it shadows y."}]})");
    f.srv.on("POST", std::string(kActionBase) + "/review/proposals/5/triage")
        .json(200, base::format(R"({"id":5,"state":"%s"})", tc.reply));
    recordedConfirm confirm{true};
    auto r = f.act("finding", tc.arg, confirm);
    ASSERT_EQ(errorOf(r), std::string("ok: ") + tc.text);
    // This has to be an ASSERT, because the next lines read asked[0], which does not exist if
    // nothing was asked.
    ASSERT_EQ(confirm.asked.size(), 1u);
    // The proposal's object text comes first, without its own commands.
    const std::string& q = confirm.asked[0];
    EXPECT_TRUE(base::hasPrefix(q, "P-5 · MINOR · a reviewer's proposal\nRename x\n")) << q;
    EXPECT_NE(q.find("\nRename x: it shadows y.\n"), std::string::npos) << q;
    EXPECT_EQ(q.find("Decide"), std::string::npos) << q;
    // The question itself ends the text, after the proposal it is about, so the user reads the
    // object before the choice.
    EXPECT_TRUE(base::hasSuffix(q, tc.question)) << q;
    EXPECT_EQ(f.posted(),
              (std::vector<std::string>{std::string(kActionBase) + "/review/proposals/5/triage " + tc.body}));
  }
}

// Refusals come in two stages. The shape of the argument, the action word and the missing reason
// of a rejection are judged with no request made; whether the ID names something that can be
// decided needs the state.
TEST(SessionAction, FindingArgumentsRefusedBeforeAnythingIsAsked) {
  struct Case {
    const char* arg;
    const char* error;
    bool fetches;  // the state is read before the refusal
  };
  // The action word picks the list that is searched. "F-3 accept" fails because no proposal has
  // the ID 3, though finding 3 is open, and "P-5 resolve" fails because no finding has the ID 5.
  // Finding 4 exists but is resolved, so it is refused in the same words as finding 9, which does
  // not exist.
  const Case cases[] = {
      {"", "/finding P-ID accept|reject|needs-evidence [note], or /finding F-ID resolve|withdraw [note]",
       false},
      {"P-5", "/finding P-ID accept|reject|needs-evidence [note], or /finding F-ID resolve|withdraw [note]",
       false},
      {"x\"1 accept", "/finding P-ID accept|reject|needs-evidence [note]: \"x\\\"1\" isn't a proposal",
       false},
      {"P-5 approve",
       "a proposal is accepted (a finding), rejected, or sent back for evidence: accept, reject or "
       "needs-evidence",
       false},
      {"P-5 reject", "/finding P-5 reject REASON: a rejection says why", false},
      // Findings are searched first, whatever the prefix.
      {"F-3 accept",
       "no proposal 3 awaiting triage (/findings lists them; an open finding is closed with /finding F-3 "
       "resolve or "
       "withdraw)",
       true},
      {"P-9 accept",
       "no proposal 9 awaiting triage (/findings lists them; an open finding is closed with /finding F-9 "
       "resolve or "
       "withdraw)",
       true},
      {"P-5 resolve", "no open finding 5 on the work's candidate (/findings lists them)", true},
      {"F-4 withdraw", "no open finding 4 on the work's candidate (/findings lists them)", true},
      {"F-9 resolve", "no open finding 9 on the work's candidate (/findings lists them)", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    Fixture f;
    f.srv.on("GET", kStatePath).json(200, kActionState);
    recordedConfirm confirm{true};
    EXPECT_EQ(errorOf(f.act("finding", tc.arg, confirm)), tc.error);
    // The script holds a yes, so an action that asked too early would go on to send its request;
    // the empty list shows that it stopped before the question.
    EXPECT_TRUE(confirm.asked.empty());
    // The comparison is of the full list of requests, so a refusal after the state also proves
    // that the review was not fetched.
    EXPECT_EQ(seen(f.srv), tc.fetches ? std::vector<std::string>{"GET /api/v1/repos/acme/app/work/7/state"}
                                      : std::vector<std::string>{});
  }
}

// Resolving is tied to a revision and withdrawing is not, so just the first question names one.
// Its "@2" is the candidate's position in kActionState, not the revision 20 that the finding was
// raised on.
TEST(SessionAction, ClosesAnOpenFindingInTheCandidatesRevision) {
  struct Case {
    const char* arg;
    const char* question;
    const char* body;
  };
  const Case cases[] = {
      {"F-3 resolve", "Resolve F-3 in @2, the candidate's latest revision? It won't hold the gate.",
       R"({"state":"resolved","note":""})"},
      {"3 Withdraw it never  held", "Withdraw F-3? It won't hold the gate.",
       R"({"state":"withdrawn","note":"it never held"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    Fixture f;
    f.srv.on("GET", kStatePath).json(200, kActionState);
    // A finding's body has a route of its own, unlike a proposal's, which is picked out of the
    // review's list.
    f.srv.on("GET", std::string(kActionBase) + "/review/findings/3")
        .json(200, R"({"id":3,"body":"The handle leaks on error."})");
    // The answer is a state that neither case asks for, so the message can match only if it is
    // made from the reply. Here the underscores stay as they are, while the message of a triage
    // turns them into spaces.
    f.srv.on("POST", std::string(kActionBase) + "/review/findings/3/close")
        .json(200, R"({"state":"withdrawn_by_you"})");
    recordedConfirm confirm{true};
    EXPECT_EQ(errorOf(f.act("finding", tc.arg, confirm)), "ok: Finding 3: withdrawn_by_you, by you.\n");
    ASSERT_EQ(confirm.asked.size(), 1u);
    const std::string& q = confirm.asked[0];
    EXPECT_TRUE(base::hasPrefix(q, "F-3 · MAJOR\nLeaks the handle\n")) << q;
    EXPECT_NE(q.find("\nThe handle leaks on error.\n"), std::string::npos) << q;
    EXPECT_EQ(q.find("A later candidate revision"), std::string::npos) << q;
    EXPECT_EQ(q.find("Close\n"), std::string::npos) << q;
    EXPECT_TRUE(base::hasSuffix(q, tc.question)) << q;
    EXPECT_EQ(f.posted(),
              (std::vector<std::string>{std::string(kActionBase) + "/review/findings/3/close " + tc.body}));
  }
}

// A server that answers 404 for the state is taken as one that does not give it, and the action
// goes on with less knowledge. A finding is closed without a check that it is open; a proposal is
// looked up in the review, where its state has to be "proposed".
TEST(SessionAction, WithoutAStateFindingsCloseUncheckedAndProposalsAreCheckedOnTheReview) {
  Fixture f;
  f.srv.on("GET", kStatePath).json(404, R"({"error":{"code":"not_found","message":"no"}})");
  f.srv.on("GET", std::string(kActionBase) + "/review")
      .json(200, R"({"proposals":[{"id":5,"state":"proposed"}]})");
  f.srv.on("POST", std::string(kActionBase) + "/review/findings/4/close")
      .json(200, R"({"state":"resolved"})");
  f.srv.on("POST", std::string(kActionBase) + "/review/proposals/5/triage")
      .json(200, R"({"state":"rejected"})");

  // Finding 4 is resolved already, but without a state nothing says so: it is sent.
  recordedConfirm closing{true};
  EXPECT_EQ(errorOf(f.act("finding", "F-4 resolve", closing)), "ok: Finding 4: resolved, by you.\n");
  EXPECT_EQ(
      closing.asked,
      (std::vector<std::string>{"Resolve F-4 in the candidate's latest revision? It won't hold the gate."}));

  recordedConfirm triage{true};
  // The review in this test gives neither title nor body for the proposal, and the question then
  // stands alone, with no object text in front. The reason after "reject" still travels as the
  // note.
  EXPECT_EQ(errorOf(f.act("finding", "P-5 reject wrong file", triage)),
            "ok: Proposal 5: rejected, by you.\n");
  EXPECT_EQ(triage.asked, (std::vector<std::string>{"Reject P-5? It won't hold the gate."}));

  // Proposal 6 is not in the review's list, so it is refused before the question. The advice
  // differs from the one given with a state: it does not suggest closing finding 6, as nothing
  // here tells whether there is one.
  recordedConfirm missing{true};
  EXPECT_EQ(
      errorOf(f.act("finding", "P-6 accept", missing)),
      "no proposal 6 awaiting triage (/findings lists them; open findings are the reviewers' to resolve)");
  EXPECT_TRUE(missing.asked.empty());
  EXPECT_EQ(f.posted(),
            (std::vector<std::string>{
                std::string(kActionBase) + R"(/review/findings/4/close {"state":"resolved","note":""})",
                std::string(kActionBase) +
                    R"(/review/proposals/5/triage {"decision":"reject","note":"wrong file"})"}));
}

// Just the missing state is tolerated. A server error stops the action for proposals and findings
// alike, before a question is asked or a POST is made.
TEST(SessionAction, AFailedStateFetchIsAnError) {
  Fixture f;
  f.srv.on("GET", kStatePath).json(500, R"({"error":{"code":"internal","message":"down"}})");
  for (const char* arg : {"P-5 accept", "F-3 resolve"}) {
    recordedConfirm confirm{true};
    auto r = f.act("finding", arg, confirm);
    ASSERT_FALSE(r.ok()) << arg;
    // The error keeps its type on the way out of the action, so a caller can still read the HTTP
    // status. The pointer is asserted first because the next line reads through it.
    ASSERT_NE(r.error().as<api::apiError>(), nullptr) << r.error().text();
    EXPECT_EQ(r.error().as<api::apiError>()->Status, 500);
    EXPECT_TRUE(confirm.asked.empty());
  }
  EXPECT_TRUE(f.posted().empty());
}

// The IDs 31 to 33 differ from the positions 1 to 3 that a user types, so a mix-up of the two
// would show in the request path. Each state occurs once. In this raw string the \n of the last
// evidence is a JSON escape, which turns into a line break when it is parsed.
constexpr const char* kCriteria = R"({"id":7,"criteria":[
  {"id":31,"body":"Logs in with a key","state":"confirmed","evidence":"test_login passes"},
  {"id":32,"body":"Rejects a bad key","state":"open","evidence":""},
  {"id":33,"body":"Audits each login","state":"proposed","evidence":"line one\nline two"}]})";

// N is a position counted from 1 and written in digits alone, so 0, -1, +2 and "two" are refused.
// The action word has to be in lower case here, unlike the one of /finding. A position beyond the
// list can be refused only after the criteria are read, as can a criterion already in the wanted
// state, which is a success with nothing to ask.
TEST(SessionAction, CriteriaArgumentsAndCounts) {
  struct Case {
    const char* arg;
    const char* result;
    bool fetches;
  };
  const Case cases[] = {
      {"confirm 0", "/criteria confirm N: N as /work numbers them", false},
      {"confirm two", "/criteria confirm N: N as /work numbers them", false},
      {"reopen -1", "/criteria reopen N: N as /work numbers them", false},
      {"confirm +2", "/criteria confirm N: N as /work numbers them", false},
      {"Confirm 2", "/criteria confirm N or /criteria reopen N (N as /work numbers them)", false},
      {"confirm", "/criteria confirm N or /criteria reopen N (N as /work numbers them)", false},
      {"confirm 2 now", "/criteria confirm N or /criteria reopen N (N as /work numbers them)", false},
      {"confirm 9", "CORE-7 has 3 acceptance criteria", true},
      {"confirm 1", "ok: Criterion 1 is confirmed already.\n", true},
      {"reopen 2", "ok: Criterion 2 is open already.\n", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    Fixture f;
    f.srv.on("GET", kOrgWork).json(200, kCriteria);
    recordedConfirm confirm{true};
    EXPECT_EQ(errorOf(f.act("criteria", tc.arg, confirm)), tc.result);
    EXPECT_TRUE(confirm.asked.empty());
    EXPECT_EQ(seen(f.srv), tc.fetches ? std::vector<std::string>{"GET /api/v1/orgs/acme/work/7"}
                                      : std::vector<std::string>{});
  }
}

TEST(SessionAction, ConfirmsAndReopensACriterionByItsID) {
  Fixture f;
  // The work's name in messages comes from the grant's key. Emptying it before the first action
  // leaves the last check of this test with "#7", where the argument table above gets "CORE-7".
  f.g.Key = "";
  f.srv.on("GET", kOrgWork).json(200, kCriteria);
  f.srv.on("POST", std::string(kOrgWork) + "/criteria/33/confirm").json(200, R"({"state":"confirmed"})");
  // Both directions use the confirm route, and the "met" value in the body tells them apart.
  // Position 1 is the criterion with the ID 31.
  f.srv.on("POST", std::string(kOrgWork) + "/criteria/31/confirm").json(200, R"({"state":"open"})");

  recordedConfirm yes{true, true};
  EXPECT_EQ(errorOf(f.act("criteria", "confirm 3", yes)), "ok: Criterion 3 confirmed: Audits each login\n");
  EXPECT_EQ(errorOf(f.act("criteria", "reopen  1", yes)), "ok: Criterion 1 open again: Logs in with a key\n");
  ASSERT_EQ(yes.asked.size(), 2u);
  // The expected text is built with criterionDecision() from the same position, body, state and
  // evidence, so this test holds the order of the text and the question, not the layout of the
  // criterion. The \n here is a real line break, equal to the one parsed from the JSON.
  EXPECT_EQ(yes.asked[0],
            workstate::criterionDecision(3, "Audits each login", "proposed", "line one\nline two") +
                "Confirm criterion 3 as met, as you?");
  EXPECT_TRUE(base::hasSuffix(yes.asked[1], "Reopen criterion 1? It's no longer counted as met."))
      << yes.asked[1];
  EXPECT_EQ(f.posted(),
            (std::vector<std::string>{std::string(kOrgWork) + R"(/criteria/33/confirm {"met":true})",
                                      std::string(kOrgWork) + R"(/criteria/31/confirm {"met":false})"}));

  // Without a key the work is named by its number.
  recordedConfirm none{};
  EXPECT_EQ(errorOf(f.act("criteria", "confirm 4", none)), "#7 has 3 acceptance criteria");
}

TEST(SessionAction, PullRequestOpensOnlyWhenThereIsNone) {
  Fixture f;
  // The open pull request is recognised by its head branch, "vorn/work/7", which ends in the
  // work's number. Number 11 comes first in the list but has another branch, so taking the first
  // entry would report the wrong one.
  f.srv.on("GET", "/api/v1/repos/acme/app/pulls")
      .json(200, R"([{"number":11,"head":{"ref":"other"}},{"number":12,"head":{"ref":"vorn/work/7"}}])");
  recordedConfirm nothing{true};
  EXPECT_EQ(errorOf(f.act("pr", "", nothing)),
            "ok: Pull request #12 is open already: /approve, /integrate.\n");
  EXPECT_TRUE(nothing.asked.empty());
  EXPECT_TRUE(f.posted().empty());

  // A second server with an empty list takes the other path. Note that g is a Fixture here, while
  // inside a Fixture g is the grant.
  Fixture g;
  g.srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, R"([])");
  g.srv.on("POST", std::string(kActionBase) + "/pull")
      .json(201, R"({"number":13,"title":"Login","head":{"ref":"vorn/work/7"},"base":{"ref":"main"}})");
  recordedConfirm yes{true};
  EXPECT_EQ(errorOf(g.act("pr", "", yes)), "ok: Opened #13 Login (vorn/work/7 into main).\n");
  EXPECT_EQ(yes.asked,
            (std::vector<std::string>{
                "Open the pull request for CORE-7's candidate? Its reviewers and checks go on there."}));
  // The request carries no body, hence the single space at the end of the entry.
  EXPECT_EQ(g.posted(), (std::vector<std::string>{std::string(kActionBase) + "/pull "}));
}

// Declining is an outcome and not a failure: the result is ok and its text says what was left
// undone.
TEST(SessionAction, NoSendsNothing) {
  struct Case {
    const char* name;
    const char* arg;
    const char* text;
  };
  const Case cases[] = {
      {"pr", "", "Not opened.\n"},
      {"finding", "P-5 accept", "Not triaged.\n"},
      {"finding", "F-3 withdraw", "Not closed.\n"},
      {"criteria", "confirm 2", "Not changed.\n"},
      {"criteria", "reopen 3", "Not changed.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " " + tc.arg);
    Fixture f;
    // All three reads are registered for all the cases, so one loop body serves actions that read
    // different things.
    f.srv.on("GET", kStatePath).json(200, kActionState);
    f.srv.on("GET", kOrgWork).json(200, kCriteria);
    f.srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, R"([])");
    recordedConfirm no{false};
    EXPECT_EQ(errorOf(f.act(tc.name, tc.arg, no)), std::string("ok: ") + tc.text);
    // Exactly one question proves that the answer stopped the action. Without this check, a
    // refusal before the question would also leave the list of POSTs empty.
    EXPECT_EQ(no.asked.size(), 1u);
    EXPECT_TRUE(f.posted().empty());
  }
}

TEST(SessionAction, NamesReachTheirDecisions) {
  struct Case {
    const char* name;
    const char* arg;
    const char* error;
    // Rows that leave this out get a 404 for the state, which approve, integrate and merge answer
    // with the same refusal. The rejection gets a state, and its reason of three blanks counts as
    // no reason.
    bool state = false;  // the server gives the state
  };
  // Each decision's own first refusal shows where the name went.
  const Case cases[] = {
      {"reject", "   ", "/reject REASON: a rejection says why", true},
      {"approve", "", "this Vorn Dev doesn't give the work's state: update it, or decide from the web UI"},
      {"integrate", "", "this Vorn Dev doesn't give the work's state: update it, or decide from the web UI"},
      {"merge", "", "this Vorn Dev doesn't give the work's state: update it, or decide from the web UI"},
      {"design", "reject",
       "Vorn Dev has no route to reject a design: triage its reviewer's proposals, or leave it unapproved"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    if (tc.state)
      f.srv.on("GET", kStatePath).json(200, kActionState);
    else
      f.srv.on("GET", kStatePath).json(404, R"({"error":{"code":"not_found","message":"no"}})");
    recordedConfirm confirm{true};
    EXPECT_EQ(errorOf(f.act(tc.name, tc.arg, confirm)), tc.error);
    EXPECT_TRUE(f.posted().empty());
  }
}

TEST(SessionAction, AnOrgThatWouldStepOutOfThePathIsRefused) {
  Fixture f;
  // The org becomes a segment of the request path, where ".." would lead to another route. The
  // later calls cover the paths under the org as well as those under the repository.
  f.g.Org = "..";
  for (const char* arg : {"F-3 resolve", "P-5 accept"}) {
    recordedConfirm confirm{true};
    EXPECT_FALSE(f.act("finding", arg, confirm).ok()) << arg;
  }
  recordedConfirm confirm{true};
  EXPECT_FALSE(f.act("criteria", "confirm 1", confirm).ok());
  EXPECT_FALSE(f.act("pr", "", confirm).ok());
  // The count takes in reads as well as POSTs, so the refusal has to come before the first request
  // and not after a failed fetch.
  EXPECT_EQ(f.srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::session
