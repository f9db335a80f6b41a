#include <gtest/gtest.h>

#include "cli/ext_access.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kBinding = R"({"id":12,"run":40,"profile":3,"profile_revision":2,"mode":"mediated",
  "state":"closed","close_reason":"revoked","reason":"nightly import","delivery_state":"delivered",
  "disclosure":"queries are logged","residual":{"b":[1,2],"a":null},"expires_at":"2026-03-08T07:30:00+02:00",
  "token":"s3cret"})";
const std::string kBindingText =
    "Binding 12: run 40, profile 3 revision 2, mediated, closed (revoked); delivery delivered; until "
    "2026-03-08T07:30:00+02:00\n"
    "  nightly import\n"
    "  Disclosure: queries are logged\n";
const std::string kBare =
    R"({"id":1,"run":2,"profile":3,"profile_revision":4,"mode":"isolated","state":"active",
  "delivery_state":"pending","expires_at":""})";

TEST(ExtAccessBinding, Requests) {
  cases::runCases({
      {{"access", "connect", "acme", "--name", "my pg", "--worker", "laptop"},
       "POST",
       "/orgs/acme/access/connections",
       R"({"name":"my pg","worker":"laptop"})",
       R"({"id":5,"name":"my pg","worker":77,"secret":"x"})",
       "Connection 5 (my pg): yours, kept on laptop\n"},
      {{"access", "connect", "acme", "--name", "pg", "--worker", "laptop", "--json"},
       "POST",
       "/orgs/acme/access/connections",
       R"({"name":"pg","worker":"laptop"})",
       R"({"id":5,"name":"pg","worker":77,"secret":"x"})",
       "{\n  \"id\": 5,\n  \"name\": \"pg\",\n  \"worker\": 77\n}\n"},
      {{"access", "bind", "acme", "--session", "8", "--profile", "3", "--mode", "mediated", "--operation",
        "read,write", "--purpose", "import", "--connection", "0"},
       "POST",
       "/orgs/acme/access/bindings",
       R"({"session":8,"profile":3,"mode":"mediated","operations":["read","write"],"purpose":"import"})",
       kBinding,
       kBindingText},
      {{"access", "bind", "acme", "--session", "8", "--profile", "3", "--mode", "any", "--operation",
        " read,", "--purpose", "p", "--connection", "4"},
       "POST",
       "/orgs/acme/access/bindings",
       R"({"session":8,"profile":3,"mode":"any","operations":[" read",""],"purpose":"p","connection":4})",
       kBare,
       "Binding 1: run 2, profile 3 revision 4, isolated, active; delivery pending; until \n"},
      {{"access", "bind", "acme", "--session", "8", "--profile", "3", "--mode", "m", "--operation", "r",
        "--purpose", "p", "--connection", "-2"},
       "POST",
       "/orgs/acme/access/bindings",
       R"({"session":8,"profile":3,"mode":"m","operations":["r"],"purpose":"p"})",
       kBare,
       "Binding 1: run 2, profile 3 revision 4, isolated, active; delivery pending; until \n"},
      {{"access", "binding", "acme", "12"},
       "GET",
       "/orgs/acme/access/bindings/12",
       "",
       kBinding,
       kBindingText},
      {{"access", "binding", "acme", "+12"},
       "GET",
       "/orgs/acme/access/bindings/+12",
       "",
       kBinding,
       kBindingText},
      {{"access", "binding", "acme", "12", "--json"},
       "GET",
       "/orgs/acme/access/bindings/12",
       "",
       kBinding,
       "{\n  \"id\": 12,\n  \"run\": 40,\n  \"profile\": 3,\n  \"profile_revision\": 2,\n  \"mode\": "
       "\"mediated\",\n"
       "  \"state\": \"closed\",\n  \"close_reason\": \"revoked\",\n  \"reason\": \"nightly import\",\n"
       "  \"delivery_state\": \"delivered\",\n  \"disclosure\": \"queries are logged\",\n"
       "  \"residual\": {\n    \"a\": null,\n    \"b\": [\n      1,\n      2\n    ]\n  },\n"
       "  \"expires_at\": \"2026-03-08T07:30:00+02:00\"\n}\n"},
      {{"access", "revoke", "acme", "12"},
       "POST",
       "/orgs/acme/access/bindings/12/revoke",
       R"({"reason":""})",
       kBinding,
       kBindingText},
      {{"access", "revoke", "acme", "12", "--reason", "done"},
       "POST",
       "/orgs/acme/access/bindings/12/revoke",
       R"({"reason":"done"})",
       R"({"error":{"code":"conflict","message":"already closed"}})",
       "",
       "vorn: already closed (HTTP 409)\n",
       1,
       409},
      {{"access", "binding", "acme", "abc"}, "", "", "", "", "", "vorn: \"abc\" isn't a binding's id\n", 1},
      {{"access", "revoke", "acme", "1/2"}, "", "", "", "", "", "vorn: \"1/2\" isn't a binding's id\n", 1},
      {{"access", "binding", "acme", "99999999999999999999"},
       "",
       "",
       "",
       "",
       "",
       "vorn: \"99999999999999999999\" isn't a binding's id\n",
       1},
  });
}

TEST(ExtAccessBinding, Usage) {
  testing::FakeServer srv;
  const std::vector<std::vector<std::string>> cs = {
      {"access", "connect", "acme", "--name", "n"},
      {"access", "connect", "acme", "--worker", "w"},
      {"access", "connect", "acme", "x", "--name", "n", "--worker", "w"},
      {"access", "bind", "acme", "--session", "0", "--profile", "3", "--mode", "m", "--operation", "r",
       "--purpose", "p"},
      {"access", "bind", "acme", "--session", "1", "--profile", "-1", "--mode", "m", "--operation", "r",
       "--purpose", "p"},
      {"access", "bind", "acme", "--session", "1", "--profile", "1", "--operation", "r", "--purpose", "p"},
      {"access", "bind", "acme", "--session", "1", "--profile", "1", "--mode", "m", "--purpose", "p"},
      {"access", "bind", "acme", "--session", "1", "--profile", "1", "--mode", "m", "--operation", "r"},
      {"access", "binding", "acme"},
      {"access", "revoke", "acme", "1", "2"},
  };
  for (const auto& args : cs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = testing::runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage:\n", 0), 0u);
  }
  EXPECT_EQ(srv.count(), 0u);
}

TEST(ExtAccessBinding, BareBindingIsOneLine) {
  extAccessBinding b;
  b.ID = 1;
  base::StringWriter out;
  printBinding(out, b);
  EXPECT_EQ(out.str(), "Binding 1: run 0, profile 0 revision 0, , ; delivery ; until \n");
}

}  // namespace
}  // namespace vorn::cli
