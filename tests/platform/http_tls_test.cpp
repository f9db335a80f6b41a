// The HTTP client over TLS and through a real proxy (tinyproxy, started on loopback).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "base/text.h"
#include "platform/http.h"
#include "platform/net.h"
#include "platform/tls.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/loopback.h"
#include "support/wait.h"

extern char** environ;

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

// tinyproxy connects to the targets by this address: loopback as an IPv4-mapped IPv6
// address, which the client does not count as loopback and so sends through the proxy.
const std::string kMapped = "::ffff:127.0.0.1";

HttpRequest tlsGet(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"Authorization", "Bearer tls-token"}};
  return r;
}

// A self-signed certificate for localhost, 127.0.0.1 and the mapped address.
struct Cert {
  std::string certFile, keyFile;
};
Cert makeCert(const testing::TempDir& dir) {
  Cert c{dir.file("cert.pem"), dir.file("key.pem")};
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1,IP:" +
      kMapped + " -keyout " + c.keyFile + " -out " + c.certFile + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl req failed";
  return c;
}

class TlsServer {
 public:
  explicit TlsServer(const Cert& c) : svr_(c.certFile.c_str(), c.keyFile.c_str()) {
    svr_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      res.status = 302;
      res.set_header("Location", moved_);
    });
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        auth_ = req.get_header_value("Authorization");
      }
      res.set_content("secure " + req.path, "text/plain");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = testing::boundedThread("the TLS server", [this] { svr_.listen_after_bind(); });
    testing::waitUntil([&] { return svr_.is_running(); }, "the TLS server to listen");
  }
  ~TlsServer() {
    svr_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string auth() {
    std::lock_guard<std::mutex> lock(mu_);
    return auth_;
  }
  // Where /moved redirects to.
  void moveTo(std::string location) {
    std::lock_guard<std::mutex> lock(mu_);
    moved_ = std::move(location);
  }

 private:
  httplib::SSLServer svr_;
  int port_ = 0;
  testing::boundedThread thread_;
  std::mutex mu_;
  std::string auth_;
  std::string moved_;
};

// A TLS server on 127.0.0.1 that hands each connection it accepts to a script, after the
// handshake (ssl set) or before it (ssl null), and then closes the socket as it is: with
// no close alert unless the script sent one.
class ScriptedTlsServer {
 public:
  using Script = std::function<void(int fd, SSL* ssl)>;
  ScriptedTlsServer(const Cert& c, bool handshake, Script script) : script_(std::move(script)) {
    if (handshake) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_file(ctx_, c.certFile.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx_, c.keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    listen_ = testing::listenLoopback(8, port_);
    thread_ = testing::boundedThread("the scripted TLS server", [this] { loop(); });
  }
  ~ScriptedTlsServer() {
    // Ends the blocked accept, and a script's read that the client never answers.
    ::shutdown(listen_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listen_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }

  // Reads a request head through its empty line.
  static void readRequest(SSL* ssl) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads exactly n bytes from the socket.
  static bool readExact(int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  void loop() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        conn_ = fd;
        if (stopping_) ::shutdown(fd, SHUT_RDWR);
      }
      SSL* ssl = nullptr;
      if (ctx_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ssl = nullptr;
        }
      }
      if (ssl || !ctx_) script_(fd, ssl);
      if (ssl) SSL_free(ssl);
      {
        std::lock_guard<std::mutex> lock(mu_);
        conn_ = -1;
      }
      ::close(fd);
    }
  }
  Script script_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::mutex mu_;
  int conn_ = -1;  // the connection being served, under mu_
  bool stopping_ = false;
  testing::boundedThread thread_;
};

// Writes the reply after the request, with the close alert when alert is set.
ScriptedTlsServer::Script replyWith(std::string reply, bool alert) {
  return [reply, alert](int, SSL* ssl) {
    ScriptedTlsServer::readRequest(ssl);
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    if (alert) SSL_shutdown(ssl);
  };
}

