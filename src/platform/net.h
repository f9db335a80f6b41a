// TCP connections for the client's own WebSocket transport. The socket is non-blocking:
// every wait is a poll on the socket and on a wake-up descriptor, so close() from any
// thread wakes a blocked reader or writer at once, and the descriptor itself is released
// only when the connection object dies (no other thread can then be using it).
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/wake_pipe.h"

namespace vorn::platform {

// Payloads of network errors, so that callers tell them apart by type, never by text.
struct NetTimeout {};  // "i/o timeout": a deadline passed
struct NetClosed {};   // "use of closed network connection": close() was called
struct NetEOF {};      // "EOF": the peer ended the stream where a message could begin
// A read, write or wait on a socket that the system failed ("read: Connection reset by
// peer"): the connection is broken.
struct NetOpError {
  std::string Op;
  int Errno = 0;
  // The peer reset the connection, or it was gone when written to.
  bool reset() const;
};
struct NetRefused {};  // nothing listens at the address dialled

// A byte stream with deadlines; safe for one reader and one writer at a time, and for
// close() from anywhere.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads up to n bytes; 0 means the peer ended the stream.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
  // Writes every byte or returns the error.
  virtual base::Error write(std::string_view bytes) = 0;
  // Deadlines for later reads and writes; nullopt for none.
  virtual void setReadDeadline(std::optional<base::SteadyTime> t) = 0;
  virtual void setWriteDeadline(std::optional<base::SteadyTime> t) = 0;
  // Ends the stream and wakes every wait on it. A second call returns the closed error.
  virtual base::Error close() = 0;
  // Once read has returned 0: an error when the stream's end may have been a cut rather
  // than the peer's (over TLS, an end without the close alert: payload TlsTruncated);
  // empty for a sound end.
  virtual base::Error endError() const { return {}; }
};

// The socket deadline d from now. Socket waits are poll() timeouts on the system's steady
// clock, which a test's clock cannot drive, so these deadlines never go by the context's.
base::SteadyTime deadlineIn(std::chrono::nanoseconds d);

class TcpConn : public Conn {
 public:
  // Takes over a connected socket (made non-blocking here).
  explicit TcpConn(int fd);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  base::Result<size_t> read(char* buf, size_t n) override;
  base::Error write(std::string_view bytes) override;
  void setReadDeadline(std::optional<base::SteadyTime> t) override;
  void setWriteDeadline(std::optional<base::SteadyTime> t) override;
  base::Error close() override;

  // Waits until the socket is ready for events (POLLIN or POLLOUT), the deadline
  // passes (NetTimeout) or the connection is closed (NetClosed).
  base::Error waitFor(short events, std::optional<base::SteadyTime> deadline);
  std::optional<base::SteadyTime> readDeadline();
  std::optional<base::SteadyTime> writeDeadline();
  bool isClosed() const { return closed_.load(); }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  wakePipe wake_;  // woken by close, so that a wait under way ends
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::optional<base::SteadyTime> readDeadline_, writeDeadline_;
};

base::Error netTimeoutError();
base::Error netClosedError();
base::Error eofError();
// "OP: " and the system's text of errnum, with a NetOpError payload.
base::Error netOpError(std::string_view op, int errnum);

// One address to connect to, port included.
struct TcpAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Looks host:port up; the addresses in the order the system prefers them. It may block:
// it runs on a thread of its own.
using Resolver =
    std::function<base::Result<std::vector<TcpAddress>>(const std::string& host, const std::string& port)>;

// Connects to host:port (a name, an IPv4 address or a bracket-less IPv6 address) under
// the context: its cancellation or deadline ends the attempt with the context's error. A
// name's addresses are tried as RFC 8305 has it, families alternating: the next attempt
// starts when the last one failed or has not connected within 250 ms, the first to
// connect is taken and the others are closed, so an address that never answers costs
// that delay, not the whole time limit. Names are looked up by resolver when it is set
// (tests bind names with it), else by the system.
base::Result<std::shared_ptr<TcpConn>> dialTcp(const base::Context& ctx, const std::string& host,
                                               const std::string& port, const Resolver& resolver = {});

}  // namespace vorn::platform
