// The role panels of a work item's session: what the designer, a reviewer (of the candidate
// or of the design), the implementer and a validator work from, what they have produced and
// what decides next, as a title and rows; the texts they are built from; and the texts that
// report a reviewer's session as done. Pure functions of the work state: none can fail, and
// a missing part of the record leaves its row out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workstate/state.h"
#include "workstate/workstate.h"

namespace vorn::session {

// A panel: its first line and its rows. Nothing is set when the role has no panel (an
// unknown role, or no work state); title and rows are then empty.
struct rolePanel {
  std::string Title;
  std::vector<std::string> Rows;
  bool Nothing = false;
};

// The panel of a session in role (state and session may be null). changes and context are
// the implementer's extra texts; empty for the other roles.
rolePanel roleView(std::string_view role, const workstate::State* s, const workstate::Session* session,
                   std::string_view changes, std::string_view context);
// The validator's panel: the checks, required first, and what they do to the gate.
rolePanel checksPanel(const workstate::State& s);
// The title (painted as the agent's class when a paint function is given) and the rows,
// each ending in a newline; "" for a panel with nothing.
std::string viewText(const rolePanel& p, const workstate::styleFn& paint = {});

// "%-11s %s": a labelled row; an empty label keeps the row under the one above.
std::string labelled(std::string_view label, std::string_view text);

// "#C @R · state" of the design, or why there is none.
std::string designText(const workstate::State& s);
// The first line of the work's description cut at 90, else its title.
std::string intent(const workstate::State& s);
// "none yet", or "T · C confirmed · P proposed · O open".
std::string criteriaText(const workstate::Criteria& c);
// The first four checks with their marks, then "+N more".
std::string validationBrief(const workstate::State& s);
// One line per check: mark, name in 18 columns, brief.
std::vector<std::string> evidenceLines(const workstate::State& s);
// Where the required reviews stand.
std::string reviewReadiness(const workstate::State& s);
// "P-N" for a proposal still to triage, else "F-N".
std::string findingRef(const workstate::Finding& f);
// ✓ passed, ✗ failed, ○ not yet, ! anything else.
std::string checkMark(const workstate::Check& c);
// The check's evidence brief, else "passed", "failed", its state, or "not reported yet".
std::string checkBrief(const workstate::Check& c);

// The session's findings: for a session with a review, the findings then the proposals of
// that review, each list in its order.
std::vector<workstate::Finding> sessionFindings(const workstate::State& s, const workstate::Session& session);
// The review of the state's list that the session produced, or null.
const workstate::Review* sessionReview(const workstate::State& s, const workstate::Session& session);
// Whether a reviewer's session reviews the design (its action ends in "design_review").
bool reviewsDesign(const workstate::Session& session);

// The session's label by its role: "Designer", "Security Reviewer", "Implementer",
// "Session N", ...
std::string agentLabel(const workstate::State& s, const workstate::Session& session);
// "Review complete", "Security review complete", ...
std::string reviewHead(const workstate::State& s, const workstate::Session& session);
// The follower's notice for a reviewer that completed.
std::string reviewDone(const workstate::State& s, const workstate::Session& session);
// The end-of-session text of a reviewer's session; every line ends in a newline.
std::string reviewerCompletion(std::string_view headline, const workstate::State& s,
                               const workstate::Session& session);

}  // namespace vorn::session
