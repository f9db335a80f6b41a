// TLS client connections over OpenSSL that verify the peer as a browser does: the chain
// against the default trust store (SSL_CERT_FILE and SSL_CERT_DIR choose another, as
// OpenSSL has it), the host name, or the address for an IP literal, checked against the
// certificate, SNI sent for names, and TLS 1.2 at least. Renegotiation is off, so only
// the reader ever reads the socket; each OpenSSL call runs under the connection's lock
// and waits happen outside it, so one thread may read while another writes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net.h"

namespace vorn::platform {

// Payload of TlsConn::endError: the stream ended without the peer's close alert, so
// whoever cut the connection may have cut what it carried short.
struct TlsTruncated {};

struct TlsConfig {
  // The name to verify and send as SNI; empty means the host dialled.
  std::string serverName;
};

class TlsConn : public Conn {
 public:
  ~TlsConn() override;
  base::Result<size_t> read(char* buf, size_t n) override;
  base::Error write(std::string_view bytes) override;
  void setReadDeadline(std::optional<base::SteadyTime> t) override { tcp_->setReadDeadline(t); }
  void setWriteDeadline(std::optional<base::SteadyTime> t) override { tcp_->setWriteDeadline(t); }
  // Closes the TCP connection underneath (no close_notify: that would write from a
  // thread that may not own the stream) and wakes every wait.
  base::Error close() override { return tcp_->close(); }
  base::Error endError() const override;

  struct Impl;

 private:
  friend base::Result<std::shared_ptr<TlsConn>> tlsClient(const base::Context&, std::shared_ptr<TcpConn>,
                                                          const TlsConfig&);
  TlsConn(std::shared_ptr<TcpConn> tcp, void* ssl) : tcp_(std::move(tcp)), ssl_(ssl) {}
  std::shared_ptr<TcpConn> tcp_;
  void* ssl_;
  std::mutex mu_;
  std::atomic<bool> truncated_{false};
};

// Runs the client handshake over tcp under the context (its cancellation or deadline ends
// it with the context's error). On failure tcp is closed.
base::Result<std::shared_ptr<TlsConn>> tlsClient(const base::Context& ctx, std::shared_ptr<TcpConn> tcp,
                                                 const TlsConfig& config);

}  // namespace vorn::platform
