#include "cli/qa.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/table.h"
#include "base/text.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

const std::string kNotWorkItem = "vorn: \"7X\" isn't a work item: a key (VORN-76) or a number (76)\n";

std::string qaUsage() {
  auto r = runCli({"qa"});
  return r.err;
}

TEST(Qa, UsageWithoutLogin) {
  // No login at all: these never get as far as reading it.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"qa"}, {"qa", "bugs"}, {"qa", "nope", "--json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runCli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage:\n  vorn qa bugs ORG [--status open|all|triage|...]", 0), 0u);
    EXPECT_TRUE(
        base::hasSuffix(r.err,
                        "\n  vorn qa stop ORG SESSION                          stop one of QA's agents\n"
                        "ITEM is a work item's key (VORN-76) or number.\n"));
  }
  std::string usage = qaUsage();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 20);

  // An operand makes the login come first, also for a subcommand qa does not have.
  auto r = runCli({"qa", "nope", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);

  // help qa: the usage, exit 0.
  r = runCli({"help", "qa"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, qaUsage());
}

TEST(Qa, UsageAfterLogin) {
  FakeServer srv;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"qa", "nope", "acme"},
           {"qa", "bugs", "acme", "x"},
           {"qa", "bug", "acme"},
           {"qa", "agreement", "acme", "x"},
           {"qa", "accept", "acme"},
           {"qa", "accept", "acme", "76", "77"},
           {"qa", "resolve", "acme", "--resolution", "wont_fix", "--reason", "old"},
           {"qa", "Bugs", "acme"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, qaUsage());
  }
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Qa, HelpFlagListsEveryFlag) {
  auto r = runCli({"qa", "bugs", "acme", "-h"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Usage of vorn qa bugs:\n", 0), 0u);
  size_t flags = 0;
  for (size_t at = 0; (at = r.err.find("\n  -", at)) != std::string::npos; at++) flags++;
  EXPECT_EQ(flags, 16u);
  for (const char* name : {"-dry-run", "-json", "-plan int", "-revision int", "-approvers string"}) {
    EXPECT_NE(r.err.find(std::string("  ") + name), std::string::npos) << name;
  }

  r = runCli({"qa", "bug", "acme", "--bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\nUsage of vorn qa bug:\n", 0), 0u);
}

const std::string kBugs =
    R"([{"id":76,"key":"VORN-76","title":"Crash on save","status":"triage","qa":{"severity_proposed":"major"}},
        {"id":9,"key":"","title":"Slow","status":"backlog","state":"verifying","qa":{"severity":"minor","triage":"t"}},
        {"id":10,"title":"Gone","status":"done","qa":{"resolution":"cannot_reproduce","triage":"t"}},
        {"id":11,"title":"Again","status":"todo","qa":{"reopened":2.7,"disposition":"defect"}},
        {"id":12,"title":"Zero","status":"todo","qa":{"reopened":0,"disposition":"defect"}},
        {"id":13,"title":"Text","status":"todo","qa":{"reopened":"3"}},
        {"id":14,"title":"Up","status":"todo","state":"verifying","data":{"needs_person_kind":"qa_escalation"}},
        {"id":15,"title":"Held","status":"todo","data":{"needs_person_kind":"qa_breaker"},"qa":{"triage":"t"}},
        {"id":16,"title":"Asked","status":"todo","qa":{"triage":"needs info","severity":7,"severity_proposed":"minor"}}])";

