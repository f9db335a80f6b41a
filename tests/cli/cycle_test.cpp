/*
 * Covers the cycle and label commands together: their help and usage texts, the requests they
 * build from flags, and how replies are printed. Request rows go through the shared runCases
 * helper, while list and error cases set up a FakeServer and inspect the result of runCli. Both
 * commands share a rule these tests lean on: a flag left out is absent from the JSON body, while a
 * flag given an empty value is sent as an empty string on edit.
 */
#include "cli/cycle.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

// Compared whole, spaces included: help prints it to stdout with nothing added, and a wrong line
// prints it to stderr.
const std::string kCycleUsage =
    "Usage:\n"
    "  vorn cycle list ORG                           with each cycle's work counted by status\n"
    "  vorn cycle create ORG --name NAME [--starts YYYY-MM-DD] [--ends YYYY-MM-DD]\n"
    "  vorn cycle edit ORG ID [--name NAME] [--starts YYYY-MM-DD|none] [--ends YYYY-MM-DD|none]\n"
    "  vorn cycle delete ORG ID                      its work items keep going, in no cycle\n";
const std::string kLabelUsage =
    "Usage:\n"
    "  vorn label list ORG\n"
    "  vorn label create ORG NAME [--color '#rrggbb'] [--description TEXT]\n"
    "  vorn label edit ORG NAME [--name NEW] [--color '#rrggbb'] [--description TEXT]\n"
    "  vorn label delete ORG NAME                    work items lose it\n";

TEST(CycleLabel, HelpAndUsage) {
  EXPECT_EQ(runCli({"help", "cycle"}).out, kCycleUsage);
  EXPECT_EQ(runCli({"help", "label"}).out, kLabelUsage);
  FakeServer srv;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Besides missing and surplus operands, a cycle ID that is not a number, such as VORN-3, counts
  // as wrong usage.
  const Case cases[] = {
      {{"cycle"}, kCycleUsage},
      {{"cycle", "show", "acme"}, kCycleUsage},
      {{"cycle", "list"}, kCycleUsage},
      {{"cycle", "edit", "acme"}, kCycleUsage},
      {{"cycle", "delete", "acme", "VORN-3"}, kCycleUsage},
      {{"cycle", "delete", "acme", "7", "8"}, kCycleUsage},
      {{"label"}, kLabelUsage},
      {{"label", "create", "acme"}, kLabelUsage},
      {{"label", "list", "acme", "x"}, kLabelUsage},
      {{"label", "rename", "acme", "x"}, kLabelUsage},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  // One server serves the whole loop, so a zero count at the end proves that no row sent a
  // request.
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Cycle, Requests) {
  const std::string reply =
      R"({"id":7,"name":"Q3","starts_on":"2026-07-01","ends_on":"2026-09-30","progress":{"done":3,"cancelled":1,"todo":4}})";
  // Cancelled work counts as finished: 3 done plus 1 cancelled gives 4, out of 3 + 1 + 4 = 8.
  const std::string line = "7  Q3  2026-07-01 to 2026-09-30  4/8 done\n";
  // Flags may stand before or after the operands. The word none for a date becomes a JSON null,
  // which differs from leaving the flag out. The ID is read as a number, so 007 requests
  // /cycles/7, and an edit without flags still sends an empty object. Delete accepts --name but
  // sends no body.
  cases::runCases({
      {{"cycle", "create", "acme", "--name", "Q3"},
       "POST",
       "/orgs/acme/cycles",
       R"({"name":"Q3"})",
       reply,
       line,
       "",
       0,
       201},
      {{"cycle", "create", "--starts", "2026-07-01", "acme", "--name=Q3", "--ends", "none"},
       "POST",
       "/orgs/acme/cycles",
       R"({"ends_on":null,"name":"Q3","starts_on":"2026-07-01"})",
       reply,
       line,
       "",
       0,
       201},
      {{"cycle", "edit", "acme", "7", "--starts", "none"},
       "PATCH",
       "/orgs/acme/cycles/7",
       R"({"starts_on":null})",
       reply,
       line},
      {{"cycle", "edit", "acme", "007"}, "PATCH", "/orgs/acme/cycles/7", "{}", reply, line},
      {{"cycle", "edit", "acme", "7", "--name="},
       "PATCH",
       "/orgs/acme/cycles/7",
       R"({"name":""})",
       reply,
       line},
      {{"cycle", "delete", "acme", "7", "--name", "ignored"},
       "DELETE",
       "/orgs/acme/cycles/7",
       "",
       "",
       "Deleted\n",
       "",
       0,
       204},
  });
}

TEST(Cycle, ListAndErrors) {
  FakeServer srv;
  // A status name the other tests don't use, open, still counts towards the total of 8. A cycle
  // with only an end date keeps the space before "to", one with neither date is undated, and
  // missing or empty progress both give 0/0.
  srv.on("GET", "/api/v1/orgs/acme/cycles")
      .json(200, R"([{"id":1,"name":"Sprint 1","starts_on":"2026-01-01","ends_on":"2026-01-14",
                       "progress":{"done":3,"cancelled":1,"open":4}},
                     {"id":12,"name":"Later","ends_on":"2026-12-31"},
                     {"id":3,"name":"Someday","progress":{}}])");
  auto r = runCli({"cycle", "list", "acme"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "1   Sprint 1  2026-01-01 to 2026-01-14  4/8 done\n"
            "12  Later      to 2026-12-31            0/0 done\n"
            "3   Someday   undated                   0/0 done\n");

  // An empty name parses as a flag but is refused on create, with exit code 1 and its own message
  // instead of the usage.
  auto noName = runCli({"cycle", "create", "acme", "--name="}, "", srv.env());
  EXPECT_EQ(noName.code, 1);
  EXPECT_EQ(noName.err, "vorn: --name is required\n");
  srv.on("DELETE", "/api/v1/orgs/acme/cycles/9")
      .json(403, R"({"error":{"code":"forbidden","message":"admins only"}})");
  auto refused = runCli({"cycle", "delete", "acme", "9"}, "", srv.env());
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "vorn: admins only (HTTP 403)\n");
  // The flag --color belongs to label, so cycle rejects it as a usage error.
  auto flag = runCli({"cycle", "list", "acme", "--color", "x"}, "", srv.env());
  EXPECT_EQ(flag.code, 2);
}

