#include "cli/audit.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kEvents =
    R"([{"id":7,"actor":"","action":"team.create","target":"core","data":{"b":1,"a":"x"},
         "created_at":"2026-03-08T07:30:00+02:00","extra":1},
        {"id":6,"actor":"ann","action":"org.create","target":"acme","created_at":"2026-03-08T05:00:00Z"}])";

TEST(Audit, Requests) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  cases::runCases({
      {{"audit", "acme", "--limit", "0", "--before", "-1"},
       "GET",
       "/orgs/acme/audit-log?limit=0",
       "",
       "[]",
       ""},
      {{"audit", "acme", "--actor", "ann b", "--action", "team.", "--before", "9"},
       "GET",
       "/orgs/acme/audit-log?action=team.&actor=ann+b&before=9&limit=50",
       "",
       kEvents,
       "7  2026-03-08 05:30  vorn  team.create  core  a=x b=1\n"
       "6  2026-03-08 05:00  ann   org.create   acme  \n"},
      {{"audit", "acme", "--json"},
       "GET",
       "/orgs/acme/audit-log?limit=50",
       "",
       kEvents,
       "[\n  {\n    \"id\": 7,\n    \"actor\": \"\",\n    \"action\": \"team.create\",\n    \"target\": "
       "\"core\",\n"
       "    \"data\": {\n      \"a\": \"x\",\n      \"b\": 1\n    },\n"
       "    \"created_at\": \"2026-03-08T07:30:00+02:00\"\n  },\n"
       "  {\n    \"id\": 6,\n    \"actor\": \"ann\",\n    \"action\": \"org.create\",\n    \"target\": "
       "\"acme\",\n"
       "    \"data\": null,\n    \"created_at\": \"2026-03-08T05:00:00Z\"\n  }\n]\n"},
      {{"audit", "acme", "--json"}, "GET", "/orgs/acme/audit-log?limit=50", "", "[]", "[]\n"},
      {{"audit", "acme", "--json"}, "GET", "/orgs/acme/audit-log?limit=50", "", "null", "null\n"},
  });
  auto r = testing::runCli({"audit"}, "", {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Usage:\n  vorn audit ORG", 0), 0u);
}

}  // namespace
}  // namespace vorn::cli
