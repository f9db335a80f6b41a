/*
 * Picks the run that commands go to, decides whether typing is chat, and keeps the work state and
 * role.
 */
#include "session/session_view.h"

#include "workstate/workstate.h"

namespace vorn::session {

// A chosen run missing from the record falls through to the primary, then the first. The pointer
// lasts until setSession.
const sdk::Run* sessionView::currentRun() const {
  if (!session_ || session_->Runs.empty()) return nullptr;
  if (useRun_ != 0) {
    for (const auto& r : session_->Runs)
      if (r.ID == useRun_) return &r;
  }
  if (session_->PrimaryRun) {
    for (const auto& r : session_->Runs)
      if (r.ID == *session_->PrimaryRun) return &r;
  }
  return &session_->Runs.front();
}

bool sessionView::mayChat() const {
  const sdk::Run* run = currentRun();
  return mayAct_ && run && run->Execution == "local" &&
         (run->State == sdk::kHeldState || sdk::over(run->State));
}

void sessionView::pickRole() {
  // Cleared first, so no old role remains.
  role_.clear();
  if (!state_) return;
  for (const auto& s : state_->Sessions) {
    if (s.ID == followed_) {
      role_ = s.Role;
      return;
    }
  }
}

base::Result<std::optional<workstate::State>> sessionView::refetchWorkState(const base::Context& ctx,
                                                                            const sdk::attachGrant& g) {
  auto st = workstate::fetchWorkState(ctx, c_, g);
  // A failed or empty fetch keeps the old state; role_ waits for pickRole.
  if (st.ok() && *st) state_ = **st;
  return st;
}

}  // namespace vorn::session
