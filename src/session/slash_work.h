// The attach loop's slash commands on the session's work item: its views, shown with the
// pager; the decisions and requests, handed to the session actions; the synthesis; and
// the two help texts that name them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/records.h"
#include "session/attach_loop.h"
#include "workstate/decide.h"
#include "workstate/state.h"

namespace vorn::session {

// The person's side that the work commands use: a text shown a page at a time, and a
// yes-or-no question.
struct slashTools {
  std::function<void(std::string_view text)> page;
  workstate::confirmFn confirm;
};

// Runs the work-item command name with its trimmed argument; false when name is none of
// them (the caller goes on with its own commands). The role's refusal has been checked.
bool workSlash(attachLoop& loop, const slashTools& tools, std::string_view name, std::string_view argument);

// What is not available now, in the order /help lists it; run is the current run or none.
std::vector<std::string> unavailable(bool mayAct, const sdk::Run* run, bool workItem,
                                     const workstate::State* state);

// The fixed help text of the slash commands, every line ending with a line end.
const std::string& slashHelp();

}  // namespace vorn::session
