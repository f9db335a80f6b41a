#include "api/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "api/trace.h"
#include "platform/http.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::api {

struct repoRecord {
  std::string name;
  std::string default_branch;
  std::int64_t stars = 0;
};
VORN_JSON(repoRecord, (name, "name"), (default_branch, "default_branch"), (stars, "stars"))

struct noteRecord {
  std::string text;
  double weight = 0;
};
VORN_JSON(noteRecord, (text, "text"), (weight, "weight", omitempty))

namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

client clientOf(const FakeServer& srv, std::string suffix = "") {
  auto c = newClient(srv.url() + suffix, "tok123");
  EXPECT_TRUE(c.ok());
  return *c;
}

base::Context bg() { return base::Context::background(); }

TEST(Trace, IsAW3CTraceContext) {
  std::string t = newTraceparent();
  ASSERT_EQ(t.size(), 55u) << t;
  EXPECT_EQ(t.substr(0, 3), "00-");
  EXPECT_EQ(t.substr(35, 1), "-");
  EXPECT_EQ(t.substr(52), "-01");
  for (size_t i : {3, 36}) {
    size_t n = i == 3 ? 32 : 16;
    EXPECT_EQ(t.substr(i, n).find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_NE(newTraceparent(), t);
  EXPECT_EQ(&processTraceparent(), &processTraceparent());
  EXPECT_EQ(processTraceparent().size(), 55u);
}

TEST(NewClient, NeedsServerAndToken) {
  for (auto [server, token] : {std::pair{"", "t"}, {"https://s", ""}, {"", ""}}) {
    auto c = newClient(server, token);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text(), "not logged in; run `vorn auth login --server URL`");
  }
  auto c = newClient("https://s.example", "t");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->http.timeout, 30s);
}

TEST(Do, SendsTokenTraceAndTheSameUrlWhateverTheTrailingSlashes) {
  FakeServer srv;
  srv.on("GET", "/api/v1/repos/acme/web%20app").json(200, R"({"name":"web app"})");
  for (std::string suffix : {"", "/", "///"}) {
    repoRecord r;
    auto err = clientOf(srv, suffix).do_(bg(), "GET", "/repos/acme/web%20app", nullptr, &r);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(r.name, "web app");
    auto got = srv.last();
    EXPECT_EQ(got.target(), "/api/v1/repos/acme/web%20app") << suffix;
    EXPECT_EQ(got.header("Authorization"), "Bearer tok123");
    EXPECT_EQ(got.header("Traceparent"), processTraceparent());
    EXPECT_FALSE(got.hasHeader("Content-Type"));
    EXPECT_EQ(got.body, "");
  }
}

