#include "sdk/attach.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/format.h"
#include "base/text.h"

namespace vorn::sdk {

namespace {

using namespace std::chrono_literals;

// How long a new connection may take to send its ready message.
constexpr auto readyLimit = 30s;

struct AuthMessage {
  std::string Type = "auth";
  std::string Grant;
  std::int64_t After = 0;
  bool Stay = false;
  std::optional<base::JsonList<std::string>> Features;
};
VORN_JSON(AuthMessage, (Type, "type"), (Grant, "grant"), (After, "after"), (Stay, "stay", omitempty),
          (Features, "features", omitempty))

struct RenewMessage {
  std::string Type = "renew";
  std::string Grant;
};
VORN_JSON(RenewMessage, (Type, "type"), (Grant, "grant"))

struct ReplyMessage {
  std::string Type;
  base::JsonAny ID;
  base::JsonRaw Result;
  std::int64_t Status = 0;
  std::string Code;
  std::string Message;
};
VORN_JSON(ReplyMessage, (Type, "type"), (ID, "id"), (Result, "result"), (Status, "status"), (Code, "code"),
          (Message, "message"))

// A message the attachment adds itself: a type alone.
AttachMessage ownMessage(std::string_view type) {
  AttachMessage m;
  m.Type = std::string(type);
  return m;
}

base::Error closedError() { return base::Error("the attachment is closed"); }

// A close from the server, or a refusal of the grant or of the upgrade: nothing that
// trying again would mend.
bool finalDuringReconnect(const base::Error& e) {
  if (e.is<CloseError>()) return true;
  if (auto* s = e.as<Error>()) return s->Status == 401 || s->Status == 403 || s->Status == 404;
  return false;
}

bool isLoopback(const std::string& host) {
  if (base::equalFold(host, "localhost")) return true;
  unsigned char a[16];
  if (inet_pton(AF_INET, host.c_str(), a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), a) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(a, a + 16, one);
  }
  return false;
}

// The waits between renewals of a grant that has expired: 1 s, doubling, at most a minute.
constexpr std::chrono::seconds renewFirst{1}, renewMost{60};

}  // namespace

base::Error droppedError(const base::Error& why, bool sent) {
  return base::Error::wrapWith(ConnectionDropped{sent}, why, "the connection dropped");
}

Attachment::Attachment(base::Clock& clock, AttachOptions opts)
    : opts_(std::move(opts)),
      clock_(clock),
      ictx_(base::Context::background()),
      renewCtx_(base::Context::background()) {
  // The tasks' contexts carry the clock, so that what they call waits by it too.
  auto [ictx, stop] = base::withCancel(base::withClock(base::Context::background(), clock_));
  ictx_ = ictx;
  stop_ = stop;
  auto [rctx, stopRenew] = base::withCancel(ictx_);
  renewCtx_ = rctx;
  stopRenew_ = stopRenew;
  last_ = opts_.After;
  taken_ = opts_.After;
}

Attachment::~Attachment() { (void)Close(); }

base::Error Attachment::checkURL(const std::string& url) const {
  auto u = parseWsURL(url);
  if (!u.ok() || u->scheme != "ws") return {};  // the dial reports the rest
  if (isLoopback(u->hostname)) return {};
  auto server = parseWsURL(opts_.Server);
  if (server.ok() && server->scheme == "http" && base::equalFold(server->hostname, u->hostname)) return {};
  return base::errorf(
      "refusing to send the session's grant in clear text to %s: a ws:// URL is only for a "
      "loopback host or a plain http:// server on the same host",
      u->host);
}

base::Error Attachment::connect(const base::Context& ctx) {
  auto grant = opts_.Grant(ctx);
  if (!grant.ok()) return grant.error();
  VORN_TRY(checkURL(grant->URL));
  auto dialed = dialWS(ctx, grant->URL, opts_.TLS ? &*opts_.TLS : nullptr);
  if (!dialed.ok()) return dialed.error();
  std::shared_ptr<wsConn> conn = *dialed;

  AuthMessage auth;
  auth.Grant = grant->Grant;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auth.After = last_;
  }
  auth.Stay = opts_.Stay;
  if (opts_.Features) auth.Features = base::JsonList<std::string>(*opts_.Features);
  auto text = base::jsonEncode(auth);
  if (!text.ok()) {
    (void)conn->abort();
    return text.error();
  }
  // The ready message is awaited within the context and a limit of its own, so that a
  // server that upgrades and then says nothing cannot hold a reconnection for ever.
  auto hook = ctx.onDone([conn] { (void)conn->abort(); });
  conn->setReadDeadline(platform::deadlineIn(readyLimit));
  base::Error err = conn->writeFrame(opText, *text);
  base::Result<std::string> first = std::string();
  if (!err) {
    first = conn->readMessage();
    if (!first.ok()) err = first.error();
  }
  ctx.removeOnDone(hook);
  conn->setReadDeadline(std::nullopt);
  if (ctx.done()) err = ctx.err();
  if (err) {
    (void)conn->abort();
    return err;
  }
  AttachMessage ready;
  if (base::jsonDecode(*first, ready) || ready.Type != kReadyMessage) {
    (void)conn->abort();
    return base::errorf("the session's first message wasn't ready: %s", *first);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) {
      // Close came while this connection was being made: it must not become current.
      (void)conn->abort();
      return closedError();
    }
    conn_ = conn;
    grant_ = std::move(*grant);
    dropped_ = {};
  }
  if (!queue(Item{std::move(ready), {}}, ctx)) return ctx.err();
  return {};
}

