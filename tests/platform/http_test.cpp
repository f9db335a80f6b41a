#include "platform/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/fake_server.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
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
  a.on("GET", "/old").redirect(302, "/new");
  a.on("GET", "/new").text(200, "here");
  a.on("GET", "/away").redirect(307, "http://localhost:" + std::to_string(b.port()) + "/landing");
  b.on("GET", "/landing").text(200, "there");
  HttpClient c;
  auto req = get(a.url() + "/old");
  req.headers = {{"Authorization", "Bearer secret"}};
  auto resp = c.send(base::Context::background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "here");
  EXPECT_EQ(a.last().header("Authorization"), "Bearer secret");

  req.url = a.url() + "/away";
  resp = c.send(base::Context::background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "there");
  ASSERT_EQ(b.count(), 1u);
  EXPECT_FALSE(b.last().hasHeader("Authorization"));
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
  FakeServer proxy;
  proxy.on("GET", "http://vorn.invalid/api/v1/user").text(200, "via proxy");
  setenv("http_proxy", proxy.url().c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  HttpClient c;
  auto resp = c.send(base::Context::background(), get("http://vorn.invalid/api/v1/user"));
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->body, "via proxy");
  // Loopback is never sent through a proxy.
  FakeServer direct;
  direct.on("GET", "/here").text(200, "direct");
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(testing::closedPort())).c_str(), 1);
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto d = c.send(base::Context::background(), get("http://" + host + ":" + std::to_string(direct.port()) + "/here"));
    ASSERT_TRUE(d.ok()) << host << ": " << d.error().text();
    EXPECT_EQ(d->body, "direct");
  }
  unsetenv("http_proxy");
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
