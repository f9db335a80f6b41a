// What the attach loop knows of the session it follows: the session record, the work
// item's state and the followed session's role in it, the run chosen with /use and where
// the replay started. Only the loop changes it (its stream steps, the status refresh, a
// replay of /history, /use, the work state's refetch, the role picked again, the
// follower's updates); steering and the slash commands read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "session/grant.h"
#include "workstate/state.h"

namespace vorn::session {

class sessionView {
 public:
  sessionView(const api::client& c, std::int64_t followed, grantGetter getGrant)
      : c_(c), followed_(followed), getGrant_(std::move(getGrant)) {}

  const api::client& client() const { return c_; }
  std::optional<sdk::attachGrant> grant() const { return getGrant_ ? getGrant_() : std::nullopt; }
  std::int64_t followed() const { return followed_; }
  const sdk::Session* session() const { return session_ ? &*session_ : nullptr; }
  const workstate::State* workState() const { return state_ ? &*state_ : nullptr; }
  // The followed session's role in its work item ("" when it has none).
  const std::string& role() const { return role_; }
  // Whether the grant lets the person act on the session, beyond following it.
  bool mayAct() const { return mayAct_; }
  // Whether what is typed is a chat: the person may act and the current run, on the
  // person's own machine, is held or over.
  bool mayChat() const;
  // The run chosen by /use, 0 for the session's primary run.
  std::int64_t usedRun() const { return useRun_; }
  // The run commands go to: the one chosen by /use, else the primary run, else the first.
  const sdk::Run* currentRun() const;
  // The first event the replay showed; /history moves it back. 0: the whole session shown.
  std::int64_t replayStart() const { return replayStart_; }

  // The loop's changes.
  void setSession(std::optional<sdk::Session> s) { session_ = std::move(s); }
  void setWorkState(std::optional<workstate::State> st) { state_ = std::move(st); }
  void setMayAct(bool may) { mayAct_ = may; }
  void useRun(std::int64_t run) { useRun_ = run; }
  void setReplayStart(std::int64_t seq) { replayStart_ = seq; }
  // The role taken from the work state again.
  void pickRole();
  // The work state of g fetched again under ctx; a state replaces this one. None when the
  // server gives none.
  base::Result<std::optional<workstate::State>> refetchWorkState(const base::Context& ctx,
                                                                 const sdk::attachGrant& g);

 private:
  api::client c_;
  std::int64_t followed_ = 0;
  grantGetter getGrant_;
  std::optional<sdk::Session> session_;
  std::optional<workstate::State> state_;
  std::string role_;
  bool mayAct_ = false;
  std::int64_t useRun_ = 0;
  std::int64_t replayStart_ = 0;
};

}  // namespace vorn::session
