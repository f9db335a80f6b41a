/*
 * Runs a WebSocket server inside the test process on raw sockets and OpenSSL, so that a script
 * controls the bytes the client sees. The Peer constructor opens the listening socket and starts
 * one accepting thread. That thread gives each connection a worker, which does the TLS handshake
 * if there is a context, hands a PeerConn to the script and shuts the socket down when the script
 * returns. PeerConn reads through readExact and writes through writeRaw, which choose plain or TLS
 * by ssl_. Descriptors stay open in fds_ until stop has joined the threads that use them.
 */
#include "sdk/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/text.h"
#include "platform/crypto.h"
#include "support/loopback.h"

namespace vorn::testing {

namespace {

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

// Without an issuer the certificate names itself as issuer and is signed with its own key, which
// is how make gets its root. Otherwise issuer and issuerKey must belong together. The caller frees
// the result.
X509* newCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& cn, bool ca,
              const std::vector<std::string>& dns, const std::vector<std::string>& ips) {
  static long serial = 1;
  X509* c = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600 * 24);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : c, c, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    std::string san;
    for (auto& d : dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (auto& i : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
    if (!san.empty()) add(NID_subject_alt_name, san);
    add(NID_ext_key_usage, "serverAuth");
  }
  // The signature covers the extensions, so signing has to come last.
  X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256());
  return c;
}

void writePem(const std::string& path, const std::function<void(FILE*)>& f) {
  FILE* fp = std::fopen(path.c_str(), "w");
  if (!fp) throw std::runtime_error("cannot write " + path);
  f(fp);
  std::fclose(fp);
}

}  // namespace