// tinyproxy in the foreground on a free loopback port, stopped with the object.
class Tinyproxy {
 public:
  explicit Tinyproxy(const testing::TempDir& dir) {
    port_ = testing::freePort();
    std::string conf = dir.write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                                                       "Allow 127.0.0.1\nLogLevel Critical\n");
    std::vector<std::string> args = {"tinyproxy", "-d", "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "tinyproxy", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Ready once it accepts connections.
    for (int i = 0; pid_ > 0 && i < 200; ++i) {
      if (dialTcp(testing::bounded(), "127.0.0.1", std::to_string(port_)).ok()) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!testing::waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; }, "tinyproxy to end")) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

bool haveTinyproxy() { return std::system("command -v tinyproxy >/dev/null 2>&1") == 0; }

class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                          "NO_PROXY", "SSL_CERT_FILE"})
      env.set(v, std::nullopt);
  }
  testing::TempDir dir;
  testing::ScopedEnvs env;
};

TEST_F(HttpTls, VerifiesThePeerAgainstTheTrustStore) {
  Cert cert = makeCert(dir);
  TlsServer srv(cert);
  std::string url = "https://localhost:" + std::to_string(srv.port()) + "/a";
  HttpClient c;
  // A self-signed server is refused, and the token never reaches it.
  auto refused = c.send(testing::bounded(), tlsGet(url));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "GET \"" + url + "\": tls: failed to verify certificate: self-signed certificate");
  EXPECT_EQ(srv.auth(), "");

  env.set("SSL_CERT_FILE", cert.certFile);
  for (std::string host : {"localhost", "127.0.0.1"}) {
    auto ok = c.send(testing::bounded(), tlsGet("https://" + host + ":" + std::to_string(srv.port()) + "/b"));
    ASSERT_TRUE(ok.ok()) << host << ": " << ok.error().text();
    EXPECT_EQ(ok->body, "secure /b");
    EXPECT_EQ(srv.auth(), "Bearer tls-token");
  }
  // The name must match the certificate.
  auto wrong = c.send(testing::bounded(), tlsGet("https://127.0.0.2:" + std::to_string(srv.port()) + "/c"));
  EXPECT_FALSE(wrong.ok());
}

TEST_F(HttpTls, AReplyEndedByTheConnectionNeedsTheCloseAlert) {
  Cert cert = makeCert(dir);
  env.set("SSL_CERT_FILE", cert.certFile);
  const std::string untilClose = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npartial";
  struct Case {
    const char* name;
    std::string reply;
    bool alert;
    std::string error;  // empty: the body is "partial"
  };
  for (const auto& tc : {
           Case{"cut without the alert", untilClose, false, "the reply was cut off"},
           Case{"closed with the alert", untilClose, true, ""},
           Case{"gzip cut without the alert",
                "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + std::string("\x1f\x8b\x08", 3), false,
                "the reply was cut off"},
           Case{"framed by its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npartial", false,
                "the reply ended after 7 of its 10 bytes"},
       }) {
    SCOPED_TRACE(tc.name);
    ScriptedTlsServer srv(cert, true, replyWith(tc.reply, tc.alert));
    std::string url = srv.url("/cut");
    auto r = HttpClient().send(testing::bounded(), tlsGet(url));
    if (tc.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->body, "partial");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "GET \"" + url + "\": " + tc.error);
    ASSERT_TRUE(r.error().is<HttpFailure>());
    EXPECT_EQ(r.error().as<HttpFailure>()->kind, HttpFailure::Dropped);
  }
}

