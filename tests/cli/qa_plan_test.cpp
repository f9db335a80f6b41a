/*
 * Checks the qa subcommands: how arguments become HTTP requests, how replies become text, and
 * which mistakes are caught before a request is sent. Small helpers are called directly, while
 * commands run through tables given to cases::runCases. Tests that feed standard input use their
 * own FakeServer and runCli, as the table rows have no field for it. Files named on the command
 * line are written to a TempDir first, since their paths are part of the arguments.
 */
#include "cli/qa_plan.h"

#include <gtest/gtest.h>

#include "base/table.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;
using testing::TempDir;

// Takes the usage text from the command itself, by running qa without a subcommand, so the rows
// that expect it don't depend on its wording.
std::string qaUsageText() { return runCli({"qa"}).err; }

// Turns a JSON literal into the map that qaReport reads. "null" has to decode without an error
// too, as a campaign may have no report yet.
base::JsonMap<base::JsonAny> reportOf(const std::string& json) {
  base::JsonMap<base::JsonAny> m;
  // jsonDecode returns an error value, which is false on success; on failure the test is marked
  // failed and m is still returned.
  EXPECT_FALSE(base::jsonDecode(json, m)) << json;
  return m;
}

// A verdict that is a non-empty string replaces the counts, so passed and bugs go unused in "red:
// 3 failed". Otherwise the counts are listed in a fixed order, whatever the order in the JSON.
// Numbers lose their fraction towards zero (2.9 gives 2, -1.5 gives -1) and a zero is still shown.
// Lists count by length, so linked [3] is "1 linked", and empty ones are left out. Values of the
// wrong type, such as failed "3" or a bugs object, are skipped.
TEST(QaPlan, Report) {
  struct Case {
    std::string report, text;
  } cases[] = {
      {"null", ""},
      {"{}", ""},
      {R"({"passed":12,"failed":0,"bugs":[]})", "12 passed, 0 failed"},
      {R"({"verdict":"red: 3 failed","passed":1,"bugs":[1]})", "red: 3 failed"},
      {R"({"verdict":"","errored":2.9,"flaky":[1],"linked":[3],"bugs":[1,2],"failed":"3"})",
       "2 errored, 2 bugs, 1 linked, 1 flaky"},
      {R"({"verdict":7,"passed":-1.5,"bugs":{"a":1}})", "-1 passed"},
  };
  for (const auto& c : cases) EXPECT_EQ(qaReport(reportOf(c.report)), c.text) << c.report;
}

// Items are trimmed and empty ones dropped. When none are left the result encodes as null, not [],
// which is also what the approvers commands send.
TEST(QaPlan, SplitList) {
  EXPECT_EQ(base::jsonEncode(splitList("alice , bob,,")).value(), R"(["alice","bob"])");
  EXPECT_EQ(base::jsonEncode(splitList(" , ,")).value(), "null");
  EXPECT_EQ(base::jsonEncode(splitList("")).value(), "null");
  EXPECT_EQ(base::jsonEncode(splitList("carol")).value(), R"(["carol"])");
}

