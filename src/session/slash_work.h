// The attach loop's slash commands on the session's work item: its views, shown with the
// pager; the decisions and requests, handed to the session actions; the synthesis; and
// what /help says is not available now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/records.h"
#include "session/attach_loop.h"
#include "session/slash.h"
#include "workstate/state.h"

namespace vorn::session {

// The work item's slash commands, each as its row runs it. The role's refusal has been
// checked. A view needs a work item; a decision or request (pr, approve, reject,
// integrate, merge, criteria, design with an argument, finding with two words or more)
// needs a work item and write access, and goes to the session actions.
std::optional<loopEnd> workCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> diffCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> changesCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> candidateCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> contextCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> designCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> reviewsCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> findingsCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> findingCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> gatesCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> checksCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> evidenceCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> checkCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> synthesisCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> criteriaCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> prCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> approveCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> rejectCommand(attachLoop& loop, const slashCall& call);
std::optional<loopEnd> integrateCommand(attachLoop& loop, const slashCall& call);  // merge too

// What is not available now, in the order /help lists it; run is the current run or none.
std::vector<std::string> unavailable(bool mayAct, const sdk::Run* run, bool workItem,
                                     const workstate::State* state);

}  // namespace vorn::session
