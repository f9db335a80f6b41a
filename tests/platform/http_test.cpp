#include "platform/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "base/version.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/raw_server.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::RawServer;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// The text deflated with the window bits given: 15 + 16 wraps it as gzip, -15 wraps it not at all.
std::string deflated(const std::string& text, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string gzipped(const std::string& text) { return deflated(text, 15 + 16); }

// Deflate without its zlib wrapper, as some servers send it.
std::string rawDeflated(const std::string& text) { return deflated(text, -15); }

std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += piece) {
    std::string p = body.substr(i, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    out += size + p + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(Http, SendsTheRequestAsGiven) {
  FakeServer srv;
  srv.on("PATCH", "/a%2Fb/../c").json(200, R"({"ok":true})").header("X-Reply", "yes");
  HttpClient c;
  HttpRequest req;
  req.method = "PATCH";
  req.url = srv.url() + "/a%2Fb/../c?x=1+2";
  req.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "text/markdown; charset=utf-8"}};
  req.body = std::string("# a\0b", 5);
  auto resp = c.send(base::Context::background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, R"({"ok":true})");
  EXPECT_EQ(resp->header("x-reply"), "yes");
  auto got = srv.last();
  EXPECT_EQ(got.method, "PATCH");
  EXPECT_EQ(got.path, "/a%2Fb/../c");  // never normalised
  EXPECT_EQ(got.query, "x=1+2");
  EXPECT_EQ(got.header("Authorization"), "Bearer t");
  EXPECT_EQ(got.header("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_FALSE(got.hasHeader("Expect"));
  EXPECT_EQ(got.body, std::string("# a\0b", 5));
}

TEST(Http, NoBodyMeansNoContentType) {
  FakeServer srv;
  HttpClient c;
  for (std::string m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    srv.on(m, "/x").status(204);
    HttpRequest req = get(srv.url() + "/x");
    req.method = m;
    auto resp = c.send(base::Context::background(), req);
    ASSERT_TRUE(resp.ok()) << m << ": " << resp.error().text();
    EXPECT_EQ(resp->status, 204) << m;
    auto got = srv.last();
    EXPECT_EQ(got.method, m);
    EXPECT_FALSE(got.hasHeader("Content-Type")) << m;
    if (m == "POST" || m == "PUT" || m == "PATCH") {
      EXPECT_EQ(got.header("Content-Length"), "0") << m;
    }
  }
}

TEST(Http, ReadsNoMoreThanTheLimit) {
  FakeServer srv;
  srv.on("GET", "/big").text(200, std::string(100000, 'x'));
  srv.on("GET", "/small").text(200, "0123456789");
  HttpClient c;
  auto big = c.send(base::Context::background(), get(srv.url() + "/big"), 10);
  ASSERT_TRUE(big.ok()) << big.error().text();
  EXPECT_EQ(big->body, std::string(10, 'x'));
  EXPECT_TRUE(big->truncated);
  auto exact = c.send(base::Context::background(), get(srv.url() + "/small"), 10);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->body, "0123456789");
  EXPECT_FALSE(exact->truncated);
}

TEST(Http, AcceptsCompressedReplies) {
  FakeServer srv;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += R"({"name":"item","n":1},)";
  srv.on("GET", "/list").json(200, body);
  HttpClient c;
  auto resp = c.send(base::Context::background(), get(srv.url() + "/list"));
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_NE(resp->header("Content-Encoding"), "");
  EXPECT_EQ(resp->body, body);
}

TEST(Http, StreamsChunkedReplies) {
  FakeServer srv;
  srv.on("GET", "/log").chunks({"line 1\n", "line 2\n", "line 3\n"}, 20ms);
  HttpClient c;
  std::vector<std::string> pieces;
  int status = 0;
  auto err = c.stream(
      base::Context::background(), get(srv.url() + "/log"),
      [&](int s) {
        status = s;
        return base::Error();
      },
      [&](std::string_view p) {
        EXPECT_EQ(status, 200);  // the status comes first
        pieces.emplace_back(p);
        return base::Error();
      });
  ASSERT_FALSE(err) << err.text();
  std::string all;
  for (auto& p : pieces) all += p;
  EXPECT_EQ(all, "line 1\nline 2\nline 3\n");
  EXPECT_GE(pieces.size(), 2u);  // handed over as they came, not at the end
}

TEST(Http, StreamStopsOnTheCallersError) {
  FakeServer srv;
  srv.on("GET", "/gone").text(404, "no such log");
  srv.on("GET", "/log").chunks({"a", "b", "c"}, 10ms);
  HttpClient c;
  bool gotData = false;
  auto err = c.stream(
      base::Context::background(), get(srv.url() + "/gone"),
      [](int s) { return s == 200 ? base::Error() : base::Error("status " + std::to_string(s)); },
      [&](std::string_view) {
        gotData = true;
        return base::Error();
      });
  EXPECT_EQ(err.text(), "status 404");
  EXPECT_FALSE(gotData);
  err = c.stream(
      base::Context::background(), get(srv.url() + "/log"), [](int) { return base::Error(); },
      [](std::string_view) { return base::Error("disk full"); });
  EXPECT_EQ(err.text(), "disk full");
}

TEST(Http, FollowsRedirectsButKeepsTheTokenOnItsHost) {
  FakeServer a, b;
  std::string aPort = std::to_string(a.port()), bPort = std::to_string(b.port());
  a.on("GET", "/new").text(200, "here");
  b.on("GET", "/landing").text(200, "there");
  struct Case {
    std::string location;
    FakeServer* lands;
    bool token;
  };
  for (const auto& tc : {Case{"/new", &a, true}, Case{"new?x=1", &a, true},
                         Case{"http://127.0.0.1:" + aPort + "/new", &a, true},
                         Case{"http://127.0.0.1:" + bPort + "/landing", &b, false},  // another port
                         Case{"http://localhost:" + aPort + "/new", &a, false},      // another host
                         Case{"//localhost:" + bPort + "/landing", &b, false}}) {
    SCOPED_TRACE(tc.location);
    a.on("GET", "/old").redirect(302, tc.location);
    size_t before = tc.lands->count();
    HttpClient c;
    auto req = get(a.url() + "/old");
    req.headers = {{"Authorization", "Bearer secret"}, {"Traceparent", "00-1-2-01"}};
    auto resp = c.send(base::Context::background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, tc.lands == &a ? "here" : "there");
    ASSERT_EQ(tc.lands->count(), before + (tc.lands == &a ? 2 : 1));
    auto landed = tc.lands->last();
    EXPECT_EQ(landed.hasHeader("Authorization"), tc.token);
    EXPECT_EQ(landed.header("Traceparent"), "00-1-2-01");
    a.clear();
    a.on("GET", "/new").text(200, "here");
  }
}

TEST(Http, NeverSendsABodyAgainAfterARedirect) {
  FakeServer a, b;
  HttpClient c;
  struct Case {
    std::string method;
    int status;
    std::optional<std::string> body;
  };
  for (const auto& tc :
       {Case{"POST", 307, R"({"value":"s3cret"})"}, Case{"PUT", 308, R"({"value":"s3cret"})"},
        Case{"PUT", 301, std::nullopt}, Case{"POST", 302, std::nullopt}, Case{"PATCH", 303, "{}"},
        Case{"DELETE", 307, "{}"}}) {
    SCOPED_TRACE(tc.method + " " + std::to_string(tc.status));
    a.clear();
    a.on(tc.method, "/secrets/x").redirect(tc.status, b.url() + "/elsewhere");
    HttpRequest req = get(a.url() + "/secrets/x");
    req.method = tc.method;
    req.body = tc.body;
    auto resp = c.send(base::Context::background(), req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(),
              base::format("%s %q: the server redirected it (HTTP %d); a request with a body is "
                           "not sent again",
                           tc.method, req.url, tc.status));
    EXPECT_EQ(a.count(), 1u);
  }
  EXPECT_EQ(b.count(), 0u);

  // Without a body a DELETE follows, as GET and HEAD do.
  a.on("DELETE", "/gone").redirect(307, b.url() + "/here");
  b.on("DELETE", "/here").status(204);
  HttpRequest del = get(a.url() + "/gone");
  del.method = "DELETE";
  auto resp = c.send(base::Context::background(), del);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(b.last().method, "DELETE");
}

TEST(Http, RefusesAHeaderThatWouldAddOthers) {
  FakeServer srv;
  HttpClient c;
  for (std::string token : std::vector<std::string>{"t\r\nX-Injected: 1", "t\n", "t\r",
                                                    std::string("t\0u", 3), "t\x1b[2J", "t\x7f"}) {
    HttpRequest req = get(srv.url() + "/api/v1/user");
    req.headers = {{"Authorization", "Bearer " + token}};
    auto resp = c.send(base::Context::background(), req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(),
              "GET \"" + req.url + "\": the Authorization header's value holds a control character");
  }
  HttpRequest badName = get(srv.url() + "/x");
  badName.headers = {{"X-A\r\nX-B", "v"}};
  EXPECT_FALSE(c.send(base::Context::background(), badName).ok());
  bool called = false;
  HttpRequest streamed = get(srv.url() + "/x");
  streamed.headers = {{"Authorization", "Bearer a\nb"}};
  auto err = c.stream(
      base::Context::background(), streamed,
      [&](int) {
        called = true;
        return base::Error();
      },
      nullptr);
  EXPECT_TRUE(err);
  EXPECT_FALSE(called);
  EXPECT_EQ(srv.count(), 0u);  // nothing was sent
}

TEST(Http, BrokenRepliesAreDropped) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // the end of the error's text
  };
  std::string gz = gzipped(std::string(5000, 'z'));
  for (const auto& tc : {
           Case{"chunked, cut short",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc",
                "the reply ended within a chunk"},
           Case{"chunked, no last chunk",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
                "the reply ended within its chunks"},
           Case{"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
                "a malformed chunk size \"zz\""},
           Case{"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
                "the reply ended after 5 of its 10 bytes"},
           Case{"gzip, cut short",
                "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2),
                "the compressed reply ended early"},
           Case{"gzip, broken",
                "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!",
                "the reply's gzip encoding is broken"},
           Case{"no reply", "", "the server closed the connection without a reply"},
       }) {
    SCOPED_TRACE(tc.name);
    RawServer srv([&](RawServer&, int fd) { RawServer::write(fd, tc.reply); });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/log"));
    ASSERT_FALSE(resp.ok());
    ASSERT_TRUE(resp.error().is<HttpFailure>()) << resp.error().text();
    EXPECT_EQ(resp.error().as<HttpFailure>()->kind, HttpFailure::Dropped);
    EXPECT_TRUE(base::hasSuffix(resp.error().text(), tc.error)) << resp.error().text();
  }
}

