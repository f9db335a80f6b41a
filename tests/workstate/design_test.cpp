/*
 * Runs designAction against a fake server and a recorded yes or no, and pins the reply, the
 * question put to the user and the requests sent. An argument the action can't use is refused
 * before anything is read. Otherwise the design is read first, the question is built from it, and
 * a yes leads to a POST. Approving also reads the work's state before it asks and may read the
 * design again afterwards, while triaging a proposal or closing a finding takes one read and one
 * write. Several checks index into the recorded requests, so the order of calls matters.
 */
#include "workstate/design.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "workstate/decide_fixture.h"

namespace vorn::workstate {
namespace {

using testing::clientOf;
using testing::grantOf;
using testing::kStatePath;
using testing::recordedConfirm;
using testing::seen;
using vorn::testing::FakeServer;

constexpr const char* kDesignPath = "/api/v1/orgs/acme/work/7/design";

// Shared by most tests, so its numbers are tied to many expectations. The design is at revision 3:
// finding 5, raised at 2, can be resolved, while finding 6, raised at 3, can't yet. Id 4 exists
// just as a proposal and 5 just as a finding, which lets a verb be aimed at the wrong list. The
// odd casing of "Reviews", "KIND" and "State" checks that keys match whatever their case.
constexpr const char* kDesign = R"({"title":"Session store","state":"in_review","candidate":2,"revision":3,
  "reasons":["proposal 4 awaits triage"],
  "proposals":[{"id":4,"revision":3,"severity":"major","category":"security","confidence":"high",
                "body":"  Tokens are kept in the clear.\n"}],
  "findings":[{"id":5,"revision":2,"body":"No expiry."},{"id":6,"revision":3,"severity":"minor","body":"Naming."}],
  "Reviews":[{"KIND":"design_review","state":"changes_requested","summary":"Two gaps.\nMore below."},
             {"kind":"security","State":"approved","summary":"ok"}],
  "escalations":[{"id":9,"reason":"Needs a person.\nDetails.","state":"open"},{"id":10,"state":"closed"}]})";

// The confirmer is taken by reference because the tests read its asked list after the call; its
// fn() is the callback that answers with the preset yes or no.
base::Result<std::string> design(const FakeServer& srv, std::string_view arg, recordedConfirm& confirm) {
  return designAction(base::Context::background(), clientOf(srv), grantOf(), arg, confirm.fn());
}

// These are settled from the argument alone. An id of 0 is not an id, with or without the P-
// prefix, and "Approve" gets the usage text because this word is matched by exact case, unlike the
// verbs after a number ("4 ACCEPT" works). A bare reject has its own message, and leading spaces
// or trailing words don't change it.
TEST(Design, UsageAndRefusalsSendNothing) {
  const std::string usage =
      "/design shows the design; /design approve [reason] approves it; /design N accept|reject REASON "
      "triages its reviewer's proposal; /design N resolve|withdraw [note] closes an open finding";
  struct Case {
    const char* arg;
    std::string want;
  };
  std::vector<Case> cases = {
      {"0 accept", usage},
      {"x", usage},
      {"Approve", usage},
      {"P-0 reject no", usage},
      {"reject",
       "Vorn Dev has no route to reject a design: triage its reviewer's proposals, or leave it unapproved"},
      {"  reject it all",
       "Vorn Dev has no route to reject a design: triage its reviewer's proposals, or leave it "
       "unapproved"},
  };
  for (const auto& c : cases) {
    // A new server and confirmer for each case keep the zero counts below about that case alone.
    FakeServer srv;
    recordedConfirm confirm{true};
    auto out = design(srv, c.arg, confirm);
    // Must be fatal: the next line reads the error, which a successful result doesn't have.
    ASSERT_FALSE(out.ok()) << c.arg;
    EXPECT_EQ(out.error().text(), c.want) << c.arg;
    EXPECT_EQ(srv.count(), 0u) << c.arg;
    EXPECT_TRUE(confirm.asked.empty()) << c.arg;
  }
}

