/*
 * Carries out the arguments of /design: approval of the whole design, or a decision on one
 * numbered item. designAction splits off the first word and hands a number to designItemAction,
 * which reads the verb from what remains. Both load the design first, check the request against
 * it, show the person a text built from that same copy, and post only after a yes. A "no" comes
 * back as plain text, while wrong usage and failed requests come back as errors.
 */
#include "workstate/design.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "workstate/gate.h"
#include "workstate/workstate.h"

namespace vorn::workstate {

namespace {

struct approveRequest {
  std::string Reason;
};
VORN_JSON(approveRequest, (Reason, "reason"))

struct approveReply {
  std::string Integration;  // "failed", "succeeded" or another word
};
VORN_JSON(approveReply, (Integration, "integration"))

// "%-12s %s\n", left out when the text is empty.
void row(std::string& out, std::string_view label, std::string_view text) {
  if (text.empty()) return;
  out += base::format("%-12s %s\n", label, text);
}

// The text before the first blank, and everything after that blank.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
  // "12 accept fits the plan" gives "12" and "accept fits the plan". Callers trim first, since a
  // leading space would give an empty word. Both views point into the caller's text, which must
  // outlive them.
  size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return {s, {}};
  return {s.substr(0, blank), s.substr(blank + 1)};
}

// "/orgs/ORG/work/N", or an error for an org that the server would read as a step.
base::Result<std::string> designBase(const sdk::attachGrant& g) {
  // Only the org needs joinPath's check; the work's number is formatted from an integer and can't
  // add a path step.
  std::string path = VORN_TRY_VALUE(base::joinPath({"orgs", g.Org, "work"}));
  return path + base::format("/%d", g.Work);
}

base::Result<workDesign> getDesign(const base::Context& ctx, const api::client& c, const std::string& work) {
  workDesign d;
  VORN_TRY(c.do_(ctx, "GET", work + "/design", nullptr, &d));
  return d;
}

// What the person sees above the question on one proposal or finding.
std::string itemText(std::string_view kind, const designItem& item, const workDesign& d) {
  // An item without a severity is headed "UNRATED"; category and confidence are left out when
  // empty, together with their separators.
  std::string out =
      base::format("DESIGN %s %d · %s", kind, item.ID,
                   base::toUpper(item.Severity.empty() ? std::string("unrated") : item.Severity));
  if (!item.Category.empty()) out += " · " + item.Category;
  if (!item.Confidence.empty()) out += " · " + item.Confidence + " confidence";
  out += base::format("\nDesign #%d @%d · %s\n\n%s\n\n", d.Candidate, d.Revision, d.State,
                      base::trimSpace(item.Body));
  return out;
}

}  // namespace

base::Result<std::string> designAction(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view argument,
                                       const confirmFn& confirm) {
  auto [word, rest] = firstWord(base::trimSpace(argument));
  // Numbers are tried before words. Zero or text that doesn't parse falls through to the word
  // checks and ends at the usage error.
  if (auto id = parseFindingID(word); id.ok() && *id > 0) {
    return designItemAction(ctx, c, grant, *id, rest, confirm);
  }
  // Answered before any request is made, with what the person can do instead.
  if (word == "reject") {
    return base::Error(
        "Vorn Dev has no route to reject a design: triage its reviewer's proposals, or leave it unapproved");
  }
  if (word != "approve") {
    return base::Error(
        "/design shows the design; /design approve [reason] approves it; /design N accept|reject REASON "
        "triages its reviewer's proposal; /design N resolve|withdraw [note] closes an open finding");
  }

  std::string work = VORN_TRY_VALUE(designBase(grant));
  workDesign d = VORN_TRY_VALUE(getDesign(ctx, c, work));
  // Stops before the question, so an approved design isn't approved a second time.
  if (d.State == "approved")
    return base::format("Design #%d @%d is approved already.\n", d.Candidate, d.Revision);
  // The state only adds the work's row: without it the person still sees the design.
  auto state = fetchWorkState(ctx, c, grant);
  // Points into state, which has to stay alive as long as s is used. Null covers both a failed
  // request and an answer without a state.
  const workstate::State* s = state.ok() && *state ? &**state : nullptr;
  std::string question = base::format("\nApprove design #%d @%d as yourself?", d.Candidate, d.Revision);
  if (!confirm(designDecision(s, d) + question)) return std::string("Not approved.\n");

  approveReply reply;
  // The reason is optional: "/design approve" alone sends an empty one.
  VORN_TRY(c.do_(ctx, "POST", work + "/design/approve", approveRequest{std::string(base::trimSpace(rest))},
                 &reply));
  // The approval itself stands when the integration fails, so this is a result text and not an
  // error.
  if (reply.Integration == "failed") {
    return base::format("Design #%d @%d approved, but its integration failed: /design shows it.\n",
                        d.Candidate, d.Revision);
  }
  if (reply.Integration == "succeeded") {
    return base::format("Design #%d @%d approved and integrated: the implementer starts with it.\n",
                        d.Candidate, d.Revision);
  }
  // For any other word the design is loaded again, because the reasons in d date from before the
  // approval. If that load fails, the last line still confirms the approval, which the server has
  // accepted.
  auto again = getDesign(ctx, c, work);
  if (again.ok() && !again->Reasons.empty()) {
    return base::format("Your approval of design #%d @%d is recorded; its gate still holds: %s\n",
                        d.Candidate, d.Revision, base::join(again->Reasons, "; "));
  }
  return base::format("Your approval of design #%d @%d is recorded.\n", d.Candidate, d.Revision);
}