TEST(Qa, Bugs) {
  std::string table = base::alignColumns(
      "BUG\tSTATUS\tSEVERITY\tWHAT\tTITLE\n"
      "VORN-76\ttriage\tmajor (proposed)\tsuspected\tCrash on save\n"
      "#9\tbacklog\tminor\tverifying\tSlow\n"
      "#10\tdone\t\tcannot reproduce\tGone\n"
      "#11\ttodo\t\treopened 2\tAgain\n"
      "#12\ttodo\t\tdefect\tZero\n"
      "#13\ttodo\t\tsuspected\tText\n"
      "#14\ttodo\t\tescalated\tUp\n"
      "#15\ttodo\t\tbreaker held\tHeld\n"
      "#16\ttodo\tminor (proposed)\tneeds info\tAsked\n");
  cases::runCases({
      {{"qa", "bugs", "acme"}, "GET", "/orgs/acme/qa/bugs", "", kBugs, table},
      {{"qa", "bugs", "--status", "all", "a/b"},
       "GET",
       "/orgs/a%2Fb/qa/bugs?status=all",
       "",
       "[]",
       "No bugs QA reported.\n"},
      {{"qa", "bugs", "acme", "--json"}, "GET", "/orgs/acme/qa/bugs", "", "[]", "[]\n"},
      {{"qa", "bugs", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/bugs",
       "",
       R"([{"id":9,"title":"Slow","qa":{"b":1.50,"a":[true,null]},"extra":1}])",
       "[\n  {\n    \"id\": 9,\n    \"key\": \"\",\n    \"title\": \"Slow\",\n    \"status\": \"\",\n"
       "    \"state\": \"\",\n    \"risk\": \"\",\n    \"priority\": \"\",\n    \"repo\": \"\",\n"
       "    \"data\": null,\n    \"qa\": {\n      \"a\": [\n        true,\n        null\n      ],\n"
       "      \"b\": 1.50\n    }\n  }\n]\n"},
      {{"qa", "bugs", "acme"},
       "GET",
       "/orgs/acme/qa/bugs",
       "",
       R"({"error":{"code":"forbidden","message":"not a member"}})",
       "",
       "vorn: not a member (HTTP 403)\n",
       1,
       403},
  });
}

const std::string kFullBug =
    R"({"bug":{"id":76,"key":"VORN-76","title":"Crash on save","status":"triage","repo":"acme/web",
        "data":{"needs_person":"a maintainer"},
        "qa":{"fingerprint":"fp1","commit":"0123456789abcdef0123456789abcdef01234567","severity":"major",
              "oracle":{"kind":"test","ref":"t/save"},"observed":"panics","resolution":"cannot_reproduce",
              "fix":{"commit":"abc","candidate":1234567},
              "recommendation":{"disposition":"defect","defect_confidence":"high","agreement":"agrees",
                                "rationale":"stack trace"}}},
        "evidence":[{"kind":"run","record":{"id":1234567,"name":"e2e","outcome":"failed",
                     "commit":"0123456789abcdef0123456789abcdef01234567","environment":{"class":"staging"}}},
                    {"kind":"log","gone":true,"record":{"id":1}},
                    {"kind":"trace","record":{"commit":"abc"}}]})";

TEST(Qa, Bug) {
  cases::runCases({
      {{"qa", "bug", "acme", "#76"},
       "GET",
       "/orgs/acme/work/76/qa",
       "",
       kFullBug,
       "VORN-76 triage (cannot reproduce): Crash on save\n"
       "  Repository:  acme/web\n"
       "  Fingerprint: fp1\n"
       "  Found on:    0123456789abcdef0123456789abcdef01234567\n"
       "  Severity:    major\n"
       "  Oracle:      test t/save\n"
       "  Observed:    panics\n"
       "  Resolution:  cannot_reproduce\n"
       "  Needs a person: a maintainer\n"
       "  Its fix: abc (candidate 1234567)\n"
       "  Triage agent: defect, high confidence (agrees)\n"
       "    stack trace\n"
       "Evidence:\n"
       "  run: #1234567 e2e failed on 01234567, staging\n"
       "  log: gone (retention)\n"
       "  trace: #<nil>   on abc, \n"},
      // No key, no evidence, a triage call without an answer, a fix with a text candidate.
      {{"qa", "bug", "acme", "#-5"},
       "GET",
       "/orgs/acme/work/-5/qa",
       "",
       R"({"bug":{"id":5,"title":"x","status":"todo","qa":{"recommendation":{"state":"pending"},
           "fix":{"commit":"c","candidate":"cand-1"},"oracle":"not an object","severity_proposed":"minor"}}})",
       "#5 todo (suspected): x\n  Severity:    minor (proposed)\n  Its fix: c (candidate cand-1)\n"
       "  Triage agent: no answer (pending)\nEvidence:\n"},
      {{"qa", "bug", "acme", "+5"},
       "GET",
       "/orgs/acme/work/5/qa",
       "",
       R"({"bug":{"id":5,"title":"x","status":"todo","qa":{"fix":{"commit":"c"}}},
           "evidence":[{"kind":"k","record":{"id":1e-05}},{"kind":"k","record":{"id":"r-1"}}]})",
       "#5 todo (suspected): x\n  Its fix: c (candidate <nil>)\nEvidence:\n  k: #0.00001   on , \n  k: #r-1  "
       " on , \n"},
      {{"qa", "bug", "acme", "5", "--json"},
       "GET",
       "/orgs/acme/work/5/qa",
       "",
       R"({"bug":{"id":5,"title":"x","qa":{}},"evidence":[{"kind":"k","record":null,"gone":true}]})",
       "{\n  \"bug\": {\n    \"id\": 5,\n    \"key\": \"\",\n    \"title\": \"x\",\n    \"status\": \"\",\n"
       "    \"state\": \"\",\n    \"risk\": \"\",\n    \"priority\": \"\",\n    \"repo\": \"\",\n"
       "    \"data\": null,\n    \"qa\": {}\n  },\n  \"evidence\": [\n    {\n      \"kind\": \"k\",\n"
       "      \"record\": null,\n      \"gone\": true\n    }\n  ]\n}\n"},
      {{"qa", "bug", "acme", "7x"}, "", "", "", "", "", kNotWorkItem, 1},
      {{"qa", "bug", "acme", "VORN-0"},
       "",
       "",
       "",
       "",
       "",
       "vorn: \"VORN-0\" isn't a work item: a key (VORN-76) or a number (76)\n",
       1},
  });
}