TEST_F(HttpTls, TheTlsStreamSaysWhetherItsEndHadTheCloseAlert) {
  Cert cert = makeCert(dir);
  env.set("SSL_CERT_FILE", cert.certFile);
  for (bool alert : {false, true}) {
    SCOPED_TRACE(alert ? "with the alert" : "without the alert");
    ScriptedTlsServer srv(cert, true, [alert](int, SSL* ssl) {
      SSL_write(ssl, "bytes", 5);
      if (alert) SSL_shutdown(ssl);
    });
    std::string port = srv.url("").substr(std::string("https://localhost:").size());
    auto tcp = dialTcp(testing::bounded(), "127.0.0.1", port);
    ASSERT_TRUE(tcp.ok()) << tcp.error().text();
    auto tls = tlsClient(testing::bounded(), *tcp, TlsConfig{"localhost"});
    ASSERT_TRUE(tls.ok()) << tls.error().text();
    (*tls)->setReadDeadline(deadlineIn(testing::kWaitLimit));
    std::string got;
    char buf[64];
    for (;;) {
      auto n = (*tls)->read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().text();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "bytes");
    EXPECT_EQ((*tls)->endError().is<TlsTruncated>(), !alert);
    // The end stays the end.
    EXPECT_EQ(*(*tls)->read(buf, sizeof buf), 0u);
  }
}

TEST_F(HttpTls, AResetUnderTheTlsStreamIsTyped) {
  Cert cert = makeCert(dir);
  env.set("SSL_CERT_FILE", cert.certFile);
  // A zero linger makes the server's close a reset.
  ScriptedTlsServer srv(cert, true, [](int fd, SSL*) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  std::string port = srv.url("").substr(std::string("https://localhost:").size());
  auto tcp = dialTcp(testing::bounded(), "127.0.0.1", port);
  ASSERT_TRUE(tcp.ok()) << tcp.error().text();
  auto tls = tlsClient(testing::bounded(), *tcp, TlsConfig{"localhost"});
  ASSERT_TRUE(tls.ok()) << tls.error().text();
  (*tls)->setReadDeadline(deadlineIn(testing::kWaitLimit));
  char buf[64];
  auto r = (*tls)->read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().is<NetOpError>()) << r.error().text();
  EXPECT_TRUE(r.error().as<NetOpError>()->reset());
  base::Error w = (*tls)->write("after the reset");
  ASSERT_TRUE(w.is<NetOpError>()) << w.text();
  EXPECT_TRUE(w.as<NetOpError>()->reset()) << w.text();
}

TEST_F(HttpTls, AServerThatClosesDuringTheHandshake) {
  Cert cert = makeCert(dir);
  env.set("SSL_CERT_FILE", cert.certFile);
  // Takes the client's hello record whole, so that the close is a plain end, not a reset.
  ScriptedTlsServer srv(cert, false, [](int fd, SSL*) {
    unsigned char head[5];
    if (!ScriptedTlsServer::readExact(fd, reinterpret_cast<char*>(head), sizeof head)) return;
    std::string body(static_cast<size_t>(head[3] << 8 | head[4]), '\0');
    (void)ScriptedTlsServer::readExact(fd, body.data(), body.size());
  });
  std::string url = srv.url("/hello");
  auto r = HttpClient().send(testing::bounded(), tlsGet(url));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "GET \"" + url + "\": tls: handshake: the server closed the connection");
}

TEST_F(HttpTls, ARedirectNeverLeavesHttps) {
  Cert cert = makeCert(dir);
  TlsServer srv(cert);
  env.set("SSL_CERT_FILE", cert.certFile);
  std::string url = "https://localhost:" + std::to_string(srv.port()) + "/moved";
  HttpClient c;
  // A plain-text reply could come from anyone on the path: it is never taken for the answer.
  testing::FakeServer plain;
  plain.on("GET", "/forged").text(200, "clone from http://elsewhere.example/x.git");
  for (std::string to : {"http://127.0.0.1:" + std::to_string(plain.port()) + "/forged",
                         "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/forged"}) {
    srv.moveTo(to);
    auto resp = c.send(testing::bounded(), tlsGet(url));
    ASSERT_FALSE(resp.ok()) << resp->body;
    EXPECT_EQ(resp.error().text(), "GET \"" + url + "\": the server redirected it to \"" + to +
                                       "\", which leaves https: not followed");
  }
  srv.moveTo("http://alice:hunter2@127.0.0.1:" + std::to_string(plain.port()) + "/forged");
  auto shown = c.send(testing::bounded(), tlsGet(url));
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().text(),
            "GET \"" + url + "\": the server redirected it to \"http://alice:***@127.0.0.1:" +
                std::to_string(plain.port()) + "/forged\", which leaves https: not followed");
  EXPECT_EQ(plain.count(), 0u);

  // Staying on https, it is followed.
  srv.moveTo("https://127.0.0.1:" + std::to_string(srv.port()) + "/b");
  auto ok = c.send(testing::bounded(), tlsGet(url));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->body, "secure /b");
}

