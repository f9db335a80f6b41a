/*
 * Renders a work state as plain text: a panel for each supported role, and the messages that close
 * a review. roleView picks a builder by role, the builder fills a rolePanel with a title and
 * labelled rows, and viewText joins these into lines. The session is tied to its review and
 * findings by the review's ID, through sessionReview and sessionFindings, which the panels and the
 * closing messages share. The functions only read the state and session they are given, and a null
 * session mostly means fewer rows or a placeholder, not a failure.
 */
#include "session/panels.h"

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"

namespace vorn::session {
namespace {

using workstate::State;

// The session's review's role, or its kind when the role is empty.
std::string reviewRole(const workstate::Review& r) { return r.Role.empty() ? r.Kind : r.Role; }

// Fixed columns keep a list of findings aligned: the severity is padded to 8, the reference to 6,
// and the title is cut at 60, as in "HIGH     F-12   Title".
std::string findingLine(const workstate::Finding& f) {
  return base::format("%-8s %-6s %s", base::toUpper(f.Severity), findingRef(f), base::cut(f.Title, 60));
}

std::string criteriaRow(const State& s) { return labelled("Criteria", criteriaText(s.Criteria)); }

void intentRow(std::vector<std::string>& rows, const State& s) {
  // intent falls back to the work's title, so the row is missing only when that is empty too.
  if (std::string i = intent(s); !i.empty()) rows.push_back(labelled("Intent", i));
}

// Rows under one label: the first carries it, the others the empty label.
void addBlock(std::vector<std::string>& rows, std::string_view label, const std::vector<std::string>& lines) {
  // An empty list adds no row, not even the label, so callers that want the label shown put a
  // placeholder line in first.
  for (size_t i = 0; i < lines.size(); ++i) rows.push_back(labelled(i == 0 ? label : "", lines[i]));
}

// Shared by the design review and the candidate review panels. Without a session there are no
// findings to look up, and the placeholder shows.
void reviewBlock(std::vector<std::string>& rows, const State& s, const workstate::Session* session) {
  std::vector<std::string> found;
  const workstate::Review* review = nullptr;
  if (session) {
    for (const auto& f : sessionFindings(s, *session)) found.push_back(findingLine(f));
    review = sessionReview(s, *session);
  }
  if (found.empty()) found.push_back("none yet");
  addBlock(rows, "Findings", found);
  // The review's own state is preferred; the session's stands in until a review is found. With
  // neither, the row is left out.
  std::string reviewer = review ? review->State : session ? session->State : "";
  if (!reviewer.empty()) rows.push_back(labelled("Reviewer", base::toUpper(base::spaced(reviewer))));
  // The gate row needs a candidate; a design review before any candidate ends without it.
  if (s.Candidate) {
    std::string reviews = workstate::reviewsText(s.Reviews);
    rows.push_back(
        labelled("Gate", base::format("%s · reviews %s · its decision is the gate's, not the reviewer's",
                                      workstate::gateWord(s), reviews.empty() ? "none" : reviews)));
  }
}

rolePanel designerPanel(const State& s, const workstate::Session* session) {
  rolePanel p;
  std::string risk = workstate::riskText(s);
  // The title takes the bare risk text, so it is built before the source of the grading is
  // appended to the same string for the Risk row.
  p.Title = "DESIGN · " + workstate::workName(s) + " · " + risk;
  intentRow(p.Rows, s);
  p.Rows.push_back(criteriaRow(s));
  if (s.Work.RiskSource == "assessed") {
    risk += " · graded by Vorn Core";
  } else if (s.Work.RiskSource == "explicit") {
    risk += " · set by a person";
  }
  p.Rows.push_back(labelled("Risk", risk));
  p.Rows.push_back(labelled("Design", designText(s)));
  // Gathers what still holds the design up: the designer's question and the open escalations,
  // joined on one row, or "none".
  std::vector<std::string> open;
  if (session && session->Question)
    open.push_back("the designer asks: " + base::cut(session->Question->Question, 60));
  for (const auto& c : s.Gate.Conditions) {
    // An escalations condition that is met, or lists nothing, is not open. One with a single entry
    // reads "1 escalation open", one with three "3 escalations open".
    if (c.Kind != "escalations" || c.State == "met" || c.Escalations.empty()) continue;
    size_t n = c.Escalations.size();
    open.push_back(base::format("%d %s open", n, n == 1 ? "escalation" : "escalations"));
  }
  p.Rows.push_back(labelled("Open", open.empty() ? std::string("none") : base::join(open, " · ")));
  // An approved design is reported as approved even when none was required, as the state is tested
  // before the requirement.
  std::string approval = s.Design.State == "approved" ? "approved: implementation may begin"
                         : s.Design.Required          ? "required before implementation"
                                                      : "not required at this risk";
  p.Rows.push_back(labelled("Approval", approval));
  return p;
}

// Takes the session by reference because roleView comes here only after reading the session's
// action.
rolePanel designReviewPanel(const State& s, const workstate::Session& session) {
  rolePanel p;
  p.Title = "DESIGN REVIEW · " + workstate::workName(s);
  // An empty state stands for no design yet, the same test designText makes, so the title shows no
  // numbers then.
  if (!s.Design.State.empty())
    p.Title += base::format(" · Design #%d @%d", s.Design.Candidate, s.Design.Revision);
  intentRow(p.Rows, s);
  p.Rows.push_back(criteriaRow(s));
  p.Rows.push_back(labelled("Design", designText(s)));
  reviewBlock(p.Rows, s, &session);
  return p;
}

rolePanel reviewPanel(const State& s, const workstate::Session* session) {
  rolePanel p;
  const workstate::Review* review = session ? sessionReview(s, *session) : nullptr;
  // A review with the role "security" gives "SECURITY REVIEW"; with no review or no role the title
  // is plain "REVIEW".
  p.Title = review && !review->Role.empty() ? base::toUpper(review->Role) + " REVIEW" : "REVIEW";
  if (s.Candidate) {
    const auto& c = *s.Candidate;
    // The position the review was made at, or the candidate's current one when the review records
    // none.
    std::int64_t at = review && review->Position > 0 ? review->Position : c.Position;
    p.Title += base::format(" · Candidate #%d @%d", c.Number, at);
    // Warns that the candidate moved on after the review: a review at 3 with the head at 5 has
    // "@3" in the title and "@3 (the candidate's head is @5 now)" in this row. With equal
    // positions the row would say nothing new.
    if (c.Position != at)
      p.Rows.push_back(
          labelled("Revision", base::format("@%d (the candidate's head is @%d now)", at, c.Position)));
  }
  if (review) {
    p.Rows.push_back(labelled(
        "Review", base::format("%s · by %s · review %d", reviewRole(*review), review->By, review->ID)));
  } else {
    p.Rows.push_back(labelled("Review", "not recorded yet"));
  }
  p.Rows.push_back(labelled("Work", workstate::workName(s) + " · " + s.Work.Title));
  if (!s.Design.State.empty()) p.Rows.push_back(labelled("Design", designText(s)));
  std::vector<std::string> evidence = evidenceLines(s);
  // addBlock drops an empty list together with its label, so the absence of checks is said in
  // words.
  if (evidence.empty()) evidence.push_back("no checks yet");
  addBlock(p.Rows, "Evidence", evidence);
  reviewBlock(p.Rows, s, session);
  return p;
}

rolePanel implementationPanel(const State& s, const workstate::Session* session, std::string_view changes,
                              std::string_view context) {
  rolePanel p;
  p.Title = "IMPLEMENTATION · " + workstate::workName(s);
  p.Rows.push_back(labelled("Design", designText(s)));
  if (!context.empty()) p.Rows.push_back(labelled("Context", context));
  // A takeover shows here: the writer "human" is spelled out with the command that gives the
  // working copy back, any other writer is shown as it is.
  if (session && !session->Writer.empty()) {
    p.Rows.push_back(labelled("Writer", session->Writer == "human"
                                            ? "HUMAN (taken over: /return hands it back)"
                                            : session->Writer));
  }
  p.Rows.push_back(labelled("Changes", changes.empty() ? std::string_view("none yet") : changes));
  p.Rows.push_back(labelled("Validation", validationBrief(s)));
  // The candidate's status goes through base::spaced, like the other state names shown in the
  // panels.
  if (s.Candidate) {
    p.Rows.push_back(
        labelled("Candidate", base::format("#%d @%d · %s", s.Candidate->Number, s.Candidate->Position,
                                           base::spaced(s.Candidate->Status))));
  } else {
    p.Rows.push_back(labelled("Candidate", "not published"));
  }
  if (session && session->Question && !session->Question->Question.empty())
    p.Rows.push_back(labelled("Question", base::cut(session->Question->Question, 80)));
  p.Rows.push_back(labelled("Review", reviewReadiness(s)));
  if (session && !session->State.empty()) p.Rows.push_back(labelled("Agent", base::spaced(session->State)));
  return p;
}

std::string checkLine(const workstate::Check& c) {
  // Two spaces of indent set the checks under the headings of checksPanel; a name longer than 20
  // pushes its brief to the right.
  return base::format("  %s %-20s %s", checkMark(c), c.Name, checkBrief(c));
}

std::string findingsCount(size_t n) { return n == 1 ? "1 finding" : base::format("%d findings", n); }

std::string completionRow(std::string_view label, std::string_view text) {
  // Unlike labelled, this indents by two and ends the line itself, so its result is appended to a
  // text and not stored as a panel row.
  return base::format("  %-10s %s\n", label, text);
}

}  // namespace

std::string labelled(std::string_view label, std::string_view text) {
  // The text starts in column 12, counted from 0. An empty label gives only spaces, which is how
  // addBlock lines up its further rows; a label longer than 11 is not cut and moves its text
  // right.
  return base::format("%-11s %s", label, text);
}

// A missing state or a role without a panel gives the panel marked Nothing, which viewText turns
// into an empty text. A reviewer without a session gets the candidate review panel, since only the
// session's action can tell a design review. The changes and the context reach the implementer's
// panel alone.
rolePanel roleView(std::string_view role, const workstate::State* s, const workstate::Session* session,
                   std::string_view changes, std::string_view context) {
  rolePanel nothing;
  nothing.Nothing = true;
  if (!s) return nothing;
  if (role == sdk::kDesigner) return designerPanel(*s, session);
  if (role == sdk::kReviewer) {
    if (session && reviewsDesign(*session)) return designReviewPanel(*s, *session);
    return reviewPanel(*s, session);
  }
  if (role == sdk::kValidator) return checksPanel(*s);
  if (role == sdk::kImplementer) return implementationPanel(*s, session, changes, context);
  return nothing;
}

rolePanel checksPanel(const workstate::State& s) {
  rolePanel p;
  if (s.Candidate) {
    p.Title = base::format("VALIDATION · Candidate #%d @%d", s.Candidate->Number, s.Candidate->Position);
  } else {
    p.Title = "VALIDATION · " + workstate::workName(s);
  }
  std::vector<std::string> required, other;
  // The choice between the two lists is made by reference, so each check lands in one of them and
  // keeps its order there.
  for (const auto& c : s.Validation.Checks) (c.Required ? required : other).push_back(checkLine(c));
  if (s.Validation.Checks.empty()) p.Rows.push_back("No checks yet.");
  if (!required.empty()) {
    p.Rows.push_back(base::format("Required (%d of %d passed)", s.Validation.Passed, required.size()));
    p.Rows.insert(p.Rows.end(), required.begin(), required.end());
  }
  if (!other.empty()) {
    p.Rows.push_back("Other");
    p.Rows.insert(p.Rows.end(), other.begin(), other.end());
  }
  p.Rows.push_back("Gate");
  // Without a candidate the panel ends here, with neither a gate word nor the line about logs.
  if (!s.Candidate) {
    p.Rows.push_back("  no candidate yet: checks run on its candidate");
    return p;
  }
  // Found out before the gate line is written, because that line depends on whether a check below
  // will explain the block.
  bool checkUnmet = false;
  for (const auto& c : s.Gate.Conditions)
    checkUnmet = checkUnmet || (c.Kind == "check" && c.State == "unmet");
  std::string gate = "  " + workstate::gateWord(s);
  // An unmet check condition says why on its own line below; otherwise the attention
  // reason is the only word on why the gate is blocked.
  if (s.Gate.State == "blocked" && !checkUnmet) gate += " · " + s.Attention.Reason;
  p.Rows.push_back(gate);
  for (const auto& c : s.Gate.Conditions) {
    // Met conditions are left out, and so are those of another kind. What remains is marked ✗ when
    // unmet and ○ in any other state, with its reason, or the check's name when no reason is
    // given.
    if (c.Kind != "check" || c.State == "met") continue;
    p.Rows.push_back(base::format("  %s %s", c.State == "unmet" ? "✗" : "○",
                                  c.Reason.empty() ? "check " + c.Name : c.Reason));
  }
  p.Rows.push_back("Logs: /check NAME (paged)");
  return p;
}

std::string viewText(const rolePanel& p, const workstate::styleFn& paint) {
  if (p.Nothing) return "";
  // The painter may be empty, so its function is tested before the call. Only the title is
  // coloured; the rows go out as they were built.
  std::string out = paint.fn ? paint.do_(base::cls::agent, p.Title) : p.Title;
  out += "\n";
  for (const auto& row : p.Rows) out += row + "\n";
  return out;
}

// An existing design wins over the requirement: candidate 4 at revision 2 in drafting reads "#4 @2
// · draft". Without one, the requirement is named first, and then whether a risk was set at all,
// since "not required" means something only for graded work.
std::string designText(const workstate::State& s) {
  const auto& d = s.Design;
  if (!d.State.empty()) {
    std::string state = d.State == "drafting" ? "draft" : base::spaced(d.State);
    return base::format("#%d @%d · %s", d.Candidate, d.Revision, state);
  }
  if (d.Required) return "required, none yet";
  if (!s.Work.Risk.empty()) return "none (not required at this risk)";
  return "none (not graded: no risk set)";
}

std::string intent(const workstate::State& s) {
  std::string_view line = base::firstLine(s.Work.Description);
  // The title is returned whole; the limit of 90 applies only to the description's first line.
  if (line.empty()) return s.Work.Title;
  return base::cut(line, 90);
}

std::string criteriaText(const workstate::Criteria& c) {
  // A total of zero would only give a row of zeros.
  if (c.Total == 0) return "none yet";
  return base::format("%d · %d confirmed · %d proposed · %d open", c.Total, c.Confirmed, c.Proposed, c.Open);
}

// Names at most four checks to fit one row: with six, four are listed and "+2 more" follows.
std::string validationBrief(const workstate::State& s) {
  const auto& checks = s.Validation.Checks;
  if (checks.empty()) return "no checks yet";
  std::vector<std::string> parts;
  for (size_t i = 0; i < checks.size() && i < 4; ++i)
    parts.push_back(checkMark(checks[i]) + " " + checks[i].Name);
  if (checks.size() > 4) parts.push_back(base::format("+%d more", checks.size() - 4));
  return base::join(parts, " · ");
}

// No checks give an empty list, and the caller decides what to say then. The lines are not
// indented, since addBlock puts them behind a label.
std::vector<std::string> evidenceLines(const workstate::State& s) {
  std::vector<std::string> lines;
  for (const auto& c : s.Validation.Checks)
    lines.push_back(base::format("%s %-18s %s", checkMark(c), c.Name, checkBrief(c)));
  return lines;
}

// With a candidate each required role carries a mark, ✓ when complete and ○ when not. Before that
// the roles are only named, as what is asked for once the candidate is published.
std::string reviewReadiness(const workstate::State& s) {
  const auto& required = s.Reviews.Required;
  if (s.Candidate) {
    std::string reviews = workstate::reviewsText(s.Reviews);
    if (required.empty()) return reviews.empty() ? "none required" : reviews;
    std::vector<std::string> parts;
    for (const auto& r : required) parts.push_back(r.Role + " " + (r.Complete ? "✓" : "○"));
    return reviews + " · " + base::join(parts, " · ");
  }
  if (required.empty()) return "none required";
  std::vector<std::string> roles;
  for (const auto& r : required) roles.push_back(r.Role);
  return "once its candidate is published: " + base::join(roles, ", ");
}

// The letter follows the state and the number is the ID: finding 12 is "P-12" while proposed or
// waiting for evidence and "F-12" in any other state. A reference can therefore change its letter
// while its number stays.
std::string findingRef(const workstate::Finding& f) {
  bool proposal = f.State == "proposed" || f.State == "needs_evidence";
  return base::format(proposal ? "P-%d" : "F-%d", f.ID);
}

// An empty state counts as waiting, like a queued check. Any state not named here gets "!", so a
// new or unusual outcome is not taken for a pass or for one still to come.
std::string checkMark(const workstate::Check& c) {
  const std::string& st = c.State;
  if (st == "success") return "✓";
  if (st == "failure") return "✗";
  if (st.empty() || st == "queued" || st == "running" || st == "pending") return "○";
  return "!";
}

// The evidence's own words come first, whatever the state. A state without a wording of its own is
// shown as it is.
std::string checkBrief(const workstate::Check& c) {
  if (c.Evidence && !c.Evidence->Brief.empty()) return c.Evidence->Brief;
  if (c.State == "failure") return "failed";
  if (c.State == "success") return "passed";
  if (!c.State.empty()) return c.State;
  return "not reported yet";
}

std::vector<workstate::Finding> sessionFindings(const workstate::State& s,
                                                const workstate::Session& session) {
  std::vector<workstate::Finding> out;
  // A review ID of 0 means the session has no review; without this test, findings recorded with 0
  // would be matched to it.
  if (session.Review == 0) return out;
  // Findings come before proposals, each list in its own order. The result holds copies, so it
  // stays valid if the state is replaced.
  for (const auto* list : {&s.Findings, &s.Proposals}) {
    for (const auto& f : *list) {
      if (f.Review && *f.Review == session.Review) out.push_back(f);
    }
  }
  return out;
}

// The pointer leads into the state's review list, so it may be used only while that state lives
// and its list is unchanged. Null means the session has no review, or that the list doesn't hold
// it.
const workstate::Review* sessionReview(const workstate::State& s, const workstate::Session& session) {
  if (session.Review == 0) return nullptr;
  for (const auto& r : s.Reviews.List) {
    if (r.ID == session.Review) return &r;
  }
  return nullptr;
}

bool reviewsDesign(const workstate::Session& session) {
  // The suffix lets an action with something in front count too. The bare "design_review" has 13
  // characters, so it passes the length test.
  return session.Action.size() > 12 && base::hasSuffix(session.Action, "design_review");
}

// Roles without a wording here, such as the validator, fall through to the session's number.
std::string agentLabel(const workstate::State& s, const workstate::Session& session) {
  if (session.Role == sdk::kDesigner) return "Designer";
  if (session.Role == sdk::kReviewer) {
    if (reviewsDesign(session)) return "Design Reviewer";
    const workstate::Review* r = sessionReview(s, session);
    if (r && !r->Role.empty()) {
      size_t size = 0;
      // size receives the bytes of the first character, so the rest is taken from its true end
      // even when the letter is longer than one byte: "security" becomes "Security Reviewer".
      char32_t first = base::decodeRune(r->Role, size);
      std::string label;
      base::appendRune(label, base::toUpperRune(first));
      return label + r->Role.substr(size) + " Reviewer";
    }
    return "Reviewer";
  }
  if (session.Role == sdk::kImplementer) return "Implementer";
  return base::format("Session %d", session.ID);
}

std::string reviewHead(const workstate::State& s, const workstate::Session& session) {
  std::string label = agentLabel(s, session);
  constexpr std::string_view suffix = " Reviewer";
  // Drops the ending so that the word does not come twice: "Security Reviewer" gives "Security
  // review complete". The plain "Reviewer" has exactly 8 characters and is left whole for the next
  // test.
  if (base::runeCount(label) > 8 && base::hasSuffix(label, suffix))
    label.resize(label.size() - suffix.size());
  if (label == "Reviewer") return "Review complete";
  return label + " review complete";
}

std::string reviewDone(const workstate::State& s, const workstate::Session& session) {
  std::string out = reviewHead(s, session);
  // Without a review the count is left out, because "0 findings" would read as a review that found
  // nothing.
  if (session.Review != 0) out += ": " + findingsCount(sessionFindings(s, session).size());
  return out + ". A review doesn't approve the change. Next: " + workstate::nextText(s) + ".";
}

// Builds the closing text in order: the headline, this session's review and findings, then the
// state of the whole work and the next step. The later rows are about the work, not this review
// alone.
std::string reviewerCompletion(std::string_view headline, const workstate::State& s,
                               const workstate::Session& session) {
  std::string out = std::string(headline) + "\n";
  if (const workstate::Review* r = sessionReview(s, session)) {
    out += completionRow("Review",
                         base::format("%s · review %d · %s", reviewRole(*r), r->ID, base::spaced(r->State)));
  }
  auto found = sessionFindings(s, session);
  // Says in words that the review found nothing; the loop below then adds no row.
  if (found.empty()) out += completionRow("Found", "nothing to change");
  for (size_t i = 0; i < found.size(); ++i)
    out += completionRow(i == 0 ? "Found" : " ", findingLine(found[i]));
  out += base::format("Back to the work: %s · %s\n", workstate::workName(s), workstate::stageNow(s));
  out += completionRow("Reviews", reviewReadiness(s));
  // Findings, checks and the gate are summed up only for a candidate, and each of them only when
  // there is something to say.
  if (s.Candidate) {
    if (std::string f = workstate::findingsText(s); !f.empty()) out += completionRow("Findings", f);
    if (std::string c = workstate::checksText(s.Validation); !c.empty())
      out += completionRow("Checks", c + " passed");
    if (std::string g = workstate::gateWord(s); !g.empty()) out += completionRow("Gate", g);
  }
  // Worked out after the rows above are in place, because the commands below are looked up in
  // them.
  std::string next = workstate::nextText(s);
  for (const auto& cmd : workstate::nextCommands(s, 4)) {
    // A command that already stands in the rows or in the next step is not offered again. next
    // grows as the loop goes, so a command listed twice is added once.
    if (out.find(cmd) == std::string::npos && next.find(cmd) == std::string::npos) next += " · " + cmd;
  }
  if (!next.empty()) out += completionRow("Next", next);
  out += "A review doesn't approve the change: the gate and its approvals decide.\n";
  return out;
}

}  // namespace vorn::session