TestCerts TestCerts::make(const std::string& dir, const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ips) {
  EVP_PKEY* caKey = newKey();
  // The count gives each authority made in this process a subject name of its own.
  static int made = 0;
  X509* ca = newCert(caKey, nullptr, nullptr, "vorn test CA " + std::to_string(++made), true, {}, {});
  EVP_PKEY* key = newKey();
  X509* cert = newCert(key, ca, caKey, dnsNames.empty() ? "server" : dnsNames[0], false, dnsNames, ips);
  TestCerts t{dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem"};
  writePem(t.caFile, [&](FILE* f) { PEM_write_X509(f, ca); });
  writePem(t.certFile, [&](FILE* f) { PEM_write_X509(f, cert); });
  writePem(t.keyFile, [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return t;
}

PeerConn::~PeerConn() {
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
}

// Fills all n bytes or returns false; one read may give fewer, hence the loop. Asking for zero
// bytes succeeds without touching the socket, which a frame with an empty payload relies on.
bool PeerConn::readExact(char* p, size_t n) {
  while (n > 0) {
    if (!pending_.empty()) {
      size_t k = std::min(n, pending_.size());
      std::memcpy(p, pending_.data(), k);
      pending_.erase(0, k);
      p += k;
      n -= k;
      continue;
    }
    int got = ssl_ ? SSL_read(static_cast<SSL*>(ssl_), p, static_cast<int>(n))
                   : static_cast<int>(::read(fd_, p, n));
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

std::string PeerConn::readRequest() {
  request.clear();
  char c;
  // One byte at a time, so that nothing past the empty line is consumed and a frame sent right
  // behind the head is left for readFrame.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!readExact(&c, 1)) return "";
    request += c;
  }
  return request;
}

std::string PeerConn::header(const std::string& name) const {
  size_t pos = 0;
  // Each search begins by finding a line end, so the request line is never taken for a header.
  while ((pos = request.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = request.find(':', pos);
    size_t end = request.find("\r\n", pos);
    if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
    if (base::equalFold(request.substr(pos, colon - pos), name))
      return std::string(base::trimSpace(std::string_view(request).substr(colon + 1, end - colon - 1)));
  }
  return "";
}

void PeerConn::accept(const std::string& extra) {
  std::string acceptKey = platform::base64Encode(
      platform::sha1(header("Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  // The head and extra go out in one call, so a test can place a frame directly behind the answer.
  writeRaw(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Accept: " +
      acceptKey + "\r\n\r\n" + extra);
}

void PeerConn::writeRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a client's hang-up into a failed send instead of a SIGPIPE that would end
    // the test process. A failure isn't reported to the script.
    int put =
        ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done))
             : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
    if (put <= 0) return;
    done += put;
  }
}

std::string PeerConn::frame(int opcode, const std::string& payload, bool fin) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  size_t n = payload.size();
  // Lengths use the shortest form, high byte first: 300 bytes (0x012c) give 126, 1, 44, while
  // 65536 needs 127 and eight bytes.
  if (n < 126) {
    f += static_cast<char>(n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((uint64_t(n) >> s) & 0xff);
  }
  return f + payload;
}

bool PeerConn::readFrame(Frame& f) {
  unsigned char h[2];
  if (!readExact(reinterpret_cast<char*>(h), 2)) return false;
  f.fin = h[0] & 0x80;
  f.opcode = h[0] & 0x0f;
  f.masked = h[1] & 0x80;
  uint64_t len = h[1] & 0x7f;
  f.headerLen = 2;
  if (len >= 126) {
    // 126 announces two length bytes and 127 eight, so headerLen ends as 2, 4 or 10.
    int k = len == 126 ? 2 : 8;
    unsigned char e[8];
    if (!readExact(reinterpret_cast<char*>(e), k)) return false;
    len = 0;
    for (int i = 0; i < k; ++i) len = len << 8 | e[i];
    f.headerLen += k;
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  if (f.masked && !readExact(reinterpret_cast<char*>(mask), 4)) return false;
  f.payload.assign(len, '\0');
  if (!readExact(f.payload.data(), len)) return false;
  // The four mask bytes repeat along the payload. For an unmasked frame they are zero, and the XOR
  // changes nothing.
  for (size_t i = 0; i < len; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i & 3]);
  return true;
}

std::string PeerConn::readText() {
  Frame f;
  while (readFrame(f)) {
    if (f.opcode == 1) return f.payload;
  }
  return "";
}

// Wakes a blocked read and shows the client the end of the stream, but keeps the descriptor, which
// stop closes later.
void PeerConn::close() { ::shutdown(fd_, SHUT_RDWR); }

std::string PeerConn::sni() const {
  if (!ssl_) return "";
  const char* n = SSL_get_servername(static_cast<SSL*>(ssl_), TLSEXT_NAMETYPE_host_name);
  return n ? n : "";
}

Peer::Peer(Script script, const TestCerts* certs) : script_(std::move(script)) {
  if (certs) {
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(c, certs->certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(c, certs->keyFile.c_str(), SSL_FILETYPE_PEM);
    sslCtx_ = c;
  }
  listen_ = testing::listenLoopback(16, port_);
  // Started last, because loop reads listen_ and sslCtx_ without a lock.
  acceptor_ = std::thread([this] { loop(); });
}

Peer::~Peer() {
  // Workers create their SSL objects from sslCtx_, so they must be joined before it is freed.
  stop();
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

std::string Peer::url(const std::string& path) const {
  return std::string(sslCtx_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void Peer::loop() {
  for (;;) {
    pollfd p{listen_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping_ without anything having to interrupt the
    // poll.
    int n = ::poll(&p, 1, 20);
    if (stopping_) return;
    if (n <= 0) continue;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      SSL* ssl = nullptr;
      if (sslCtx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
        SSL_set_fd(ssl, fd);
        // After a failed handshake the script never runs, though the connection already counts in
        // accepted_.
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          return;
        }
      }
      PeerConn c(fd, ssl);
      script_(c);
      c.close();
    });
  }
}

void Peer::stop() {
  // Only the first call does the work, so a test may stop the peer before the destructor does. A
  // script must not call this, as it would join its own thread.
  if (stopping_.exchange(true)) return;
  // Once the acceptor has ended, no descriptor or worker can be added.
  acceptor_.join();
  std::vector<std::thread> ws;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting down wakes scripts blocked on their socket; one blocked on something else would
    // hold up the joins below.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    ws.swap(workers_);
  }
  for (auto& t : ws) t.join();
  // Closed only after the joins, so no worker can use a descriptor number that has since been
  // given to something else.
  for (int fd : fds_) ::close(fd);
  ::close(listen_);
}

}  // namespace vorn::testing
