/*
 * Turns an approve, reject or integrate command into a POST on the work's pull request and a text
 * for the person. approveAction and integrateAction drive the rest: they load a state, stop early
 * when it rules the decision out, and pass a summary to the confirm callback before they post. The
 * summary builders make no requests, so what the person confirms comes from the state loaded at
 * the start, and the closing text from a second load. Lookups fold a failure into 0, an empty
 * string or no value. Once the POST has succeeded, a failed second load shortens the answer
 * instead of becoming an error.
 */
#include "workstate/decide.h"

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "workstate/gate.h"
#include "workstate/records.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::workstate {

namespace {

constexpr std::string_view kSep = " · ";

struct repoRecord {
  std::string MergeMethod;
};
VORN_JSON(repoRecord, (MergeMethod, "merge_method"))

// What /integrate sends to a pull request's merge: the method alone. `vorn pr merge`
// sends the same request with more (cli/pr_merge.cpp's mergeRequest).
struct mergeRequest {
  std::string MergeMethod;
};
VORN_JSON(mergeRequest, (MergeMethod, "merge_method"))

// "%-12s %s\n", left out when the text is empty.
void row(std::string& out, std::string_view label, std::string_view text) {
  // Callers pass possibly empty values and rely on this to drop the whole line, such as the target
  // in readyToIntegrate when neither the candidate nor the work names one.
  if (text.empty()) return;
  // The label is padded to 12 characters and followed by a space, so the texts line up as long as
  // no label is longer than 12; "Consequence" takes 11.
  out += base::format("%-12s %s\n", label, text);
}

// "/repos/ORG/REPO", or an error for a segment that the server would read as a step.
base::Result<std::string> repoBase(const sdk::attachGrant& g) {
  return base::joinPath({"repos", g.Org, g.Repository});
}

std::string candidateName(const workstate::CandState& c) {
  return base::format("candidate #%d @%d", c.Number, c.Position);
}

}  // namespace

base::Result<workstate::State> workStateOf(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant) {
  // There are two layers here: a failed request is returned to the caller as its own error, while
  // a successful answer without a state gets the message below.
  auto state = VORN_TRY_VALUE(fetchWorkState(ctx, c, grant));
  if (!state)
    return base::Error("this Vorn Dev doesn't give the work's state: update it, or decide from the web UI");
  return std::move(*state);
}

std::int64_t workPull(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant) {
  // Every failure below ends in 0, the same answer as finding no pull request, and both actions
  // refuse to go on with 0.
  auto repo = repoBase(grant);
  if (!repo.ok()) return 0;
  std::vector<pullResponse> pulls;
  if (c.do_(ctx, "GET", *repo + "/pulls?state=open", nullptr, &pulls)) return 0;
  // The branch name is rebuilt from the work's number: work 42 looks for "vorn/work/42". The
  // comparison is exact, and the first open pull request with that head wins.
  std::string branch = base::format("vorn/work/%d", grant.Work);
  for (const auto& p : pulls) {
    if (p.Head.Ref == branch) return p.Number;
  }
  return 0;
}

std::int64_t pullOf(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant,
                    const workstate::State& s) {
  const auto& in = s.Integration;
  // A merged pull request counts whatever PullState says. One that is neither open nor merged is
  // passed over, so that workPull can look for an open one on the work's branch, at the cost of
  // another request.
  if (in.PullRequest && (in.PullState == "open" || in.Merged)) return *in.PullRequest;
  return workPull(ctx, c, grant);
}