TEST(Label, Requests) {
  const std::string reply = R"({"name":"bug"})";
  // On create the operand is the name and --name is ignored; on edit --name is the new name. The
  // printed name comes from the reply, which is why editing a/b still says "Updated bug". Label
  // names are escaped into one path segment, so a/b becomes a%2Fb.
  cases::runCases({
      {{"label", "create", "acme", "bug", "--name", "other"},
       "POST",
       "/orgs/acme/labels",
       R"({"name":"bug"})",
       reply,
       "Created bug\n"},
      {{"label", "create", "acme", "bug", "--color", "#ff0000", "--description", "broken"},
       "POST",
       "/orgs/acme/labels",
       R"({"name":"bug","color":"#ff0000","description":"broken"})",
       reply,
       "Created bug\n"},
      {{"label", "edit", "acme", "bug", "--color="},
       "PATCH",
       "/orgs/acme/labels/bug",
       R"({"color":""})",
       reply,
       "Updated bug\n"},
      {{"label", "edit", "acme", "a/b", "--name", "c", "--description", "d"},
       "PATCH",
       "/orgs/acme/labels/a%2Fb",
       R"({"description":"d","name":"c"})",
       reply,
       "Updated bug\n"},
      {{"label", "delete", "acme", "a b"}, "DELETE", "/orgs/acme/labels/a%20b", "", reply, "Deleted\n"},
  });
}

TEST(Label, List) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/labels")
      .json(
          200,
          R"([{"name":"bug","color":"#ff0000","description":"broken"},{"name":"ux","color":"","description":""}])");
  auto r = runCli({"label", "list", "acme"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  // There is no heading, and empty cells are still padded: ux takes 3 + 2 columns and its empty
  // colour 7 + 2, which leaves 12 trailing spaces.
  EXPECT_EQ(r.out, "bug  #ff0000  broken\nux            \n");
  FakeServer none;
  none.on("GET", "/api/v1/orgs/acme/labels").json(200, "[]");
  auto empty = runCli({"label", "list", "acme"}, "", none.env());
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");
}

}  // namespace
}  // namespace vorn::cli
