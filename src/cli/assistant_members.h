// The people side of `vorn assistant`: a conversation's members and invitations, and the
// agent sessions the assistant offers the person (handoffs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/names.h"

namespace vorn::cli {

// The question of a handoff's agent; "open" while unanswered.
struct assistantHandoffRequest {
  std::string Question;
  std::vector<std::string> Options;
  std::string State;
  std::int64_t Generation = 0;
};
VORN_JSON(assistantHandoffRequest, (Question, "question"), (Options, "options"), (State, "state"),
          (Generation, "generation"))

// One agent session that the assistant offered the person.
struct assistantHandoff {
  std::int64_t ID = 0;
  std::int64_t TargetSession = 0;
  std::int64_t Generation = 0;  // sent back as expected_generation
  std::string Summary;
  std::string State;
  std::optional<assistantHandoffRequest> Request;
};
VORN_JSON(assistantHandoff, (ID, "id"), (TargetSession, "target_session"), (Generation, "generation"),
          (Summary, "summary"), (State, "state"), (Request, "request"))

// The handoffs of the conversation at convPath.
base::Result<std::vector<assistantHandoff>> assistantHandoffs(const client& c, const base::Context& ctx,
                                                              const std::string& convPath);

}  // namespace vorn::cli