TEST(Http, DecodesGzipAndDeflate) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string gz = gzipped(text);
  std::string zlibbed(compressBound(text.size()), '\0');
  uLongf zlen = zlibbed.size();
  compress(reinterpret_cast<Bytef*>(zlibbed.data()), &zlen, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  zlibbed.resize(zlen);
  std::string raw = rawDeflated(text);
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
  };
  for (const auto& tc : {
           Case{"gzip",
                "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                    "\r\n\r\n" + gz,
                text},
           Case{"gzip, chunked",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
                    chunked(gz, 1000),
                text},
           Case{"two gzip members, to the end",
                "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipped("ab") +
                    gzipped("cd"),
                "abcd"},
           Case{"deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + zlibbed, text},
           Case{"gzip twice", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n\r\n" + gzipped(gz), text},
           Case{"deflate, then gzip, in two headers",
                "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Encoding: gzip\r\n\r\n" +
                    gzipped(zlibbed),
                text},
           Case{"x-gzip, blanks around it", "HTTP/1.1 200 OK\r\nContent-Encoding: \t x-gzip \t\r\n\r\n" + gz,
                text},
           Case{"deflate without its wrapper", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + raw,
                text},
           Case{"identity alone: no coding",
                "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n" + text,
                text},
           Case{"identity alone, chunked, in capitals and with an empty item",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: IDENTITY ,\r\n\r\n" +
                    chunked(text, 1000),
                text},
           Case{"deflate without its wrapper, a byte a chunk",
                "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    chunked(raw, 1),
                text},
       }) {
    SCOPED_TRACE(tc.name);
    std::string accepted;
    RawServer srv([&](RawServer&, int fd) { RawServer::write(fd, tc.reply); });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/log"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, tc.body);
  }
  {
    // Each byte in a write of its own, as a slow server sends it.
    std::string small = rawDeflated("hello, hello, hello");
    RawServer srv([&](RawServer&, int fd) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                               std::to_string(small.size()) + "\r\n\r\n");
      for (char ch : small) {
        std::this_thread::sleep_for(2ms);
        RawServer::write(fd, std::string(1, ch));
      }
    });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/slow"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, "hello, hello, hello");
  }
  {
    // Layers beyond a few are not taken off: each would hold memory of its own.
    std::string body = gzipped("x");
    for (int i = 0; i < 4; ++i) body = gzipped(body);
    RawServer srv([&](RawServer&, int fd) {
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip,gzip,gzip,gzip,gzip\r\n\r\n" + body);
    });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/deep"));
    ASSERT_FALSE(resp.ok()) << resp->body;
    EXPECT_EQ(resp.error().text(),
              "GET \"" + srv.url() + "/deep\": a reply encoded 5 times over; at most 4 layers are decoded");
  }
  FakeServer srv;
  srv.on("GET", "/x").text(200, text);
  HttpClient c;
  ASSERT_TRUE(c.send(base::Context::background(), get(srv.url() + "/x")).ok());
  EXPECT_EQ(srv.last().header("Accept-Encoding"), "gzip, deflate");
}

