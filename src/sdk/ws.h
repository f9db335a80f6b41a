// The client's own WebSocket transport (version 13): dials ws:// and wss:// URLs without
// a proxy, writes single masked frames and reads whole text messages, answering pings
// and close frames by itself. No extensions, no subprotocol, no binary messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/net.h"
#include "platform/tls.h"

namespace vorn::sdk {

// The server's refusal: a refused upgrade, or a command answered with an error. The same
// payload as the REST client's refusal, so a grant function's refused request is one too.
using Error = base::Refusal;
// "vorn-core: HTTP %d: %s"
std::string errorText(const Error& e);
// The error with that payload and text.
base::Error makeError(Error e);

// A close frame received from the server, as a payload like Error's. What the close means
// to the attachment is read from it here, never from its code elsewhere.
struct CloseError {
  static constexpr int kNormal = 1000;
  static constexpr int kAccessEnded = 4401;  // the session's access ended: not renewed, or expired
  int Code = 1005;                           // 1005 when the frame carries no code
  std::string Reason;
  // Whether the attachment ends with the close instead of connecting again: a normal close
  // or one of the session's own codes (4000 and above).
  bool endsAttachment() const { return Code == kNormal || Code >= 4000; }
  bool normal() const { return Code == kNormal; }
  bool accessEnded() const { return Code == kAccessEnded; }
  // "closed: %d %s"
  std::string text() const;
};
base::Error makeCloseError(CloseError e);

// The parts of a WebSocket URL that the transport uses.
struct wsURL {
  std::string scheme;      // lower-cased
  std::string host;        // as written, with the port when the URL has one
  std::string hostname;    // without port and IPv6 brackets
  std::string port;        // "" when the URL names none
  std::string requestURI;  // path and query, "/" for an empty path
};
base::Result<wsURL> parseWsURL(std::string_view url);

enum : int {
  opContinuation = 0,
  opText = 1,
  opBinary = 2,
  opClose = 8,
  opPing = 9,
  opPong = 10,
};

// The largest message readMessage accepts.
constexpr std::uint64_t maxMessage = 16u << 20;
// The limit of the whole opening handshake (connect, TLS, upgrade).
constexpr std::chrono::seconds handshakeLimit{30};

// One open connection. One task reads at a time; any number may write; close() may come
// from any task and wakes a blocked reader.
class wsConn {
 public:
  wsConn(std::shared_ptr<platform::Conn> conn, std::string buffered);

  // Sends one final, masked frame.
  base::Error writeFrame(int opcode, std::string_view payload);
  // The next complete text message. A close frame from the server is echoed and ends the
  // stream with a CloseError; other errors leave the stream open for the caller to close.
  base::Result<std::string> readMessage();
  // Whether the read buffer holds the next message whole, in one final text frame: then
  // readMessage returns it without waiting on the network.
  bool messageBuffered() const;
  // Sends a close frame (its failure ignored) and closes the stream.
  base::Error close(int code, std::string_view reason);
  // Ends the stream without a close frame.
  base::Error abort() { return conn_->close(); }
  // A deadline for the reads to come; nullopt for none.
  void setReadDeadline(std::optional<base::SteadyTime> t) { conn_->setReadDeadline(t); }

 private:
  base::Error readFull(char* dst, size_t n);

  std::shared_ptr<platform::Conn> conn_;
  // The 4096-byte read buffer; it starts with whatever followed the handshake answer.
  std::vector<char> br_;
  size_t brPos_ = 0, brLen_ = 0;
  std::mutex wmu_;
  std::string wbuf_;
};

// Dials url and performs the opening handshake, within the context and at most
// handshakeLimit. tls (for wss) is copied; its empty server name becomes the URL's host.
base::Result<std::shared_ptr<wsConn>> dialWS(const base::Context& ctx, std::string_view url,
                                             const platform::TlsConfig* tls = nullptr);

}  // namespace vorn::sdk
