/*
 * Tests state and hold strings, and finds runs and requests as pointers into the caller's session,
 * valid while its vectors stay unchanged.
 */
#include "sdk/records.h"

namespace vorn::sdk {

bool over(std::string_view state) {
  return state == kCompletedState || state == kFailedState || state == kCancelledState;
}

bool heldForTakeover(const Run& r) { return r.State == kHeldState && r.Hold == kTakeoverHold; }

bool heldForWorkingCopy(const Run& r) {
  // A takeover hold with workspace changes satisfies both this and heldForTakeover.
  return r.State == kHeldState &&
         (r.Hold == kEmergencyStopHold || r.Hold == kReconcileHold || !r.WorkspaceChanges.empty());
}

const Run* currentRun(const Session& s) {
  if (s.PrimaryRun) {
    for (const Run& r : s.Runs)
      if (r.ID == *s.PrimaryRun) return &r;
  }
  // Also reached when PrimaryRun matches no listed run.
  return s.Runs.empty() ? nullptr : &s.Runs.front();
}

const HumanRequest* openRequest(const Session* s) {
  if (!s) return nullptr;
  for (const HumanRequest& r : s->Requests)
    if (r.State == "open") return &r;
  return nullptr;
}

}  // namespace vorn::sdk