// A body in a coding that is not taken off would pass for the body itself, to a command
// that prints it or saves it: nothing of it is handed over, whatever the status.
TEST(Http, RefusesACodingItDoesNotDecode) {
  std::string gz = gzipped("hello");
  struct Case {
    std::string status, codings, body;
    std::string shown;  // the codings as the error quotes them
  };
  for (const auto& tc : {
           Case{"200 OK", "Content-Encoding: br\r\n", "xyz", "br"},
           Case{"200 OK", "Content-Encoding: gzip, foo\r\n", gzipped(gz), "gzip, foo"},
           Case{"200 OK", "Content-Encoding: identity, gzip\r\n", gz, "identity, gzip"},
           Case{"200 OK", "Content-Encoding: gzip, identity\r\n", gz, "gzip, identity"},
           Case{"200 OK", "Content-Encoding: identity\r\nContent-Encoding: identity\r\n", "hello",
                "identity, identity"},
           Case{"200 OK", "Content-Encoding: gzip\r\nContent-Encoding: x-mine\r\n", gz, "gzip, x-mine"},
           Case{"200 OK", "Content-Encoding: \013gzip\r\n", gz, "\\vgzip"},
           Case{"404 Not Found", "Content-Encoding: br\r\n", "xyz", "br"},
       }) {
    SCOPED_TRACE(tc.codings);
    RawServer srv([&](RawServer&, int fd) {
      RawServer::write(fd, "HTTP/1.1 " + tc.status + "\r\n" + tc.codings +
                               "Content-Length: " + std::to_string(tc.body.size()) + "\r\n\r\n" + tc.body);
    });
    HttpClient c;
    int status = 0;
    std::string got;
    base::Error err = c.stream(
        base::Context::background(), get(srv.url() + "/log"),
        [&](int s) {
          status = s;
          return base::Error();
        },
        [&](std::string_view p) {
          got += p;
          return base::Error();
        });
    ASSERT_TRUE(err.is<HttpFailure>()) << err.text();
    EXPECT_EQ(err.as<HttpFailure>()->kind, HttpFailure::Dropped);
    EXPECT_EQ(err.text(), "GET \"" + srv.url() + "/log\": a reply with the Content-Encoding \"" + tc.shown +
                              "\"; only gzip and deflate are decoded");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "");
  }
  // A reply without a body has nothing to decode.
  RawServer srv([](RawServer& s, int fd) {
    for (std::string req = s.request(); !req.empty(); req = s.readRequest(fd)) {
      RawServer::write(fd, testing::isRequest(req, "HEAD", "/x")
                               ? "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 5\r\n\r\n"
                               : "HTTP/1.1 204 No Content\r\nContent-Encoding: br\r\n\r\n");
    }
  });
  HttpClient c;
  HttpRequest head = get(srv.url() + "/x");
  head.method = "HEAD";
  for (const HttpRequest& req : {head, get(srv.url() + "/y")}) {
    auto resp = c.send(base::Context::background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
  }
  EXPECT_EQ(srv.connections(), 1);
}

TEST(Http, TheReplyLimitCountsDecodedBytes) {
  constexpr size_t kLimit = 10 * 1024 * 1024;
  FakeServer srv;
  srv.on("GET", "/over").text(200, std::string(kLimit + 1, 'a'));  // sent compressed: a few KiB
  srv.on("GET", "/exact").text(200, std::string(kLimit, 'b'));
  HttpClient c;
  auto over = c.send(base::Context::background(), get(srv.url() + "/over"), kLimit);
  ASSERT_TRUE(over.ok()) << over.error().text();
  EXPECT_EQ(over->header("Content-Encoding"), "gzip");
  EXPECT_EQ(over->body.size(), kLimit);
  EXPECT_TRUE(over->truncated);
  auto exact = c.send(base::Context::background(), get(srv.url() + "/exact"), kLimit);
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->body.size(), kLimit);
  EXPECT_FALSE(exact->truncated);

  // Through two layers of gzip, too.
  std::string twice = gzipped(gzipped(std::string(kLimit + 1, 'c')));
  RawServer raw([&](RawServer&, int fd) {
    RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\nContent-Length: " +
                             std::to_string(twice.size()) + "\r\n\r\n" + twice);
  });
  auto layered = c.send(base::Context::background(), get(raw.url() + "/over"), kLimit);
  ASSERT_TRUE(layered.ok()) << layered.error().text();
  EXPECT_EQ(layered->body.size(), kLimit);
  EXPECT_EQ(layered->body.find_first_not_of('c'), std::string::npos);
  EXPECT_TRUE(layered->truncated);
}

TEST(Http, AnInterruptEndsAReplyThatNeverEnds) {
  // Headers and a first chunk, then nothing; and a server that never says a word (for
  // the TLS handshake).
  RawServer endless([](RawServer& s, int fd) {
    RawServer::write(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nline 1\r\n");
    s.waitForEnd();
  });
  RawServer silent([](RawServer& s, int) { s.waitForEnd(); });
  HttpClient c;
  {
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    std::string got;
    auto err = c.stream(
        ctx, get(endless.url() + "/log"), [](int) { return base::Error(); },
        [&, cancel = cancel](std::string_view p) {
          got += p;
          std::thread([cancel] {
            std::this_thread::sleep_for(50ms);
            cancel();
          }).detach();
          return base::Error();
        });
    EXPECT_EQ(got, "line 1");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is<base::Cancelled>()) << err.text();
  }
  {
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    std::string url = "https" + silent.url().substr(4) + "/x";
    auto resp = c.send(ctx, get(url));
    canceller.join();
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(), "GET \"" + url + "\": context canceled");
  }
}

TEST(Http, ReusesKeptAliveConnections) {
  std::atomic<int> served{0};
  // Answers two requests on its first connection, then closes it without a word; the
  // client sends the third again on a new connection.
  RawServer srv([&](RawServer&, int fd) {
    if (served.load() > 0) {
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
      ++served;
      return;
    }
    RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    ++served;
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) head += ch;
    RawServer::write(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    ++served;
    head.clear();
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) head += ch;
  });
  HttpClient c;
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    auto r = c.send(base::Context::background(), get(srv.url() + "/n"));
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().text();
    bodies.push_back(r->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "fresh"}));
  EXPECT_EQ(srv.connections(), 2);
}

TEST(Http, StopsAfterTenRedirects) {
  FakeServer srv;
  srv.on("GET", "/loop").redirect(302, "/loop");
  HttpClient c;
  auto resp = c.send(base::Context::background(), get(srv.url() + "/loop"));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(srv.count(), 11u);
  EXPECT_NE(resp.error().text().find("redirect"), std::string::npos) << resp.error().text();
}

