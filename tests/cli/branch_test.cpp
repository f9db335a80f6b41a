/*
 * Runs the branch command end to end against a fake server and pins its exit code, its output and
 * the requests it makes. Most tests are rows of a table that one helper plays through: the list of
 * rules is fetched first, then at most one write follows, and the text printed after a write comes
 * from the server's reply. Request bodies are compared as exact strings, so two small builders
 * derive the expected JSON from a stored rule or from a new rule's defaults. Other tests fix the
 * order in which arguments, flags, login and server errors are noticed, and the last one checks
 * the wording of a rule's description directly.
 */
#include "cli/branch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "cli/branch_protect.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

// Compared whole with standard error in the usage tests, so spacing, line breaks and wording all
// have to match what the command prints.
const std::string kBranchUsage =
    "Usage:\n"
    "  vorn branch list ORG/REPO          the repository's branches, with their commits\n"
    "  vorn branch protect ORG/REPO PATTERN [--require-pr] [--required-checks \"CI / test,...\"] "
    "[--approvals N]\n"
    "                                       [--dismiss-stale] [--allow-force-push] [--allow-deletion]\n"
    "                                       [--test-evidence] [--evidence \"CI / lint=lint,CI / "
    "scan=,...\"]\n"
    "                                       [--check-paths 'CHECKS=SKIP_PATHS[!EXCEPT_PATHS]']...\n"
    "                                     --check-paths (repeatable; lists comma-separated) requires CHECKS "
    "unless\n"
    "                                     every changed file matches SKIP_PATHS and none EXCEPT_PATHS, e.g.\n"
    "                                     'CI / go,CI / web=docs/**,*.md!docs/api/**'; --check-paths '' "
    "clears them\n"
    "  vorn branch protect ... [--tested-target exact|disjoint|off] [--touch-paths 'go.mod,migrations/**']\n"
    "                                     --tested-target requires the checks to have run on the branch as "
    "it is\n"
    "                                     (exact), or on an older tip nothing since touches (disjoint); off "
    "drops it.\n"
    "                                     --touch-paths (disjoint) add paths whose change touches every pull "
    "request\n"
    "  vorn branch protect ... [--deploys-production]\n"
    "                                     a push to the branch deploys production: a connector never merges\n"
    "                                     into it; the merge is made on the web or with vorn pr merge\n"
    "  vorn branch protect ... [--merge-queue "
    "on|off|max-batch=4,max-batches=3,wait-seconds=0,timeout-minutes=60]\n"
    "                                     a merge queue (Vorn Core's D443): pull requests merge when ready, "
    "tested\n"
    "                                     in batches; a bound left out takes its default; off drops the "
    "queue\n"
    "                                     an existing rule keeps every setting not given\n"
    "  vorn branch protections ORG/REPO\n"
    "  vorn branch unprotect ORG/REPO PATTERN\n";

// GET and POST use this path as it is; PUT and DELETE append "/" and the rule's id, as in "/7".
const std::string kRules = "/api/v1/repos/acme/web/branch-protections";

// A stored rule for main (id 7) and a second rule with the same pattern, which must be
// left alone.
const std::string kStored =
    R"([{"id":7,"pattern":"main","updated_at":"2026-03-01T10:00:00Z","allow_force_push":true,)"
    R"("required_approvals":1,"required_checks":["CI / test"],"touch_paths":["go.mod"],)"
    R"("require_tested_target":true,"tested_target":"disjoint","extra":{"b":1,"a":[2, 3]}},)"
    R"({"id":8,"pattern":"main","required_approvals":5}])";

