// What the live area under the transcript shows at one moment of an attached session: the
// input box's tone and hint, the key hints, the working line, the agent's open question,
// the attention band, the status line and the work's other sessions. The attach loop builds
// it once a second and after every change and hands it to the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "devcli/live.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "workstate/state.h"

namespace vorn::session {

// The loop's view of the session, as buildLive reads it. The pointers are borrowed for the
// call; null means none.
struct liveInput {
  const sdk::Session* session = nullptr;  // none before the first ready
  const sdk::Run* run = nullptr;          // the current run
  bool mayAct = false;
  bool disconnected = false;
  std::vector<std::string> queued;  // the person's guidance still on its way, oldest first
  std::string tools;                // the pending tool calls summed up; may be empty
  base::Time workingSince;          // the zero time when unset
  base::Time chatSince;             // the zero time when unset
  std::int64_t ticks = 0;
  std::string key;        // the work item's key; may be empty
  std::string candidate;  // the latest published candidate's label; may be empty
  std::vector<sdk::workSessionRef> followerRows;
  std::int64_t followed = 0;
  const workstate::State* state = nullptr;
  std::string role;
  // The time the elapsed times are measured to.
  base::Time now;
};

devcli::Live buildLive(const liveInput& in);

// The time since since, to the nearest second, as 45s, 4m5s or 1h0m5s.
std::string elapsed(const base::Time& since, const base::Time& now);

}  // namespace vorn::session