TEST(QaPlan, Campaigns) {
  // The PLAN column drops "code-qa-" at the start of the name only: "code-qa-web" becomes web,
  // "code-qa-" becomes empty and "web-code-qa-x" stays whole. The second row's start time "x"
  // shows that times are printed as received.
  const std::string reply =
      R"([{"id":3,"plan":"code-qa-web","state":"done","report":{"passed":12,"failed":0,"bugs":[]},
           "created_at":"2026-03-08T07:30:00Z"},
          {"id":2,"plan":"code-qa-","state":"red","report":{"verdict":"red: 3 failed","passed":1},"created_at":"x"},
          {"id":1,"plan":"web-code-qa-x","state":"running","report":null}])";
  // A row holds the arguments, method, path without /api/v1, request body, reply and stdout, then
  // where needed stderr, exit code and the reply's HTTP status. Rows with an empty method are
  // refused by the client. For campaign, 0 counts as a missing --plan or --revision and gives the
  // usage text, while negative numbers are sent on. --json fills absent fields of the list with
  // empty values, but leaves the "Started campaign" line as it is.
  cases::runCases({
      {{"qa", "campaigns", "acme"},
       "GET",
       "/orgs/acme/qa/campaigns",
       "",
       reply,
       base::alignColumns("ID\tPLAN\tSTATE\tREPORT\tSTARTED\n"
                          "3\tweb\tdone\t12 passed, 0 failed\t2026-03-08T07:30:00Z\n"
                          "2\t\tred\tred: 3 failed\tx\n"
                          "1\tweb-code-qa-x\trunning\t\t\n")},
      {{"qa", "campaigns", "acme"}, "GET", "/orgs/acme/qa/campaigns", "", "[]", "No QA campaigns.\n"},
      {{"qa", "campaigns", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/campaigns",
       "",
       R"([{"id":1,"plan":"p","report":null}])",
       "[\n  {\n    \"id\": 1,\n    \"plan\": \"p\",\n    \"state\": \"\",\n    \"report\": null,\n"
       "    \"created_at\": \"\"\n  }\n]\n"},
      {{"qa", "campaign", "acme", "--plan", "7", "--revision", "2"},
       "POST",
       "/orgs/acme/qa/campaigns",
       R"({"plan":7,"revision":2,"key":""})",
       R"({"id":5,"state":"queued"})",
       "Started campaign 5 (queued)\n"},
      {{"qa", "campaign", "acme", "--plan", "-7", "--revision", "-1", "--key", "nightly", "--json"},
       "POST",
       "/orgs/acme/qa/campaigns",
       R"({"plan":-7,"revision":-1,"key":"nightly"})",
       R"({"id":5,"state":"running"})",
       "Started campaign 5 (running)\n"},
      {{"qa", "campaign", "acme", "--plan", "0", "--revision", "2"}, "", "", "", "", "", qaUsageText(), 2},
      {{"qa", "campaign", "acme", "--plan", "7"}, "", "", "", "", "", qaUsageText(), 2},
      {{"qa", "campaign", "acme", "x", "--plan", "7", "--revision", "2"},
       "",
       "",
       "",
       "",
       "",
       qaUsageText(),
       2},
  });
}

// Expected when the reply's version is 0; the policy that comes with it is still printed below.
const std::string kNoPolicy = "No qa policy set: nothing is on (the defaults below).\n";