TEST(Design, ApproveConfirmsTheDecisionAndNamesWhatStillHolds) {
  FakeServer srv;
  srv.on("GET", kDesignPath).json(200, kDesign);
  // Supplies the Work row of the question. It is optional: ApproveOutcomes leaves this reply out
  // and the approval still goes through.
  srv.on("GET", kStatePath).json(200, R"({"work":{"id":7,"key":"CORE-7","title":"Keep sessions"}})");
  srv.on("POST", "/api/v1/orgs/acme/work/7/design/approve").json(200, R"({"integration":"pending"})");
  recordedConfirm confirm{true};
  auto out = design(srv, "  approve   looks right  ", confirm);
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_EQ(confirm.asked.size(), 1u);
  // Long texts are cut to their first line ("Two gaps.", "Needs a person."), closed escalation 10
  // is left out, and underscores in states and kinds of outcome become spaces, though the review
  // kind design_review keeps its own.
  EXPECT_EQ(
      confirm.asked[0],
      "DESIGN APPROVAL\n\n"
      "Work         CORE-7 · Keep sessions\n"
      "Design       Session store · #2 @3 · in review\n"
      "Reviews      design_review · changes requested · Two gaps.\n"
      "             security · approved · ok\n"
      "Escalation   9 · Needs a person.\n"
      "Proposals    1 awaiting triage\n"
      "Holds it     proposal 4 awaits triage\n"
      "Consequence  your approval is recorded as yours; once the design's gate is satisfied it's integrated, "
      "and the implementer starts with it\n"
      "\nApprove design #2 @3 as yourself?");
  // The approval reply says just "pending", so what still holds the gate comes from the reasons of
  // the design read again after the POST.
  EXPECT_EQ(*out,
            "Your approval of design #2 @3 is recorded; its gate still holds: proposal 4 awaits triage\n");
  EXPECT_EQ(seen(srv),
            (std::vector<std::string>{
                "GET /api/v1/orgs/acme/work/7/design", "GET /api/v1/repos/acme/app/work/7/state",
                "POST /api/v1/orgs/acme/work/7/design/approve", "GET /api/v1/orgs/acme/work/7/design"}));
  // Index 2 is the POST, after the reads of the design and the state. The reason loses its outer
  // spaces: "   looks right  " is sent as "looks right".
  EXPECT_EQ(srv.requests()[2].body, R"({"reason":"looks right"})");
}

TEST(Design, ApproveOutcomes) {
  struct Case {
    std::string reply;
    int reread;  // status of the second read of the design
    std::string want;
  };
  // A final integration result decides the text by itself: the first two cases reread a design
  // that still lists a reason, yet the reply doesn't mention it. In the last case the reread fails
  // with 500, and the approval is still reported as recorded, because the POST had already
  // succeeded.
  std::vector<Case> cases = {
      {R"({"integration":"failed"})", 200,
       "Design #2 @3 approved, but its integration failed: /design shows it.\n"},
      {R"({"integration":"succeeded"})", 200,
       "Design #2 @3 approved and integrated: the implementer starts with it.\n"},
      {R"({})", 500, "Your approval of design #2 @3 is recorded.\n"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kDesignPath).json(200, kDesign);
    // Replies to the same route are served in turn: the first read gets the design with 200, the
    // one after the POST gets this status.
    srv.on("GET", kDesignPath).json(c.reread, kDesign);
    srv.on("POST", "/api/v1/orgs/acme/work/7/design/approve").json(200, c.reply);
    recordedConfirm confirm{true};
    auto out = design(srv, "approve", confirm);
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(*out, c.want);
    // The state endpoint is missing: the design is shown without the work's row.
    ASSERT_EQ(confirm.asked.size(), 1u);
    // Checking the start is enough to show that the Design row directly follows the heading, with
    // no Work row between them.
    EXPECT_TRUE(confirm.asked[0].starts_with("DESIGN APPROVAL\n\nDesign       Session store"))
        << confirm.asked[0];
    // Still index 2, since the state request is recorded even though it has no reply set up. With
    // no reason given, the field is sent as an empty string and not left out.
    EXPECT_EQ(srv.requests()[2].body, R"({"reason":""})");
  }
}