std::string designDecision(const workstate::State* s, const workDesign& d) {
  std::string out = "DESIGN APPROVAL\n\n";
  if (s) row(out, "Work", workName(*s) + " · " + s->Work.Title);
  row(out, "Design",
      base::format("%s · #%d @%d · %s", d.Title, d.Candidate, d.Revision, base::spaced(d.State)));
  if (d.Reviews.empty()) row(out, "Reviews", "none yet");
  for (size_t i = 0; i < d.Reviews.size(); ++i) {
    const designReview& r = d.Reviews[i];
    // Only the first review carries the label. The others pass a single space, which row pads to
    // the same width, so all reviews line up under one heading.
    row(out, i == 0 ? "Reviews" : " ",
        base::format("%s · %s · %s", r.Kind, base::spaced(r.State), base::firstLine(r.Summary)));
  }
  bool open = false;
  for (const auto& e : d.Escalations) {
    // Escalations in another state are skipped without a trace; the flag lets "none open" appear
    // when the list is empty as well as when nothing in it is open.
    if (e.State != "open") continue;
    open = true;
    row(out, "Escalation", base::format("%d · %s", e.ID, base::firstLine(e.Reason)));
  }
  if (!open) row(out, "Escalations", "none open");
  if (!d.Proposals.empty()) row(out, "Proposals", base::format("%d awaiting triage", d.Proposals.size()));
  if (!d.Reasons.empty()) row(out, "Holds it", base::join(d.Reasons, "; "));
  row(out, "Consequence",
      "your approval is recorded as yours; once the design's gate is satisfied it's integrated, and the "
      "implementer starts with it");
  return out;
}

base::Result<std::string> designItemAction(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant, std::int64_t id,
                                           std::string_view rest, const confirmFn& confirm) {
  auto [word, after] = firstWord(base::trimSpace(rest));
  // Lowercased, so "Accept" works here, and the checked verb is also the word sent to the server.
  // designAction compares its own words exactly.
  std::string verb = base::toLower(word);
  std::string note(base::trimSpace(after));
  std::string work = VORN_TRY_VALUE(designBase(grant));
  workDesign d = VORN_TRY_VALUE(getDesign(ctx, c, work));

  if (verb == "accept" || verb == "reject") {
    // The verb decides which list is searched: accept and reject look among the proposals, resolve
    // and withdraw among the findings. The pointer refers into d, which must not change while it
    // is used.
    const designItem* item = nullptr;
    for (const auto& p : d.Proposals) {
      if (p.ID == id) {
        item = &p;
        break;
      }
    }
    if (!item)
      return base::Error(
          base::format("no proposal %d awaiting triage on the design (/design lists them)", id));
    // Only a rejection must give a reason; an accept without a note goes through.
    if (verb == "reject" && note.empty()) {
      return base::Error(base::format("/design %d reject REASON: a rejection says why", id));
    }
    std::string question = verb == "accept"
                               ? base::format(
                                     "Accept proposal %d? It becomes a finding on the design, which the "
                                     "designer answers in a new "
                                     "revision.",
                                     id)
                               : base::format("Reject proposal %d? It won't hold the design's approval.", id);
    if (!confirm(itemText("PROPOSAL", *item, d) + question)) return std::string("Not triaged.\n");
    VORN_TRY(c.do_(ctx, "POST", work + base::format("/design/proposals/%d/triage", id),
                   triageRequest{verb, note}));
    if (verb == "accept") {
      return base::format(
          "Proposal %d accepted, by you: it's an open finding on the design now. The designer answers it in "
          "a new "
          "revision; then /design N resolve.\n",
          id);
    }
    return base::format("Proposal %d rejected, by you: it won't hold the design's approval.\n", id);
  }

  if (verb == "resolve" || verb == "withdraw") {
    const designItem* item = nullptr;
    for (const auto& f : d.Findings) {
      if (f.ID == id) {
        item = &f;
        break;
      }
    }
    if (!item) return base::Error(base::format("no open finding %d on the design (/design lists them)", id));
    // Resolving needs a revision later than the one the finding was raised on: raised on 3 with
    // the design at 3 is refused, with the design at 4 it's allowed. Withdrawing skips this test.
    if (verb == "resolve" && item->Revision >= d.Revision) {
      return base::Error(
          base::format("finding %d was raised on the design's latest revision: the designer hasn't answered "
                       "it in a new one yet",
                       id));
    }
    std::string question =
        verb == "resolve"
            ? base::format("Resolve finding %d in @%d, the design's latest revision?", id, d.Revision)
            : base::format("Withdraw finding %d? It won't hold the design.", id);
    if (!confirm(itemText("FINDING", *item, d) + question)) return std::string("Not closed.\n");
    // One word serves both the request and the closing text, so the person is told the state that
    // was sent.
    std::string state = verb == "resolve" ? "resolved" : "withdrawn";
    VORN_TRY(
        c.do_(ctx, "POST", work + base::format("/design/findings/%d/close", id), closeRequest{state, note}));
    return base::format("Finding %d %s, by you: it no longer holds the design.\n", id, state);
  }

  // Reached by an unknown verb and by a bare number such as "/design 5", after the design has been
  // loaded.
  return base::Error(base::format(
      "/design %d accept|reject REASON (a proposal) or resolve|withdraw [note] (an open finding)", id));
}

}  // namespace vorn::workstate
