/*
 * Turns a person's typed decisions into changes on the server. Each public function checks its
 * argument, reads what the server has now, asks through confirm and posts only on a yes; a no
 * returns a short text such as "Not triaged.", not an error. Bad input and failed requests come
 * back as errors, and VORN_TRY leaves the function at the first one. findingDecision hands resolve
 * and withdraw to closeFinding, which makes its own lookup and asks its own question, so that path
 * asks once too.
 */
#include "session/session_action.h"

#include <optional>
#include <vector>

#include "base/decimal.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "session/records.h"
#include "workstate/design.h"
#include "workstate/gate.h"
#include "workstate/records.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

// The one field read from the answers to a triage, a criterion change and a closed finding. The
// closing texts are built from it, so they tell the state the server reports and not the one asked
// for.
struct stateReply {
  std::string State;
};
VORN_JSON(stateReply, (State, "state"))

struct criteriaRecord {
  // Order matters: the N a person types is a position in this list, counted from 1.
  std::vector<criterion> Criteria;
};
VORN_JSON(criteriaRecord, (Criteria, "criteria"))

struct confirmRequest {
  // True confirms a criterion and false reopens it; both go to the same confirm path.
  bool Met = false;
};
VORN_JSON(confirmRequest, (Met, "met"))

constexpr std::string_view kFindingUsage =
    "/finding P-ID accept|reject|needs-evidence [note], or /finding F-ID resolve|withdraw [note]";
constexpr std::string_view kCriteriaUsage =
    "/criteria confirm N or /criteria reopen N (N as /work numbers them)";

// The work item's key, or its number when it has none: an empty Key with Work 12 gives "#12".
std::string workName(const sdk::attachGrant& g) {
  return g.Key.empty() ? base::format("#%d", g.Work) : g.Key;
}

// "/repos/ORG/REPO/work/N", or an error for a segment the server would read as a step.
base::Result<std::string> workBase(const sdk::attachGrant& g) {
  // Only the text segments need joinPath's check; the work number is an integer and is appended
  // afterwards.
  std::string path = VORN_TRY_VALUE(base::joinPath({"repos", g.Org, g.Repository, "work"}));
  return path + base::format("/%d", g.Work);
}

// "/orgs/ORG/work/N".
base::Result<std::string> orgWorkPath(const sdk::attachGrant& g) {
  std::string path = VORN_TRY_VALUE(base::joinPath({"orgs", g.Org, "work"}));
  return path + base::format("/%d", g.Work);
}

// The words of s, split at runs of white space.
std::vector<std::string> words(std::string_view s) {
  // Works rune by rune, so white space outside ASCII splits too and a multi-byte character is
  // never cut: n is the byte length of the rune just decoded. "  a  b " gives "a" and "b", because
  // an empty cur is not pushed.
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = 1;
    char32_t r = base::decodeRune(s.substr(i), n);
    if (base::isSpace(r)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // Moving from cur leaves its content unspecified, so it is cleared before the next word is
      // gathered.
      cur.clear();
    } else {
      cur.append(s.substr(i, n));
    }
    i += n;
  }
  // A last word with no white space after it is still in cur here.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// text up to the last occurrence of mark, or all of it without one.
std::string cutBeforeLast(std::string text, std::string_view mark) {
  // Searching from the end keeps an earlier occurrence inside the person-written text: "x
  // Decide\ny Decide\nz" cut at "Decide\n" leaves "x Decide\ny ".
  size_t at = text.rfind(mark);
  if (at != std::string::npos) text.resize(at);
  return text;
}

}  // namespace

base::Result<std::string> pullRequestAction(const base::Context& ctx, const api::client& c,
                                            const sdk::attachGrant& g, const workstate::confirmFn& confirm) {
  std::string base = VORN_TRY_VALUE(workBase(g));
  // Looked up before the question, so nobody is asked to open a pull request that exists. A number
  // of 0 or less counts as none.
  if (std::int64_t n = workstate::workPull(ctx, c, g); n > 0)
    return base::format("Pull request #%d is open already: /approve, /integrate.\n", n);
  if (!confirm(base::format("Open the pull request for %s's candidate? Its reviewers and checks go on there.",
                            workName(g))))
    return std::string("Not opened.\n");
  workstate::pullResponse pr;
  VORN_TRY(c.do_(ctx, "POST", base + "/pull", nullptr, &pr));
  return base::format("Opened #%d %s (%s into %s).\n", pr.Number, pr.Title, pr.Head.Ref, pr.Base.Ref);
}