// The stored rule as it is sent back when no flag changes it.
std::string storedWith(const std::string& changed) {
  // These are the stored keys less id and updated_at, which must not be sent back. The key
  // "extra", which no flag sets, must survive: its spacing is compacted but its inner order, "b"
  // before "a", stays. The map sorts the outer keys, which gives the order the expected body
  // needs.
  std::map<std::string, std::string> keys = {
      {"allow_force_push", "true"},       {"extra", R"({"b":1,"a":[2,3]})"},
      {"pattern", R"("main")"},           {"require_tested_target", "true"},
      {"required_approvals", "1"},        {"required_checks", R"(["CI / test"])"},
      {"tested_target", R"("disjoint")"}, {"touch_paths", R"(["go.mod"])"},
  };
  // changed holds "key=json" pairs separated by "|".
  std::string_view rest = changed;
  while (!rest.empty()) {
    auto bar = rest.find('|');
    // On the last pair bar is npos, and substr then takes all that is left.
    auto pair = rest.substr(0, bar);
    auto eq = pair.find('=');
    // Replaces a stored key or adds a missing one; merge_queue=null, for instance, lands in its
    // sorted place although the stored rule has no such key. Only the first "=" splits the pair,
    // so a value may hold more of them, but a "|" in a value would cut it short.
    keys[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    rest = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  }
  std::string s = "{";
  // The string holds just "{" before the first key, so a size above 1 means a comma is due.
  for (const auto& [k, v] : keys) s += (s.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
  return s + "}";
}

// The full body sent when no flag is given. Keys are in alphabetical order, and the kinds of
// emptiness differ and matter: required_checks and merge_queue are null, check_paths and
// touch_paths are [], and evidence_rules is {}.
const std::string kNewRule =
    R"({"allow_deletion":false,"allow_force_push":false,"check_paths":[],"deploys_production":false,)"
    R"("dismiss_stale_approvals":false,"evidence_rules":{},"merge_queue":null,"pattern":"main",)"
    R"("require_pull_request":false,"require_test_evidence":false,"require_tested_target":false,)"
    R"("required_approvals":0,"required_checks":null,"tested_target":"exact","touch_paths":[]})";

// A new rule with some of its keys changed ("key=json|key=json").
std::string newWith(const std::string& changed) {
  // Edits the text in place, so key order is kept and, unlike with storedWith, a key must already
  // be in the defaults. Each pair searches the string afresh, so a replacement of another length
  // leaves no stale offset behind.
  std::string s = kNewRule;
  std::string_view rest = changed;
  while (!rest.empty()) {
    auto bar = rest.find('|');
    auto pair = rest.substr(0, bar);
    auto eq = pair.find('=');
    // The opening quote is part of the search: without it, tested_target would be found inside
    // require_tested_target, which comes earlier. The colon keeps a key from matching a plain
    // string value.
    std::string key = "\"" + std::string(pair.substr(0, eq)) + "\":";
    auto at = s.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    auto end = at + key.size();
    // The old value runs to the next top-level "," or the closing "}".
    int depth = 0;
    size_t stop = end;
    for (; stop < s.size(); stop++) {
      char ch = s[stop];
      if (ch == '{' || ch == '[') depth++;
      if (ch == '}' || ch == ']') {
        // A closing bracket at depth 0 belongs to the rule itself, so the value was the last one.
        // For touch_paths, "[" raises the depth to 1, "]" brings it back to 0, and the "}" after
        // it stops the scan, leaving "[]" as the old value.
        if (depth == 0) break;
        depth--;
      }
      // Commas inside a nested list or object have a depth above 0 and are passed over.
      if (ch == ',' && depth == 0) break;
    }
    s.replace(end, stop - end, pair.substr(eq + 1));
    rest = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  }
  return s;
}

// One run of the command with the traffic and output it must cause. With an empty method, the
// target, body and reply are not used, and the run must stop after the GET.
struct ProtectCase {
  std::vector<std::string> args;
  std::string rules;   // the GET's reply
  std::string method;  // the second request; empty when none may be made
  std::string target;  // after /api/v1/repos/acme/web/branch-protections
  std::string body;
  std::string reply;
  std::string out;
  std::string err = "";
  int code = 0;
};

// Returns void because ASSERT_EQ leaves the function with a bare return. A wrong request count
// therefore also ends the remaining rows of the table.
void runProtectCases(const std::vector<ProtectCase>& cs) {
  for (const auto& c : cs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh server for each row keeps the request count and the routes of one row out of the
    // next.
    testing::FakeServer srv;
    srv.on("GET", kRules).json(200, c.rules);
    // A row without a reply, such as the DELETE one, gets an empty JSON object.
    if (!c.method.empty()) srv.on(c.method, kRules + c.target).json(200, c.reply.empty() ? "{}" : c.reply);
    auto r = testing::runCli(c.args, "", srv.env());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto reqs = srv.requests();
    // Has to be fatal, since reqs[0] and reqs[1] are indexed below. It also proves that a row with
    // no method wrote nothing.
    ASSERT_EQ(reqs.size(), c.method.empty() ? 1u : 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target(), kRules);
    if (c.method.empty()) continue;
    EXPECT_EQ(reqs[1].method, c.method);
    EXPECT_EQ(reqs[1].target(), kRules + c.target);
    EXPECT_EQ(reqs[1].body, c.body);
  }
}

// No rule has the pattern, so each row must POST a complete body. Names and list items are
// trimmed, and empty items in --required-checks and --evidence are dropped. For --merge-queue, a
// repeated bound takes its last value (max-batch 4, then 5), "+60" is read as 60, and bounds left
// out are not sent, except wait_seconds, which goes out as 0. A blank --check-paths between two
// others adds nothing and removes neither.
TEST(BranchProtect, NewRules) {
  // Leaves out the allow flags, which then read as false, hence "no force-push; no deletion" in
  // the output. Rows whose reply sets both to true show only the other clauses. Likewise, a merge
  // queue reply without max_batches prints "0 at once", and evidence prints sorted by check name
  // whatever order the reply has.
  const std::string echo = R"({"id":3,"pattern":"main"})";
  runProtectCases({
      {{"branch", "protect", "acme/web", "main"},
       "[]",
       "POST",
       "",
       kNewRule,
       echo,
       "Protected main: no force-push; no deletion\n"},
      {{"branch", "protect", "acme/web", "main", "--merge-queue", ""},
       "[]",
       "POST",
       "",
       newWith(R"(merge_queue={"wait_seconds":0})"),
       echo,
       "Protected main: no force-push; no deletion\n"},
      {{"branch", "protect", "acme/web", "main", "--merge-queue", " on "},
       "[]",
       "POST",
       "",
       newWith(R"(merge_queue={"wait_seconds":0})"),
       echo,
       "Protected main: no force-push; no deletion\n"},
      {{"branch", "protect", "acme/web", "main", "--merge-queue",
        " max-batch = 4 ,timeout-minutes=+60,max-batch=5"},
       "[]",
       "POST",
       "",
       newWith(R"(merge_queue={"max_batch":5,"wait_seconds":0,"timeout_minutes":60})"),
       R"({"pattern":"main","allow_force_push":true,"allow_deletion":true,
           "merge_queue":{"max_batch":5,"timeout_minutes":60}})",
       "Protected main: merge queue (batches of up to 5, 0 at once, wait 0s, timeout 60m)\n"},
      {{"branch", "protect", "--require-pr", "acme/web", "release/*", "--required-checks",
        " CI / test,, lint ,", "--approvals", "2", "--dismiss-stale", "--test-evidence",
        "--deploys-production", "--tested-target", "disjoint", "--touch-paths", "go.mod, migrations/**"},
       "[]",
       "POST",
       "",
       newWith(R"(pattern="release/*"|require_pull_request=true|required_checks=["CI / test","lint"])"
               R"(|required_approvals=2|dismiss_stale_approvals=true|require_test_evidence=true)"
               R"(|deploys_production=true|tested_target="disjoint"|require_tested_target=true)"
               R"(|touch_paths=["go.mod","migrations/**"])"),
       R"({"pattern":"release/*","require_pull_request":true,"required_checks":["CI / test","lint"],
           "required_approvals":2,"dismiss_stale_approvals":true,"require_test_evidence":true,
           "deploys_production":true,"tested_target":"disjoint","require_tested_target":true,
           "touch_paths":["go.mod","migrations/**"]})",
       "Protected release/*: pull requests only; no force-push; no deletion; checks: CI / test, lint; "
       "2 approval(s); new commits dismiss approvals; test evidence; up to date with the branch (or "
       "untouched "
       "since), touching: go.mod, migrations/**; deploys production\n"},
      {{"branch", "protect", "acme/web", "main", "--evidence",
        " CI / lint = lint + unit ,, CI / scan=,CI / x=a"},
       "[]",
       "POST",
       "",
       newWith(R"(evidence_rules={"CI / lint":["lint","unit"],"CI / scan":[],"CI / x":["a"]})"),
       R"({"pattern":"main","allow_force_push":true,"allow_deletion":true,
           "evidence_rules":{"CI / scan":[],"CI / lint":["lint","unit"]}})",
       "Protected main: evidence: CI / lint=lint+unit, CI / scan=none\n"},
      {{"branch", "protect", "acme/web", "main", "--check-paths", "CI / go,CI / web=docs/**,*.md!docs/api/**",
        "--check-paths", " ", "--check-paths", "e2e=*.md"},
       "[]",
       "POST",
       "",
       newWith(R"(check_paths=[{"checks":["CI / go","CI / web"],"skip_paths":["docs/**","*.md"],)"
               R"("except_paths":["docs/api/**"]},{"checks":["e2e"],"skip_paths":["*.md"]}])"),
       R"({"pattern":"main","allow_force_push":true,"allow_deletion":true,"check_paths":[
           {"checks":["CI / go","CI / web"],"skip_paths":["docs/**","*.md"],"except_paths":["docs/api/**"]},
           {"checks":["e2e"],"skip_paths":["*.md"]}]})",
       "Protected main: checks CI / go, CI / web unless only docs/**, *.md change (not docs/api/**); "
       "checks e2e unless only *.md change\n"},
      // A pattern held by no rule is new, though another rule's pattern differs only in case.
      {{"branch", "protect", "acme/web", "main"},
       R"([{"id":1,"pattern":"Main"}])",
       "POST",
       "",
       kNewRule,
       echo,
       "Protected main: no force-push; no deletion\n"},
  });
}

TEST(BranchProtect, ChangesKeepWhatIsNotGiven) {
  const std::string echo = R"({"id":7,"pattern":"main","allow_force_push":true,"allow_deletion":true})";
  // With both allow flags true in the reply there is no clause to print, so only the colon and its
  // space remain.
  const std::string done = "Protected main: \n";
  runProtectCases({
      {{"branch", "protect", "acme/web", "main", "--approvals", "2"},
       kStored,
       "PUT",
       "/7",
       storedWith("required_approvals=2"),
       echo,
       done},
      {{"branch", "protect", "acme/web", "main", "--tested-target", "off"},
       kStored,
       "PUT",
       "/7",
       storedWith(R"(tested_target="exact"|require_tested_target=false|touch_paths=[])"),
       echo,
       done},
      {{"branch", "protect", "acme/web", "main", "--touch-paths", "a/**", "--tested-target", ""},
       kStored,
       "PUT",
       "/7",
       storedWith(R"(tested_target="exact"|require_tested_target=false|touch_paths=["a/**"])"),
       echo,
       done},
      {{"branch", "protect", "acme/web", "main", "--tested-target", "exact"},
       kStored,
       "PUT",
       "/7",
       storedWith(R"(tested_target="exact"|require_tested_target=true)"),
       echo,
       done},
      // Flags given with their default values still count: they clear.
      {{"branch", "protect", "acme/web", "main", "--check-paths", "", "--evidence", "", "--required-checks",
        "", "--allow-force-push=false", "--merge-queue", "off"},
       kStored,
       "PUT",
       "/7",
       storedWith(R"(check_paths=[]|evidence_rules={}|required_checks=null|allow_force_push=false)"
                  R"(|merge_queue=null)"),
       echo,
       done},
  });
}

// These values are refused only after the rules have been fetched: one GET, no write, exit code 1.
// Unlike the other lists, --merge-queue does not skip empty items, so the trailing comma in
// "max-batch=4," is an error. Its message quotes the item untrimmed (" size=2"), while --evidence
// quotes it trimmed ("nocheck"). Numbers must be decimal, which rules out 0x10, and the
// --tested-target words are case-sensitive.
TEST(BranchProtect, BadValues) {
  const std::string mq = " isn't NAME=N (max-batch, max-batches, wait-seconds, timeout-minutes), on or off\n";
  runProtectCases({
      {{"branch", "protect", "acme/web", "main", "--merge-queue", "max-batch=4,"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --merge-queue: \"\"" + mq,
       1},
      {{"branch", "protect", "acme/web", "main", "--merge-queue", "max-batch=4, size=2"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --merge-queue: \" size=2\"" + mq,
       1},
      {{"branch", "protect", "acme/web", "main", "--merge-queue", "wait-seconds=0x10"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --merge-queue: \"wait-seconds=0x10\"" + mq,
       1},
      {{"branch", "protect", "acme/web", "main", "--merge-queue", "max-batch"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --merge-queue: \"max-batch\"" + mq,
       1},
      {{"branch", "protect", "acme/web", "main", "--evidence", "lint=a, nocheck "},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --evidence: \"nocheck\" isn't CHECK=TYPES\n",
       1},
      {{"branch", "protect", "acme/web", "main", "--evidence", " =lint"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --evidence: \"=lint\" isn't CHECK=TYPES\n",
       1},
      {{"branch", "protect", "acme/web", "main", "--tested-target", "Exact"},
       "[]",
       "",
       "",
       "",
       "",
       "",
       "vorn: --tested-target: \"Exact\" isn't exact, disjoint or off\n",
       1},
  });
}

// Unlike the values above, this one is refused while flags are being parsed, so the exit code is 2
// and no request is made. The four values have no checks, no "=", an empty skip list, and a skip
// list that is blank although an exception follows.
TEST(BranchProtect, BadCheckPathsIsAFlagError) {
  for (std::string value : {"=docs/**", "CI / go", "CI / go=", "CI / go= , !x"}) {
    SCOPED_TRACE(value);
    testing::FakeServer srv;
    auto r =
        testing::runCli({"branch", "protect", "acme/web", "main", "--check-paths", value}, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    std::string first = "invalid value " + base::quote(value) +
                        " for flag -check-paths: " + base::quote(value) +
                        " isn't CHECKS=SKIP_PATHS[!EXCEPT_PATHS]\n";
    // Only the start is compared, because the flag help follows the message; the next check looks
    // for this flag's entry in it. If the output is shorter than expected, substr returns what
    // there is and the comparison fails normally.
    EXPECT_EQ(r.err.substr(0, first.size()), first);
    EXPECT_NE(r.err.find("  -check-paths value\n"), std::string::npos);
    EXPECT_EQ(srv.count(), 0u);
  }
}

TEST(Branch, ProtectionsAndUnprotect) {
  const std::string rules =
      R"([{"id":7,"pattern":"main","require_pull_request":true,"required_checks":["CI / test"]},
          {"id":8,"pattern":"release/*","allow_force_push":true,"allow_deletion":true},
          {"id":9,"pattern":"main","required_approvals":5}])";
  runProtectCases({
      {{"branch", "protections", "acme/web"},
       rules,
       "",
       "",
       "",
       "",
       "main       pull requests only; no force-push; no deletion; checks: CI / test\n"
       "release/*  \n"
       "main       no force-push; no deletion; 5 approval(s)\n"},
      {{"branch", "protections", "acme/web", "extra", "--approvals", "3"}, "[]", "", "", "", "", ""},
      {{"branch", "unprotect", "acme/web", "main"},
       rules,
       "DELETE",
       "/7",
       "",
       "",
       "Removed the rule for main.\n"},
      {{"branch", "unprotect", "acme/web", "dev"},
       rules,
       "",
       "",
       "",
       "",
       "",
       "vorn: no rule for \"dev\"\n",
       1},
      {{"branch", "rename", "acme/web"}, rules, "", "", "", "", "", kBranchUsage, 2},
      {{"branch", "unprotect", "acme/web"}, rules, "", "", "", "", "", kBranchUsage, 2},
      {{"branch", "protect", "acme/web", "a", "b"}, rules, "", "", "", "", "", kBranchUsage, 2},
      {{"branch", "protections", "acme/web"},
       R"([{"id":"seven"}])",
       "",
       "",
       "",
       "",
       "",
       "vorn: json: cannot decode string into field protectionResponse.id of type int64\n",
       1},
  });
}

// Without a valid ORG/REPO there is no address to fetch from, so the usage comes at once. "acme"
// fails for want of a slash, even though the word protect and the number of arguments are right.
TEST(Branch, UsageBeforeAnyRequest) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"branch"}, {"branch", "protect"}, {"branch", "protect", "acme", "main"}, {"branch", "nope"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FakeServer srv;
    auto r = testing::runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBranchUsage);
    EXPECT_EQ(srv.count(), 0u);
  }
}

// Past ORG/REPO the rules are fetched, after the login, before the word is looked at.
TEST(Branch, WordAfterTheLoginAndTheRules) {
  // Each of these is wrong only after ORG/REPO: an unknown word, or a missing pattern.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"branch", "nope", "acme/web"},
                                             {"branch", "protect", "acme/web"},
                                             {"branch", "unprotect", "acme/web"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FakeServer srv;
    srv.on("GET", kRules).json(200, "[]");
    auto r = testing::runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBranchUsage);
    // Fatal, so that last() is read only when a request was recorded.
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().method + " " + srv.last().target(), "GET " + kRules);

    // The same arguments with no login given: the login error with exit code 1 must win over the
    // usage error with exit code 2.
    r = testing::runCli(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, testing::kNotLoggedIn);
  }
}

// An error reply is shown as its message and HTTP status, with exit code 1, whether it answers the
// GET or the write after it.
TEST(Branch, ErrorsOfTheServerAndTheLogin) {
  testing::FakeServer srv;
  srv.on("GET", kRules).json(403, R"({"error":{"code":"forbidden","message":"admins only"}})");
  auto r = testing::runCli({"branch", "protections", "acme/web"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: admins only (HTTP 403)\n");

  srv.clear();
  // The GET has to succeed now, so that the 422 can only come from the POST.
  srv.on("GET", kRules).json(200, "[]");
  srv.on("POST", kRules).json(422, R"({"error":{"code":"invalid","message":"bad pattern"}})");
  // The command does not judge the pattern itself: "[" is sent, and the refusal is the server's.
  // Nothing may be printed as protected when the write fails.
  r = testing::runCli({"branch", "protect", "acme/web", "["}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: bad pattern (HTTP 422)\n");

  // Bad values are looked at only after the login.
  r = testing::runCli({"branch", "protect", "acme/web", "main", "--tested-target", "bogus"}, "", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

// Builds rules by hand to test each clause by itself, with no server involved.
TEST(DescribeProtection, Clauses) {
  protectionResponse none;
  // Both must be true for an empty description, since a false one adds "no force-push" or "no
  // deletion". The other rules start as copies of this one, so each shows only its own clause.
  none.AllowForcePush = none.AllowDeletion = true;
  EXPECT_EQ(describeProtection(none), "");

  protectionResponse exact = none;
  exact.RequireTestedTarget = true;
  exact.TestedTarget = "exact";
  // Set on purpose although the target is exact: touch paths are mentioned only for disjoint, so
  // they must not appear.
  exact.TouchPaths = {"go.mod"};
  EXPECT_EQ(describeProtection(exact), "up to date with the branch");

  protectionResponse disjoint = none;
  disjoint.RequireTestedTarget = true;
  disjoint.TestedTarget = "disjoint";
  EXPECT_EQ(describeProtection(disjoint), "up to date with the branch (or untouched since)");

  protectionResponse queue = none;
  // Filled by position: batch size, number of batches, wait in seconds, timeout in minutes. The
  // four numbers differ, so two swapped fields would change the text.
  queue.MergeQueue = mergeQueue{4, 3, 0, 60};
  EXPECT_EQ(describeProtection(queue), "merge queue (batches of up to 4, 3 at once, wait 0s, timeout 60m)");
}

}  // namespace
}  // namespace vorn::cli