TEST(Http, TransportFailuresAreReadable) {
  HttpClient c;
  std::string url = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/api/v1/user";
  auto refused = c.send(base::Context::background(), get(url));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().is<HttpFailure>());
  EXPECT_EQ(refused.error().as<HttpFailure>()->kind, HttpFailure::Refused);
  EXPECT_EQ(refused.error().text().rfind("GET \"" + url + "\": ", 0), 0u) << refused.error().text();

  FakeServer srv;
  srv.on("GET", "/cut").text(200, std::string(5000, 'y')).dropAfter(100);
  auto dropped = c.send(base::Context::background(), get(srv.url() + "/cut"));
  ASSERT_FALSE(dropped.ok());
  ASSERT_TRUE(dropped.error().is<HttpFailure>()) << dropped.error().text();
  EXPECT_EQ(dropped.error().as<HttpFailure>()->kind, HttpFailure::Dropped) << dropped.error().text();

  auto bad = c.send(base::Context::background(), get("http://[::1/x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text(), "");

  // A server saved without its scheme is refused rather than guessed at.
  auto noScheme = c.send(base::Context::background(), get("vorn.example/api/v1/user"));
  ASSERT_FALSE(noScheme.ok());
  EXPECT_EQ(noScheme.error().text(), "GET \"vorn.example/api/v1/user\": unsupported protocol scheme \"\"");
}

TEST(Http, TimeLimitCoversTheWholeExchange) {
  FakeServer srv;
  srv.on("GET", "/slow").chunks({"a", "b", "c"}, 400ms);
  HttpClient c;
  c.timeout = 300ms;
  auto resp = c.send(base::Context::background(), get(srv.url() + "/slow"));
  ASSERT_FALSE(resp.ok());
  ASSERT_TRUE(resp.error().is<HttpFailure>()) << resp.error().text();
  EXPECT_EQ(resp.error().as<HttpFailure>()->kind, HttpFailure::Timeout);

  HttpClient unlimited = c;  // a copy with another limit
  unlimited.timeout = 0ms;
  srv.on("GET", "/slow2").chunks({"a", "b"}, 400ms);
  auto ok = unlimited.send(base::Context::background(), get(srv.url() + "/slow2"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->body, "ab");
}

TEST(Http, CancellationEndsAWaitingRequest) {
  FakeServer srv;
  srv.on("GET", "/never").hang();
  HttpClient c;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread canceller([&, cancel = cancel] {
    srv.waitForRequests(1);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = c.send(ctx, get(srv.url() + "/never"));
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().is<base::Cancelled>()) << resp.error().text();
  EXPECT_EQ(resp.error().text(), "GET \"" + srv.url() + "/never\": context canceled");
  EXPECT_LT(took, 5s);  // without cancellation it would wait for the server's end

  // An ended context sends nothing.
  auto again = c.send(ctx, get(srv.url() + "/never"));
  EXPECT_TRUE(again.error().is<base::Cancelled>());
  EXPECT_EQ(srv.count(), 1u);
  srv.release();
}

TEST(Http, ProxyFromTheEnvironment) {
  FakeServer proxy, direct;
  proxy.on("GET", "http://vorn.invalid/api/v1/user").text(200, "via proxy");
  testing::ScopedEnv viaProxy("http_proxy", proxy.url());
  testing::ScopedEnv noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
  HttpClient c;
  auto resp = c.send(base::Context::background(), get("http://vorn.invalid/api/v1/user"));
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "via proxy");
  // Loopback is never sent through a proxy.
  direct.on("GET", "/here").text(200, "direct");
  testing::ScopedEnv closedProxy("http_proxy", "http://127.0.0.1:" + std::to_string(testing::closedPort()));
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto d = c.send(base::Context::background(),
                    get("http://" + host + ":" + std::to_string(direct.port()) + "/here"));
    ASSERT_TRUE(d.ok()) << host << ": " << d.error().text();
    EXPECT_EQ(d->body, "direct");
  }
}

TEST(Http, ConcurrentRequestsOnOneClient) {
  FakeServer srv;
  srv.on("GET", "/n").text(200, "ok").delay(20ms);
  HttpClient c;
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  // Four at a time: the fake server's listen queue is short.
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        auto r = c.send(base::Context::background(), get(srv.url() + "/n"));
        if (r.ok() && r->body == "ok") ++good;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(Http, FollowsARedirectOnlyToHttpAndHttps) {
  FakeServer srv;
  HttpClient c;
  struct Case {
    std::string location;
    std::string scheme;
  };
  for (const auto& tc :
       {Case{"javascript:alert(document.cookie)", "javascript"}, Case{"data:text/html,<b>signed</b>", "data"},
        Case{"JavaScript:void(0)", "javascript"}, Case{"mailto:ops@vorn.example", "mailto"},
        Case{"file:///etc/passwd", "file"}, Case{"ftp://127.0.0.1/release", "ftp"}}) {
    SCOPED_TRACE(tc.location);
    srv.clear();
    srv.on("GET", "/old").redirect(302, tc.location);
    auto req = get(srv.url() + "/old");
    req.headers = {{"Authorization", "Bearer secret"}};
    auto resp = c.send(base::Context::background(), req);
    ASSERT_FALSE(resp.ok()) << resp->status;
    EXPECT_EQ(resp.error().text(), base::format("GET %q: the server redirected it to a %q URL; only http "
                                                "and https are followed",
                                                req.url, tc.scheme));
    EXPECT_EQ(srv.count(), 1u);  // never asked for again on this server
  }
  // A colon further on does not make a scheme: these stay relative.
  for (std::string location : {"new?at=12:30", "./new:1"}) {
    SCOPED_TRACE(location);
    srv.clear();
    srv.on("GET", "/old").redirect(302, location);
    srv.on("GET", "/new").text(200, "here");
    srv.on("GET", "/new:1").text(200, "here");
    auto resp = c.send(base::Context::background(), get(srv.url() + "/old"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, "here");
  }
}

TEST(Http, NamesItselfInTheUserAgent) {
  FakeServer srv;
  srv.on("GET", "/old").redirect(302, "/new");
  srv.on("GET", "/new").text(200, "here");
  HttpClient c;
  auto resp = c.send(base::Context::background(), get(srv.url() + "/old"));
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  ASSERT_EQ(srv.count(), 2u);
  for (const auto& r : srv.requests())
    EXPECT_EQ(r.header("User-Agent"), "vorn/" + std::string(base::kVersion));
  EXPECT_EQ(base::userAgent(), "vorn/v0.1.13");

  // A caller's own is sent instead, once.
  auto own = get(srv.url() + "/new");
  own.headers = {{"user-agent", "vorn-test/1"}};
  ASSERT_TRUE(c.send(base::Context::background(), own).ok());
  int agents = 0;
  for (const auto& [k, v] : srv.last().headers) agents += base::equalFold(k, "User-Agent");
  EXPECT_EQ(agents, 1);
  EXPECT_EQ(srv.last().header("User-Agent"), "vorn-test/1");
}

TEST(Http, NeverShowsAURLsPassword) {
  // The servers outlive the client, whose kept connections would hold them up for their
  // keep-alive's 5 s.
  FakeServer srv, proxy;
  HttpClient c;
  std::string closed = "127.0.0.1:" + std::to_string(testing::closedPort());
  struct Case {
    std::string userinfo;  // as written in the URL
    std::string shown;     // as the error shows it
  };
  for (const auto& tc : {Case{"alice:hunter2@", "alice:***@"}, Case{"alice:hun/ter2@", "alice:***@"},
                         Case{"alice:hun?ter#2@", "alice:***@"}, Case{"alice:p@ss@", "alice:***@"},
                         Case{"alice@", "alice@"}}) {
    SCOPED_TRACE(tc.userinfo);
    std::string url = "http://" + tc.userinfo + closed + "/api/v1/user";
    auto resp = c.send(base::Context::background(), get(url));
    ASSERT_FALSE(resp.ok());
    // The host is read right, whatever the password holds: the connection is refused.
    EXPECT_EQ(resp.error().as<HttpFailure>()->kind, HttpFailure::Refused) << resp.error().text();
    EXPECT_EQ(resp.error().text().rfind("GET \"http://" + tc.shown + closed + "/api/v1/user\": ", 0), 0u)
        << resp.error().text();
  }

  // And a request with one reaches the server, without it.
  srv.on("GET", "/api/v1/user").text(200, "me");
  auto resp = c.send(base::Context::background(),
                     get("http://alice:hun/ter?2@127.0.0.1:" + std::to_string(srv.port()) + "/api/v1/user"));
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "me");
  EXPECT_FALSE(srv.last().hasHeader("Authorization"));

  // A proxy's password may hold "/", "?" and "#" as it is; an error never shows it.
  proxy.on("GET", "http://vorn.invalid/x").text(200, "via proxy");
  testing::ScopedEnv noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
  testing::ScopedEnv viaProxy("http_proxy",
                              "http://bob:pa/ss?w#rd@127.0.0.1:" + std::to_string(proxy.port()));
  auto via = c.send(base::Context::background(), get("http://vorn.invalid/x"));
  ASSERT_TRUE(via.ok()) << via.error().text();
  EXPECT_EQ(via->body, "via proxy");
  EXPECT_EQ(proxy.last().header("Proxy-Authorization"), "Basic Ym9iOnBhL3NzP3cjcmQ=");  // bob:pa/ss?w#rd
  testing::ScopedEnv badProxy("http_proxy", "http://bob:pa/ss@127.0.0.1:99999");
  auto bad = c.send(base::Context::background(), get("http://vorn.invalid/x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "GET \"http://vorn.invalid/x\": the proxy's address: bad port \"99999\"");
}

std::string okReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Http, HoldsTheReplyToHTTP10And11AndItsOwnFraming) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // the end of the error's text
  };
  for (const auto& tc : {
           Case{"status 000", "HTTP/1.1 000 Zero\r\nContent-Length: 2\r\n\r\nok",
                "a reply with the invalid status 000"},
           Case{"status 099", "HTTP/1.1 099 Low\r\nContent-Length: 2\r\n\r\nok",
                "a reply with the invalid status 099"},
           Case{"status 600", "HTTP/1.1 600 High\r\nContent-Length: 2\r\n\r\nok",
                "a reply with the invalid status 600"},
           Case{"an unasked switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nok",
                "the server switched protocols unasked (HTTP 101)"},
           Case{"version 1.x", "HTTP/1.x 200 OK\r\nContent-Length: 2\r\n\r\nok",
                "a malformed reply: \"HTTP/1.x 200 OK\""},
           Case{"version 1.9", "HTTP/1.9 200 OK\r\nContent-Length: 2\r\n\r\nok",
                "a malformed reply: \"HTTP/1.9 200 OK\""},
           Case{"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello",
                "conflicting Content-Length values"},
           Case{"two lengths in one", "HTTP/1.1 200 OK\r\nContent-Length: 2, 5\r\n\r\nhello",
                "conflicting Content-Length values"},
           Case{"an empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello",
                "a malformed Content-Length \"\""},
           Case{"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
                "a malformed Content-Length \"+5\""},
           Case{"a blank-led first header", "HTTP/1.1 200 OK\r\n Content-Length: 2\r\n\r\nok",
                "a reply whose first header line begins with a blank: \" Content-Length: 2\""},
           Case{"a NUL in a header",
                "HTTP/1.1 200 OK\r\nX-Note: a" + std::string(1, '\0') + "b\r\nContent-Length: 2\r\n\r\nok",
                "a reply header holding a NUL"},
           // The status line is held as a header line is.
           Case{"a NUL in the reason",
                "HTTP/1.1 200 O" + std::string(1, '\0') + "K\r\nContent-Length: 2\r\n\r\nok",
                "a reply status line holding a NUL"},
           Case{"a bare CR in the reason",
                "HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello",
                "a reply status line holding a bare CR"},
           Case{"a NUL in an interim reply's reason",
                "HTTP/1.1 100 Contin" + std::string(1, '\0') +
                    "ue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                "a reply status line holding a NUL"},
       }) {
    SCOPED_TRACE(tc.name);
    RawServer srv([&](RawServer&, int fd) { RawServer::write(fd, tc.reply); });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_FALSE(resp.ok()) << resp->status << " " << resp->body;
    EXPECT_TRUE(resp.error().is<HttpFailure>());
    EXPECT_TRUE(base::hasSuffix(resp.error().text(), tc.error)) << resp.error().text();
  }
  // The same length said twice is that length; 1.0, 100 and 599 are the edges of what holds.
  for (std::string reply :
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
        "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 599 Edge\r\nContent-Length: 5\r\n\r\nhello"}) {
    SCOPED_TRACE(reply);
    RawServer srv([&](RawServer&, int fd) { RawServer::write(fd, reply); });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, "hello");
  }
}