TEST(Do, SendsBodies) {
  FakeServer srv;
  srv.on("POST", "/api/v1/notes").status(201);
  srv.on("PUT", "/api/v1/orgs/acme/knowledge/a.md").status(204);
  auto c = clientOf(srv);

  ASSERT_FALSE(c.do_(bg(), "POST", "/notes", noteRecord{"a <b> & c\u2028"}));
  EXPECT_EQ(srv.last().header("Content-Type"), "application/json");
  EXPECT_EQ(srv.last().body, R"({"text":"a \u003cb\u003e \u0026 c\u2028"})");

  // A body that cannot be encoded is refused before anything is sent.
  size_t before = srv.count();
  EXPECT_TRUE(c.do_(bg(), "POST", "/notes", noteRecord{"x", std::nan("")}));
  EXPECT_EQ(srv.count(), before);

  rawBody doc{"text/markdown; charset=utf-8", std::string("# Title\r\n\0bytes", 16)};
  ASSERT_FALSE(c.do_(bg(), "PUT", "/orgs/acme/knowledge/a.md", doc));
  EXPECT_EQ(srv.last().header("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(srv.last().body, doc.data);
}

TEST(Do, DecodesLeniently) {
  FakeServer srv;
  srv.on("GET", "/api/v1/a").json(200, R"({"Default_Branch":"main","NAME":"x","unknown":{"deep":[1]}})");
  srv.on("GET", "/api/v1/b").json(200, R"({"defaultBranch":"main","default-branch":"dev"})");
  auto c = clientOf(srv);
  repoRecord a, b;
  ASSERT_FALSE(c.do_(bg(), "GET", "/a", nullptr, &a));
  EXPECT_EQ(a.default_branch, "main");
  EXPECT_EQ(a.name, "x");
  ASSERT_FALSE(c.do_(bg(), "GET", "/b", nullptr, &b));
  EXPECT_EQ(b.default_branch, "");  // underscores and hyphens count
}

TEST(Do, SuccessWithAndWithoutResult) {
  FakeServer srv;
  srv.on("DELETE", "/api/v1/x").status(204);
  srv.on("GET", "/api/v1/empty").status(200);
  srv.on("GET", "/api/v1/ignored").json(200, "not even json");
  auto c = clientOf(srv);
  EXPECT_FALSE(c.do_(bg(), "DELETE", "/x"));
  EXPECT_FALSE(c.do_(bg(), "GET", "/ignored"));
  repoRecord r;
  auto err = c.do_(bg(), "GET", "/empty", nullptr, &r);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.is<apiError>());
  EXPECT_NE(err.text(), "");
}

TEST(Do, RefusalsBecomeApiErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code, message;
  } cases[] = {
      {409, R"({"error":{"code":"conflict","message":"name taken"}})", "conflict", "name taken"},
      {404, "  <html>404 page not found</html>\n", "", "<html>404 page not found</html>"},
      {422, R"( {"error":{"code":"invalid","message":""}} )", "invalid",
       R"({"error":{"code":"invalid","message":""}})"},
      {500, R"({"error":"boom"})", "", R"({"error":"boom"})"},
      {502, "", "", ""},
      {301, "moved", "", "moved"},  // a redirect without a place to go
  };
  FakeServer srv;
  auto c = clientOf(srv);
  for (const auto& cs : cases) {
    srv.clear();
    srv.on("POST", "/api/v1/thing").text(cs.status, cs.body);
    repoRecord r;
    auto err = c.do_(bg(), "POST", "/thing", nullptr, &r);
    ASSERT_TRUE(err) << cs.status;
    const apiError* e = err.as<apiError>();
    ASSERT_NE(e, nullptr) << err.text();
    EXPECT_EQ(e->Status, cs.status);
    EXPECT_EQ(e->Code, cs.code);
    EXPECT_EQ(e->Message, cs.message);
    EXPECT_EQ(err.text(), cs.message + " (HTTP " + std::to_string(cs.status) + ")");
  }
}

TEST(Do, ReadsAtMostTenMiB) {
  FakeServer srv;
  std::string big = R"({"name":")" + std::string(kMaxReply, 'n') + R"("})";
  srv.on("GET", "/api/v1/big").json(200, big);
  repoRecord r;
  auto c = clientOf(srv);
  auto err = c.do_(bg(), "GET", "/big", nullptr, &r);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.is<apiError>());
  EXPECT_EQ(err.text(), "GET \"" + c.server + "/api/v1/big\": the reply passed the 10 MiB limit");
  // A password in the server's address stays out of it, as out of every HTTP error.
  auto withLogin = newClient("http://ann:s3cret@127.0.0.1:" + std::to_string(srv.port()), "t");
  ASSERT_TRUE(withLogin.ok());
  err = withLogin->do_(bg(), "GET", "/big", nullptr, &r);
  EXPECT_EQ(err.text(), "GET \"http://ann:***@127.0.0.1:" + std::to_string(srv.port()) +
                            "/api/v1/big\": the reply passed the 10 MiB limit");
  // Exactly at the limit is a whole reply.
  srv.on("GET", "/api/v1/full").json(200, R"({"name":")" + std::string(kMaxReply - 11, 'n') + R"("})");
  err = c.do_(bg(), "GET", "/full", nullptr, &r);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(r.name.size(), kMaxReply - 11);
}

TEST(Do, TransportFailuresAreReadable) {
  auto c = newClient("http://127.0.0.1:" + std::to_string(testing::closedPort()), "t");
  auto err = c->do_(bg(), "GET", "/user");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is<platform::HttpFailure>());
  EXPECT_EQ(err.text().rfind("GET \"" + c->server + "/api/v1/user\": ", 0), 0u) << err.text();

  FakeServer srv;
  srv.on("GET", "/api/v1/cut").json(200, R"({"name":")" + std::string(4000, 'x') + R"("})").dropAfter(50);
  repoRecord r;
  err = clientOf(srv).do_(bg(), "GET", "/cut", nullptr, &r);
  ASSERT_TRUE(err);
  ASSERT_TRUE(err.is<platform::HttpFailure>()) << err.text();
  EXPECT_EQ(err.as<platform::HttpFailure>()->kind, platform::HttpFailure::Dropped);
}