base::Result<std::string> findingDecision(const base::Context& ctx, const api::client& c,
                                          const sdk::attachGrant& g, std::string_view argument,
                                          const workstate::confirmFn& confirm) {
  auto w = words(argument);
  // Also guards the note below, which starts at the third word and needs w.begin() + 2 to be
  // within the list.
  if (w.size() < 2) return base::Error(std::string(kFindingUsage));
  auto parsed = workstate::parseFindingID(w[0]);
  if (!parsed.ok())
    return base::Error(
        base::format("/finding P-ID accept|reject|needs-evidence [note]: %q isn't a proposal", w[0]));
  // Only the number goes on from here; the second word decides whether it is looked up as a
  // proposal or as a finding.
  std::int64_t id = *parsed;
  std::string action = base::toLower(w[1]);
  // The server's spelling has an underscore, the typed one a hyphen: "Needs-Evidence" becomes
  // "needs_evidence".
  for (char& ch : action)
    if (ch == '-') ch = '_';
  // The note is put together from the split words, so runs of white space in it shrink to one
  // blank.
  std::string note(base::trimSpace(base::join(std::vector<std::string>(w.begin() + 2, w.end()), " ")));
  std::string base = VORN_TRY_VALUE(workBase(g));

  // Branches off before the triage checks, since these two words act on open findings and not on
  // proposals.
  if (action == "resolve" || action == "withdraw")
    return closeFinding(ctx, c, g, base, id, action, note, confirm);
  if (action != "accept" && action != "reject" && action != "needs_evidence")
    return base::Error(
        "a proposal is accepted (a finding), rejected, or sent back for evidence: accept, reject or "
        "needs-evidence");
  // Refused before any lookup or question; accept and needs_evidence may go without a note.
  if (action == "reject" && note.empty())
    return base::Error(base::format("/finding P-%d reject REASON: a rejection says why", id));

  // The result can succeed and still hold no state. The proposal is then looked for in the review
  // record, and the question is shown without the proposal's text.
  auto state = VORN_TRY_VALUE(workstate::fetchWorkState(ctx, c, g));
  std::string shown;
  if (state) {
    auto found = workstate::lookupFinding(*state, id);
    if (!found.found || !found.proposal)
      return base::Error(
          base::format("no proposal %d awaiting triage (/findings lists them; an open finding is closed with "
                       "/finding F-%d "
                       "resolve or withdraw)",
                       id, id));
    // The rendered proposal ends in a "Decide" part; it is cut off because the question takes its
    // place.
    shown = cutBeforeLast(
        workstate::findingObject(*state, true, workstate::findingRecord(ctx, c, g, id, true), found.finding),
        "Decide\n");
  } else {
    workstate::reviewView review;
    VORN_TRY(c.do_(ctx, "GET", base + "/review", nullptr, &review));
    bool listed = false;
    // Runs through the whole list and keeps a match once found; an empty list leaves listed false.
    for (const auto& p : review.Proposals) listed = listed || p.ID == id;
    if (!listed)
      return base::Error(
          base::format("no proposal %d awaiting triage (/findings lists them; open findings are the "
                       "reviewers' to resolve)",
                       id));
  }

  std::string question;
  if (action == "accept")
    question = base::format(
        "Accept P-%d as a finding? The implementer answers it, and it holds the gate while it's open.", id);
  else if (action == "reject")
    question = base::format("Reject P-%d? It won't hold the gate.", id);
  else
    question = base::format("Send P-%d back to its reviewer for evidence?", id);
  if (!confirm(shown + question)) return std::string("Not triaged.\n");

  stateReply reply;
  VORN_TRY(c.do_(ctx, "POST", base + base::format("/review/proposals/%d/triage", id),
                 workstate::triageRequest{action, note}, &reply));
  return base::format("Proposal %d: %s, by you.\n", id, base::spaced(reply.State));
}