// A POST that a kept-alive connection carried to a server that closed it without a word:
// the server may have acted on it, so it is not sent again and is not a success.
TEST(Http, ARequestThatChangesSomethingIsNeverSentTwice) {
  std::atomic<int> posts{0};
  RawServer srv([&](RawServer& s, int fd) {
    for (std::string req = s.request(); !req.empty(); req = s.readRequest(fd)) {
      if (base::hasPrefix(req, "POST ")) {
        if (++posts == 1) return;  // read, acted on, never answered
        RawServer::write(fd, "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\ntwice");
        continue;
      }
      RawServer::write(fd, okReply("ok"));
    }
  });
  HttpClient c;
  auto first = c.send(base::Context::background(), get(srv.url() + "/repo"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  HttpRequest post = get(srv.url() + "/import");
  post.method = "POST";
  post.body = R"({"url":"u"})";
  auto resp = c.send(base::Context::background(), post);
  ASSERT_FALSE(resp.ok()) << resp->body;
  ASSERT_TRUE(resp.error().is<HttpFailure>());
  EXPECT_TRUE(resp.error().as<HttpFailure>()->mayHaveActed);
  EXPECT_EQ(resp.error().text(),
            "POST \"" + srv.url() +
                "/import\": the server closed the connection without a reply; the server may "
                "or may not have acted on the request");
  EXPECT_EQ(posts.load(), 1);
  EXPECT_EQ(srv.connections(), 1);
}

// A kept-alive connection that the server closed while it lay idle is not used: the POST
// goes on a new one, once.
TEST(Http, AnIdleConnectionTheServerClosedIsNotUsed) {
  std::atomic<int> posts{0};
  std::promise<void> closed;
  RawServer srv([&](RawServer& s, int fd) {
    if (base::hasPrefix(s.request(), "POST ")) {
      ++posts;
      RawServer::write(fd, okReply("done"));
      return;
    }
    RawServer::write(fd, okReply("ok"));
    ::shutdown(fd, SHUT_RDWR);
    closed.set_value();
  });
  HttpClient c;
  ASSERT_TRUE(c.send(base::Context::background(), get(srv.url() + "/repo")).ok());
  closed.get_future().wait();
  HttpRequest post = get(srv.url() + "/import");
  post.method = "POST";
  post.body = "{}";
  auto resp = c.send(base::Context::background(), post);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "done");
  EXPECT_EQ(posts.load(), 1);
}

// Bytes that answer no request of ours are never taken as the next request's reply.
TEST(Http, APooledConnectionNeverHandsOverAnotherReply) {
  const std::string planted = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nplanted";
  struct Case {
    const char* name;
    std::string method;
    std::string first;  // the first reply, with what follows it in the same write
    bool idle = false;  // the planted reply comes later, while the connection is idle
  };
  for (const auto& tc : {
           Case{"written while idle", "GET", okReply("ok"), true},
           Case{"behind a 204", "GET", "HTTP/1.1 204 No Content\r\n\r\n" + planted},
           Case{"behind a 304", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n" + planted},
           Case{"behind the reply to HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + planted},
       }) {
    SCOPED_TRACE(tc.name);
    std::promise<void> plantedSent;
    RawServer srv([&](RawServer& s, int fd) {
      if (s.connections() > 1) {
        RawServer::write(fd, okReply("real"));
        return;
      }
      RawServer::write(fd, tc.first);
      if (tc.idle) RawServer::write(fd, planted);
      plantedSent.set_value();
      for (std::string req = s.readRequest(fd); !req.empty(); req = s.readRequest(fd))
        RawServer::write(fd, okReply("real"));
    });
    HttpClient c;
    HttpRequest first = get(srv.url() + "/checks");
    first.method = tc.method;
    ASSERT_TRUE(c.send(base::Context::background(), first).ok());
    plantedSent.get_future().wait();
    auto resp = c.send(base::Context::background(), get(srv.url() + "/checks"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, "real");
    EXPECT_EQ(srv.connections(), 2);
  }
}

TEST(Http, AProxysRefusalSaysWhatItIs) {
  testing::ScopedEnv noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
  struct Case {
    const char* name;
    const char* variable;
    std::string url;
    std::string reply;
    std::string error;
  };
  for (const auto& tc : {
           Case{"a tunnel refused with a login page", "https_proxy", "https://vorn.invalid/x",
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                "Content-Length: 9\r\n\r\nlog in!!!",
                "GET \"https://vorn.invalid/x\": the proxy refused the tunnel (HTTP 407)"},
           Case{"a tunnel refused with a page", "https_proxy", "https://vorn.invalid/x",
                "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<html>no</html>",
                "GET \"https://vorn.invalid/x\": the proxy refused the tunnel (HTTP 502)"},
           Case{"a tunnel with bytes ahead of it", "https_proxy", "https://vorn.invalid/x",
                "HTTP/1.1 200 OK\r\n\r\nearly",
                "GET \"https://vorn.invalid/x\": the proxy's tunnel: the proxy sent bytes ahead of the "
                "tunnel"},
           Case{"a login asked for without a word", "http_proxy", "http://vorn.invalid/x",
                "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
                "GET \"http://vorn.invalid/x\": the proxy asked for a login (HTTP 407)"},
       }) {
    SCOPED_TRACE(tc.name);
    RawServer proxy([&](RawServer&, int fd) { RawServer::write(fd, tc.reply); });
    testing::ScopedEnv viaProxy(tc.variable, proxy.url());
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(tc.url));
    ASSERT_FALSE(resp.ok()) << resp->status;
    EXPECT_TRUE(resp.error().is<HttpFailure>());
    EXPECT_EQ(resp.error().text(), tc.error);
  }
}

// A reply whose end could be read two ways is refused, and its connection is not used
// again: the next request goes on a new one.
TEST(Http, AReplyFramedTwoWaysIsRefused) {
  struct Case {
    const char* name;
    std::string head;  // the headers that frame the reply
    std::string error;
  };
  const std::string both = "a reply with both Content-Length and Transfer-Encoding";
  for (const auto& tc : {
           Case{"a length and chunks", "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n", both},
           Case{"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", both},
           Case{"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n",
                "a reply with the Transfer-Encoding \"gzip, chunked\"; only chunked is read"},
           Case{"chunked before gzip", "Transfer-Encoding: chunked, gzip\r\n",
                "a reply with the Transfer-Encoding \"chunked, gzip\"; only chunked is read"},
           Case{"chunked twice, in two headers",
                "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                "a reply with the Transfer-Encoding \"chunked, chunked\"; only chunked is read"},
           Case{"an unknown coding", "Transfer-Encoding: x-mine\r\n",
                "a reply with the Transfer-Encoding \"x-mine\"; only chunked is read"},
           Case{"identity", "Transfer-Encoding: identity\r\n",
                "a reply with the Transfer-Encoding \"identity\"; only chunked is read"},
           Case{"an unknown coding with a length", "Transfer-Encoding: x-mine\r\nContent-Length: 15\r\n",
                both},
           Case{"a redirect framed two ways", "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n", both},
           Case{"a redirect with two lengths", "Content-Length: 2\r\nContent-Length: 5\r\n",
                "conflicting Content-Length values"},
           Case{"a redirect with a length led by a vertical tab", "Content-Length: \0135\r\n",
                "a malformed Content-Length \"\\v5\""},
       }) {
    SCOPED_TRACE(tc.name);
    bool redirect = std::string_view(tc.name).find("redirect") != std::string_view::npos;
    RawServer srv([&](RawServer& s, int fd) {
      if (s.connections() > 1) {
        RawServer::write(fd, okReply(s.request().substr(0, s.request().find(' '))));
        return;
      }
      RawServer::write(fd, std::string(redirect ? "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"
                                                : "HTTP/1.1 200 OK\r\n") +
                               tc.head + "\r\n5\r\nhello\r\n0\r\n\r\n");
      for (std::string req = s.readRequest(fd); !req.empty(); req = s.readRequest(fd))
        RawServer::write(fd, okReply("reused"));
    });
    HttpClient c;
    c.timeout = 10s;  // a reply read to the end of the stream would otherwise wait for ever
    auto resp = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_FALSE(resp.ok()) << resp->body;
    ASSERT_TRUE(resp.error().is<HttpFailure>()) << resp.error().text();
    EXPECT_EQ(resp.error().as<HttpFailure>()->kind, HttpFailure::Dropped);
    EXPECT_EQ(resp.error().text(), "GET \"" + srv.url() + "/x\": " + tc.error);
    auto next = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->body, "GET");
    EXPECT_EQ(srv.connections(), 2);
  }
  // A reply with no body has no framing to read two ways.
  RawServer srv([](RawServer& s, int fd) {
    for (std::string req = s.request(); !req.empty(); req = s.readRequest(fd))
      RawServer::write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n");
  });
  HttpClient c;
  HttpRequest head = get(srv.url() + "/x");
  head.method = "HEAD";
  for (int i = 0; i < 2; ++i) {
    auto resp = c.send(base::Context::background(), head);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->status, 200);
  }
  EXPECT_EQ(srv.connections(), 1);
}

// White space in a header is a space or a tab: a reader that took a vertical tab, a form
// feed or a no-break space for it, or another that did not, would frame the reply its own
// way. Every other byte around a framing header, or a chunk size, refuses the reply and
// closes its connection.
TEST(Http, OnlySpacesAndTabsAreBlanksAroundTheFraming) {
  const std::string te = "Transfer-Encoding: chunked\r\n", chunks = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string head;   // the headers, and the body
    std::string error;  // what the error says, in part
  };
  for (const auto& tc : {
           Case{"Transfer-Encoding: \013chunked\r\n\r\n" + chunks, "only chunked is read"},
           Case{"Transfer-Encoding:\014chunked\r\n\r\n" + chunks, "only chunked is read"},
           Case{"Transfer-Encoding: chunked\013\r\n\r\n" + chunks, "only chunked is read"},
           Case{"Transfer-Encoding: chunked\302\240\r\n\r\n" + chunks, "only chunked is read"},
           Case{"Transfer-Encoding: \034chunked\r\n\r\n" + chunks, "only chunked is read"},
           Case{"Transfer-Encoding\013: chunked\r\n\r\n" + chunks, "a malformed header line"},
           Case{"\014Transfer-Encoding: chunked\r\n\r\n" + chunks, "a malformed header line"},
           Case{"Transfer\001-Encoding: chunked\r\n\r\n" + chunks, "a malformed header line"},
           Case{"X-Note: a\rTransfer-Encoding: chunked\r\n\r\n" + chunks, "a reply header holding a bare CR"},
           Case{"Transfer-Encoding: chunked" + std::string(1, '\0') + "\r\n\r\n" + chunks,
                "a reply header holding a NUL"},
           Case{"Content-Length: \0135\r\n\r\nhello", "a malformed Content-Length"},
           Case{"Content-Length: 5\014\r\n\r\nhello", "a malformed Content-Length"},
           Case{"Content-Length: 5,\0135\r\n\r\nhello", "a malformed Content-Length"},
           Case{"Content-Length: \302\2405\r\n\r\nhello", "a malformed Content-Length"},
           Case{"Content-Length\014: 5\r\n\r\nhello", "a malformed header line"},
           // No blank between a name and its colon (RFC 9112 section 5.1): a reader that
           // passes over the line frames the reply another way.
           Case{"Content-Length : 5\r\n\r\nhello", "a malformed header line: \"Content-Length : 5\""},
           Case{"Content-Length\t: 5\r\n\r\nhello", "a malformed header line: \"Content-Length\\t: 5\""},
           Case{"Transfer-Encoding : chunked\r\n\r\n" + chunks,
                "a malformed header line: \"Transfer-Encoding : chunked\""},
           Case{"Transfer-Encoding \t: chunked\r\n\r\n" + chunks,
                "a malformed header line: \"Transfer-Encoding \\t: chunked\""},
           Case{"X-Note : a\r\nContent-Length: 5\r\n\r\nhello", "a malformed header line: \"X-Note : a\""},
           Case{te + "\r\n 5\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n\t5\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n\0135\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n5\013\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n5\014;x=1\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n5\r\r\nhello\r\n0\r\n\r\n", "a malformed chunk size"},
           Case{te + "\r\n5\r\nhello\r\n\0130\r\n\r\n", "a malformed chunk size"},
       }) {
    SCOPED_TRACE(tc.head);
    RawServer srv([&](RawServer& s, int fd) {
      if (s.connections() > 1) {
        RawServer::write(fd, okReply("fresh"));
        return;
      }
      RawServer::write(fd, "HTTP/1.1 200 OK\r\n" + tc.head);
      for (std::string req = s.readRequest(fd); !req.empty(); req = s.readRequest(fd))
        RawServer::write(fd, okReply("reused"));
    });
    HttpClient c;
    c.timeout = 10s;  // a reply read to the end of the stream would otherwise wait for ever
    auto resp = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_FALSE(resp.ok()) << resp->body;
    ASSERT_TRUE(resp.error().is<HttpFailure>()) << resp.error().text();
    EXPECT_NE(resp.error().text().find(tc.error), std::string::npos) << resp.error().text();
    auto next = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->body, "fresh");
  }
  // Spaces and tabs where they may be, and a folded line, are read as they always were,
  // and leave the connection fit to be used again.
  for (std::string head : {
           "Transfer-Encoding:chunked\r\n\r\n" + chunks,
           "Transfer-Encoding: \t chunked \t\r\n\r\n" + chunks,
           "Transfer-Encoding:\r\n\tchunked\r\n\r\n" + chunks,
           std::string("Content-Length:\t5\t\r\n\r\nhello"),
           std::string("Content-Length: 5 ,\t5\r\n\r\nhello"),
           te + "\r\n5 \t\r\nhello\r\n0\r\n\r\n",
           te + "\r\n5 ;x=1\r\nhello\r\n0\r\n\r\n",
           te + "\r\n5\t; x = \"a b\"\r\nhello\r\n0 \r\n\r\n",
       }) {
    SCOPED_TRACE(head);
    RawServer srv([&](RawServer& s, int fd) {
      RawServer::write(fd, "HTTP/1.1 200 OK\r\n" + head);
      for (std::string req = s.readRequest(fd); !req.empty(); req = s.readRequest(fd))
        RawServer::write(fd, okReply("reused"));
    });
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp->body, "hello");
    auto next = c.send(base::Context::background(), get(srv.url() + "/x"));
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->body, "reused");
    EXPECT_EQ(srv.connections(), 1);
  }
}