std::optional<std::string> gateRefused(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, const base::Error& err,
                                       std::string_view verb) {
  // This is null when err isn't an answer of the API's error type; such an error has no status to
  // judge and is left to the caller.
  const api::apiError* refusal = err.as<api::apiError>();
  if (!refusal || (refusal->Status != 409 && refusal->Status != 422)) return std::nullopt;
  // Only a gate that still holds a candidate explains the refusal; otherwise the server's
  // own error says more.
  auto fresh = fetchWorkState(ctx, c, grant);
  // If the state can't be loaded there is nothing to explain the refusal with, so the caller falls
  // back to the err it already holds.
  if (!fresh.ok() || !*fresh) return std::nullopt;
  const workstate::State& s = **fresh;
  if (s.Gate.Satisfied || !s.Candidate) return std::nullopt;
  return base::format("Not %s: the gate holds it.\n\n%s", verb, gateBlock(s));
}

std::vector<std::string> othersUnmet(const workstate::State& s, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& c : s.Gate.Conditions) {
    // The excluded kind is the one the caller reports by itself: approvalSummary passes
    // "approvals", which leaves the conditions that an approval won't meet.
    if (c.Kind != kind && c.State != "met") out.push_back(conditionText(s, c));
  }
  return out;
}

std::string reviewsSummary(const workstate::State& s) {
  const auto& r = s.Reviews;
  if (!r.Required.empty()) {
    auto n = static_cast<std::int64_t>(r.Required.size());
    // The count comes from r.Complete and the names below from each entry's own flag. With three
    // required and two complete the text is "2 of 3 required reviews complete", followed by the
    // role still waited on.
    if (n == r.Complete) return base::format("all required reviews complete (%d/%d)", n, n);
    std::vector<std::string> waiting;
    for (const auto& req : r.Required) {
      if (!req.Complete) waiting.push_back(req.Role);
    }
    return base::format("%d of %d required reviews complete · waiting on %s", r.Complete, n,
                        base::join(waiting, ", "));
  }
  if (r.List.empty()) return "none required";
  return base::format("none required · %d done", r.List.size());
}

std::string validationSummary(const workstate::State& s) {
  const auto& v = s.Validation;
  if (v.Required > 0) {
    if (v.Passed == v.Required)
      return base::format("all required checks passed (%d/%d)", v.Passed, v.Required);
    return base::format("%d of %d required checks passed", v.Passed, v.Required);
  }
  // With nothing required, checks that exist are still told, but marked as not required so that
  // they don't read as a gate condition.
  if (!v.Checks.empty()) return "none required · " + checksText(v) + " passed";
  return "none required";
}

std::string findingsSummary(const workstate::State& s) {
  std::vector<std::string> tags;
  for (const auto& f : s.Findings) {
    if (f.BlocksGate) tags.push_back(findingTag(s, f.ID, false));
  }
  // Blocking findings take over the whole text. The open ones are counted only when none blocks,
  // so two open findings without a blocker give "none blocking · 2 open, shown".
  if (!tags.empty()) return base::format("%d blocking: %s", tags.size(), base::join(tags, ", "));
  size_t open = openFindings(s);
  if (open == 0) return "none blocking";
  return base::format("none blocking · %d open, shown", open);
}

