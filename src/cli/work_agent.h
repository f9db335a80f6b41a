// The agent work on one item of one repository: the shared flag set and steps of its
// subcommands, the actions that set an agent going, the state view, and the hand-over of
// the terminal to the session command that follows the agent live.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "cli/work.h"
#include "workstate/workstate.h"

namespace vorn::cli {

// Every first argument of `work` that is no tracker subcommand, with the subcommand first.
// Its common steps run even for a name that is no subcommand, which ends in the usage text.
int agentWorkCommand(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out,
                     Writer& err, const Env& env);

// Rich or plain output for the work views: rich when standard output (seen through its
// sanitiser) is a console and TERM is not "dumb"; coloured too unless NO_COLOR is set.
struct outputKind {
  bool rich = false;
  workstate::styleFn style;
};
outputKind outputStyle(Writer& out, const Env& env);

// The item as the agent side prints it: reference, type, title, state, branch, candidate
// and actions.
void printAgentItem(Writer& out, const workItem& w);

// The one call into the session command: `session attach ORG/SESSION` with this command's
// input, streams and environment; its exit code.
int attachSession(const Context& ctx, std::string_view org, std::int64_t session, Reader& in, Writer& out,
                  Writer& err, const Env& env);

// A held run settled through a short attachment of its own: the choice ("keep", "discard"
// or ""), the note, and the command line that resumes the item. Gives the held flag (1
// while the run stays held) and the error to report; the attachment is closed on return.
std::pair<int, base::Error> settleHeldRun(const Context& ctx, const client& api, std::string_view org,
                                          std::int64_t session, std::string_view choice,
                                          std::string_view note, std::string_view commandText, Writer& out);

}  // namespace vorn::cli