// Without --set the command just reads, so a --reason is accepted and unused. The policy is
// printed with its keys sorted at each depth: b before a in the reply comes out as a, then b. A
// policy that is missing, null or not an object prints as null. --json changes nothing in this
// output, and an empty reason leaves a space after the colon.
TEST(QaPlan, PolicyShown) {
  cases::runCases({
      {{"qa", "policy", "acme", "--reason", "not read"},
       "GET",
       "/orgs/acme/qa/policy",
       "",
       R"({"version":3,"policy":{"b":{"z":1,"a":2},"a":true},"set_by":"ann","reason":"tighter"})",
       "Version 3, set by ann: tighter\n{\n  \"a\": true,\n  \"b\": {\n    \"a\": 2,\n    \"z\": 1\n  "
       "}\n}\n"},
      {{"qa", "policy", "acme"},
       "GET",
       "/orgs/acme/qa/policy",
       "",
       R"({"version":0,"policy":{"on":false}})",
       kNoPolicy + "{\n  \"on\": false\n}\n"},
      {{"qa", "policy", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/policy",
       "",
       R"({"version":0})",
       kNoPolicy + "null\n"},
      {{"qa", "policy", "acme"},
       "GET",
       "/orgs/acme/qa/policy",
       "",
       R"({"version":2,"policy":[1],"set_by":"b"})",
       "Version 2, set by b: \nnull\n"},
      {{"qa", "policy", "acme"},
       "GET",
       "/orgs/acme/qa/policy",
       "",
       R"({"version":0,"policy":null})",
       kNoPolicy + "null\n"},
  });
}

TEST(QaPlan, PolicySet) {
  TempDir dir;
  // The odd spacing and the order of b before a are deliberate: the request must carry the
  // document without its white space but with its keys in the order of the file.
  std::string doc = dir.write("policy.json", " [1, {\"b\": 2,  \"a\": 1}]\n");
  std::string bad = dir.write("bad.json", "{\"on\": tru}");
  const std::string answer = R"({"version":4,"policy":{"on":true},"set_by":"ann","reason":"go"})";
  // Built from the answer, not from the document: the first row sends a list and still prints the
  // object that the server returned.
  const std::string shown = "Version 4, set by ann: go\n{\n  \"on\": true\n}\n";
  // The rows follow the order of the checks: first the reason, then opening the file, then parsing
  // it. A failure at any of them exits with 1 and sends nothing.
  cases::runCases({
      // A list passes the client's check; the server decides.
      {{"qa", "policy", "acme", "--set", doc, "--reason", "go"},
       "PUT",
       "/orgs/acme/qa/policy",
       R"({"policy":[1,{"b":2,"a":1}],"reason":"go"})",
       answer,
       shown},
      // --reason is checked before the file is opened.
      {{"qa", "policy", "acme", "--set", dir.file("missing.json")},
       "",
       "",
       "",
       "",
       "",
       "vorn: --reason says why the policy changes\n",
       1},
      {{"qa", "policy", "acme", "--set", bad, "--reason", "go"},
       "",
       "",
       "",
       "",
       "",
       "vorn: the policy's document is JSON\n",
       1},
      {{"qa", "policy", "acme", "--set", dir.file("missing.json"), "--reason", "go"},
       "",
       "",
       "",
       "",
       "",
       "vorn: open " + dir.file("missing.json") + ": no such file or directory\n",
       1},
  });

  // "--set -" takes the document from standard input and treats it as it would a file.
  FakeServer srv;
  srv.on("PUT", "/api/v1/orgs/acme/qa/policy").json(200, answer);
  auto r = runCli({"qa", "policy", "acme", "--set", "-", "--reason", "go"}, "{\"on\": true}\n", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, shown);
  // ASSERT ends the test here if nothing was sent, because srv.last() below needs a recorded
  // request.
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().body, R"({"policy":{"on":true},"reason":"go"})");

  // Empty input is not valid JSON, so it is refused like the broken file and not taken as an empty
  // policy.
  r = runCli({"qa", "policy", "acme", "--set", "-", "--reason", "go"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: the policy's document is JSON\n");
  // Still 1 from the run before, which shows that the second run sent nothing.
  EXPECT_EQ(srv.count(), 1u);
}

// For approvers, --set decides between PUT and GET, even when its list comes out empty: " , ,"
// sends null. An answer of null or [] prints the same "No QA approvers" line. turn-on insists on
// --approvers, also for a dry run, but accepts " ," and sends null. The answer's applied field
// picks the heading, and its changes are listed below, so without changes the heading stands
// alone.
TEST(QaPlan, ApproversAndTurnOn) {
  const std::string none = "No QA approvers: nobody can accept a QA plan (an owner names them with --set).\n";
  cases::runCases({
      {{"qa", "approvers", "acme"},
       "GET",
       "/orgs/acme/qa/approvers",
       "",
       R"({"approvers":["alice","bob"]})",
       "QA approvers: alice, bob\n"},
      {{"qa", "approvers", "acme"}, "GET", "/orgs/acme/qa/approvers", "", R"({"approvers":null})", none},
      {{"qa", "approvers", "acme", "--set", "alice , bob,,"},
       "PUT",
       "/orgs/acme/qa/approvers",
       R"({"approvers":["alice","bob"]})",
       R"({"approvers":["alice","bob"]})",
       "QA approvers: alice, bob\n"},
      {{"qa", "approvers", "acme", "--set", " , ,"},
       "PUT",
       "/orgs/acme/qa/approvers",
       R"({"approvers":null})",
       R"({"approvers":[]})",
       none},
      {{"qa", "approvers", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/approvers",
       "",
       R"({"approvers":[]})",
       "{\n  \"approvers\": []\n}\n"},
      {{"qa", "turn-on", "acme", "--approvers", "a,b", "--dry-run"},
       "POST",
       "/orgs/acme/qa/preset",
       R"({"approvers":["a","b"],"dry_run":true})",
       R"({"approvers":["a","b"],"version":2,"changes":["qa on","approvers a, b"],"applied":false})",
       "Would change (against the qa policy's version 2):\n  qa on\n  approvers a, b\n"},
      {{"qa", "turn-on", "acme", "--approvers", " ,"},
       "POST",
       "/orgs/acme/qa/preset",
       R"({"approvers":null,"dry_run":false})",
       R"({"version":3,"applied":true})",
       "QA is on (the qa policy's version 3):\n"},
      {{"qa", "turn-on", "acme", "--approvers", "a", "--json"},
       "POST",
       "/orgs/acme/qa/preset",
       R"({"approvers":["a"],"dry_run":false})",
       R"({"approvers":["a"],"version":3,"applied":true})",
       "{\n  \"approvers\": [\n    \"a\"\n  ],\n  \"version\": 3,\n  \"changes\": null,\n  \"applied\": "
       "true\n}\n"},
      {{"qa", "turn-on", "acme", "--dry-run"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --approvers names the QA approvers, who accept QA plans\n",
       1},
      {{"qa", "turn-on", "acme", "x", "--approvers", "a"}, "", "", "", "", "", qaUsageText(), 2},
  });
}

// Candidate 3 has an empty status, so its state "open" is shown; candidate 2 has one, so
// "integrated" is shown in place of "merged". The accepted value 2 matches a revision's number,
// which marks that revision "(accepted)". The last three fields belong together: the file and the
// changes are those of revision 4.
const std::string kDetail =
    R"({"id":7,"title":"Web QA","accepted":2,"sessions":[{"id":41,"role":"planner","state":"running"}],
        "candidates":[{"number":3,"title":"More flows","head":4,"state":"open","status":"","created_by":"qa-agent"},
                      {"number":2,"title":"T","head":2,"state":"merged","status":"integrated","created_by":"ann"}],
        "revisions":[{"number":2,"message":"first","author":"ann","sealed_at":"2026-03-01T00:00:00Z"},
                     {"number":4,"message":"flows","author":"qa-agent","sealed_at":null}],
        "revision":4,"file":"flows:\n  - login\n","changes":"+ login"})";

// An accepted value of 0 reads "none yet", and a latest of null leaves NEWEST empty. In the single
// plan's view, each session line ends with the command that stops it, made from the organisation
// and the session's id. The changes section is left out when empty, and a reply without a revision
// prints "at revision 0". A plan can be given by number or by name: "web qa" goes into the path as
// web%20qa. --revision 0 adds no query, while -1 is sent as it is.
TEST(QaPlan, Plans) {
  cases::runCases({
      {{"qa", "plans", "acme"},
       "GET",
       "/orgs/acme/qa/plans",
       "",
       R"([{"id":7,"title":"Web QA","accepted":2,"latest":{"number":4,"author":"qa-agent"},
            "open":[{"number":3,"head":4},{"number":5,"head":5}]},
           {"id":8,"title":"New","accepted":0,"latest":null,"open":[]}])",
       base::alignColumns("PLAN\tACCEPTED\tNEWEST\tWAITING\tTITLE\n"
                          "7\trevision 2\t4 by qa-agent\t#3 (revision 4), #5 (revision 5)\tWeb QA\n"
                          "8\tnone yet\t\t\tNew\n")},
      {{"qa", "plans", "acme"}, "GET", "/orgs/acme/qa/plans", "", "[]", "No QA plans.\n"},
      {{"qa", "plans", "acme", "--json"},
       "GET",
       "/orgs/acme/qa/plans",
       "",
       R"([{"id":8,"latest":{"number":1,"sealed_at":"t"},"open":[]}])",
       "[\n  {\n    \"id\": 8,\n    \"title\": \"\",\n    \"accepted\": 0,\n    \"latest\": {\n      "
       "\"number\": 1,\n"
       "      \"message\": \"\",\n      \"author\": \"\",\n      \"sealed_at\": \"t\"\n    },\n    \"open\": "
       "[]\n"
       "  }\n]\n"},
      {{"qa", "plan", "acme", "7"},
       "GET",
       "/orgs/acme/qa/plans/7",
       "",
       kDetail,
       "QA plan 7: Web QA\n  Accepted:   revision 2\n"
       "  At work:    the planner, session 41 (running): vorn qa stop acme 41\n"
       "Candidates:\n  #3 revision 4 by qa-agent, open: More flows\n  #2 revision 2 by ann, integrated: T\n"
       "Revisions:\n  2 by ann (accepted): first\n  4 by qa-agent: flows\n"
       "Revision 4 changed:\n+ login\n"
       "QAPLAN.yaml at revision 4:\nflows:\n  - login\n"},
      // No newline is added after the file.
      {{"qa", "plan", "a/b", "web qa", "--revision", "-1"},
       "GET",
       "/orgs/a%2Fb/qa/plans/web%20qa?revision=-1",
       "",
       R"({"id":1,"file":"x","sessions":[{"id":2,"role":"runner","state":"s"}]})",
       "QA plan 1: \n  Accepted:   none yet\n  At work:    the runner, session 2 (s): vorn qa stop a/b 2\n"
       "Candidates:\nRevisions:\nQAPLAN.yaml at revision 0:\nx"},
      {{"qa", "plan", "acme", "7", "--revision", "0", "--json"},
       "GET",
       "/orgs/acme/qa/plans/7",
       "",
       R"({"id":7,"revision":2,"file":"f"})",
       "{\n  \"id\": 7,\n  \"title\": \"\",\n  \"accepted\": 0,\n  \"latest\": null,\n  \"open\": null,\n"
       "  \"revisions\": null,\n  \"candidates\": null,\n  \"revision\": 2,\n  \"file\": \"f\",\n"
       "  \"changes\": \"\",\n  \"sessions\": null\n}\n"},
      {{"qa", "plan", "acme"}, "", "", "", "", "", qaUsageText(), 2},
  });
}

