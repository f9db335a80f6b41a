/*
 * Dials a WebSocket URL and then moves frames over the resulting stream. dialWS bounds handshake,
 * which parses the URL, connects, adds TLS for wss and sends the upgrade request; bytes the reply
 * reader holds past the answer seed wsConn's read buffer. readMessage pulls frames out of that
 * buffer through readFull and answers control frames as it goes, so pongs and close echoes are
 * written by the reading task. Those writes share one lock and one scratch buffer with the
 * callers' writes, while the read side has no lock and relies on a single reader.
 */
#include "sdk/ws.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url_parse.h"
#include "base/version.h"
#include "platform/crypto.h"
#include "platform/http_reply.h"
#include "platform/random.h"

namespace vorn::sdk {

std::string errorText(const Error& e) { return base::format("vorn-core: HTTP %d: %s", e.Status, e.Message); }
base::Error makeError(Error e) {
  // The text is built first, because the next line moves e away.
  std::string t = errorText(e);
  return base::Error::with(std::move(e), std::move(t));
}

std::string CloseError::text() const { return base::format("closed: %d %s", Code, Reason); }
base::Error makeCloseError(CloseError e) {
  std::string t = e.text();
  return base::Error::with(std::move(e), std::move(t));
}

namespace {

base::Error parseError(std::string_view url, std::string_view why) {
  return base::errorf("parse %q: %s", base::redactURL(url), why);
}

bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

}  // namespace

base::Result<wsURL> parseWsURL(std::string_view url) {
  wsURL u;
  std::string_view rest = url;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':' && i > 0) {
      u.scheme = base::toLower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      break;
    }
    // A character no scheme can hold, such as the '/' of "/a:b", ends the search with rest
    // untouched and the scheme empty.
    if (!schemeChar(c, i == 0)) {
      if (i == 0 && c == ':') return parseError(url, "missing protocol scheme");
      break;
    }
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // The request line and the Host header are built from this text, where a CR or LF would end the
  // line early.
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return parseError(url, "invalid control character in URL");
  if (base::hasPrefix(rest, "//")) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User info is dropped up to the last '@', so it reaches neither the dial nor the Host header.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    u.host = std::string(authority);
    std::string_view portPart;
    if (base::hasPrefix(authority, "[")) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return parseError(url, "missing ']' in host");
      u.hostname = std::string(authority.substr(1, close - 1));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after[0] != ':')
        return parseError(url, base::format("invalid port %q after host", after));
      portPart = after;
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      u.hostname = std::string(authority.substr(0, colon));
      portPart = authority.substr(colon);
    } else {
      u.hostname = std::string(authority);
    }
    // portPart still has its colon. A bare one, as in "host:", passes the digit check with nothing
    // after it and leaves the port empty, which means the scheme's default.
    if (!portPart.empty()) {
      std::string_view digits = portPart.substr(1);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return parseError(url, base::format("invalid port %q after host", portPart));
      u.port = std::string(digits);
    }
  }
  u.requestURI = rest.empty() || rest[0] == '?' ? "/" + std::string(rest) : std::string(rest);
  return u;
}

// The buffer grows past 4096 when more than that was already read: 5000 leftover bytes get a
// buffer of 5000.
wsConn::wsConn(std::shared_ptr<platform::Conn> conn, std::string buffered)
    : conn_(std::move(conn)), br_(std::max<size_t>(4096, buffered.size())) {
  std::memcpy(br_.data(), buffered.data(), buffered.size());
  brLen_ = buffered.size();
}

// Fills dst from the buffer first and goes to the stream once that is empty. Zero bytes succeed
// without a read.
base::Error wsConn::readFull(char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (brPos_ < brLen_) {
      size_t k = std::min(n - done, brLen_ - brPos_);
      std::memcpy(dst + done, br_.data() + brPos_, k);
      brPos_ += k;
      done += k;
      continue;
    }
    base::Result<size_t> got = size_t(0);
    if (n - done >= br_.size()) {
      // A large read goes straight into place, as a buffered reader does.
      got = conn_->read(dst + done, n - done);
      if (got.ok()) done += *got;
    } else {
      got = conn_->read(br_.data(), br_.size());
      if (got.ok()) {
        brPos_ = 0;
        brLen_ = *got;
      }
    }
    if (!got.ok()) return got.error();
    // The plain end of stream is reported when none of this call's bytes had come; after a part of
    // them it is an unexpected one.
    if (*got == 0) return done == 0 ? platform::eofError() : base::Error("unexpected EOF");
  }
  return {};
}

