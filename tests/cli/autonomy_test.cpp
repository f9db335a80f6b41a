#include "cli/autonomy.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/text.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

const std::string kAutonomyUsage =
    "Usage:\n"
    "  vorn autonomy show ORG|ORG/REPO [--versions] [--json]\n"
    "                                 the policy in force: how much work Vorn Core carries on without a "
    "person\n"
    "  vorn autonomy set ORG|ORG/REPO FILE|-\n"
    "                                 store a new version of the org's policy (owners) or the repository's\n"
    "                                 overrides (admins), as JSON from a file or standard input\n"
    "  vorn autonomy mode ORG|ORG/REPO supervised|guarded|autonomous\n"
    "                                 change the document's mode, keeping the rest of it\n";

const std::string kFullPolicy = R"({
  "mode": "guarded",
  "dispatch": {"enabled": true, "risks": ["low", "medium"], "allowlist": ["ACME-1", 7]},
  "steps": {"review": true, "design": false, "validate": "ask", "implement": true},
  "integration": {"automatic_risks": ["low"]},
  "budgets": {"run_usd": 2.5, "item_usd": 1000000, "day_usd": 0.00001},
  "concurrency": {"tenant": 4, "repository": 2, "item": 1},
  "retries": {"infrastructure": 3, "remediation": 2, "same_finding": 1, "same_blocker": 0},
  "review": {"reviewers": {"high": 3, "low": 2}},
  "placement": ["cloud", "local"],
  "decomposition": {"max_children": 5, "max_depth": 2, "types": ["task", "bug"], "promote": ["low"]},
  "specify": {"auto_accept": []},
  "escalation": {"model": "big-model"}
})";

const std::string kFullPanel =
    "Autonomy in acme/web (the org's version 3, the repository's version 2)\n"
    "  mode                              guarded\n"
    "  starts on its own                 at low, medium risk, items ACME-1, 7 only\n"
    "  steps on their own                implement, review\n"
    "  steps that wait for a person      design, validate\n"
    "  integrates without a person       at low risk\n"
    "  budgets                           run $2.5, work item $1e+06, day $1e-05\n"
    "  runs at once                      org 4, repository 2, work item 1\n"
    "  retries                           infrastructure 3, remediation 2, same finding 1, same blocker 0\n"
    "  AI reviewers                      2 at low, 3 at high\n"
    "  runs go to                        cloud, local\n"
    "  a decomposition                   up to 5 children, 2 levels (task, bug); Ready on their own at low "
    "risk\n"
    "  a specification applies           on its own at no risk\n"
    "  a fresh run after a failure uses  big-model\n"
    "\n"
    "Rules no policy turns off:\n"
    "  - no force pushes to main\n"
    "  - secrets stay hidden\n";

const std::string kPresetPanel =
    "Autonomy in acme (no document: the supervised preset)\n"
    "  mode                          \n"
    "  starts on its own             no\n"
    "  steps on their own            none\n"
    "  steps that wait for a person  none\n"
    "  integrates without a person   never\n"
    "  budgets                       run –, work item –, day –\n"
    "  runs at once                  org –, repository –, work item –\n"
    "  retries                       infrastructure –, remediation –, same finding –, same blocker –\n"
    "  runs go to                    –\n";

std::string viewWith(const std::string& effectivePolicy, int tenant = 0, int repository = 0) {
  return R"({"document":{"version":7,"policy":{"mode":"guarded"}},"effective":{"policy":)" + effectivePolicy +
         R"(,"tenant_version":)" + std::to_string(tenant) + R"(,"repository_version":)" +
         std::to_string(repository) + "}}";
}