// The printed word is the status if there is one and the state otherwise: the request-changes
// reply is still "open" but prints "changes requested". request-changes posts to reject and needs
// a --reason, while approve and integrate send an empty one. Operands are counted before the
// reason is checked, so leaving out the candidate as well gives the usage text and code 2, not the
// message about --reason. stop sends no body, and a 404 answer ends it with code 1.
TEST(QaPlan, CandidatesAndSessions) {
  cases::runCases({
      {{"qa", "approve", "acme", "7", "3"},
       "POST",
       "/orgs/acme/qa/plans/7/candidates/3/approve",
       R"({"reason":""})",
       R"({"number":3,"head":4,"state":"approved"})",
       "Candidate #3 (revision 4): approved\n"},
      {{"qa", "request-changes", "acme", "7", "3", "--reason", "cover checkout"},
       "POST",
       "/orgs/acme/qa/plans/7/candidates/3/reject",
       R"({"reason":"cover checkout"})",
       R"({"number":3,"head":4,"state":"open","status":"changes requested"})",
       "Candidate #3 (revision 4): changes requested\n"},
      {{"qa", "integrate", "acme", "7", "3"},
       "POST",
       "/orgs/acme/qa/plans/7/candidates/3/integrate",
       R"({"reason":""})",
       R"({"number":3,"head":4,"state":"integrated"})",
       "Candidate #3 (revision 4): integrated\n"},
      {{"qa", "request-changes", "acme", "7", "3"},
       "",
       "",
       "",
       "",
       "",
       "vorn: --reason says what the plan should change\n",
       1},
      {{"qa", "request-changes", "acme", "7"}, "", "", "", "", "", qaUsageText(), 2},
      {{"qa", "approve", "acme", "7", "3", "4"}, "", "", "", "", "", qaUsageText(), 2},
      {{"qa", "stop", "acme", "41"},
       "POST",
       "/orgs/acme/qa/sessions/41/stop",
       "",
       R"({"id":41,"role":"planner","state":"cancelled"})",
       "Session 41 (planner): cancelled\n"},
      {{"qa", "stop", "acme", "41"},
       "POST",
       "/orgs/acme/qa/sessions/41/stop",
       "",
       R"({"error":{"code":"not_found","message":"no such session"}})",
       "",
       "vorn: no such session (HTTP 404)\n",
       1,
       404},
      {{"qa", "stop", "acme"}, "", "", "", "", "", qaUsageText(), 2},
  });
}