base::Error wsConn::writeFrame(int opcode, std::string_view payload) {
  // Held until the write returns: wbuf_ is shared, and the bytes of two frames must not mix on the
  // stream.
  std::lock_guard<std::mutex> lock(wmu_);
  wbuf_.clear();
  wbuf_ += static_cast<char>(0x80 | opcode);
  size_t n = payload.size();
  // The length takes the shortest of three forms, with the mask bit set in its first byte. A
  // payload of 300 bytes is written as 126, then 0x01 0x2c.
  if (n < 126) {
    wbuf_ += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    wbuf_ += static_cast<char>(0x80 | 126);
    wbuf_ += static_cast<char>(n >> 8);
    wbuf_ += static_cast<char>(n & 0xff);
  } else {
    wbuf_ += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      wbuf_ += static_cast<char>((std::uint64_t(n) >> shift) & 0xff);
  }
  auto maskBytes = platform::randomBytes(4);
  if (!maskBytes.ok()) return maskBytes.error();
  const unsigned char* mask = reinterpret_cast<const unsigned char*>(maskBytes->data());
  wbuf_.append(*maskBytes);
  size_t start = wbuf_.size();
  wbuf_.append(payload);
  // The payload is masked in its copy in wbuf_, leaving the caller's bytes alone. mask points into
  // maskBytes, so wbuf_ may reallocate as it grows.
  for (size_t i = 0; i < n; ++i) wbuf_[start + i] = static_cast<char>(wbuf_[start + i] ^ mask[i & 3]);
  // Set afresh for each frame, so a peer that stops reading holds the lock for a bounded time.
  conn_->setWriteDeadline(platform::deadlineIn(std::chrono::seconds(10)));
  return conn_->write(wbuf_);
}

base::Error wsConn::close(int code, std::string_view reason) {
  std::string payload;
  // The code goes high byte first: 1000 becomes 0x03 0xe8.
  payload += static_cast<char>((code >> 8) & 0xff);
  payload += static_cast<char>(code & 0xff);
  payload.append(reason);
  (void)writeFrame(opClose, payload);
  return conn_->close();
}

// Looks at the buffer without consuming it. It reads the positions readFull moves, so it belongs
// to the reading task.
bool wsConn::messageBuffered() const {
  const size_t have = brLen_ - brPos_;
  if (have < 2) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(br_.data() + brPos_);
  // A ping, a close or a first fragment at the front gives false, even if a whole text message
  // lies behind it.
  if (head[0] != (0x80 | opText) || (head[1] & 0x80)) return false;
  std::uint64_t len = head[1] & 0x7f;
  size_t at = 2;
  if (len == 126 || len == 127) {
    const size_t k = len == 126 ? 2 : 8;
    if (have < 2 + k) return false;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = len << 8 | head[2 + i];
    at += k;
  }
  // have is at least at here, so the subtraction can't wrap. With 7 bytes buffered and a length of
  // 5, at is 2 and the message is whole.
  return len <= have - at;
}

base::Result<std::string> wsConn::readMessage() {
  std::string message;
  int messageOp = -1;  // no first frame yet
  for (;;) {
    unsigned char head[2];
    VORN_TRY(readFull(reinterpret_cast<char*>(head), 2));
    if (head[1] & 0x80) return base::Error("a server's frame is never masked");
    std::uint64_t len = head[1] & 0x7f;
    if (len == 126 || len == 127) {
      unsigned char ext[8];
      int k = len == 126 ? 2 : 8;
      VORN_TRY(readFull(reinterpret_cast<char*>(ext), k));
      len = 0;
      for (int i = 0; i < k; ++i) len = len << 8 | ext[i];
    }
    int op = head[0] & 0x0f;
    bool fin = head[0] & 0x80;
    bool data = op == opContinuation || op == opText || op == opBinary;
    // Only a continuation adds to what was gathered; a text or binary frame replaces it.
    std::uint64_t gathered = op == opContinuation ? message.size() : 0;
    // Checked before the payload is allocated. Testing len alone first keeps the sum from wrapping
    // on a huge 64-bit length. A 10 MiB fragment followed by one of 7 MiB is refused at the
    // second.
    if (len > maxMessage || (data && gathered + len > maxMessage))
      return base::Error("a message larger than 16 MiB");
    std::string payload(len, '\0');
    VORN_TRY(readFull(payload.data(), len));
    switch (op) {
      case opClose: {
        CloseError ce;
        if (payload.size() >= 2) {
          ce.Code = static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
          ce.Reason = payload.substr(2);
        }
        // The echo carries the code alone. A one-byte payload holds no code, and a
        // one-byte close payload is not allowed, so that one is echoed empty.
        (void)writeFrame(opClose,
                         payload.size() >= 2 ? std::string_view(payload).substr(0, 2) : std::string_view());
        (void)conn_->close();
        return makeCloseError(std::move(ce));
      }
      case opPing:
        // The pong returns the ping's own payload. The continue skips the fin test below, so a
        // ping between two fragments doesn't end the message being gathered.
        VORN_TRY(writeFrame(opPong, payload));
        continue;
      case opPong:
        continue;
      case opText:
      case opBinary:
        message = std::move(payload);
        messageOp = op;
        break;
      case opContinuation:
        message += payload;
        break;
      default:
        return base::errorf("an unknown frame opcode %d", op);
    }
    // A binary message is refused only once its last frame is in. A continuation with no first
    // frame ends here too, as messageOp is still -1.
    if (fin) {
      if (messageOp == opText) return message;
      return base::Error("a message that isn't text");
    }
  }
}