TEST(Autonomy, ShowPanels) {
  cases::runCases({
      {{"autonomy", "show", "acme/web"},
       "GET",
       "/repos/acme/web/autonomy-policy",
       "",
       R"({"effective":{"policy":)" + kFullPolicy +
           R"(,"tenant_version":3,"repository_version":2,
              "hard_rules":["no force pushes to main","secrets stay hidden"]}})",
       kFullPanel},
      {{"autonomy", "show", "acme"}, "GET", "/orgs/acme/autonomy-policy", "", viewWith("{}"), kPresetPanel},
      // Missing, null or a policy of another type all read as empty.
      {{"autonomy", "show", "acme"}, "GET", "/orgs/acme/autonomy-policy", "", "{}", kPresetPanel},
      {{"autonomy", "show", "acme", "--versions=false"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       viewWith("null"),
       kPresetPanel},
      {{"autonomy", "show", "acme/web/x"},
       "GET",
       "/repos/acme/web%2Fx/autonomy-policy",
       "",
       viewWith("{}", 3),
       "Autonomy in acme/web/x (the org's version 3)\n" + kPresetPanel.substr(kPresetPanel.find('\n') + 1)},
      {{"autonomy", "show", "acme/web"},
       "GET",
       "/repos/acme/web/autonomy-policy",
       "",
       viewWith("{}", 0, 4),
       "Autonomy in acme/web (the org's version 0, the repository's version 4)\n" +
           kPresetPanel.substr(kPresetPanel.find('\n') + 1)},
      {{"autonomy", "show", "acme"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       R"({"error":{"code":"forbidden","message":"owners only"}})",
       "",
       "vorn: owners only (HTTP 403)\n",
       1,
       403},
      {{"autonomy", "show", ".."},
       "",
       "",
       "",
       "",
       "",
       "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n",
       1},
  });
}

// The value of the row with this label, or nothing when the panel has no such row.
std::optional<std::string> rowValue(const std::string& panel, const std::string& label) {
  size_t at = panel.find("\n  " + label + "  ");
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + 3 + label.size();
  size_t end = panel.find('\n', start);
  return std::string(base::trimSpace(std::string_view(panel).substr(start, end - start)));
}

TEST(Autonomy, PanelRows) {
  struct Case {
    std::string policy;
    std::string label;
    std::optional<std::string> value;  // nothing: the row is left out
  };
  const std::vector<Case> cs = {
      {R"({"mode":3})", "mode", ""},
      {R"({"dispatch":{"enabled":true}})", "starts on its own", "at no risk"},
      {R"({"dispatch":{"enabled":true,"risks":"low","allowlist":[]}})", "starts on its own", "at no risk"},
      {R"({"dispatch":{"risks":["low"]}})", "starts on its own", "no"},
      {R"({"dispatch":{"enabled":"true","risks":["low"]}})", "starts on its own", "no"},
      {R"({"steps":{"c":"x","b":false,"a":true,"d":null,"e":1}})", "steps on their own", "a"},
      {R"({"steps":{"c":"x","b":false,"a":true,"d":null,"e":1}})", "steps that wait for a person",
       "b, c, d, e"},
      {R"({"steps":["a"]})", "steps on their own", "none"},
      {R"({"integration":{"automatic_risks":["low","medium"]}})", "integrates without a person",
       "at low, medium risk"},
      {R"({"budgets":{"run_usd":25}})", "budgets", "run $25, work item –, day –"},
      {R"({"budgets":{"run_usd":null,"item_usd":"10","day_usd":0}})", "budgets",
       "run –, work item $10, day $0"},
      {R"({"concurrency":{"item":2,"tenant":1e3}})", "runs at once", "org 1000, repository –, work item 2"},
      {R"({"retries":{"same_blocker":true}})", "retries",
       "infrastructure –, remediation –, same finding –, same blocker true"},
      {R"({})", "AI reviewers", std::nullopt},
      {R"({"review":{"reviewers":{}}})", "AI reviewers", std::nullopt},
      {R"({"review":{"reviewers":{"high":3,"low":2}}})", "AI reviewers", "2 at low, 3 at high"},
      {R"({"review":{"reviewers":{"other":1}}})", "AI reviewers", ""},
      {R"({"review":{"reviewers":{"medium":[1,"a"]}}})", "AI reviewers", "[1 a] at medium"},
      {R"({"placement":[{"pool":"gpu","n":2},true]})", "runs go to", "map[n:2 pool:gpu], true"},
      {R"({"decomposition":[]})", "a decomposition", std::nullopt},
      {R"({"decomposition":{}})", "a decomposition",
       "up to – children, – levels (); Ready on their own at no risk"},
      {R"({"specify":{"auto_accept":["low"]}})", "a specification applies", "on its own at low risk"},
      {R"({"specify":true})", "a specification applies", std::nullopt},
      {R"({"escalation":{"model":""}})", "a fresh run after a failure uses", std::nullopt},
      {R"({"escalation":{"model":4}})", "a fresh run after a failure uses", std::nullopt},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(c.policy + " " + c.label);
    autonomyView view;
    ASSERT_FALSE(base::jsonDecode(viewWith(c.policy), view));
    base::StringWriter out;
    printAutonomy(out, "acme", false, view);
    EXPECT_EQ(rowValue(out.str(), c.label), c.value) << out.str();
  }
}

