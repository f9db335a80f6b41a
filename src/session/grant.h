// Who the attached session is: the grant cell that keeps the latest attach grant of the
// session being followed, the grant request that asks the server for one (the grant
// function of the attachment), the getter that the loop, the views and the decisions read
// the grant through, and the lookup of a work item's sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/attach_grant.h"

namespace vorn::session {

// The attach grant of the session currently attached, or nothing. The attachment's reader
// and renewal tasks write it through the grant request; the attach loop reads it through
// the getter. Every access takes the cell's own lock.
class grantCell {
 public:
  void store(sdk::attachGrant g);
  // The grant stored last, or nothing.
  std::optional<sdk::attachGrant> load() const;
  // Before the session command attaches to the next session.
  void clear();

 private:
  mutable std::mutex mu_;
  std::optional<sdk::attachGrant> grant_;
};

// The grant function of the attachment options.
using grantRequest = std::function<base::Result<sdk::SessionGrant>(const base::Context&)>;
// The attach grant in the cell, or none.
using grantGetter = std::function<std::optional<sdk::attachGrant>()>;

// The most of the host name sent with a grant request, in bytes.
inline constexpr std::size_t kMaxClientInstance = 100;

// The machine's host name, "" when it cannot be read.
std::string machineHostName();
// The host name as a grant request sends it: its first 100 bytes at most, never cut
// inside a character.
std::string clientInstance(std::string_view host);

// One grant request: POST /orgs/{org}/work-sessions/{session}/attach with
// {"client":"cli","client_instance":HOST}, decoded into an attach grant. The request
// function's error is returned unchanged, so a refusal keeps its status. Used alone by a
// held run's resume, which keeps no cell.
base::Result<sdk::attachGrant> requestAttachGrant(const base::Context& ctx, const api::client& c,
                                                  std::string_view org, std::int64_t session,
                                                  std::string_view host);

// The grant request of one session, safe to call from several tasks at once: each success
// is stored in the cell and its session grant returned; a failure leaves the cell as it was.
// A refusal by the server also carries the attachment's refusal payload (sdk::Error with
// the status), so that the attachment ends on a 403 or 404 instead of retrying it.
// The client is copied; the cell is shared with the getter.
grantRequest newGrantRequest(api::client c, std::string org, std::int64_t session, std::string host,
                             std::shared_ptr<grantCell> cell);
// A getter over the cell.
grantGetter newGrantGetter(std::shared_ptr<const grantCell> cell);

// The work item's sessions: GET /orgs/{org}/work/{work} of the grant, only the reply's
// "sessions" (none when the key is missing). The request function's error is returned
// unchanged.
base::Result<std::vector<sdk::workSessionRef>> workSessions(const base::Context& ctx, const api::client& c,
                                                            const sdk::attachGrant& grant);

}  // namespace vorn::session