namespace {

base::Result<std::shared_ptr<wsConn>> handshake(const base::Context& ctx, const std::string& url,
                                                const platform::TlsConfig* tls) {
  auto parsed = parseWsURL(url);
  if (!parsed.ok()) return parsed.error();
  const wsURL& u = *parsed;
  std::string port = !u.port.empty() ? u.port : u.scheme == "wss" ? "443" : "80";
  auto tcp = platform::dialTcp(ctx, u.hostname, port);
  if (!tcp.ok()) return tcp.error();
  std::shared_ptr<platform::Conn> stream;
  if (u.scheme == "ws") {
    stream = *tcp;
  } else if (u.scheme == "wss") {
    platform::TlsConfig config = tls ? *tls : platform::TlsConfig{};
    // The name comes without port or brackets; one the caller set is kept.
    if (config.serverName.empty()) config.serverName = u.hostname;
    auto t = platform::tlsClient(ctx, *tcp, config);
    if (!t.ok()) return t.error();
    stream = *t;
  } else {
    (void)(*tcp)->close();
    return base::errorf("a WebSocket URL is ws:// or wss://, not %q", u.scheme);
  }

  // From here the context's end closes the stream, which ends any read or write.
  auto id = ctx.onDone([stream] { (void)stream->close(); });
  // Unhooks on every return, success included. Without it, dialWS's cancel() right after the
  // handshake would close the stream just handed out.
  struct Unhook {
    const base::Context& ctx;
    base::Context::CallbackId id;
    ~Unhook() { ctx.removeOnDone(id); }
  } unhook{ctx, id};
  auto fail = [&](base::Error e) -> base::Result<std::shared_ptr<wsConn>> {
    (void)stream->close();
    return e;
  };
  auto keyBytes = platform::randomBytes(16);
  if (!keyBytes.ok()) return fail(keyBytes.error());
  std::string key = platform::base64Encode(*keyBytes);
  std::string request = base::format(
      "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n",
      u.requestURI, u.host, base::userAgent(), key);
  request += "\r\n";
  if (base::Error e = stream->write(request)) return fail(e);

  // The answer is read by the HTTP client's own reader, through a buffer of 4096 bytes
  // that goes on to read the frames.
  platform::ReplyReader reader(*stream, 4096);
  auto answer = reader.head(true);
  if (!answer.ok())
    return fail(answer.error().is<platform::NetEOF>() ? base::Error("unexpected EOF") : answer.error());

  if (answer->status == 101) {
    // The expected answer is derived from this request's random key, so a reply not made for it
    // fails the comparison.
    std::string want = platform::base64Encode(platform::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    if (answer->get("Sec-WebSocket-Accept") != want)
      return fail(base::Error("the server's WebSocket handshake didn't match"));
    // The server may send frames right behind its answer; rest() hands on those already read,
    // which would otherwise be lost.
    return std::make_shared<wsConn>(stream, reader.rest());
  }

  // A refusal: at most 4096 bytes of its body.
  constexpr size_t kRefusalLimit = 4096;
  std::string body;
  bool clean = false;
  base::Error err = reader.body(
      *answer, false,
      [&](std::string_view piece) -> base::Error {
        // Takes no more than the room left: with 4000 bytes held, a piece of 500 adds 96, and
        // StopReading then ends the read.
        body.append(piece.substr(0, kRefusalLimit - body.size()));
        return body.size() < kRefusalLimit ? base::Error() : base::Error::with(platform::StopReading{}, "");
      },
      clean);
  // StopReading is the callback's own signal that the limit was reached, not a failure.
  if (err && !err.is<platform::StopReading>()) return fail(err);
  (void)stream->close();
  return base::Result<std::shared_ptr<wsConn>>(
      makeError(Error{answer->status, "upgrade_refused", std::string(base::trimSpace(body))}));
}

}  // namespace

base::Result<std::shared_ptr<wsConn>> dialWS(const base::Context& ctx, std::string_view url,
                                             const platform::TlsConfig* tls) {
  // The limit times the network, so it runs on the system's clock whatever the caller's.
  auto [hctx, cancel] = base::withTimeout(base::withClock(ctx, base::systemClock()), handshakeLimit);
  auto r = handshake(hctx, std::string(url), tls);
  auto past = [](const base::Context& c) { return c.done() || c.deadlinePassed(); };
  // Read before cancel(), which ends hctx and would make any failure look like a timeout.
  bool timedOut = past(hctx);
  cancel();
  // A connection or a server's refusal is a real outcome and is returned as it is, even if the
  // time ran out meanwhile.
  if (r.ok() || r.error().is<Error>()) return r;
  // Whatever failed because the time ran out says so.
  if (ctx.done()) return ctx.err();
  // The caller's own deadline is tested before the handshake limit, so that a shorter one isn't
  // reported as the limit's.
  if (past(ctx)) return base::deadlineError();
  if (timedOut) {
    return base::Error::with(
        platform::NetTimeout{},
        base::format("the WebSocket handshake took longer than %ds", int(handshakeLimit.count())));
  }
  return r;
}

}  // namespace vorn::sdk