TEST(Autonomy, Versions) {
  testing::ScopedZone zone("Europe/Berlin");
  const std::string rows = "Autonomy in acme (no document: the supervised preset)\n" +
                           kPresetPanel.substr(kPresetPanel.find('\n') + 1);
  cases::runCases({
      {{"autonomy", "show", "--versions", "acme"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       R"({"versions":[{"version":12,"policy":{"mode":"guarded","b":{"z":1,"a":[1,"<"]}},"set_by":"ann",
                        "created_at":"2026-03-08T07:30:00Z"},
                       {"version":1,"policy":null,"set_by":"bob","created_at":"2025-12-31T23:59:59-01:00"}]})",
       rows + "\nVersions:\n"
              "  12  ann  2026-03-08 08:30  {\"b\":{\"a\":[1,\"\\u003c\"],\"z\":1},\"mode\":\"guarded\"}\n"
              "  1   bob  2026-01-01 01:59  null\n"},
      {{"autonomy", "show", "acme", "--versions"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       R"({"versions":[]})",
       rows + "\nVersions:\n  none set\n"},
  });
}

TEST(Autonomy, Json) {
  cases::runCases({
      {{"autonomy", "show", "acme", "--json", "--versions"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       R"({"document":{"version":2,"policy":{"mode":"guarded"},"set_by":"ann",
                       "created_at":"2026-03-08T07:30:00Z","extra":1},
           "effective":{"policy":{"mode":"guarded","b":1},"tenant_version":2,"hard_rules":[]},
           "versions":[]})",
       "{\n"
       "  \"document\": {\n"
       "    \"version\": 2,\n"
       "    \"policy\": {\n"
       "      \"mode\": \"guarded\"\n"
       "    },\n"
       "    \"set_by\": \"ann\",\n"
       "    \"created_at\": \"2026-03-08T07:30:00Z\"\n"
       "  },\n"
       "  \"effective\": {\n"
       "    \"policy\": {\n"
       "      \"b\": 1,\n"
       "      \"mode\": \"guarded\"\n"
       "    },\n"
       "    \"tenant_version\": 2,\n"
       "    \"repository_version\": 0,\n"
       "    \"hard_rules\": []\n"
       "  },\n"
       "  \"versions\": []\n"
       "}\n"},
      {{"autonomy", "show", "acme", "--json"},
       "GET",
       "/orgs/acme/autonomy-policy",
       "",
       "{}",
       "{\n"
       "  \"document\": {\n"
       "    \"version\": 0,\n"
       "    \"policy\": null,\n"
       "    \"set_by\": \"\",\n"
       "    \"created_at\": \"0001-01-01T00:00:00Z\"\n"
       "  },\n"
       "  \"effective\": {\n"
       "    \"policy\": null,\n"
       "    \"tenant_version\": 0,\n"
       "    \"repository_version\": 0,\n"
       "    \"hard_rules\": null\n"
       "  },\n"
       "  \"versions\": null\n"
       "}\n"},
  });
}

const std::string kStoredPolicy =
    R"({"document":{"version":5},"effective":{"policy":{},"tenant_version":5}})";
const std::string kStoredOut =
    "Stored version 5 of acme's autonomy policy.\n\nAutonomy in acme (the org's version 5)\n" +
    kPresetPanel.substr(kPresetPanel.find('\n') + 1);

