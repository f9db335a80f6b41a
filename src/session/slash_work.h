// The attach loop's slash commands on the session's work item: its views, shown with the
// pager; the decisions and requests, handed to the session actions; the synthesis; and
// what /help says is not available now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/records.h"
#include "session/loop_control.h"
#include "session/slash.h"
#include "workstate/state.h"

namespace vorn::session {

// The work item's slash commands, each as its row runs it. The role's refusal has been
// checked. A view needs a work item; a decision or request (pr, approve, reject,
// integrate, merge, criteria, design with an argument, finding with two words or more)
// needs a work item and write access, and goes to the session actions.
std::optional<loopEnd> workCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> diffCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> changesCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> candidateCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> contextCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> designCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> reviewsCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> findingsCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> findingCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> gatesCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> checksCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> evidenceCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> checkCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> synthesisCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> criteriaCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> prCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> approveCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> rejectCommand(loopControl& loop, const slashCall& call);
std::optional<loopEnd> integrateCommand(loopControl& loop, const slashCall& call);  // merge too

// What is not available now, in the order /help lists it, each line naming the rows that
// give its reason; run is the current run or none.
std::vector<std::string> unavailable(bool mayAct, const sdk::Run* run, bool workItem,
                                     const workstate::State* state,
                                     const std::vector<slashRow>& rows = slashRows());

}  // namespace vorn::session