std::string approvalSummary(const workstate::State& s, std::int64_t pull, bool reject) {
  // Dereferenced without a test: the caller must have checked that there is a candidate, as
  // approveAction does before it gets here.
  const workstate::CandState& cand = *s.Candidate;
  const sdk::GateCondition* approvals = condition(s, "approvals");
  // A gate without an approvals condition gives null, which counts as not unmet. The heading is
  // then the plain "APPROVAL", and the short circuit at the reason below keeps the null from being
  // dereferenced.
  bool approvalsUnmet = approvals && approvals->State != "met";
  std::string out = reject ? "REJECT CANDIDATE" : approvalsUnmet ? "HUMAN APPROVAL REQUIRED" : "APPROVAL";
  out += "\n\n";
  row(out, "Work", workName(s) + std::string(kSep) + s.Work.Title);
  // Each part is added only when known: candidate 3 at position 2 for main with pull request 17
  // reads "#3 @2 into main · pull request #17".
  std::string candidate = base::format("#%d @%d", cand.Number, cand.Position);
  if (!cand.Target.empty()) candidate += " into " + cand.Target;
  if (pull > 0) candidate += base::format(" · pull request #%d", pull);
  row(out, "Candidate", candidate);
  row(out, "Reviews", reviewsSummary(s));
  row(out, "Validation", validationSummary(s));
  row(out, "Findings", findingsSummary(s));
  std::string gate = gateWord(s);
  if (approvalsUnmet && !approvals->Reason.empty()) gate += std::string(kSep) + approvals->Reason;
  row(out, "Gate", gate);
  std::vector<std::string> others = othersUnmet(s, "approvals");
  std::string consequence;
  // The order of the cases matters. A rejection has its own effect whatever the gate says; other
  // unmet conditions come before the automatic case, because with them open the approval alone
  // can't lead to integration.
  if (reject) {
    consequence = base::format(
        "your rejection, with your reason, is recorded on #%d @%d as yours: it holds the gate until it's "
        "dismissed or withdrawn",
        cand.Number, cand.Position);
  } else if (!others.empty()) {
    consequence = base::format("your approval is recorded on #%d @%d as yours; the gate still waits on: %s",
                               cand.Number, cand.Position, base::join(others, "; "));
  } else if (s.Gate.Automatic) {
    consequence = base::format(
        "your approval is recorded on #%d @%d as yours; once the gate is satisfied Vorn Core integrates it "
        "on its own",
        cand.Number, cand.Position);
  } else {
    consequence = base::format(
        "your approval is recorded on #%d @%d as yours; once the gate is satisfied, /integrate merges it",
        cand.Number, cand.Position);
  }
  row(out, "Consequence", consequence);
  return out;
}

std::string repoMergeMethod(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant) {
  auto path = repoBase(grant);
  // The empty string isn't an error for the caller: mergeStrategy maps it to its default, so a
  // failed lookup doesn't stop the integration.
  if (!path.ok()) return "";
  repoRecord repo;
  if (c.do_(ctx, "GET", *path, nullptr, &repo)) return "";
  return repo.MergeMethod;
}

// The method returned is one of three literals, so an unknown word from the server is not sent
// back to it. "Squash" with a capital, for example, matches nothing and falls to the last line.
mergeChoice mergeStrategy(std::string_view method) {
  if (method == "merge") return {"merge", "merge commit (the repository's merge method)"};
  if (method == "rebase") return {"rebase", "rebase (the repository's merge method)"};
  if (method == "squash") return {"squash", "squash (the repository's merge method)"};
  return {"merge", "merge commit (this Vorn Dev sets no other)"};
}

std::string readyToIntegrate(const workstate::State& s, std::int64_t pull, std::string_view strategy) {
  const workstate::CandState& cand = *s.Candidate;
  std::string out = "READY TO INTEGRATE\n\n";
  std::string candidate = base::format("#%d @%d", cand.Number, cand.Position);
  if (pull >= 1) candidate += base::format(" · pull request #%d", pull);
  row(out, "Candidate", candidate);
  row(out, "Target", cand.Target.empty() ? s.Work.Target : cand.Target);
  row(out, "Strategy", strategy);
  row(out, "Gate", base::toLower(gateWord(s)));
  const auto& a = s.Approval;
  std::string approval = "none required";
  // Approvals given without being required are listed without a count. With two required and none
  // given, the row reads "approved by no one (0 of 2)".
  if (a.Required > 0 || !a.ApprovedBy.empty()) {
    approval =
        "approved by " + (a.ApprovedBy.empty() ? std::string("no one") : base::join(a.ApprovedBy, ", "));
    if (a.Required >= 1) approval += base::format(" (%d of %d)", a.ApprovedBy.size(), a.Required);
  }
  row(out, "Approval", approval);
  const auto& v = s.Validation;
  std::string checks = "none required";
  if (v.Required > 0) {
    // Anything at or above the required number counts as passed: 2 of 3 gives "2 of 3 passed", 3
    // of 3 gives "passed (3/3)".
    checks = v.Passed < v.Required ? base::format("%d of %d passed", v.Passed, v.Required)
                                   : base::format("passed (%d/%d)", v.Passed, v.Required);
  }
  row(out, "Checks", checks);
  return out;
}

