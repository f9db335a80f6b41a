/*
 * Runs the cache command end to end against scripted server replies and compares exit code,
 * stdout, stderr and requests. List and usage cases go through the shared runCase helper, whose
 * rows give the path without the /api/v1 prefix; delete cases drive a FakeServer directly, since
 * one command there makes several requests. A delete first fetches the list, matches the operand
 * against ids and keys, then sends one DELETE per match. The last tests pin what is refused before
 * that list and what only after it.
 */
#include "cli/cache.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

const std::string kCacheUsage =
    "Usage:\n"
    "  vorn cache list ORG/REPO\n"
    "  vorn cache delete ORG/REPO ID|KEY\n";

// Entries 1 and 2 share a key, and entry 3's key is entry 2's id, so one operand can match twice
// and the operand 2 is ambiguous.
const std::string kEntries =
    R"([{"id":1,"key":"npm-abc","ref":"refs/heads/main","size":1572864,"last_used_at":"2026-03-05T14:07:00Z"},
        {"id":2,"key":"npm-abc","ref":"refs/heads/feature/x","size":0,"last_used_at":"2026-03-05T14:07:00Z"},
        {"id":3,"key":"2","ref":"refs/tags/v1","size":123456789,"last_used_at":"2026-11-20T09:30:00Z"}])";

TEST(Cache, List) {
  // Times print in the local zone, so it is fixed here: 14:07 UTC is 09:07 in New York in early
  // March, before summer time. Sizes count 1048576 bytes to the MB, so 1572864 shows as 1.5 MB.
  testing::ScopedZone zone("America/New_York");
  cases::runCase({{"cache", "list", "acme/app"},
                  "GET",
                  "/repos/acme/app/caches",
                  "",
                  kEntries,
                  "ID  KEY      REF           SIZE      LAST USED\n"
                  "1   npm-abc  main          1.5 MB    Mar 5 09:07\n"
                  "2   npm-abc  feature/x     0.0 MB    Mar 5 09:07\n"
                  "3   2        refs/tags/v1  117.7 MB  Nov 20 04:30\n"});
  // The operand splits at its first slash, so the repository is app/x and its own slash is
  // escaped. An empty list still prints the heading.
  cases::runCase({{"cache", "list", "acme/app/x"},
                  "GET",
                  "/repos/acme/app%2Fx/caches",
                  "",
                  "[]",
                  "ID  KEY  REF  SIZE  LAST USED\n"});
}

TEST(Cache, Delete) {
  struct Case {
    std::string operand;
    std::vector<std::string> deleted;
    std::string out, err;
    int code;
  } cases[] = {
      {"npm-abc", {"1", "2"}, "Deleted 2 cache entries.\n", "", 0},
      {"1", {"1"}, "Deleted 1 cache entries.\n", "", 0},
      // one entry's id and another's key: refused, nothing deleted
      {"2",
       {},
       "",
       "vorn: 2 is the id of cache entry 2 (key \"npm-abc\") and the key of cache entry 3; nothing deleted "
       "(vorn cache list acme/app)\n",
       1},
      // an entry whose own id and key are the argument is one entry
      {"4", {"4"}, "Deleted 1 cache entries.\n", "", 0},
      {"NPM-ABC", {}, "", "vorn: no cache \"NPM-ABC\"\n", 1},
  };
  // Cuts the closing bracket off the list and appends entry 4, whose id and key are both 4, before
  // closing it again.
  std::string entries =
      kEntries.substr(0, kEntries.rfind(']')) +
      R"(,{"id":4,"key":"4","ref":"refs/heads/main","size":1,"last_used_at":"2026-03-05T14:07:00Z"}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    FakeServer srv;
    srv.on("GET", "/api/v1/repos/acme/app/caches").json(200, entries);
    for (const auto& id : c.deleted) srv.on("DELETE", "/api/v1/repos/acme/app/caches/" + id).status(204);
    auto r = runCli({"cache", "delete", "acme/app", c.operand}, "", srv.env());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto reqs = srv.requests();
    // An ASSERT because the loop below indexes reqs by the expected count; a refused operand
    // leaves just the list request.
    ASSERT_EQ(reqs.size(), 1 + c.deleted.size());
    for (size_t i = 0; i < c.deleted.size(); i++) {
      EXPECT_EQ(reqs[i + 1].method, "DELETE");
      EXPECT_EQ(reqs[i + 1].target(), "/api/v1/repos/acme/app/caches/" + c.deleted[i]);
    }
  }
}

TEST(Cache, DeleteStopsAtTheFirstFailure) {
  FakeServer srv;
  srv.on("GET", "/api/v1/repos/acme/app/caches").json(200, kEntries);
  srv.on("DELETE", "/api/v1/repos/acme/app/caches/1").status(204);
  srv.on("DELETE", "/api/v1/repos/acme/app/caches/2")
      .json(500, R"({"error":{"code":"internal","message":"boom"}})");
  auto r = runCli({"cache", "delete", "acme/app", "npm-abc"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  // Entry 1 is already deleted when entry 2 fails, yet no count is printed; the three requests are
  // the list and two DELETEs.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: boom (HTTP 500)\n");
  EXPECT_EQ(srv.count(), 3u);
}

TEST(Cache, Usage) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"cache"},
           {"cache", "list"},
           {"cache", "list", "acme"},
           {"cache", "list", "acme/app", "x"},
           {"cache", "delete", "acme/app"},
           {"cache", "delete", "acme", "x"},
           {"cache", "purge", "acme/app"},
       }) {
    cases::runCase({args, "", "", "", "", "", kCacheUsage, 2});
  }
  // an unknown subcommand is found out only after the list
  cases::runCase(
      {{"cache", "purge", "acme/app", "x"}, "GET", "/repos/acme/app/caches", "", "[]", "", kCacheUsage, 2});
  cases::runCase({{"cache", "list", "acme/app"},
                  "GET",
                  "/repos/acme/app/caches",
                  "",
                  R"({"error":{"code":"not_found","message":"no such repository"}})",
                  "",
                  "vorn: no such repository (HTTP 404)\n",
                  1,
                  404});
}

// The same unknown subcommand that gets the usage after a list ends here with exit code 1, because
// the missing login is noticed first.
TEST(Cache, LoginBeforeTheList) {
  auto r = runCli({"cache", "purge", "acme/app", "x"}, "", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

}  // namespace
}  // namespace vorn::cli
