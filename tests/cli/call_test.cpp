/*
 * Exercises the request-and-print helpers of Call without going through a command line. Each table
 * row holds a server status and reply, a lambda that makes one call, and the exit code and text it
 * should leave. A fresh Rig per row supplies the server, a client pointed at it and two string
 * writers, so output can't carry over between rows. A final test passes a failed path Result
 * instead of a string and checks that nothing is sent.
 */
#include "cli/call.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "support/fake_server.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;

// The expected error for a reply of the wrong shape names this type, so a rename here must be
// matched in that row.
struct item {
  std::int64_t id = 0;
  std::string name;
};
VORN_JSON(item, (id, "id"), (name, "name"))

// A call against the fake server, with what it printed.
struct Rig {
  // Members initialise in declaration order: api needs the URL of srv, and call needs ctx, api,
  // out and err, so call must stay last.
  FakeServer srv;
  client api = newClient(srv.url(), "test-token").value();
  base::StringWriter out, err;
  base::Context ctx = base::Context::background();
  Call call{ctx, api, out, err, "usage: x\n"};
};

TEST(Call, RequestsAndTheirOutput) {
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::function<int(const Call&)> run;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"line", 204, "",
       [](const Call& c) { return c.line("DELETE", std::string("/things/1"), nullptr, "Gone\n"); }, 0,
       "Gone\n", ""},
      {"line refused", 403, R"({"error":{"code":"forbidden","message":"no"}})",
       [](const Call& c) { return c.line("DELETE", std::string("/things/1"), nullptr, "Gone\n"); }, 1, "",
       "vorn: no (HTTP 403)\n"},
      {"fetch", 200, R"({"id":7,"name":"seven"})",
       [](const Call& c) {
         return c.fetch<item>("POST", std::string("/things/1"), nullptr,
                              [](const item& i) { return base::format("%d %s\n", i.id, i.name); });
       },
       0, "7 seven\n", ""},
      {"fetch of a reply of another shape", 200, "[1]",
       [](const Call& c) {
         // The reply is an array where an object is wanted, so decoding fails and the formatter
         // never gets to print.
         return c.fetch<item>("POST", std::string("/things/1"), nullptr, [](const item&) { return "no\n"; });
       },
       1, "", "vorn: json: cannot decode array into value of type item\n"},
      {"table", 200, R"([{"id":1,"name":"a"},{"id":22,"name":"bb"}])",
       [](const Call& c) {
         // Tabs mark columns, which are padded to the widest cell plus two spaces: ID and 22 are
         // two wide, so 1 is followed by three spaces.
         return c.table<item>(std::string("/things/1"), "ID\tNAME\n",
                              [](const item& i) { return base::format("%d\t%s\n", i.id, i.name); });
       },
       0, "ID  NAME\n1   a\n22  bb\n", ""},
      {"empty table without heading", 200, "[]",
       [](const Call& c) {
         return c.table<item>(std::string("/things/1"), "", [](const item&) { return "x\n"; });
       },
       0, "", ""},
      {"send with a reply", 200, R"({"id":3,"name":"c"})",
       [](const Call& c) {
         item i;
         // A non-zero result is the exit code of a failure already reported; 9 below would show
         // that the reply was not decoded into i.
         if (int rc = c.send("GET", std::string("/things/1"), nullptr, &i)) return rc;
         return i.id == 3 ? 0 : 9;
       },
       0, "", ""},
      {"printJSON", 200, "",
       [](const Call& c) {
         return c.printJSON(item{4, "d"});
       },
       0, "{\n  \"id\": 4,\n  \"name\": \"d\"\n}\n", ""},
      {"usage", 200, "", [](const Call& c) { return c.usage(); }, 2, "", "usage: x\n"},
      {"outcome of no error", 200, "", [](const Call& c) { return c.outcome(base::Error()); }, 0, "", ""},
      {"outcome of an error", 200, "", [](const Call& c) { return c.outcome(base::Error("broke")); }, 1, "",
       "vorn: broke\n"},
  };
  for (const auto& c : cases) {
    Rig r;
    // All three methods get the row's reply, so the lambda alone decides which is used. The client
    // adds /api/v1 to its path.
    r.srv.on("GET", "/api/v1/things/1").json(c.status, c.reply);
    r.srv.on("POST", "/api/v1/things/1").json(c.status, c.reply);
    r.srv.on("DELETE", "/api/v1/things/1").json(c.status, c.reply);
    EXPECT_EQ(c.run(r.call), c.code) << c.name;
    EXPECT_EQ(r.out.str(), c.out) << c.name;
    EXPECT_EQ(r.err.str(), c.err) << c.name;
  }
}

// A path that could not be made is reported without a request.
TEST(Call, APathsErrorIsReportedUnsent) {
  Rig r;
  const base::Result<std::string> bad = base::Error("\"a/b\" can't be one path segment");
  // The path argument is a Result, so callers can hand over a failed one unchecked. Both calls
  // report it, hence the message twice in err.
  EXPECT_EQ(r.call.line("DELETE", bad, nullptr, "Gone\n"), 1);
  EXPECT_EQ(r.call.table<item>(bad, "", [](const item&) { return ""; }), 1);
  EXPECT_EQ(r.err.str(),
            "vorn: \"a/b\" can't be one path segment\nvorn: \"a/b\" can't be one path segment\n");
  EXPECT_EQ(r.out.str(), "");
  EXPECT_EQ(r.srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::cli