std::string integratedText(const workstate::State& s, std::int64_t pull, std::string_view commit) {
  // The heading follows the state and not the merge reply: right after a merge the state may not
  // show it yet, and the second wording covers that gap.
  std::string out =
      s.Integration.Merged ? "INTEGRATED\n" : "MERGED · Vorn Core's record of it is catching up\n";
  auto add = [&](std::string_view label, std::string_view text) {
    // Like row, but indented by two. "Pull request" fills the 12 characters exactly, so a longer
    // label would push its text out of line.
    if (!text.empty()) out += base::format("  %-12s %s\n", label, text);
  };
  if (s.Candidate) {
    const workstate::CandState& cand = *s.Candidate;
    add("Candidate", base::format("#%d @%d · %s", cand.Number, cand.Position, base::spaced(cand.State)));
    std::string into = cand.Target;
    // The commit is known only from a merge reply. integrateAction passes an empty one when the
    // work was merged before the command, and the row then shows the target alone.
    if (!commit.empty()) into += " as " + std::string(base::shortSHA(commit));
    add("Into", into);
  }
  if (pull > 0) {
    add("Pull request",
        base::format("#%d · %s", pull, s.Integration.PullState.empty() ? "merged" : s.Integration.PullState));
  }
  add("Work", workName(s) + std::string(kSep) + base::spaced(s.Work.State));
  add("Next", nextText(s));
  return out;
}

base::Result<std::string> approveAction(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& grant, bool reject, std::string_view text,
                                        const confirmFn& confirm) {
  std::string_view verb = reject ? "rejected" : "approved";
  workstate::State before = VORN_TRY_VALUE(workStateOf(ctx, c, grant));
  if (!before.Candidate) return base::Error("there's no candidate yet to decide on");
  if (before.Integration.Merged) return std::string("It's integrated already.\n");
  // Only a rejection needs text; an approval may go out with an empty comment. Checking here,
  // before pullOf, avoids a request for a command that can't go ahead.
  if (reject && base::trimSpace(text).empty()) return base::Error("/reject REASON: a rejection says why");
  std::int64_t pull = pullOf(ctx, c, grant, before);
  if (pull == 0) return base::Error("no pull request yet: /pr opens it, and approval is recorded on it");

  // Kept from the first state, so the answers below name the candidate the person confirmed even
  // if the state loaded afterwards has a newer one.
  std::string name = candidateName(*before.Candidate);
  std::string question =
      reject ? base::format("Reject %s?", name) : base::format("Approve %s for integration?", name);
  // Saying no is an ordinary result, not an error, and up to this point the code has only read
  // from the server.
  if (!confirm(approvalSummary(before, pull, reject) + "\n" + question)) {
    return base::format("Not %s.\n", verb);
  }

  std::string repo = VORN_TRY_VALUE(repoBase(grant));
  reviewRequest review{reject ? "REQUEST_CHANGES" : "APPROVE", std::string(text), ""};
  if (base::Error err = c.do_(ctx, "POST", repo + base::format("/pulls/%d/reviews", pull), review)) {
    // A refusal explained by the gate is returned as a normal text; any other error goes to the
    // caller unchanged.
    if (auto refused = gateRefused(ctx, c, grant, err, verb)) return std::move(*refused);
    return err;
  }
  // Asks the server to work out the merge status again; what it says is read from the state.
  (void)c.do_(ctx, "GET", repo + base::format("/pulls/%d/merge-status", pull));

  std::string done = reject ? "Rejected" : "Approved";
  auto after = workStateOf(ctx, c, grant);
  // The review was accepted even though the state can't be read, so this still reports success and
  // leaves out what depends on the new state.
  if (!after.ok()) return base::format("%s %s on pull request #%d.\n", done, name, pull);
  const workstate::State& now = *after;
  std::string out = base::format("%s %s, as you (pull request #%d).\n", done, name, pull);
  if (!reject) {
    const sdk::GateCondition* approvals = condition(now, "approvals");
    // A longer approver list shows that this approval was counted, for example 1 before and 2
    // after. The met condition covers a list that didn't grow. Without an approvals condition and
    // without growth, nothing is said about counting.
    if (now.Approval.ApprovedBy.size() > before.Approval.ApprovedBy.size() ||
        (approvals && approvals->State == "met")) {
      out += base::format("Vorn Core counts it: approvals %d of %d.\n", now.Approval.ApprovedBy.size(),
                          now.Approval.Required);
    } else if (approvals) {
      out += base::format(
          "Vorn Core doesn't count it yet (%s): only the branch's approvers' approvals count, and not the "
          "change's author's.\n",
          approvals->Reason);
    }
  }
  out += base::format("Gate %s · Next: %s\n", gateWord(now), nextText(now));
  return out;
}