base::Result<std::string> criteriaDecision(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& g, std::string_view argument,
                                           const workstate::confirmFn& confirm) {
  auto w = words(argument);
  if (w.size() != 2 || (w[0] != "confirm" && w[0] != "reopen"))
    return base::Error(std::string(kCriteriaUsage));
  // From here the word is one of two, so false means reopen.
  const bool confirming = w[0] == "confirm";
  auto read = base::parseDigits(w[1]);
  // Rejects 0 as well as text that is no number, which makes the n - 1 index below valid at its
  // lower end.
  if (!read || *read < 1) return base::Error(base::format("/criteria %s N: N as /work numbers them", w[0]));
  const std::int64_t n = *read;

  std::string work = VORN_TRY_VALUE(orgWorkPath(g));
  criteriaRecord item;
  VORN_TRY(c.do_(ctx, "GET", work, nullptr, &item));
  // With three criteria, 3 passes and picks index 2, while 4 gets the error with the count. An
  // empty list refuses every N.
  if (static_cast<std::uint64_t>(n) > item.Criteria.size())
    return base::Error(base::format("%s has %d acceptance criteria", workName(g), item.Criteria.size()));
  const criterion& cr = item.Criteria[static_cast<size_t>(n - 1)];
  // A criterion already in the wanted state ends here with no question and no request. One in some
  // other state can be confirmed or reopened.
  if (confirming && cr.State == "confirmed") return base::format("Criterion %d is confirmed already.\n", n);
  if (!confirming && cr.State == "open") return base::format("Criterion %d is open already.\n", n);

  std::string question = confirming ? base::format("Confirm criterion %d as met, as you?", n)
                                    : base::format("Reopen criterion %d? It's no longer counted as met.", n);
  if (!confirm(workstate::criterionDecision(n, cr.Body, cr.State, cr.Evidence) + question))
    return std::string("Not changed.\n");

  stateReply reply;
  // The path takes the criterion's own ID, not the typed position n; the two need not be equal.
  VORN_TRY(c.do_(ctx, "POST", work + base::format("/criteria/%d/confirm", cr.ID), confirmRequest{confirming},
                 &reply));
  std::string word = reply.State == "confirmed" ? "confirmed" : reply.State == "open" ? "open again" : "";
  return base::format("Criterion %d %s: %s\n", n, word, cr.Body);
}

base::Result<std::string> closeFinding(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view base, std::int64_t id,
                                       std::string_view action, std::string_view note,
                                       const workstate::confirmFn& confirm) {
  // Checked again because this function is public and can be called without findingDecision.
  // Further down, whatever is not resolve is sent as withdrawn.
  if (action != "resolve" && action != "withdraw") return base::Error(std::string(kFindingUsage));
  auto state = VORN_TRY_VALUE(workstate::fetchWorkState(ctx, c, grant));
  std::string shown;
  // 0 stands for an unknown revision; the question then speaks of the latest revision without a
  // number.
  std::int64_t position = 0;
  if (state) {
    auto found = workstate::lookupFinding(*state, id);
    // A number that belongs to a proposal, or to a finding no longer open, is refused here.
    // Without a work state this check is skipped and shown stays empty.
    if (!found.found || found.proposal || found.finding.State != "open")
      return base::Error(
          base::format("no open finding %d on the work's candidate (/findings lists them)", id));
    if (state->Candidate) position = state->Candidate->Position;
    shown =
        cutBeforeLast(workstate::findingObject(
                          *state, false, workstate::findingRecord(ctx, c, grant, id, false), found.finding),
                      "A later candidate revision");
  }

  std::string question;
  if (action == "withdraw")
    question = base::format("Withdraw F-%d? It won't hold the gate.", id);
  else if (position > 0)
    question = base::format("Resolve F-%d in @%d, the candidate's latest revision? It won't hold the gate.",
                            id, position);
  else
    question = base::format("Resolve F-%d in the candidate's latest revision? It won't hold the gate.", id);
  if (!confirm(shown + question)) return std::string("Not closed.\n");

  stateReply reply;
  // The request names the resulting state, not the typed word: resolve is sent as "resolved",
  // withdraw as "withdrawn".
  workstate::closeRequest body{action == "resolve" ? "resolved" : "withdrawn", std::string(note)};
  VORN_TRY(
      c.do_(ctx, "POST", std::string(base) + base::format("/review/findings/%d/close", id), body, &reply));
  return base::format("Finding %d: %s, by you.\n", id, reply.State);
}

}  // namespace vorn::session
