// The attach loop's slash commands: reading one (the role's refusal first, for every
// name), the commands to the agent, the session's own views and loop commands (/status,
// /agents, /agent N, /history with its own short attachment, /verbose, /detach, /help),
// then the work item's commands of slash_work.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "devcli/adapt.h"
#include "session/attach_loop.h"
#include "session/grant.h"

namespace vorn::session {

// Runs the typed line, trimmed, that begins with "/"; a result ends the loop.
std::optional<loopEnd> slashCommand(attachLoop& loop, std::string_view line);

// /resume's argument: "keep" or "discard" as its first word is the working copy's choice,
// the rest the guidance; else no choice and all of it guidance.
struct workspaceSplit {
  std::string choice;
  std::string guidance;
};
workspaceSplit splitWorkspace(std::string_view text);

// The events after from up to to, on out between an events line and "── now ──", from an
// attachment of their own (open, or sdk::Attach when it is unset) with a new adapter
// knowing what adapter knows. Every wait on the server ends after kServerWait, and an
// interrupt (io's) cuts the replay short; the attachment is closed on every way out.
base::Error history(const base::Context& ctx, attachIO& io, const attachOpener& open,
                    const grantRequest& grant, std::string_view server, std::int64_t from, std::int64_t to,
                    const devcli::Adapter& adapter, bool verbose, base::Writer& out);

}  // namespace vorn::session