bool Attachment::queue(Item&& item, const base::Context& ctx) {
  if (!flush(ctx)) return false;
  if (item.msg) {
    std::lock_guard<std::mutex> lock(mu_);
    item.msg->Queued = ++queued_;
  }
  return !msgs_.send(ctx, std::move(item));
}

bool Attachment::gather(Item&& item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    item.msg->Queued = ++queued_;
  }
  gathered_.push_back(std::move(item));
  return gathered_.size() < msgs_.capacity() || flush(ictx_);
}

bool Attachment::flush(const base::Context& ctx) {
  return gathered_.empty() || !msgs_.sendMany(ctx, gathered_);
}

void Attachment::dropPendingLocked(const base::Error& why) {
  // A command is registered just before its frame is written: one whose write fails
  // returns that failure instead of this.
  base::Error e = droppedError(why, /*sent=*/true);
  for (auto& [id, w] : waiting_) w.box.offer(Reply{{}, e});
  waiting_.clear();
  // Their replies went with the connection.
  late_.clear();
}

void Attachment::readLoop() {
  base::Error final;
  for (;;) {
    std::shared_ptr<wsConn> conn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conn = conn_;
    }
    // What was gathered goes out before the reader could wait on the network for more.
    if (!conn->messageBuffered() && !flush(ictx_)) break;
    auto text = conn->readMessage();
    if (!text.ok()) {
      base::Error why = text.error();
      {
        std::lock_guard<std::mutex> lock(mu_);
        dropPendingLocked(why);
        // Commands from now on fail at once instead of going out on a dead connection.
        conn_ = nullptr;
        dropped_ = why;
      }
      (void)conn->abort();
      if (ictx_.done()) break;
      if (auto* ce = why.as<CloseError>(); ce && ce->endsAttachment()) {
        final = why;
        break;
      }
      if (!queue(Item{ownMessage(kDisconnectedMessage), {}})) break;
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(reconnectFirst);
      bool up = false;
      for (;;) {
        if (clock_.sleep(ictx_, wait)) break;
        base::Error e = connect(ictx_);
        if (!e) {
          up = true;
          break;
        }
        if (ictx_.done()) break;
        if (finalDuringReconnect(e)) {
          final = e;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          dropped_ = e;
        }
        wait = std::min<std::chrono::nanoseconds>(wait * 2, reconnectMost);
      }
      if (!up) break;
      if (!queue(Item{ownMessage(kReconnectedMessage), {}})) break;
      continue;
    }

    AttachMessage msg;
    if (base::jsonDecode(*text, msg)) continue;  // not a message: skipped
    if (msg.Type == kResultMessage || msg.Type == kErrorMessage) {
      ReplyMessage reply;
      if (base::jsonDecode(*text, reply)) continue;
      // The messages before the reply are queued before its waiter hears of it.
      if (!flush(ictx_)) break;
      std::string id = reply.ID.text();
      std::unique_lock<std::mutex> lock(mu_);
      auto it = waiting_.find(id);
      if (it == waiting_.end()) {
        // Its wait ended at its bound: the reply settles what the bound left open, in its
        // place among the messages. Else nobody waits for it: dropped.
        auto gone = late_.find(id);
        if (gone == late_.end()) continue;
        AttachMessage late = ownMessage(kLateReplyMessage);
        late.Op = std::move(gone->second);
        late_.erase(gone);
        lock.unlock();
        if (msg.Type == kResultMessage) {
          late.Result = std::move(reply.Result);
        } else {
          late.Err = makeError(Error{int(reply.Status), reply.Code, reply.Message});
        }
        if (!queue(Item{std::move(late), {}})) break;
        continue;
      }
      // Every message before the reply was queued already (the reader queues in order):
      // the reply's place is behind the last of them, told before any later one is queued.
      if (it->second.place) it->second.place->result.store(queued_);
      if (msg.Type == kResultMessage) {
        it->second.box.offer(Reply{std::move(reply.Result), {}});
      } else {
        it->second.box.offer(Reply{{}, makeError(Error{int(reply.Status), reply.Code, reply.Message})});
      }
      waiting_.erase(it);
      continue;
    }
    if (msg.Type == kEventMessage) {
      std::lock_guard<std::mutex> lock(mu_);
      last_ = msg.Seq;
    }
    if (!gather(Item{std::move(msg), {}})) break;
  }
  // The renewal has nothing left to keep alive.
  stopRenew_();
  if (final && !ictx_.done()) {
    queue(Item{std::nullopt, final});
  } else {
    (void)flush(ictx_);
  }
  msgs_.close();
}