// A Location is resolved against the URL it came from as RFC 3986 (section 5.4) shows it,
// so the path a proxy in front reads is the one the server reads.
TEST(Http, ResolvesALocationAgainstItsBase) {
  FakeServer srv;
  std::string port = std::to_string(srv.port());
  struct Case {
    std::string location;
    std::string target;  // the second request's
  };
  for (const auto& tc : {
           Case{"../../x/./y/../final", "/x/final"},
           Case{"g", "/b/c/g"},
           Case{"./g", "/b/c/g"},
           Case{"g/", "/b/c/g/"},
           Case{"/./g", "/g"},
           Case{"/a/../g", "/g"},
           Case{"../g", "/b/g"},
           Case{"../../../g", "/g"},
           Case{"../../../../g", "/g"},
           Case{"./g/.", "/b/c/g/"},
           Case{"g/./h", "/b/c/g/h"},
           Case{"g/../h", "/b/c/h"},
           Case{"g;x=1/./y", "/b/c/g;x=1/y"},
           Case{"g;x=1/../y", "/b/c/y"},
           Case{"g?y/./x", "/b/c/g?y/./x"},
           Case{"g.", "/b/c/g."},
           Case{"..g", "/b/c/..g"},
           Case{".", "/b/c/"},
           Case{"./", "/b/c/"},
           Case{"..", "/b/"},
           Case{"../", "/b/"},
           Case{"../..", "/"},
           Case{"?y", "/b/c/d;p?y"},
           Case{"#s", "/b/c/d;p?q"},
           Case{"?y#s", "/b/c/d;p?y"},
           Case{"g#s", "/b/c/g"},
           Case{"http://127.0.0.1:" + port + "/a/./b/../c?d/../e", "/a/c?d/../e"},
           Case{"//127.0.0.1:" + port + "/a/../../y", "/y"},
       }) {
    SCOPED_TRACE(tc.location);
    srv.clear();
    srv.on("GET", "/b/c/d;p?q").redirect(302, tc.location);
    srv.on("GET", "/b/c/d;p?q").text(200, "");  // where only a fragment sends it back
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(srv.url() + "/b/c/d;p?q"));
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    ASSERT_EQ(srv.count(), 2u);
    EXPECT_EQ(srv.requests()[1].target(), tc.target);
  }
  // The URL the caller gave is still sent as it is, dot segments and all.
  srv.clear();
  srv.on("GET", "/a/../b/?z").redirect(302, "?y");
  HttpClient c;
  ASSERT_TRUE(c.send(base::Context::background(), get(srv.url() + "/a/../b/?z")).ok());
  ASSERT_EQ(srv.count(), 2u);
  EXPECT_EQ(srv.requests()[0].target(), "/a/../b/?z");
  EXPECT_EQ(srv.requests()[1].target(), "/a/../b/?y");
}