TEST(Design, ApproveAskedNothingWhenApprovedAndSendsNothingOnNo) {
  FakeServer approved;
  // An approved design ends the action after the read: no question, and a successful reply, not an
  // error.
  approved.on("GET", kDesignPath).json(200, R"({"state":"approved","candidate":2,"revision":3})");
  recordedConfirm confirm{true};
  auto out = design(approved, "approve", confirm);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Design #2 @3 is approved already.\n");
  EXPECT_TRUE(confirm.asked.empty());

  FakeServer srv;
  srv.on("GET", kDesignPath).json(200, R"({"state":"in_review","candidate":2,"revision":3,"escalations":[
      {"id":1,"state":"closed"}]})");
  recordedConfirm no{false};
  out = design(srv, "approve", no);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Not approved.\n");
  ASSERT_EQ(no.asked.size(), 1u);
  // Shows how a sparse design renders. A missing title leaves its place empty before the
  // separator, reviews and open escalations say that there are none, and the Proposals and Holds
  // it rows disappear when they have nothing to list.
  EXPECT_EQ(
      no.asked[0],
      "DESIGN APPROVAL\n\n"
      "Design        · #2 @3 · in review\n"
      "Reviews      none yet\n"
      "Escalations  none open\n"
      "Consequence  your approval is recorded as yours; once the design's gate is satisfied it's integrated, "
      "and the implementer starts with it\n"
      "\nApprove design #2 @3 as yourself?");
  // Loops over the methods instead of counting, so the number of reads may change as long as
  // nothing is written after a no.
  for (const auto& r : srv.requests()) EXPECT_EQ(r.method, "GET") << r.target();

  FakeServer down;
  down.on("GET", kDesignPath).json(500, R"({"error":{"message":"busy"}})");
  // The confirmer here would answer yes, so the error can't come from a refusal: it is the
  // server's message with the status added.
  out = design(down, "approve", confirm);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "busy (HTTP 500)");
}

TEST(DesignItem, TriageAProposal) {
  struct Case {
    const char* arg;
    const char* question;  // "" when nothing is asked
    const char* body;      // "" when nothing is sent
    std::string want;
    bool isError;
  };
  // The verb is matched in any case and the rest is trimmed, so "P-4 reject  out of scope " sends
  // the note "out of scope". Accepting needs no note, rejecting does. "5 accept" fails although 5
  // exists, because accept looks among proposals and 5 is a finding. A missing or unknown verb
  // gets the usage for both kinds of item.
  std::vector<Case> cases = {
      {"4 ACCEPT",
       "Accept proposal 4? It becomes a finding on the design, which the designer answers in a new revision.",
       R"({"decision":"accept","note":""})",
       "Proposal 4 accepted, by you: it's an open finding on the design now. The designer answers it in a "
       "new revision; then /design N resolve.\n",
       false},
      {"P-4 reject  out of scope ", "Reject proposal 4? It won't hold the design's approval.",
       R"({"decision":"reject","note":"out of scope"})",
       "Proposal 4 rejected, by you: it won't hold the design's approval.\n", false},
      {"4 reject", "", "", "/design 4 reject REASON: a rejection says why", true},
      {"5 accept", "", "", "no proposal 5 awaiting triage on the design (/design lists them)", true},
      {"4", "", "",
       "/design 4 accept|reject REASON (a proposal) or resolve|withdraw [note] (an open finding)", true},
      {"4 close it", "", "",
       "/design 4 accept|reject REASON (a proposal) or resolve|withdraw [note] (an open finding)", true},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kDesignPath).json(200, kDesign);
    srv.on("POST", "/api/v1/orgs/acme/work/7/design/proposals/4/triage").json(200, R"({"id":4,"state":"x"})");
    recordedConfirm confirm{true};
    auto out = design(srv, c.arg, confirm);
    ASSERT_EQ(out.ok(), !c.isError) << c.arg;
    EXPECT_EQ(out.ok() ? *out : out.error().text(), c.want) << c.arg;
    // The design is read before the verb is looked at.
    ASSERT_GE(srv.count(), 1u) << c.arg;
    EXPECT_EQ(srv.requests()[0].target(), kDesignPath);
    // An empty question marks a case that must stop after reading the design, hence exactly one
    // request.
    if (std::string_view(c.question).empty()) {
      EXPECT_TRUE(confirm.asked.empty()) << c.arg;
      EXPECT_EQ(srv.count(), 1u) << c.arg;
      continue;
    }
    ASSERT_EQ(confirm.asked.size(), 1u) << c.arg;
    // The severity is upper-cased and the body trimmed, but the state stays "in_review" here,
    // where the approval question writes "in review".
    EXPECT_EQ(confirm.asked[0], std::string("DESIGN PROPOSAL 4 · MAJOR · security · high confidence\n"
                                            "Design #2 @3 · in_review\n\n"
                                            "Tokens are kept in the clear.\n\n") +
                                    c.question);
    // Two requests in all: unlike approving, triage neither reads the work's state nor rereads the
    // design.
    ASSERT_EQ(srv.count(), 2u) << c.arg;
    EXPECT_EQ(srv.last().body, c.body) << c.arg;
  }
}

