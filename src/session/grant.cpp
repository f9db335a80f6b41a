/*
 * Requests attach grants and shares the latest one between its writer and its readers. The
 * function from newGrantRequest asks the server on each call, stores the whole grant in the cell
 * and returns only its connection part; the one from newGrantGetter reads the cell. A mutex guards
 * the cell, so the two may run on different threads. workSessions uses a grant's org and work
 * number to list the item's sessions.
 */
#include "session/grant.h"

#include <unistd.h>

#include <climits>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "sdk/ws.h"

namespace vorn::session {
namespace {

struct grantAsk {
  std::string Client;
  std::string ClientInstance;
};
VORN_JSON(grantAsk, (Client, "client"), (ClientInstance, "client_instance"))

struct workSessionsReply {
  std::vector<sdk::workSessionRef> Sessions;
};
VORN_JSON(workSessionsReply, (Sessions, "sessions"))

}  // namespace

void grantCell::store(sdk::attachGrant g) {
  std::lock_guard lock(mu_);
  grant_ = std::move(g);
}

// Returns a copy made under the lock, so a later store() or clear() doesn't touch what the caller
// holds.
std::optional<sdk::attachGrant> grantCell::load() const {
  std::lock_guard lock(mu_);
  return grant_;
}

void grantCell::clear() {
  std::lock_guard lock(mu_);
  grant_.reset();
}

std::string machineHostName() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1] = {};
#else
  char buf[256] = {};
#endif
  // The buffer starts zeroed and its last byte is not offered to gethostname, so even a cut name
  // ends in a zero.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string clientInstance(std::string_view host) {
  // A cut inside a character would reach the server as U+FFFD, not as the host's name.
  size_t end = 0;
  while (end < host.size()) {
    size_t size = 0;
    base::decodeRune(host.substr(end), size);
    // The limit counts bytes: with one byte left, a two-byte character is left out whole and the
    // name ends before it.
    if (end + size > kMaxClientInstance) break;
    end += size;
  }
  return std::string(host.substr(0, end));
}

base::Result<sdk::attachGrant> requestAttachGrant(const base::Context& ctx, const api::client& c,
                                                  std::string_view org, std::int64_t session,
                                                  std::string_view host) {
  std::string sessionText = base::format("%d", session);
  std::string path = VORN_TRY_VALUE(base::joinPath({"orgs", org, "work-sessions", sessionText, "attach"}));
  grantAsk ask{"cli", clientInstance(host)};
  auto body = base::jsonEncode(ask);
  if (!body.ok()) return body.error();
  sdk::attachGrant grant;
  auto decode = [&grant](std::string_view bytes) -> base::Error {
    auto g = sdk::decodeAttachGrant(bytes);
    if (!g.ok()) return g.error();
    // Assigned only after the whole reply decoded, so grant is not left half filled.
    grant = std::move(g).value();
    return {};
  };
  if (base::Error err =
          c.send(ctx, "POST", path, api::rawBody{"application/json", std::move(body).value()}, decode))
    return err;
  return grant;
}

grantRequest newGrantRequest(api::client c, std::string org, std::int64_t session, std::string host,
                             std::shared_ptr<grantCell> cell) {
  // The function owns all it needs and can outlive this call.
  return [c = std::move(c), org = std::move(org), session, host = std::move(host),
          cell = std::move(cell)](const base::Context& ctx) -> base::Result<sdk::SessionGrant> {
    auto grant = requestAttachGrant(ctx, c, org, session, host);
    if (!grant.ok()) return grant.error();
    // Copied out before the grant is moved into the cell; the other order would read a moved-from
    // value. A failed request returns earlier and leaves the cell's previous grant in place.
    sdk::SessionGrant connection = grant->Grant;
    if (cell) cell->store(std::move(grant).value());
    return connection;
  };
}

grantGetter newGrantGetter(std::shared_ptr<const grantCell> cell) {
  return [cell = std::move(cell)]() -> std::optional<sdk::attachGrant> {
    // No cell reads the same as an empty one.
    if (!cell) return std::nullopt;
    return cell->load();
  };
}

base::Result<std::vector<sdk::workSessionRef>> workSessions(const base::Context& ctx, const api::client& c,
                                                            const sdk::attachGrant& grant) {
  std::string work = base::format("%d", grant.Work);
  std::string path = VORN_TRY_VALUE(base::joinPath({"orgs", grant.Org, "work", work}));
  workSessionsReply reply;
  if (base::Error err = c.do_(ctx, "GET", path, nullptr, &reply)) return err;
  // A member is not moved implicitly on return; without std::move the list would be copied.
  return std::move(reply.Sessions);
}

}  // namespace vorn::session