TEST(Qa, BugByKeyLooksItUp) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-76").json(200, R"({"id":76,"key":"VORN-76"})");
  srv.on("GET", "/api/v1/orgs/acme/work/76/qa").json(200, R"({"bug":{"id":76,"key":"VORN-76","title":"t"}})");
  auto r = runCli({"qa", "bug", "acme", "vorn-76"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "VORN-76  (suspected): t\nEvidence:\n");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target(), "/api/v1/orgs/acme/work/VORN-76");
  EXPECT_EQ(reqs[1].target(), "/api/v1/orgs/acme/work/76/qa");

  // A failed lookup is the command's error; nothing more is asked.
  FakeServer none;
  r = runCli({"qa", "bug", "acme", "#web-3"}, "", none.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: fake server: no answer for GET /api/v1/orgs/acme/work/WEB-3 (HTTP 404)\n");
  EXPECT_EQ(none.count(), 1u);
}

const std::string kAnswer = R"({"id":76,"key":"VORN-76","title":"Crash on save","status":"backlog"})";

TEST(Qa, BugActions) {
  cases::runCases({
      {{"qa", "accept", "acme", "76"},
       "POST",
       "/orgs/acme/work/76/actions/accept",
       "{}",
       kAnswer,
       "VORN-76 backlog: Crash on save\n"},
      {{"qa", "accept", "acme", "#76", "--risk", "low", "--status", "todo", "--severity", "major",
        "--priority", "high", "--reason", "seen it"},
       "POST",
       "/orgs/acme/work/76/actions/accept",
       R"({"status":"todo","severity":"major","priority":"high","risk":"low","reason":"seen it"})",
       R"({"id":76,"title":"Crash","status":"todo"})",
       "#76 todo: Crash\n"},
      {{"qa", "duplicate", "acme", "76", "--of", "#9"},
       "POST",
       "/orgs/acme/work/76/actions/mark_duplicate",
       R"({"of":9})",
       kAnswer,
       "VORN-76 backlog: Crash on save\n"},
      {{"qa", "duplicate", "acme", "76", "--of", "0", "--reason", "same"},
       "POST",
       "/orgs/acme/work/76/actions/mark_duplicate",
       R"({"of":0,"reason":"same"})",
       kAnswer,
       "VORN-76 backlog: Crash on save\n"},
      {{"qa", "resolve", "acme", "76", "--resolution", "not_a_bug", "--reason", "works"},
       "POST",
       "/orgs/acme/work/76/actions/resolve",
       R"({"resolution":"not_a_bug","reason":"works"})",
       kAnswer,
       "VORN-76 backlog: Crash on save\n"},
      {{"qa", "resolve", "acme", "76", "--resolution", "wont_fix"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --resolution and --reason are required\n",
       1},
      // The flags are checked before the operand count.
      {{"qa", "resolve", "acme"}, "", "", "", "", "", "vorn: --resolution and --reason are required\n", 1},
      {{"qa", "duplicate", "acme", "76"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --of names the open bug it duplicates\n",
       1},
      {{"qa", "duplicate", "acme", "--of", "7x"}, "", "", "", "", "", kNotWorkItem, 1},
      {{"qa", "accept", "acme", "7x"}, "", "", "", "", "", kNotWorkItem, 1},
      {{"qa", "accept", "acme", "76"},
       "POST",
       "/orgs/acme/work/76/actions/accept",
       "{}",
       R"({"error":{"code":"conflict","message":"it is not in triage"}})",
       "",
       "vorn: it is not in triage (HTTP 409)\n",
       1,
       409},
  });
}

TEST(Qa, DuplicateLooksUpBothKeys) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-9").json(200, R"({"id":9})");
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-76").json(200, R"({"id":76})");
  srv.on("POST", "/api/v1/orgs/acme/work/76/actions/mark_duplicate").json(200, kAnswer);
  auto r = runCli({"qa", "duplicate", "acme", "vorn-76", "--of", "vorn-9", "--reason", "same trace"}, "",
                  srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "VORN-76 backlog: Crash on save\n");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target(), "/api/v1/orgs/acme/work/VORN-9");
  EXPECT_EQ(reqs[1].target(), "/api/v1/orgs/acme/work/VORN-76");
  EXPECT_EQ(reqs[2].body, R"({"of":9,"reason":"same trace"})");

  // The lookup of --of runs before the operand count is checked.
  srv.clear();
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-9").json(200, R"({"id":9})");
  r = runCli({"qa", "duplicate", "acme", "76", "77", "--of", "VORN-9"}, "", srv.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, qaUsage());
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().target(), "/api/v1/orgs/acme/work/VORN-9");
}