TEST(Do, CancelledContextEndsTheRequest) {
  FakeServer srv;
  srv.on("GET", "/api/v1/wait").hang();
  auto [ctx, cancel] = base::withCancel(bg());
  std::thread t([&, cancel = cancel] {
    srv.waitForRequests(1);
    cancel();
  });
  auto err = clientOf(srv).do_(ctx, "GET", "/wait");
  t.join();
  EXPECT_TRUE(err.is<base::Cancelled>()) << err.text();
  srv.release();
}

TEST(StreamLog, CopiesTheWholeLog) {
  FakeServer srv;
  srv.on("GET", "/api/v1/repos/a/b/runs/3/jobs/9/logs").chunks({"step 1\n", "step 2\n", "done\n"}, 150ms);
  auto c = clientOf(srv);
  c.http.timeout = 100ms;  // streamLog has no time limit of its own
  base::StringWriter out;
  auto err = c.streamLog(bg(), "/repos/a/b/runs/3/jobs/9/logs", out);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(out.str(), "step 1\nstep 2\ndone\n");
  auto got = srv.last();
  EXPECT_EQ(got.header("Authorization"), "Bearer tok123");
  EXPECT_EQ(got.header("Traceparent"), processTraceparent());
}

TEST(StreamLog, RefusalIsItsStatus) {
  FakeServer srv;
  srv.on("GET", "/api/v1/logs").json(404, R"({"error":{"code":"not_found","message":"no log"}})");
  srv.on("GET", "/api/v1/empty").status(204);
  base::StringWriter out;
  auto err = clientOf(srv).streamLog(bg(), "/logs", out);
  EXPECT_EQ(err.text(), "log: HTTP 404");
  EXPECT_EQ(out.str(), "");
  err = clientOf(srv).streamLog(bg(), "/empty", out);
  EXPECT_EQ(err.text(), "log: HTTP 204");
}

TEST(StreamLog, EndedContextStopsTheCopyQuietly) {
  FakeServer srv;
  srv.on("GET", "/api/v1/logs").chunks({"first\n", "second\n"}, 10s);
  srv.on("GET", "/api/v1/never").hang();
  auto [ctx, cancel] = base::withCancel(bg());
  struct CancelOnFirst : base::Writer {
    std::function<void()> cancel;
    std::string got;
    base::Error write(std::string_view b) override {
      got += b;
      cancel();
      return base::Error();
    }
  } out;
  out.cancel = cancel;
  auto err = clientOf(srv).streamLog(ctx, "/logs", out);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(out.got, "first\n");

  // Before the reply it is the request's failure.
  auto [ctx2, cancel2] = base::withCancel(bg());
  std::thread t([&, cancel2 = cancel2] {
    srv.waitForRequests(2);
    cancel2();
  });
  base::StringWriter none;
  err = clientOf(srv).streamLog(ctx2, "/never", none);
  t.join();
  EXPECT_TRUE(err.is<base::Cancelled>()) << err.text();
  srv.release();
}

TEST(LoggedIn, SaysWhyNotAndPrintsNothing) {
  testing::TempDir dir;
  auto none = loggedIn(testing::envOf({{"XDG_CONFIG_HOME", dir.path()}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "not logged in; run `vorn auth login --server URL`");

  std::string path = dir.write("vorn/config.yaml", "server: [\n");
  auto bad = loggedIn(testing::envOf({{"VORN_TOKEN", "t"}, {"XDG_CONFIG_HOME", dir.path()}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind(path + ": yaml: line ", 0), 0u) << bad.error().text();

  dir.write("vorn/config.yaml", "server: https://s.example//\ntoken: filetok\n");
  auto c = loggedIn(testing::envOf({{"XDG_CONFIG_HOME", dir.path()}}));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->server, "https://s.example");
  EXPECT_EQ(c->token, "filetok");
}

}  // namespace
}  // namespace vorn::api
