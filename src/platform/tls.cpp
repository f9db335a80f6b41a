#include "platform/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/format.h"

namespace vorn::platform {

namespace {

SSL* sslOf(void* p) { return static_cast<SSL*>(p); }

std::string opensslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// A failure of the socket under the TLS layer is a network error like the plain
// socket's; anything else is the TLS layer's own.
base::Error ioError(std::string_view op) {
  unsigned long e = ERR_peek_error();
  if (e != 0 && ERR_SYSTEM_ERROR(e)) {
    ERR_clear_error();
    return netOpError(op, ERR_GET_REASON(e));
  }
  return base::Error("tls: " + opensslErrors());
}

// One context per trust store: loading the store is the slow part of a handshake, and
// the environment variables that choose it may differ from one call to the next.
base::Result<SSL_CTX*> clientContext() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  std::string key = std::string(file ? file : "") + "\n" + (dir ? dir : "");
  // OpenSSL first, so that its clean-up at exit runs after the cache is freed.
  static const bool initialised = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)initialised;
  struct Free {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<SSL_CTX, Free>> cache;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return base::Error("tls: " + opensslErrors());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // An end without the close alert stays an error of OpenSSL's, so that a cut stream is
  // told from a finished one.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    std::string why = opensslErrors();
    SSL_CTX_free(ctx);
    return base::Error("tls: loading the trust store: " + why);
  }
  ERR_clear_error();
  cache.emplace(key, std::unique_ptr<SSL_CTX, Free>(ctx));
  return ctx;
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer
// reset or close() shut down; a library must not end its program for that, so writes
// go through send() with MSG_NOSIGNAL.
int quietWrite(BIO* b, const char* data, int len) {
  int fd = -1;
  BIO_get_fd(b, &fd);
  errno = 0;
  ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  BIO_clear_retry_flags(b);
  if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

BIO_METHOD* quietSocketMethod() {
  static BIO_METHOD* m = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* q = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    BIO_meth_set_write(q, quietWrite);
    BIO_meth_set_read(q, BIO_meth_get_read(base));
    BIO_meth_set_puts(q, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(q, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(q, BIO_meth_get_create(base));
    BIO_meth_set_destroy(q, BIO_meth_get_destroy(base));
    return q;
  }();
  return m;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The peer's stream ended without its close alert.
bool unexpectedEof(int err) {
  if (err == SSL_ERROR_SYSCALL) return ERR_peek_error() == 0;
  unsigned long e = ERR_peek_error();
  return err == SSL_ERROR_SSL && ERR_GET_LIB(e) == ERR_LIB_SSL &&
         ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

TlsConn::~TlsConn() { SSL_free(sslOf(ssl_)); }

base::Error TlsConn::endError() const {
  if (!truncated_) return {};
  return base::Error::with(TlsTruncated{}, "tls: the connection ended without the close alert");
}

base::Result<size_t> TlsConn::read(char* buf, size_t n) {
  for (;;) {
    int err;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tcp_->isClosed()) return netClosedError();
      if (truncated_) return size_t(0);
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      if (SSL_read_ex(sslOf(ssl_), buf, n, &got) == 1) return got;
      int sys = errno;
      err = SSL_get_error(sslOf(ssl_), 0);
      if (err == SSL_ERROR_ZERO_RETURN) return size_t(0);
      if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) {
        if (tcp_->isClosed()) return netClosedError();
        // A failure of the socket that the TLS layer did not record (a reset) is not an end.
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && sys != 0) return netOpError("read", sys);
        if (unexpectedEof(err)) {
          // Still the stream's end, for framings that tell their own end; endError says
          // it lacked the alert.
          ERR_clear_error();
          truncated_ = true;
          return size_t(0);
        }
        return ioError("read");
      }
    }
    VORN_TRY(tcp_->waitFor(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, tcp_->readDeadline()));
  }
}

base::Error TlsConn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    int err;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tcp_->isClosed()) return netClosedError();
      ERR_clear_error();
      errno = 0;
      size_t put = 0;
      if (SSL_write_ex(sslOf(ssl_), bytes.data(), bytes.size(), &put) == 1) {
        bytes.remove_prefix(put);
        continue;
      }
      int sys = errno;
      err = SSL_get_error(sslOf(ssl_), 0);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (tcp_->isClosed()) return netClosedError();
        // The socket's failure, which the TLS layer did not record.
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && sys != 0) return netOpError("write", sys);
        return ioError("write");
      }
    }
    VORN_TRY(tcp_->waitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, tcp_->writeDeadline()));
  }
  return {};
}

base::Result<std::shared_ptr<TlsConn>> tlsClient(const base::Context& ctx, std::shared_ptr<TcpConn> tcp,
                                                 const TlsConfig& config) {
  auto fail = [&](base::Error e) -> base::Result<std::shared_ptr<TlsConn>> {
    (void)tcp->close();
    return e;
  };
  auto sslCtx = clientContext();
  if (!sslCtx.ok()) return fail(sslCtx.error());
  SSL* ssl = SSL_new(*sslCtx);
  if (!ssl) return fail(base::Error("tls: " + opensslErrors()));
  std::shared_ptr<TlsConn> conn(new TlsConn(tcp, ssl));
  BIO* bio = BIO_new(quietSocketMethod());
  if (!bio) return fail(base::Error("tls: " + opensslErrors()));
  BIO_set_fd(bio, tcp->fd(), BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  const std::string& name = config.serverName;
  if (name.empty()) return fail(base::Error("tls: no server name to verify"));
  if (isIpLiteral(name)) {
    // No SNI for an address; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
  }

  auto id = ctx.onDone([tcp] { (void)tcp->close(); });
  base::Error err;
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // The context's end, its deadline too, reaches the wait by the close above.
      err = tcp->waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::nullopt);
      if (err) break;
      continue;
    }
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      err = base::errorf("tls: failed to verify certificate: %s",
                         std::string(X509_verify_cert_error_string(verify)));
    } else if (e == SSL_ERROR_ZERO_RETURN || unexpectedEof(e)) {
      err = base::Error("tls: handshake: the server closed the connection");
    } else {
      err = base::Error("tls: handshake: " + opensslErrors());
    }
    break;
  }
  ctx.removeOnDone(id);
  if (ctx.done()) return fail(ctx.err());
  if (err) return fail(err);
  return conn;
}

}  // namespace vorn::platform
