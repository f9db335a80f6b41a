/*
 * Decodes JSON text into a State with base::jsonDecode and compares the resulting fields with the
 * literals in the text. One test feeds the full record kFull and walks the result from the work
 * item down to the external evidence. A second feeds partial, null and oddly spelt keys, and a
 * third feeds values of the wrong JSON type and expects an error. The decoder's result converts to
 * true on failure and to false on success, so the success tests assert that it is false before
 * they read a field. The tests share no mutable state, since each decodes into a State of its own.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "workstate/state.h"

namespace vorn::workstate {
namespace {

// Every key of the record once, each with a value of its own, so that a misspelt key
// leaves a field at its zero value and a check below fails.
constexpr std::string_view kFull = R"({
  "work": {"id": 12, "key": "CORE-12", "title": "Add retries", "description": "Retry the fetch",
           "type": "feature", "state": "open", "status": "in_progress", "target": "main",
           "risk": "high", "risk_source": "assessed", "qa_planning_held": "no"},
  "attention": {"level": "BLOCKED", "reason": "A finding blocks the gate."},
  "stages": [{"name": "work", "state": "done"}, {"name": "review", "state": "current"}],
  "remaining": ["validate", "approve"],
  "sessions": [{"id": 31, "role": "implementer", "action": "implement", "state": "waiting_review",
                "live": true, "writer": "alice", "focused": true,
                "runs": {"total": 4, "active": 1, "completed": 2, "failed": 1,
                         "latest_state": "running", "execution": "local"},
                "review": 77,
                "question": {"id": 5, "run": 6, "question": "Which port?", "options": ["80", "443"]}}],
  "focused_session": 31,
  "design": {"required": true, "reason": "large change", "state": "approved", "candidate": 3, "revision": 2},
  "candidate": {"number": 5, "position": 2, "head": 9, "base": 8, "target": "main", "state": "open",
                "status": "in_review", "draft": true, "title": "Retries"},
  "reviews": {"required": [{"role": "code", "complete": true, "reviewers": 1, "wanted": 2}],
              "complete": 1,
              "list": [{"id": 77, "revision": 4, "position": 2, "role": "code", "kind": "agent",
                        "by": "r1", "state": "done", "summary": "Looks right"}]},
  "findings": [{"id": 7, "revision": 4, "review": 77, "severity": "major", "category": "correctness",
                "confidence": "high", "title": "Loop never ends", "state": "open",
                "location": {"path": "net.cc", "start_line": 40}, "blocks_gate": true, "resolves": 3,
                "lineage": "carried", "resolved_in": 2, "carry": "changed"}],
  "proposals": [{"id": 8, "title": "Bound the loop"}],
  "validation": {"required": 2, "passed": 1,
                 "checks": [{"name": "test", "state": "success", "required": true, "summary": "ok",
                             "evidence": {"tests": {"passed": 10, "failed": 1, "skipped": 2},
                                          "lint": {"errors": 3, "warnings": 4}, "brief": "mostly green"},
                             "url": "https://ci/actions/runs/9"}]},
  "gate": {"state": "blocked", "satisfied": true, "risk": "high", "automatic": true, "reasons": ["finding 7"],
           "conditions": [{"kind": "finding", "name": "no blocking findings", "state": "failed",
                           "reason": "one open", "codes": ["F"], "findings": [7], "proposals": [8],
                           "checks": ["test"], "reviews": ["code"], "escalations": [2]}]},
  "criteria": {"total": 4, "confirmed": 3, "proposed": 2, "open": 1},
  "approval": {"required": 1, "approved_by": ["dan"], "rejected_by": ["eve"]},
  "integration": {"pull_request": 88, "pull_state": "open", "merged": true, "automatic": true},
  "next_actions": [{"id": "close", "label": "Close it", "command": "/finding close 7", "action": "close_finding"}],
  "health": {"state": "stalled", "reason": "no progress"},
  "needs": [{"kind": "human", "reason": "approval"}],
  "flow": "standard",
  "autonomy": {"mode": "supervised", "autonomous": true, "paused": true,
               "why": [{"step": "integrate", "cause": "risk", "rule": "risk_gate", "outcome": "held",
                        "policy": "org", "at": "2024-05-01T10:20:30+02:00"}]},
  "reconciliation": {"conflict": {"target": "CORE-9", "item": 9, "candidate": 4, "files": ["a.go"]},
                     "conflicts_with": [{"item": 10}], "overlaps": [{"item": 11}]},
  "cohort": {"id": 2, "completion": "partial", "completed": 1, "total": 2,
             "reviewers": [{"key": "r1", "role": "code", "required": true, "model": "m", "resolved": "m-large",
                            "assurance": "verified", "status": "completed", "reason": "done"}],
             "verified_models": ["m-large"], "verified_providers": ["p"], "min_assurance": "verified",
             "conditions": [{"kind": "coverage_gap", "detail": "docs"}],
             "synthesis": {"id": 8, "status": "completed", "reason": "r", "artifact": 55, "revision": 2,
                           "recommendation": "request_changes", "supersedes": 6, "summary": "Agreed",
                           "groups": [{"title": "Loop", "severity": "major", "characterization": "corroborated",
                                       "action": "bound it",
                                       "sources": [{"proposal": 8, "reviewer": "r1", "review": 77,
                                                    "severity": "major", "category": "bug", "path": "net.cc",
                                                    "body": "Never ends"}]}],
                           "ungrouped": [{"proposal": 9}],
                           "contradictions": ["c"], "missing_coverage": ["m"], "uncertainty": ["u"],
                           "next_steps": ["n"],
                           "history": [{"id": 8, "status": "completed", "revision": 2,
                                        "recommendation": "approve", "cause": "new revision",
                                        "created_at": "2024-05-02T09:05:00-04:00"}]}},
  "external": [{"id": 1, "position": 2, "source": "scanner", "claimed_models": ["x"], "summary": "Clean",
                "body": "Full", "imported_by": "bob", "at": "2024-05-03T00:00:00Z"}]
})";

// Goes through the record in the order of the JSON text, so a new key is easiest to add at the
// same place in both. A field is proved only by a value that differs from its default: for this
// reason the counts in kFull are non-zero, the flags are true and the strings are filled. A flag
// given as false would pass even if its key were never read.
TEST(StateDecode, EveryKey) {
  State s;
  // An assertion, since after a failed decode the checks below would report a long list of wrong
  // fields instead of the one decode error.
  ASSERT_FALSE(base::jsonDecode(kFull, s));

  const Work& w = s.Work;
  EXPECT_EQ(w.ID, 12);
  EXPECT_EQ(w.Key, "CORE-12");
  EXPECT_EQ(w.Title, "Add retries");
  EXPECT_EQ(w.Description, "Retry the fetch");
  EXPECT_EQ(w.Type, "feature");
  EXPECT_EQ(w.State, "open");
  EXPECT_EQ(w.Status, "in_progress");
  EXPECT_EQ(w.Target, "main");
  EXPECT_EQ(w.Risk, "high");
  EXPECT_EQ(w.RiskSource, "assessed");
  // The value is the string "no", not a JSON false, and it is kept as text. Reading this field as
  // a flag would lose that.
  EXPECT_EQ(w.QAPlanningHeld, "no");
  EXPECT_EQ(s.Attention.Level, "BLOCKED");
  EXPECT_EQ(s.Attention.Reason, "A finding blocks the gate.");
  // The size is asserted before the element is indexed, here and for the other lists of objects.
  // With a plain EXPECT the test would go on and read past the end of an empty vector.
  ASSERT_EQ(s.Stages.size(), 2u);
  // The second entry is the one inspected, which also shows that array order survives: "work" is
  // at index 0 and "review" at index 1.
  EXPECT_EQ(s.Stages[1].Name, "review");
  EXPECT_EQ(s.Stages[1].State, "current");
  EXPECT_EQ(s.Remaining, (std::vector<std::string>{"validate", "approve"}));

  ASSERT_EQ(s.Sessions.size(), 1u);
  const Session& x = s.Sessions[0];
  // The same id, 31, is given again at the top level as focused_session and is checked below as
  // s.Focused. The two come from separate keys, and the decoder isn't shown to link them.
  EXPECT_EQ(x.ID, 31);
  EXPECT_EQ(x.Role, "implementer");
  EXPECT_EQ(x.Action, "implement");
  EXPECT_EQ(x.State, "waiting_review");
  EXPECT_TRUE(x.Live);
  EXPECT_EQ(x.Writer, "alice");
  EXPECT_TRUE(x.Focused);
  // The four counts differ (4, 1, 2, 1 for total, active, completed and failed) except for active
  // and failed, which are both 1. A swap of those two alone would not show here.
  EXPECT_EQ(x.Runs.Total, 4);
  EXPECT_EQ(x.Runs.Active, 1);
  EXPECT_EQ(x.Runs.Completed, 2);
  EXPECT_EQ(x.Runs.Failed, 1);
  // The field is Latest but its key is latest_state, so the key can't be derived from the member's
  // name. The same holds for Focused, which is read from focused_session.
  EXPECT_EQ(x.Runs.Latest, "running");
  EXPECT_EQ(x.Runs.Execution, "local");
  EXPECT_EQ(x.Review, 77);
  // A question may be absent, so its presence is asserted before the arrows below dereference it.
  ASSERT_TRUE(x.Question);
  EXPECT_EQ(x.Question->ID, 5);
  EXPECT_EQ(x.Question->Run, 6);
  EXPECT_EQ(x.Question->Question, "Which port?");
  // The options are digits in quotes and stay strings. Written as bare numbers in the JSON they
  // would be of another type than this list holds.
  EXPECT_EQ(x.Question->Options, (std::vector<std::string>{"80", "443"}));
  EXPECT_EQ(s.Focused, 31);

  EXPECT_TRUE(s.Design.Required);
  EXPECT_EQ(s.Design.Reason, "large change");
  EXPECT_EQ(s.Design.State, "approved");
  EXPECT_EQ(s.Design.Candidate, 3);
  EXPECT_EQ(s.Design.Revision, 2);

  // Candidate may be absent, and the reference below is bound by dereferencing it, so the test has
  // to stop here when nothing was decoded.
  ASSERT_TRUE(s.Candidate);
  const CandState& c = *s.Candidate;
  EXPECT_EQ(c.Number, 5);
  EXPECT_EQ(c.Position, 2);
  // Head and Base hold numbers, 9 and 8, not text. WrongTypesFail relies on this for base, where
  // 1.5 must be refused.
  EXPECT_EQ(c.Head, 9);
  EXPECT_EQ(c.Base, 8);
  EXPECT_EQ(c.Target, "main");
  EXPECT_EQ(c.State, "open");
  EXPECT_EQ(c.Status, "in_review");
  EXPECT_TRUE(c.Draft);
  EXPECT_EQ(c.Title, "Retries");

  // Required and List are two different arrays inside reviews. Required has an entry for a role
  // with its wanted number of reviewers, here 1 of 2, while List has the individual reviews.
  ASSERT_EQ(s.Reviews.Required.size(), 1u);
  EXPECT_EQ(s.Reviews.Required[0].Role, "code");
  EXPECT_TRUE(s.Reviews.Required[0].Complete);
  EXPECT_EQ(s.Reviews.Required[0].Reviewers, 1);
  EXPECT_EQ(s.Reviews.Required[0].Wanted, 2);
  // This Complete is a count beside the arrays. The Complete checked above it is a flag inside one
  // entry of Required, and both use the key "complete" at different depths.
  EXPECT_EQ(s.Reviews.Complete, 1);
  ASSERT_EQ(s.Reviews.List.size(), 1u);
  const Review& r = s.Reviews.List[0];
  EXPECT_EQ(r.ID, 77);
  EXPECT_EQ(r.Revision, 4);
  EXPECT_EQ(r.Position, 2);
  EXPECT_EQ(r.Role, "code");
  EXPECT_EQ(r.Kind, "agent");
  EXPECT_EQ(r.By, "r1");
  EXPECT_EQ(r.State, "done");
  EXPECT_EQ(r.Summary, "Looks right");

  ASSERT_EQ(s.Findings.size(), 1u);
  const Finding& f = s.Findings[0];
  EXPECT_EQ(f.ID, 7);
  EXPECT_EQ(f.Revision, 4);
  // Holds the id of the review in s.Reviews.List, 77 in both places. It is a plain number, so a
  // lookup is up to the reader of the record.
  EXPECT_EQ(f.Review, 77);
  EXPECT_EQ(f.Severity, "major");
  EXPECT_EQ(f.Category, "correctness");
  EXPECT_EQ(f.Confidence, "high");
  EXPECT_EQ(f.Title, "Loop never ends");
  EXPECT_EQ(f.State, "open");
  // The location is checked by encoding it again instead of field by field. The comparison is on
  // exact text, so it also fixes the encoder's output: no spaces, path before start_line, and no
  // entry for parts of a location that were not given.
  EXPECT_EQ(base::jsonEncode(f.Location).value(), R"({"path":"net.cc","start_line":40})");
  EXPECT_TRUE(f.BlocksGate);
  // Resolves and ResolvedIn are close in name but come from the separate keys resolves (3) and
  // resolved_in (2). The different numbers would expose a mix-up.
  EXPECT_EQ(f.Resolves, 3);
  EXPECT_EQ(f.Lineage, "carried");
  EXPECT_EQ(f.ResolvedIn, 2);
  EXPECT_EQ(f.Carry, "changed");
  ASSERT_EQ(s.Proposals.size(), 1u);
  EXPECT_EQ(s.Proposals[0].ID, 8);
  EXPECT_EQ(s.Proposals[0].Title, "Bound the loop");
  // The proposal in kFull has only an id and a title, so Review must still test as false. This is
  // the one check in this test of a key that was left out.
  EXPECT_FALSE(s.Proposals[0].Review);

  EXPECT_EQ(s.Validation.Required, 2);
  EXPECT_EQ(s.Validation.Passed, 1);
  ASSERT_EQ(s.Validation.Checks.size(), 1u);
  const Check& ch = s.Validation.Checks[0];
  EXPECT_EQ(ch.Name, "test");
  EXPECT_EQ(ch.State, "success");
  EXPECT_TRUE(ch.Required);
  EXPECT_EQ(ch.Summary, "ok");
  // The member is spelt URL and the key url. MissingAndNullKeys shows that letter case makes no
  // difference when keys are matched.
  EXPECT_EQ(ch.URL, "https://ci/actions/runs/9");
  // Evidence, and inside it Tests and Lint, can each be absent on its own. The outer one has to be
  // asserted first, because the inner test already dereferences it.
  ASSERT_TRUE(ch.Evidence);
  ASSERT_TRUE(ch.Evidence->Tests);
  // The three test counts are all different (10, 1, 2), as are the two lint counts (3, 4), so
  // swapped keys within either group would fail.
  EXPECT_EQ(ch.Evidence->Tests->Passed, 10);
  EXPECT_EQ(ch.Evidence->Tests->Failed, 1);
  EXPECT_EQ(ch.Evidence->Tests->Skipped, 2);
  ASSERT_TRUE(ch.Evidence->Lint);
  EXPECT_EQ(ch.Evidence->Lint->Errors, 3);
  EXPECT_EQ(ch.Evidence->Lint->Warnings, 4);
  EXPECT_EQ(ch.Evidence->Brief, "mostly green");

  EXPECT_EQ(s.Gate.State, "blocked");
  EXPECT_TRUE(s.Gate.Satisfied);
  EXPECT_EQ(s.Gate.Risk, "high");
  EXPECT_TRUE(s.Gate.Automatic);
  EXPECT_EQ(s.Gate.Reasons, (std::vector<std::string>{"finding 7"}));
  ASSERT_EQ(s.Gate.Conditions.size(), 1u);
  // The element type comes from the sdk namespace, so a change to its keys is made there and not
  // among the types of this namespace.
  const sdk::GateCondition& gc = s.Gate.Conditions[0];
  EXPECT_EQ(gc.Kind, "finding");
  EXPECT_EQ(gc.Name, "no blocking findings");
  EXPECT_EQ(gc.State, "failed");
  EXPECT_EQ(gc.Reason, "one open");
  EXPECT_EQ(gc.Codes, (std::vector<std::string>{"F"}));
  // Findings, proposals and escalations are lists of 64-bit numbers, whereas codes, checks and
  // reviews are lists of strings. The element type matters: WrongTypesFail expects "7" in quotes
  // to be refused here.
  EXPECT_EQ(gc.Findings, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(gc.Proposals, (std::vector<std::int64_t>{8}));
  EXPECT_EQ(gc.Checks, (std::vector<std::string>{"test"}));
  EXPECT_EQ(gc.Reviews, (std::vector<std::string>{"code"}));
  EXPECT_EQ(gc.Escalations, (std::vector<std::int64_t>{2}));

  EXPECT_EQ(s.Criteria.Total, 4);
  EXPECT_EQ(s.Criteria.Confirmed, 3);
  EXPECT_EQ(s.Criteria.Proposed, 2);
  // Total 4, confirmed 3, proposed 2 and open 1 don't add up and needn't: the numbers were given
  // to tell the fields apart, and the decoder takes them as they are.
  EXPECT_EQ(s.Criteria.Open, 1);
  EXPECT_EQ(s.Approval.Required, 1);
  EXPECT_EQ(s.Approval.ApprovedBy, (std::vector<std::string>{"dan"}));
  EXPECT_EQ(s.Approval.RejectedBy, (std::vector<std::string>{"eve"}));
  EXPECT_EQ(s.Integration.PullRequest, 88);
  EXPECT_EQ(s.Integration.PullState, "open");
  EXPECT_TRUE(s.Integration.Merged);
  EXPECT_TRUE(s.Integration.Automatic);
  ASSERT_EQ(s.NextActions.size(), 1u);
  EXPECT_EQ(s.NextActions[0].ID, "close");
  EXPECT_EQ(s.NextActions[0].Label, "Close it");
  EXPECT_EQ(s.NextActions[0].Command, "/finding close 7");
  EXPECT_EQ(s.NextActions[0].Action, "close_finding");
  EXPECT_EQ(s.Health.State, "stalled");
  EXPECT_EQ(s.Health.Reason, "no progress");
  ASSERT_EQ(s.Needs.size(), 1u);
  EXPECT_EQ(s.Needs[0].Kind, "human");
  EXPECT_EQ(s.Needs[0].Reason, "approval");
  EXPECT_EQ(s.Flow, "standard");

  EXPECT_EQ(s.Autonomy.Mode, "supervised");
  EXPECT_TRUE(s.Autonomy.Autonomous);
  EXPECT_TRUE(s.Autonomy.Paused);
  ASSERT_EQ(s.Autonomy.Why.size(), 1u);
  const Why& why = s.Autonomy.Why[0];
  EXPECT_EQ(why.Step, "integrate");
  EXPECT_EQ(why.Cause, "risk");
  EXPECT_EQ(why.Rule, "risk_gate");
  EXPECT_EQ(why.Outcome, "held");
  EXPECT_EQ(why.Policy, "org");
  // The time is compared through its formatted text, which must return the +02:00 offset as it was
  // sent. Converting to UTC would give 08:20:30 and fail, although it is the same instant.
  EXPECT_EQ(why.At.format(), "2024-05-01T10:20:30+02:00");

  // Conflict is a single object that may be absent, while conflicts_with and overlaps are lists,
  // where absence shows as an empty vector.
  ASSERT_TRUE(s.Reconciliation.Conflict);
  EXPECT_EQ(s.Reconciliation.Conflict->Target, "CORE-9");
  EXPECT_EQ(s.Reconciliation.Conflict->Item, 9);
  EXPECT_EQ(s.Reconciliation.Conflict->Candidate, 4);
  EXPECT_EQ(s.Reconciliation.Conflict->Files, (std::vector<std::string>{"a.go"}));
  ASSERT_EQ(s.Reconciliation.ConflictsWith.size(), 1u);
  // Only item is given for this entry and for the overlap below, so an entry with a single key is
  // enough to be decoded.
  EXPECT_EQ(s.Reconciliation.ConflictsWith[0].Item, 10);
  ASSERT_EQ(s.Reconciliation.Overlaps.size(), 1u);
  EXPECT_EQ(s.Reconciliation.Overlaps[0].Item, 11);

  // The cohort may be absent as well, and everything down to the end of the synthesis checks hangs
  // off this one reference.
  ASSERT_TRUE(s.Cohort);
  const Cohort& co = *s.Cohort;
  EXPECT_EQ(co.ID, 2);
  EXPECT_EQ(co.Completion, "partial");
  EXPECT_EQ(co.Completed, 1);
  EXPECT_EQ(co.Total, 2);
  ASSERT_EQ(co.Reviewers.size(), 1u);
  const CohortMember& m = co.Reviewers[0];
  EXPECT_EQ(m.Key, "r1");
  EXPECT_EQ(m.Role, "code");
  EXPECT_TRUE(m.Required);
  EXPECT_EQ(m.Model, "m");
  // Resolved comes from the key resolved and differs from Model, "m-large" against "m", so one
  // can't be filled from the other unnoticed.
  EXPECT_EQ(m.Resolved, "m-large");
  EXPECT_EQ(m.Assurance, "verified");
  EXPECT_EQ(m.Status, "completed");
  EXPECT_EQ(m.Reason, "done");
  EXPECT_EQ(co.VerifiedModels, (std::vector<std::string>{"m-large"}));
  EXPECT_EQ(co.VerifiedProviders, (std::vector<std::string>{"p"}));
  EXPECT_EQ(co.MinAssurance, "verified");
  ASSERT_EQ(co.Conditions.size(), 1u);
  EXPECT_EQ(co.Conditions[0].Kind, "coverage_gap");
  EXPECT_EQ(co.Conditions[0].Detail, "docs");

  // The synthesis is optional inside an optional cohort. A cohort without one is a valid record,
  // and the text functions tested elsewhere in this namespace have an answer for it.
  ASSERT_TRUE(co.Synthesis);
  const CohortSynthesis& syn = *co.Synthesis;
  EXPECT_EQ(syn.ID, 8);
  EXPECT_EQ(syn.Status, "completed");
  EXPECT_EQ(syn.Reason, "r");
  // Artifact 55, Revision 2 and Supersedes 6 are numbers next to each other in the JSON, kept
  // distinct so that none can stand for another.
  EXPECT_EQ(syn.Artifact, 55);
  EXPECT_EQ(syn.Revision, 2);
  EXPECT_EQ(syn.Recommendation, "request_changes");
  EXPECT_EQ(syn.Supersedes, 6);
  EXPECT_EQ(syn.Summary, "Agreed");
  ASSERT_EQ(syn.Groups.size(), 1u);
  const SynthesisGroup& g = syn.Groups[0];
  EXPECT_EQ(g.Title, "Loop");
  EXPECT_EQ(g.Severity, "major");
  EXPECT_EQ(g.Characterization, "corroborated");
  EXPECT_EQ(g.Action, "bound it");
  ASSERT_EQ(g.Sources.size(), 1u);
  const SynthesisSource& src = g.Sources[0];
  EXPECT_EQ(src.Proposal, 8);
  EXPECT_EQ(src.Reviewer, "r1");
  EXPECT_EQ(src.Review, 77);
  EXPECT_EQ(src.Severity, "major");
  EXPECT_EQ(src.Category, "bug");
  EXPECT_EQ(src.Path, "net.cc");
  EXPECT_EQ(src.Body, "Never ends");
  ASSERT_EQ(syn.Ungrouped.size(), 1u);
  // Ungrouped has the same kind of element as a group's Sources, here with nothing but the
  // proposal id.
  EXPECT_EQ(syn.Ungrouped[0].Proposal, 9);
  EXPECT_EQ(syn.Contradictions, (std::vector<std::string>{"c"}));
  // Missing is read from missing_coverage, another member whose name is shorter than its key.
  EXPECT_EQ(syn.Missing, (std::vector<std::string>{"m"}));
  EXPECT_EQ(syn.Uncertainty, (std::vector<std::string>{"u"}));
  EXPECT_EQ(syn.NextSteps, (std::vector<std::string>{"n"}));
  ASSERT_EQ(syn.History.size(), 1u);
  const SynthesisEntry& e = syn.History[0];
  EXPECT_EQ(e.ID, 8);
  EXPECT_EQ(e.Status, "completed");
  EXPECT_EQ(e.Revision, 2);
  // The history entry has its own recommendation, "approve", unlike the "request_changes" of the
  // synthesis around it, so a value leaking from one level to the other would be caught.
  EXPECT_EQ(e.Recommendation, "approve");
  EXPECT_EQ(e.Cause, "new revision");
  // A negative offset, to go with the positive one above. In UTC this would read 13:05:00.
  EXPECT_EQ(e.CreatedAt.format(), "2024-05-02T09:05:00-04:00");

  ASSERT_EQ(s.External.size(), 1u);
  const ExternalEvidence& ext = s.External[0];
  EXPECT_EQ(ext.ID, 1);
  EXPECT_EQ(ext.Position, 2);
  EXPECT_EQ(ext.Source, "scanner");
  EXPECT_EQ(ext.ClaimedModels, (std::vector<std::string>{"x"}));
  EXPECT_EQ(ext.Summary, "Clean");
  EXPECT_EQ(ext.Body, "Full");
  EXPECT_EQ(ext.ImportedBy, "bob");
  // Zero offset is written back as Z and not as +00:00, so the text matches what was sent.
  EXPECT_EQ(ext.At.format(), "2024-05-03T00:00:00Z");
}

// Shows what the decoder tolerates: keys in another case, unknown keys with nested content, null
// values and absent keys. None of these may make the decode fail, and the fields not supplied must
// stay at their defaults.
TEST(StateDecode, MissingAndNullKeys) {
  State s;
  // The unknown key "extra" holds an array with an object in it, so skipping it means skipping a
  // whole nested value, not one token.
  ASSERT_FALSE(base::jsonDecode(
      R"({"work": {"ID": 3, "Risk_Source": "assessed", "riskSource": "x", "extra": [1, {"a": null}]},
          "candidate": null, "cohort": null, "focused_session": null, "findings": null})",
      s));
  EXPECT_EQ(s.Work.ID, 3);                   // keys match regardless of case
  // riskSource stands after Risk_Source in the text. If it matched the same field, its "x" would
  // come last and replace "assessed".
  EXPECT_EQ(s.Work.RiskSource, "assessed");  // but an underscore is a character like any other
  // An explicit null leaves an optional object absent, just as an omitted key would.
  EXPECT_FALSE(s.Candidate);
  EXPECT_FALSE(s.Cohort);
  EXPECT_FALSE(s.Focused);
  // For a list, null gives an empty vector and not an error, so callers can loop without checking.
  EXPECT_TRUE(s.Findings.empty());
  // The keys stages and gate don't occur in the text at all, which leaves an empty list and a Gate
  // with default fields.
  EXPECT_TRUE(s.Stages.empty());
  EXPECT_EQ(s.Gate.State, "");
}

// The decoder must not convert between types. Every text is well-formed JSON with one value of the
// wrong kind, from a quoted number for an id to a plain string where a list is needed. Several sit
// deep in the record, such as created_at inside history inside synthesis, to show that an inner
// error reaches the caller.
TEST(StateDecode, WrongTypesFail) {
  for (std::string_view bad : {
           R"({"work": {"id": "12"}})",
           R"({"stages": {"name": "work"}})",
           R"({"candidate": {"base": 1.5}})",
           R"({"sessions": [{"live": "yes"}]})",
           R"({"findings": [{"blocks_gate": 1}]})",
           R"({"cohort": {"synthesis": {"history": [{"created_at": "yesterday"}]}}})",
           R"({"gate": {"conditions": [{"findings": ["7"]}]}})",
           R"({"remaining": "validate"})",
       }) {
    // A fresh State for each text, so that nothing left from an earlier, partly decoded one can
    // affect the next.
    State s;
    // True means an error was returned. The text itself is printed on failure, since the loop
    // gives no other hint which case it was.
    EXPECT_TRUE(base::jsonDecode(bad, s)) << bad;
  }
}

}  // namespace
}  // namespace vorn::workstate
