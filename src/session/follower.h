// The work follower: while a person follows one session of a work item, it keeps the item
// as a whole in view. It re-reads the item's state and sessions every two minutes, and at
// once when the org's long poll of work changes names the item; it hands each reading to
// the attach loop and announces the other sessions of the item that change state.
//
// Also here: the short attachment of a held run's resume, which settles the run's working
// copy before the person follows the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "sdk/attach_grant.h"
#include "workstate/state.h"

namespace vorn::session {

// One reading of the work item for the attach loop.
struct workUpdate {
  std::vector<sdk::workSessionRef> rows;
  std::optional<workstate::State> state;
};

// The answer of the org's work changes.
struct workChanges {
  std::int64_t Version = 0;
  std::optional<std::vector<std::int64_t>> Items;  // none: absent or null
};
VORN_JSON(workChanges, (Version, "version"), (Items, "items"))

struct workFollow {
  api::client c;
  sdk::attachGrant g;
  std::int64_t following = 0;  // the followed session, never announced
  std::chrono::nanoseconds poll = std::chrono::seconds(120);
  std::chrono::nanoseconds backoff = std::chrono::seconds(2);
  std::chrono::nanoseconds maxBackoff = std::chrono::seconds(60);
  // The least time from one changes request to the next, so that a server that answers
  // at once is not asked in a tight loop.
  std::chrono::nanoseconds minGap = std::chrono::seconds(1);

  // Reads, hands over and announces until ctx ends, waiting by ctx's clock. The notice queue has room for 8
  // and the update queue for 1; neither is ever waited on.
  void run(const base::Context& ctx, const base::Chan<std::string>& notices,
           const base::Chan<workUpdate>& updates);
  // The item's session rows and its state (none when the server gives none).
  base::Result<workUpdate> read(const base::Context& ctx);
  // Long-polls the org's work changes until ctx ends, putting a signal into changed (room
  // for one) when the item may have changed.
  void watch(const base::Context& ctx, const base::Chan<bool>& changed);
};

// A short attachment for a held run's resume: its own grant requests (kept nowhere),
// resuming after 0, no person staying.
base::Result<std::unique_ptr<sdk::sessionAttachment>> attachWorkSession(const base::Context& ctx,
                                                                        const api::client& c,
                                                                        std::string_view org,
                                                                        std::int64_t session);

// Settles a run held for its working copy with choice ("keep", "discard" or empty) and
// note; commandText is the command line that resumes the item. Returns the exit code and
// the error to report (the caller closes the attachment).
std::pair<int, base::Error> releaseHold(const base::Context& ctx, sdk::sessionAttachment& a,
                                        std::string_view choice, std::string_view note,
                                        std::string_view commandText, base::Writer& out);

}  // namespace vorn::session
