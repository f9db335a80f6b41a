// The session attachment: the client's live connection to one agent session. It asks the
// grant function for a grant, dials the grant's WebSocket URL, authenticates and waits for
// the server's ready message; from then on one consumer takes the session's messages in
// order with Next and may send commands with Command. Behind the consumer's back a reader
// task reconnects after a dropped connection (resuming after the last event received) and
// a renewal task keeps the grant fresh. Both run until Close, which every caller must call
// on every way out: they do not watch the caller's context.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/tls.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "sdk/ws.h"

namespace vorn::sdk {

struct AttachOptions {
  // Required. Called for the first connection, every reconnection and every renewal, from
  // the reader and the renewal task alike (so it must be safe to call from both). A
  // refused grant request (401, 403, 404) carries its Refusal (the REST client's apiError
  // is one), so that a reconnection can tell it from a passing failure.
  std::function<base::Result<SessionGrant>(const base::Context&)> Grant;
  // Events after this sequence number are wanted; 0 means from the start.
  std::int64_t After = 0;
  // A person is present at a live console.
  bool Stay = false;
  // For wss:// URLs.
  std::optional<platform::TlsConfig> TLS;
  // Feature names to announce, when given.
  std::optional<std::vector<std::string>> Features;
  // The API server's URL. A ws:// grant URL is refused unless its host is a loopback
  // address or this URL is http:// on the same host: a plain connection would carry the
  // grant's credential in clear text.
  std::string Server;
};

// The payload of a command's "the connection dropped: %w": its connection was lost before
// the answer came, or was down when it was to be sent. Only a command that never went out
// (sent false) may simply be sent again once the attachment has reconnected; one that went
// out may have reached the session.
struct ConnectionDropped {
  bool sent = false;
};
base::Error droppedError(const base::Error& why, bool sent = false);

// The payload of a command whose wait ended (its context) after it went out and before its
// answer came: the session may have it. The error reads as the context's own.
struct Unanswered {};

// The waits between reconnection attempts: 1 s, doubling, at most 30 s.
constexpr std::chrono::seconds reconnectFirst{1}, reconnectMost{30};

class Attachment final : public sessionAttachment {
 public:
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  // The next message: the server's ready, event, ended and other messages in order, the
  // attachment's own "disconnected" and "reconnected", then the final error if there is
  // one; "the attachment is closed" once nothing more will come. Fails with the context's
  // error when it ends first.
  base::Result<AttachMessage> Next(const base::Context& ctx) override;

  // The sequence number of the last event taken with Next (After before any): what a
  // resume marker should hold, since the queue may hold received events not yet shown.
  std::int64_t LastSeq();
  // The sequence number of the last event received, after which a reconnection resumes.
  std::int64_t LastReceived();

  // Sends a command and waits for its result (raw JSON) or the server's error (an
  // sdk::Error). Fails at once when the connection is down, and when it drops while the
  // command waits (ConnectionDropped, sent or not); fails with the context's error when it
  // ends first, marked Unanswered once the command went out.
  // place, when given, is told where the command sits among the messages: when it goes out,
  // and when its reply comes (before any later message is queued). With a place, a reply
  // that comes after the wait ended at its bound is queued as a late reply.
  base::Result<base::JsonRaw> Command(const base::Context& ctx, const sdk::Command& command,
                                      commandPlace* place = nullptr) override;

  // Closes with 1000 "detached" and ends both tasks before returning; a second call does
  // nothing. Messages still queued can be taken with Next afterwards.
  base::Error Close() override;

 private:
  friend base::Result<std::unique_ptr<Attachment>> Attach(const base::Context& ctx, AttachOptions opts);
  struct Item {
    std::optional<AttachMessage> msg;
    base::Error final;
  };
  struct Reply {
    base::JsonRaw result;
    base::Error err;
  };

  Attachment(base::Clock& clock, AttachOptions opts);
  base::Error connect(const base::Context& ctx);
  void readLoop();
  void renewLoop();
  // Fails every waiting command with "the connection dropped: %w". Holds mu_.
  void dropPendingLocked(const base::Error& why);
  // Queues an item, numbering its message (Queued); false when the queue is closed or ctx
  // ended first.
  // By reference: a message is large to move, and a replay queues one for every event.
  bool queue(Item&& item) { return queue(std::move(item), ictx_); }
  bool queue(Item&& item, const base::Context& ctx);
  // The reader's own: an item numbered as queue does, held back with those read from the
  // same buffer of the connection and queued with them at once (flush), so that a replay
  // wakes the consumer once a buffer and not once a message.
  bool gather(Item&& item);
  bool flush(const base::Context& ctx);
  base::Error checkURL(const std::string& url) const;

  AttachOptions opts_;
  base::Clock& clock_;
  base::Context ictx_;
  std::function<void()> stop_;
  base::Context renewCtx_;
  std::function<void()> stopRenew_;
  base::Chan<Item> msgs_{256};
  std::vector<Item> gathered_;  // the reader's, not queued yet

  std::mutex mu_;
  std::shared_ptr<wsConn> conn_;  // null while reconnecting and after the end
  base::Error dropped_;           // why the last connection ended
  SessionGrant grant_;
  std::int64_t last_ = 0;
  std::int64_t nextID_ = 0;
  std::int64_t queued_ = 0;  // messages numbered so far
  struct waiter {
    base::Chan<Reply> box;
    commandPlace* place = nullptr;
    std::string op;
  };
  std::map<std::string, waiter> waiting_;
  // Commands whose wait ended at its bound, by id: their op, for a reply that still comes.
  std::map<std::string, std::string> late_;
  bool closed_ = false;

  std::mutex takenMu_;
  std::int64_t taken_ = 0;

  std::thread reader_, renewer_;
};

// Opens an attachment: the first connection's grant request, dial, handshake and ready
// message run under ctx; its failure is returned and nothing keeps running. The back-off
// and renewal waits and the grant's time left go by ctx's clock.
base::Result<std::unique_ptr<Attachment>> Attach(const base::Context& ctx, AttachOptions opts);

}  // namespace vorn::sdk