TEST_F(HttpTls, ThroughTinyproxy) {
  if (!haveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
  Cert cert = makeCert(dir);
  TlsServer secure(cert);
  testing::FakeServer plain;
  plain.on("GET", "/plain").text(200, "plain via proxy");
  Tinyproxy proxy(dir);
  ASSERT_TRUE(proxy.ready());
  env.set("SSL_CERT_FILE", cert.certFile);
  std::string secureUrl = "https://[" + kMapped + "]:" + std::to_string(secure.port()) + "/tunnel";
  std::string plainUrl = "http://[" + kMapped + "]:" + std::to_string(plain.port()) + "/plain";

  // https: CONNECT, then TLS with the server itself inside the tunnel.
  env.set("https_proxy", proxy.url());
  HttpClient c;
  auto tunnelled = c.send(testing::bounded(), tlsGet(secureUrl));
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error().text();
  EXPECT_EQ(tunnelled->body, "secure /tunnel");
  EXPECT_EQ(secure.auth(), "Bearer tls-token");

  // http: the whole URL to the proxy, which passes it on.
  env.set("http_proxy", proxy.url());
  auto relayed = c.send(testing::bounded(), tlsGet(plainUrl));
  ASSERT_TRUE(relayed.ok()) << relayed.error().text();
  EXPECT_EQ(relayed->body, "plain via proxy");
  EXPECT_NE(plain.last().header("Via").find("tinyproxy"), std::string::npos);

  // A proxy that is not there fails both; no_proxy names the host and both go direct.
  std::string gone = "http://127.0.0.1:" + std::to_string(testing::closedPort());
  env.set("https_proxy", gone);
  env.set("http_proxy", gone);
  HttpClient fresh;
  for (const auto& url : {secureUrl, plainUrl}) {
    auto r = fresh.send(testing::bounded(), tlsGet(url));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_NE(r.error().text().find("the proxy: dial tcp"), std::string::npos) << r.error().text();
  }
  for (const std::string& noProxy :
       std::vector<std::string>{kMapped, "example.com, " + kMapped, "*", "::ffff:127.0.0.0/104"}) {
    env.set("no_proxy", noProxy);
    HttpClient direct;
    for (const auto& url : {secureUrl, plainUrl}) {
      auto r = direct.send(testing::bounded(), tlsGet(url));
      ASSERT_TRUE(r.ok()) << noProxy << " " << url << ": " << r.error().text();
    }
  }
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", kMapped);
  HttpClient upper;
  EXPECT_TRUE(upper.send(testing::bounded(), tlsGet(plainUrl)).ok());
}

TEST_F(HttpTls, ARefusedTunnelIsAnError) {
  testing::FakeServer notAProxy;  // answers CONNECT with a 400
  env.set("https_proxy", notAProxy.url());
  HttpClient c;
  std::string url = "https://vorn.invalid/api/v1/user";
  auto r = c.send(testing::bounded(), tlsGet(url));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "GET \"" + url + "\": the proxy refused the tunnel (HTTP 400)");
  env.set("https_proxy", "socks5://127.0.0.1:1080");
  r = c.send(testing::bounded(), tlsGet(url));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "GET \"" + url + "\": the proxy's scheme \"socks5\" is not supported (only http)");
}

}  // namespace
}  // namespace vorn::platform