// An error after a redirect names the request that failed, its password hidden.
TEST(Http, AnErrorAfterARedirectNamesTheURLThatFailed) {
  RawServer broken([](RawServer&, int) {});  // reads the request, closes without a word
  std::string to = "http://alice:hunter2@127.0.0.1:" + std::to_string(broken.port()) + "/broken";
  std::string shown = "http://alice:***@127.0.0.1:" + std::to_string(broken.port()) + "/broken";
  FakeServer srv;
  struct Case {
    std::string method;
    int status;
    std::string failed;  // the method of the request that failed
  };
  for (const auto& tc : {Case{"GET", 302, "GET"}, Case{"HEAD", 301, "HEAD"}, Case{"DELETE", 303, "GET"}}) {
    SCOPED_TRACE(tc.method);
    srv.clear();
    srv.on(tc.method, "/start").redirect(tc.status, to);
    HttpRequest req = get(srv.url() + "/start");
    req.method = tc.method;
    HttpClient c;
    auto resp = c.send(base::Context::background(), req);
    ASSERT_FALSE(resp.ok()) << resp->status;
    EXPECT_EQ(resp.error().text(),
              tc.failed + " \"" + shown + "\": the server closed the connection without a reply");
  }
}

// Only a plain http proxy is spoken to; any other kind is refused before a byte is sent,
// rather than passed by.
TEST(Http, RefusesAProxyItCannotSpeak) {
  RawServer proxy([](RawServer&, int fd) { RawServer::write(fd, okReply("via proxy")); });
  std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  testing::ScopedEnv noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
  struct Case {
    const char* variable;
    std::string url;
  };
  for (const auto& tc :
       {Case{"http_proxy", "http://vorn.invalid/x"}, Case{"https_proxy", "https://vorn.invalid/x"},
        Case{"all_proxy", "http://vorn.invalid/x"}}) {
    for (std::string scheme : {"https", "socks5", "socks5h", "socks4"}) {
      SCOPED_TRACE(std::string(tc.variable) + " " + scheme);
      testing::ScopedEnv http("http_proxy", std::nullopt), https("https_proxy", std::nullopt),
          httpsUpper("HTTPS_PROXY", std::nullopt), all("all_proxy", std::nullopt),
          allUpper("ALL_PROXY", std::nullopt);
      testing::ScopedEnv viaProxy(tc.variable, scheme + "://user:pw@" + at);
      HttpClient c;
      auto resp = c.send(base::Context::background(), get(tc.url));
      ASSERT_FALSE(resp.ok()) << resp->body;
      EXPECT_EQ(resp.error().text(),
                "GET \"" + tc.url + "\": the proxy's scheme \"" + scheme + "\" is not supported (only http)");
    }
  }
  EXPECT_EQ(proxy.connections(), 0);
}