base::Result<std::string> integrateAction(const base::Context& ctx, const api::client& c,
                                          const sdk::attachGrant& grant, const confirmFn& confirm) {
  workstate::State s = VORN_TRY_VALUE(workStateOf(ctx, c, grant));
  // Looked up before the merged check, because integratedText shows the number for work that is
  // integrated already.
  std::int64_t pull = pullOf(ctx, c, grant, s);
  if (!s.Candidate) return base::Error("there's no candidate yet to integrate");
  if (s.Integration.Merged) return integratedText(s, pull, "");
  // An automatic gate ends the command here in both cases, satisfied or not, so no merge request
  // is sent for it; an unsatisfied gate is added to explain the wait.
  if (s.Gate.Automatic) {
    std::string out =
        "Vorn Core integrates this candidate on its own once its gate is satisfied: there's nothing "
        "to invoke.\n";
    if (!s.Gate.Satisfied) out += "\n" + gateBlock(s);
    return out;
  }
  if (pull == 0) return base::Error("no pull request yet: /pr opens it, and integration merges it");
  // Stops on the state just loaded, before the person is asked. The gate can still change before
  // the merge request arrives, which is why gateRefused is consulted again after it.
  if (!s.Gate.Satisfied) return "Not ready to integrate.\n\n" + gateBlock(s);

  // Fetched once and used twice: the text is shown in the question and the method is sent, so the
  // person confirms the same method that the request carries.
  mergeChoice strategy = mergeStrategy(repoMergeMethod(ctx, c, grant));
  const workstate::CandState& cand = *s.Candidate;
  std::string question =
      base::format("\nIntegrate candidate #%d @%d into %s now?", cand.Number, cand.Position,
                   cand.Target.empty() ? std::string("its branch") : cand.Target);
  if (!confirm(readyToIntegrate(s, pull, strategy.text) + question)) return std::string("Not integrated.\n");

  std::string repo = VORN_TRY_VALUE(repoBase(grant));
  mergeAnswer reply;
  if (base::Error err = c.do_(ctx, "POST", repo + base::format("/pulls/%d/merge", pull),
                              mergeRequest{strategy.method}, &reply)) {
    if (auto refused = gateRefused(ctx, c, grant, err, "integrated")) return std::move(*refused);
    return err;
  }
  auto after = workStateOf(ctx, c, grant);
  if (!after.ok()) {
    // A reply without a commit still means the merge was made.
    if (reply.SHA.empty()) return base::format("Merged #%d.\n", pull);
    return base::format("Merged #%d as %s.\n", pull, base::shortSHA(reply.SHA));
  }
  // Passes the commit from the reply, since the merge is done whether or not the new state records
  // it yet.
  return integratedText(*after, pull, reply.SHA);
}

}  // namespace vorn::workstate