TEST(DesignItem, CloseAFinding) {
  struct Case {
    const char* arg;
    const char* shown;  // "" when nothing is asked
    const char* question;
    const char* body;
    std::string want;
    bool isError;
  };
  // Resolving needs a revision newer than the one the finding was raised on: finding 5 passes with
  // 2 < 3, finding 6 fails with 3 = 3. Withdrawing has no such condition. A finding without a
  // severity is titled UNRATED, and "4 withdraw" fails because 4 is a proposal.
  std::vector<Case> cases = {
      {"5 resolve answered in @3", "DESIGN FINDING 5 · UNRATED\nDesign #2 @3 · in_review\n\nNo expiry.\n\n",
       "Resolve finding 5 in @3, the design's latest revision?",
       R"({"state":"resolved","note":"answered in @3"})",
       "Finding 5 resolved, by you: it no longer holds the design.\n", false},
      // Raised on the latest revision: the designer has not answered it yet, but it can be withdrawn.
      {"6 Resolve", "", "", "",
       "finding 6 was raised on the design's latest revision: the designer hasn't answered it in a new one "
       "yet",
       true},
      {"F-6 withdraw", "DESIGN FINDING 6 · MINOR\nDesign #2 @3 · in_review\n\nNaming.\n\n",
       "Withdraw finding 6? It won't hold the design.", R"({"state":"withdrawn","note":""})",
       "Finding 6 withdrawn, by you: it no longer holds the design.\n", false},
      {"4 withdraw", "", "", "", "no open finding 4 on the design (/design lists them)", true},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", kDesignPath).json(200, kDesign);
    srv.on("POST", "/api/v1/orgs/acme/work/7/design/findings/5/close").json(200, "{}");
    srv.on("POST", "/api/v1/orgs/acme/work/7/design/findings/6/close").json(200, "{}");
    recordedConfirm confirm{true};
    auto out = design(srv, c.arg, confirm);
    ASSERT_EQ(out.ok(), !c.isError) << c.arg;
    EXPECT_EQ(out.ok() ? *out : out.error().text(), c.want) << c.arg;
    // An empty heading means the case is refused once the design is read, before a question or a
    // write.
    if (std::string_view(c.shown).empty()) {
      EXPECT_TRUE(confirm.asked.empty()) << c.arg;
      EXPECT_EQ(srv.count(), 1u) << c.arg;
      continue;
    }
    ASSERT_EQ(confirm.asked.size(), 1u) << c.arg;
    EXPECT_EQ(confirm.asked[0], std::string(c.shown) + c.question);
    ASSERT_EQ(srv.count(), 2u) << c.arg;
    EXPECT_EQ(srv.last().body, c.body) << c.arg;
  }
}

TEST(DesignItem, NoSendsNothing) {
  // One verb for each kind of item, as each has its own wording for a no. Declining counts as a
  // success, so callers get a text and not an error.
  for (const char* arg : {"4 accept", "5 withdraw"}) {
    FakeServer srv;
    srv.on("GET", kDesignPath).json(200, kDesign);
    recordedConfirm confirm{false};
    auto out = design(srv, arg, confirm);
    ASSERT_TRUE(out.ok()) << out.error().text();
    // The string_view makes this compare characters; == between two char pointers would compare
    // addresses.
    EXPECT_EQ(*out, std::string_view(arg) == "4 accept" ? "Not triaged.\n" : "Not closed.\n");
    EXPECT_EQ(srv.count(), 1u) << arg;
  }
}

// A failure of the write itself, after a yes: the server's message and status come back with no
// text of the action's own around them.
TEST(DesignItem, RequestErrorsAreReturnedAsTheyAre) {
  FakeServer srv;
  srv.on("GET", kDesignPath).json(200, kDesign);
  srv.on("POST", "/api/v1/orgs/acme/work/7/design/proposals/4/triage")
      .json(422, R"({"error":{"message":"already triaged"}})");
  recordedConfirm confirm{true};
  auto out = design(srv, "4 accept", confirm);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "already triaged (HTTP 422)");
}

}  // namespace
}  // namespace vorn::workstate