TEST(Qa, Agreement) {
  const std::string met = "That meets the bar for promotion without a person (D287).\n";
  const std::string notMet =
      "Promotion without a person needs 20 scored, at least 90% agreed, none suspected and rejected "
      "(D287).\n";
  cases::runCases({
      {{"qa", "agreement", "acme"},
       "GET",
       "/orgs/acme/qa/agreement",
       "",
       R"({"scored":20,"agreed":18,"rate":0.9,"suspected_rejected":0,"abstained":1,"unscored":2,"pending":3,
           "bar_met":true})",
       "Agreed with people on 18 of the last 20 bugs they triaged (90%); 0 called suspected weren't "
       "accepted.\n"
       "1 abstained, 2 not comparable, 3 waiting for a person.\n" +
           met},
      // bar_met alone decides, whatever the figures.
      {{"qa", "agreement", "acme"},
       "GET",
       "/orgs/acme/qa/agreement",
       "",
       R"({"scored":31,"agreed":29,"rate":0.9349,"suspected_rejected":1})",
       "Agreed with people on 29 of the last 31 bugs they triaged (93%); 1 called suspected weren't "
       "accepted.\n"
       "0 abstained, 0 not comparable, 0 waiting for a person.\n" +
           notMet},
      {{"qa", "agreement", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/agreement",
       "",
       R"({"rate":0.5,"x":1})",
       "{\n  \"scored\": 0,\n  \"agreed\": 0,\n  \"rate\": 0.5,\n  \"suspected_rejected\": 0,\n  "
       "\"abstained\": 0,\n"
       "  \"unscored\": 0,\n  \"pending\": 0,\n  \"bar_met\": false\n}\n"},
  });
}

TEST(Qa, WholePart) {
  EXPECT_EQ(qaWholePart(2.7), 2);
  EXPECT_EQ(qaWholePart(-2.7), -2);
  EXPECT_EQ(qaWholePart(1e300), INT64_MAX);
  EXPECT_EQ(qaWholePart(-1e300), INT64_MIN);
}

}  // namespace
}  // namespace vorn::cli