TEST(Autonomy, SetSendsTheDocumentEncodedAgain) {
  testing::TempDir dir;
  struct Case {
    std::string file;  // "-" for standard input
    std::string doc;
    std::string body;
  };
  const std::vector<Case> cs = {
      {dir.write("p.json", "{\n  \"z\": 1,\n  \"a\": {\"y\": true, \"b\": [1, \"x\"]}\n}\n"), "",
       R"({"a":{"b":[1,"x"],"y":true},"z":1})"},
      {"-", " { \"mode\" : \"autonomous\" } ", R"({"mode":"autonomous"})"},
      {"-", "null", "null"},
      {"-", "{}", "{}"},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(c.file + c.doc);
    FakeServer srv;
    srv.on("PUT", "/api/v1/orgs/acme/autonomy-policy").json(200, kStoredPolicy);
    auto r = runCli({"autonomy", "set", "acme", c.file}, c.doc, srv.env());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kStoredOut);
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().body, c.body);
    EXPECT_EQ(srv.last().header("Content-Type"), "application/json");
  }
}

TEST(Autonomy, SetRefusesWhatIsNotAnObject) {
  testing::TempDir dir;
  const std::string list = dir.write("list.json", "[1, 2]");
  const std::vector<std::pair<std::string, std::string>> cs = {
      {list, ""}, {"-", "{\"mode\": "}, {"-", ""}, {"-", "\"guarded\""}};
  for (const auto& [file, doc] : cs) {
    SCOPED_TRACE(file + doc);
    FakeServer srv;
    auto r = runCli({"autonomy", "set", "acme", file}, doc, srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("vorn: the policy isn't JSON: json: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(srv.count(), 0u);
  }
  FakeServer srv;
  auto r = runCli({"autonomy", "set", "acme", dir.file("missing.json")}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: open " + dir.file("missing.json") + ": no such file or directory\n");
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Autonomy, ModeKeepsTheRestOfTheDocument) {
  struct Case {
    std::string target, path, current, body;
  };
  const std::vector<Case> cs = {
      {"acme", "/orgs/acme/autonomy-policy",
       R"({"document":{"version":4,"policy":{"steps":{"review":true},"mode":"supervised","budgets":{"run_usd":2.50}}}})",
       R"({"budgets":{"run_usd":2.50},"mode":"yolo","steps":{"review":true}})"},
      {"acme/web", "/repos/acme/web/autonomy-policy", R"({"document":{"version":0,"policy":null}})",
       R"({"mode":"yolo"})"},
      {"acme/web", "/repos/acme/web/autonomy-policy", "{}", R"({"mode":"yolo"})"},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(c.current);
    FakeServer srv;
    srv.on("GET", "/api/v1" + c.path).json(200, c.current);
    srv.on("PUT", "/api/v1" + c.path).json(200, kStoredPolicy);
    auto r = runCli({"autonomy", "mode", c.target, "yolo"}, "", srv.env());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Stored version 5 of " + c.target + "'s autonomy policy.");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[1].method, "PUT");
    EXPECT_EQ(reqs[1].body, c.body);
  }
  // A failed read of the document stores nothing.
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/autonomy-policy").json(403, R"({"error":{"message":"owners only"}})");
  auto r = runCli({"autonomy", "mode", "acme", "guarded"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: owners only (HTTP 403)\n");
  EXPECT_EQ(srv.count(), 1u);
}

TEST(Autonomy, Usage) {
  // The subcommand is checked before the login, so none is needed here.
  const std::vector<std::vector<std::string>> lines = {
      {"autonomy"},
      {"autonomy", "show"},
      {"autonomy", "show", "acme", "web"},
      {"autonomy", "show", ""},
      {"autonomy", "set", "acme"},
      {"autonomy", "mode", "acme"},
      {"autonomy", "mode", "", "guarded"},
      {"autonomy", "list", "acme"},
  };
  for (const auto& args : lines) {
    auto r = runCli(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, kAutonomyUsage) << ::testing::PrintToString(args);
  }
  auto help = runCli({"help", "autonomy"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, kAutonomyUsage);

  auto r = runCli({"autonomy", "show", "acme", "--verbose"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -verbose\nUsage of vorn autonomy show:\n", 0), 0u)
      << r.err;

  r = runCli({"autonomy", "show", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

TEST(Autonomy, ABadTargetNeedsNoLogin) {
  const std::string dots = "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"autonomy", "show", ".."},
                                             {"autonomy", "set", "acme/..", "-"},
                                             {"autonomy", "mode", "..", "guarded"}}) {
    auto r = runCli(args);
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, dots) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace vorn::cli
