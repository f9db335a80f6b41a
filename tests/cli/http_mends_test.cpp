// Commands end to end over the HTTP client's refusals: a redirect of a request with a
// body, a token that would add headers of its own, a redirect to another scheme, a request
// that may have been acted on without a reply, a reply another reader would frame its own
// way, and a proxy's refusal; and a server URL whose password is never shown.
#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_server.h"
#include "support/git_fixture.h"
#include "support/harness.h"
#include "support/raw_server.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::RawServer;
using testing::runCli;

TEST(HttpMends, ASecretIsNeverSentAgainAfterARedirect) {
  FakeServer srv, elsewhere;
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    srv.clear();
    srv.on("PUT", "/api/v1/orgs/acme/secrets/DB")
        .redirect(status, elsewhere.url() + "/api/v1/orgs/acme/secrets/DB");
    auto r = runCli({"secret", "set", "DB", "--org", "acme"}, "s3cret\n", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: PUT \"" + srv.url() +
                         "/api/v1/orgs/acme/secrets/DB\": the server redirected it (HTTP " +
                         std::to_string(status) + "); a request with a body is not sent again\n");
    EXPECT_EQ(srv.count(), 1u);
  }
  EXPECT_EQ(elsewhere.count(), 0u);
}

TEST(HttpMends, ATokenWithALineBreakSendsNothing) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/repos").json(200, "[]");
  for (std::string token : {"tok\r\nX-Admin: yes", "tok\n", "tok\x01"}) {
    auto r = runCli({"repo", "list", "acme"}, "", srv.env(token));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "vorn: GET \"" + srv.url() +
                  "/api/v1/orgs/acme/repos\": the Authorization header's value holds a control character\n");
    EXPECT_EQ(r.err.find("tok"), std::string::npos);
  }
  EXPECT_EQ(srv.count(), 0u);
}

TEST(HttpMends, ARedirectToAnotherSchemeIsNotFollowed) {
  FakeServer srv;
  for (std::string to : {"javascript:fetch('/api/v1/user')", "data:application/json,[]"}) {
    SCOPED_TRACE(to);
    srv.clear();
    srv.on("GET", "/api/v1/orgs/acme/repos").redirect(302, to);
    auto r = runCli({"repo", "list", "acme"}, "", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: GET \"" + srv.url() +
                         "/api/v1/orgs/acme/repos\": the server redirected it to a \"" +
                         to.substr(0, to.find(':')) + "\" URL; only http and https are followed\n");
    EXPECT_EQ(srv.count(), 1u);
  }
}

TEST(HttpMends, TheServersPasswordIsNeverShown) {
  std::string closed = "127.0.0.1:" + std::to_string(testing::closedPort());
  for (std::string password : {"hunter2", "hun/ter2", "hun?ter#2"}) {
    SCOPED_TRACE(password);
    auto r = runCli({"repo", "list", "acme"}, "",
                    {{"VORN_SERVER", "http://alice:" + password + "@" + closed}, {"VORN_TOKEN", "t"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("vorn: GET \"http://alice:***@" + closed + "/api/v1/orgs/acme/repos\": ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find("ter"), std::string::npos) << r.err;
  }

  FakeServer srv;
  srv.on("GET", "/api/v1/user").json(200, R"({"username":"alice"})");
  std::string server = "http://alice:hunter2@127.0.0.1:" + std::to_string(srv.port());
  std::string shown = "http://alice:***@127.0.0.1:" + std::to_string(srv.port());
  auto status = runCli({"auth", "status"}, "", {{"VORN_SERVER", server}, {"VORN_TOKEN", "tok-0123456789"}});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out.rfind("Logged in to " + shown + " as alice with token ", 0), 0u) << status.out;
  srv.clear();
  srv.on("GET", "/api/v1/user").json(401, R"({"error":{"code":"unauthorized","message":"bad token"}})");
  auto refused = runCli({"auth", "status"}, "", {{"VORN_SERVER", server}, {"VORN_TOKEN", "tok-0123456789"}});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "vorn: " + shown + ": bad token (HTTP 401)\n");
}

// The import's POST reaches the server on a kept-alive connection, which the server
// closes without a reply: the import may have started, so it is neither started again nor
// reported as done.
TEST(HttpMends, AnUnansweredImportIsNotSentAgain) {
  std::atomic<int> imports{0};
  RawServer srv([&](RawServer& s, int fd) {
    for (std::string req = s.request(); !req.empty(); req = s.readRequest(fd)) {
      if (testing::isRequest(req, "POST", "/api/v1/repos/acme/app/import")) {
        if (++imports == 1) return;
        RawServer::write(fd,
                         "HTTP/1.1 201 Created\r\nContent-Length: 42\r\n\r\n"
                         R"({"source":"u","state":"done","branches":1})");
        continue;
      }
      std::string body = R"({"full_name":"acme/app"})";
      RawServer::write(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
  });
  auto r = runCli({"repo", "import", "acme/app", "--from", "u"}, "",
                  {{"VORN_SERVER", srv.url()}, {"VORN_TOKEN", "t"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "vorn: POST \"" + srv.url() +
          "/api/v1/repos/acme/app/import\": the server closed the connection without a reply; the server "
          "may or may not have acted on the request\n");
  EXPECT_EQ(imports.load(), 1);
}

// A reply another reader would frame its own way, by a header line with a blank before its
// colon or by a status line with a NUL or a bare CR in it, is refused whole: nothing of it
// is read as the answer.
TEST(HttpMends, AReplyAnotherReaderFramesItsOwnWayIsRefused) {
  const std::string repos = R"([{"full_name":"acme/app","private":false,"description":"the app"}])";
  const std::string length = "Content-Length: " + std::to_string(repos.size()) + "\r\n";
  struct Case {
    std::string head;  // the status line and headers before the length
    std::string error;
  };
  for (const auto& tc : {
           Case{"HTTP/1.1 200 OK\r\nContent-Length : 20\r\n",
                "a malformed header line: \"Content-Length : 20\""},
           Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding\t: chunked\r\n",
                "a malformed header line: \"Transfer-Encoding\\t: chunked\""},
           Case{"HTTP/1.1 200 O" + std::string(1, '\0') + "K\r\n", "a reply status line holding a NUL"},
           Case{"HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\n", "a reply status line holding a bare CR"},
       }) {
    SCOPED_TRACE(tc.head);
    RawServer srv([&](RawServer&, int fd) { RawServer::write(fd, tc.head + length + "\r\n" + repos); });
    auto r = runCli({"repo", "list", "acme"}, "", {{"VORN_SERVER", srv.url()}, {"VORN_TOKEN", "t"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: GET \"" + srv.url() + "/api/v1/orgs/acme/repos\": " + tc.error + "\n");
  }
}

TEST(HttpMends, AProxyThatAsksForALoginSaysSo) {
  RawServer proxy([](RawServer&, int fd) {
    RawServer::write(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  });
  testing::ScopedEnv via{"http_proxy", proxy.url()};
  testing::ScopedEnv none{"no_proxy", ""}, noneUpper{"NO_PROXY", ""};
  auto r =
      runCli({"repo", "list", "acme"}, "", {{"VORN_SERVER", "http://vorn.invalid"}, {"VORN_TOKEN", "t"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err,
      "vorn: GET \"http://vorn.invalid/api/v1/orgs/acme/repos\": the proxy asked for a login (HTTP 407)\n");
}

}  // namespace
}  // namespace vorn::cli