// Leaving out --file or --message, or giving --revision 0, is a usage error with code 2; a file
// that can't be opened is a failed command with code 1. In "revision 5 over 4, candidate #6" the 4
// comes from the flag, the 5 and 6 from the reply.
TEST(QaPlan, Revise) {
  TempDir dir;
  // The quotes and newlines check the escaping, as the whole file travels as one JSON string.
  std::string plan = dir.write("QAPLAN.yaml", "flows:\n  - \"login\"\n");
  const std::string answer = R"({"revision":5,"candidate":6})";
  cases::runCases({
      {{"qa", "revise", "acme", "7", "--revision", "4", "--file", plan, "--message", "more"},
       "POST",
       "/orgs/acme/qa/plans/7/revisions",
       R"({"base_revision":4,"file":"flows:\n  - \"login\"\n","message":"more"})",
       answer,
       "Plan 7: revision 5 over 4, candidate #6\n"},
      {{"qa", "revise", "acme", "7", "--revision", "0", "--file", plan, "--message", "more"},
       "",
       "",
       "",
       "",
       "",
       qaUsageText(),
       2},
      {{"qa", "revise", "acme", "7", "--revision", "4", "--message", "more"},
       "",
       "",
       "",
       "",
       "",
       qaUsageText(),
       2},
      {{"qa", "revise", "acme", "7", "--revision", "4", "--file", plan},
       "",
       "",
       "",
       "",
       "",
       qaUsageText(),
       2},
      {{"qa", "revise", "acme", "7", "--revision", "4", "--file", dir.file("none"), "--message", "m"},
       "",
       "",
       "",
       "",
       "",
       "vorn: open " + dir.file("none") + ": no such file or directory\n",
       1},
  });

  // The plan from standard input is sent as it is, not checked as YAML.
  FakeServer srv;
  srv.on("POST", "/api/v1/orgs/acme/qa/plans/7/revisions").json(200, answer);
  // "a: [" opens a list that is never closed, so a YAML parser would refuse it; the command must
  // still succeed.
  auto r = runCli({"qa", "revise", "acme", "7", "--file", "-", "--revision", "4", "--message", "m"}, "a: [\n",
                  srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Plan 7: revision 5 over 4, candidate #6\n");
  ASSERT_EQ(srv.count(), 1u);
  // The final newline of the input is part of the file that is sent.
  EXPECT_EQ(srv.last().body, R"({"base_revision":4,"file":"a: [\n","message":"m"})");
}

}  // namespace
}  // namespace vorn::cli