void Attachment::renewLoop() {
  std::chrono::nanoseconds backoff = renewFirst;
  for (;;) {
    base::Time expires;
    {
      std::lock_guard<std::mutex> lock(mu_);
      expires = grant_.ExpiresAt;
    }
    // A grant centuries away is held at the limit of nanoseconds: its renewal is as far off.
    auto left = expires.sub(base::timeOf(clock_));
    std::chrono::nanoseconds wait = std::max<std::chrono::nanoseconds>(left / 2, 1s);
    if (left <= std::chrono::nanoseconds::zero()) {
      // Expired, whether refused or renewed expired again: back off instead of asking every
      // second.
      wait = backoff;
      backoff = std::min<std::chrono::nanoseconds>(backoff * 2, renewMost);
    } else {
      backoff = renewFirst;
    }
    if (clock_.sleep(renewCtx_, wait)) return;
    auto grant = opts_.Grant(renewCtx_);
    if (renewCtx_.done()) return;
    if (!grant.ok()) continue;
    std::shared_ptr<wsConn> conn;
    RenewMessage renew;
    renew.Grant = grant->Grant;
    {
      std::lock_guard<std::mutex> lock(mu_);
      grant_ = std::move(*grant);
      conn = conn_;
    }
    auto text = base::jsonEncode(renew);
    if (conn && text.ok()) (void)conn->writeFrame(opText, *text);
  }
}

base::Result<AttachMessage> Attachment::Next(const base::Context& ctx) {
  auto item = msgs_.recv(ctx);
  if (!item.ok()) return item.error();
  if (!item->has_value()) return closedError();
  Item& it = **item;
  if (!it.msg) return it.final;
  if (it.msg->Type == kEventMessage) {
    std::lock_guard<std::mutex> lock(takenMu_);
    taken_ = it.msg->Seq;
  }
  return std::move(*it.msg);
}

std::int64_t Attachment::LastSeq() {
  std::lock_guard<std::mutex> lock(takenMu_);
  return taken_;
}

std::int64_t Attachment::LastReceived() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

base::Result<base::JsonRaw> Attachment::Command(const base::Context& ctx, const sdk::Command& command,
                                                commandPlace* place) {
  auto body = base::jsonEncode(command);
  if (!body.ok()) return body.error();
  std::string id;
  base::Chan<Reply> box(1);
  std::shared_ptr<wsConn> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return closedError();
    if (!conn_) return droppedError(dropped_ ? dropped_ : base::Error("reconnecting"));
    id = std::to_string(++nextID_);
    waiting_.emplace(id, waiter{box, place, command.Op});
    if (place) place->sent.store(queued_);
    conn = conn_;
  }
  // {"type":"command","id":"N", then the command's own keys.
  std::string text = "{\"type\":\"command\",\"id\":\"" + id + "\"," + body->substr(1);
  if (base::Error e = conn->writeFrame(opText, text)) {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_.erase(id);
    return e;
  }
  if (place && place->wentOut) place->wentOut();
  auto reply = box.recv(ctx);
  if (!reply.ok()) {
    std::lock_guard<std::mutex> lock(mu_);
    Reply got;
    // The reader answers (or fails) a command before it lets go of it: one it let go of as
    // the wait ended has its answer in the box, and that answer is the command's.
    if (waiting_.erase(id) == 0 && box.tryRecv(got) == base::Chan<Reply>::Poll::Value) {
      reply = std::optional<Reply>(std::move(got));
    } else {
      if (place && (place->bound.load() || reply.error().is<base::DeadlineExceeded>()))
        late_[id] = command.Op;
      return base::Error::tag(Unanswered{}, reply.error());
    }
  }
  Reply& r = **reply;
  if (r.err) return r.err;
  return std::move(r.result);
}

base::Error Attachment::Close() {
  std::shared_ptr<wsConn> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return {};
    closed_ = true;
    conn = conn_;
  }
  stop_();
  base::Error err;
  if (conn) {
    err = conn->close(CloseError::kNormal, "detached");
    // The server may answer the close frame by hanging up before the stream is closed
    // here, and the reader then closes it first: that is a clean close too.
    if (err.is<platform::NetClosed>()) err = {};
  }
  if (reader_.joinable()) reader_.join();
  if (renewer_.joinable()) renewer_.join();
  return err;
}

base::Result<std::unique_ptr<Attachment>> Attach(const base::Context& ctx, AttachOptions opts) {
  if (!opts.Grant) return base::Error("AttachOptions.Grant is required");
  std::unique_ptr<Attachment> a(new Attachment(ctx.clock(), std::move(opts)));
  if (base::Error e = a->connect(ctx)) {
    a->stop_();
    a->closed_ = true;
    return e;
  }
  a->reader_ = std::thread([p = a.get()] { p->readLoop(); });
  a->renewer_ = std::thread([p = a.get()] { p->renewLoop(); });
  return a;
}

}  // namespace vorn::sdk