// Host names are ASCII and an IPv6 address names no zone: both are refused before any
// lookup, with the URL.
TEST(Http, RefusesHostsItDoesNotRead) {
  struct Case {
    std::string url;
    std::string error;
  };
  for (const auto& tc : {Case{"http://b\xC3\xBC"
                              "cher.example/x",
                              "bad host \"b\xC3\xBC"
                              "cher.example\""},
                         Case{"http://[fe80::1%25eth0]:8080/x", "bad IPv6 address \"fe80::1%25eth0\""},
                         Case{"http://[fe80::1%eth0]/x", "bad IPv6 address \"fe80::1%eth0\""}}) {
    SCOPED_TRACE(tc.url);
    HttpClient c;
    auto resp = c.send(base::Context::background(), get(tc.url));
    ASSERT_FALSE(resp.ok()) << resp->status;
    EXPECT_EQ(resp.error().text(), base::format("GET %q: %s", tc.url, tc.error));
  }
}

// The fake server's own script rules, which every command test leans on.
TEST(FakeServer, AnswersInOrderByPathAndQuery) {
  FakeServer srv;
  srv.on("GET", "/poll").json(200, "pending");
  srv.on("GET", "/poll").json(200, "done");
  srv.on("GET", "/items").json(200, "any");
  srv.on("GET", "/items?state=open").json(200, "open");
  HttpClient c;
  auto body = [&](const std::string& target) {
    auto r = c.send(base::Context::background(), get(srv.url() + target));
    return r.ok() ? std::to_string(r->status) + " " + r->body : r.error().text();
  };
  EXPECT_EQ(body("/poll"), "200 pending");
  EXPECT_EQ(body("/poll"), "200 done");
  EXPECT_EQ(body("/poll"), "200 done");  // the last answer stays
  EXPECT_EQ(body("/items?state=open"), "200 open");
  EXPECT_EQ(body("/items?state=closed"), "200 any");
  EXPECT_EQ(body("/items"), "200 any");
  EXPECT_EQ(body("/nothing?x=1"),
            R"(404 {"error":{"code":"not_found","message":"fake server: no answer for GET /nothing"}})");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[3].path, "/items");
  EXPECT_EQ(reqs[3].query, "state=open");
  EXPECT_EQ(reqs[6].target(), "/nothing?x=1");
}

}  // namespace
}  // namespace vorn::platform
