// Commands end to end over the HTTP client's two refusals: a redirect of a request with a
// body, and a token that would add headers of its own.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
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

}  // namespace
}  // namespace vorn::cli
