#include "actions/workflow.h"

#include <gtest/gtest.h>

#include "actions/workflow_parser.h"
#include "base/format.h"

namespace vorn::actions {
namespace {

// A workflow without problems, for tests of the other top-level keys.
const std::string kBase =
    "on: push\n"
    "jobs:\n"
    "  build:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - run: echo hi\n";

// The problems of a file as Parse reports them, or "ok".
std::string problems(std::string_view yaml) {
  auto wf = Parse("w.yml", yaml);
  if (wf.ok()) return "ok";
  // A failure must carry an ErrorList even when it concerns the whole file, so that a caller can
  // go through the problems one by one.
  EXPECT_NE(wf.error().as<ErrorList>(), nullptr);
  return wf.error().text();
}

// Returns a copy of the parsed workflow. A failed parse is recorded as a test failure and gives an
// empty Workflow, so the caller's checks still run.
Workflow parsed(std::string_view yaml) {
  auto wf = Parse("w.yml", yaml);
  EXPECT_TRUE(wf.ok()) << wf.error().text();
  return wf.ok() ? *wf : Workflow{};
}

TEST(WorkflowParse, WholeFileProblems) {
  // exactly 1 MiB is read; one byte more gives only the size problem, even when the YAML
  // would not read either
  std::string file = kBase + "#";
  // The padding continues the `#` comment, so the file grows to the limit without a change in what
  // it says.
  file += std::string((1 << 20) - file.size(), 'x');
  ASSERT_EQ(file.size(), 1048576u);
  EXPECT_EQ(problems(file), "ok");
  std::string big = "a: b: c\n" + std::string(1 << 20, '#');
  EXPECT_EQ(problems(big), "w.yml: the workflow file is larger than 1024 KiB");

  // Text the YAML reader refuses gives one problem, with the place inside the message. In the run
  // of brackets the outer mapping counts as one level, so the 1000th bracket, at column 4 + 1000 =
  // 1004, would open level 1001.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "w.yml: empty workflow file"},
      {"# nothing here\n\n   # at all\n", "w.yml: empty workflow file"},
      {"on: push\njobs: b: c\n",
       "w.yml: invalid YAML: line 2, column 8: mapping values are not allowed in this context"},
      {"on: *nowhere\n", "w.yml: invalid YAML: line 1, column 5: undefined alias \"nowhere\""},
      {"on: " + std::string(100000, '['),
       "w.yml: invalid YAML: line 1, column 1004: nesting deeper than 1000 levels"},
  };
  // Prints just the start of the input, as one case is over 100000 characters long.
  for (const auto& c : cases) EXPECT_EQ(problems(c.in), c.want) << c.in.substr(0, 40);

  // without a file name, a problem is its message alone
  auto wf = Parse("", "");
  ASSERT_FALSE(wf.ok());
  EXPECT_EQ(wf.error().text(), "empty workflow file");
}

// A missing key is placed at the start of the mapping, so after a comment and an empty line it
// lies at 3:1. The value of a repeated key isn't read: the second `name: [b]` isn't also reported
// as a non-string. A key written as an alias is refused even if it stands for a string, and `<<`
// is an ordinary unknown key, not a merge.
TEST(WorkflowParse, TopLevel) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // a document that is not a mapping gets that one problem, no required keys
      {"- on\n- jobs\n", "w.yml:1:1: must be a mapping"},
      {"just words\n", "w.yml:1:1: must be a mapping"},
      {"---\n", "w.yml:2:1: must be a mapping"},
      {"name: x\n", "w.yml:1:1: missing required key \"on\"\nw.yml:1:1: missing required key \"jobs\""},
      {"# lead\n\nname: x\njobs: {}\n",
       "w.yml:3:1: missing required key \"on\"\nw.yml:4:7: jobs: must define at least one job"},
      {kBase + "name: a\nname: [b]\n", "w.yml:8:1: name: duplicate key"},
      {kBase + "? [a]\n: b\n? {c: d}\n: e\n",
       "w.yml:7:3: keys must be strings\nw.yml:9:3: keys must be strings"},
      {"name: &n x\n*n : y\n" + kBase, "w.yml:2:1: keys must be strings"},
      {kBase + "<<: {name: x}\n", "w.yml:7:1: unsupported key \"<<\""},
      {kBase + "Name: x\n\"on\\tx\": y\n",
       "w.yml:7:1: unsupported key \"Name\"\nw.yml:8:1: unsupported key \"on\\tx\""},
      {kBase + "name: [a]\nrun-name: {b: c}\n",
       "w.yml:7:7: name: must be a string\nw.yml:8:11: run-name: must be a string"},
      {kBase + "name: ${{ foo }}\n",
       "w.yml:7:7: name: invalid expression: unknown context \"foo\" at position 4"},
      {kBase + "env: [a]\n", "w.yml:7:6: env: must be a mapping"},
      {kBase + "env:\n  A: {x: y}\n  A: 2\n",
       "w.yml:8:6: env.A: must be a string\nw.yml:9:3: env.A: duplicate key"},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(c.in), c.want) << c.in;
}

TEST(WorkflowParse, ScalarsKeepTheirText) {
  Workflow wf =
      parsed(kBase + "name:\nrun-name: \"~\"\nenv:\n  A: 1\n  B: true\n  C: ~\n  D: 'null'\n  E: 0x10\n");
  EXPECT_EQ(wf.Name, "");
  EXPECT_EQ(wf.RunName, "~");
  ASSERT_TRUE(wf.Env.has_value());
  // Values aren't converted: 0x10 stays `0x10` and not 16, while a bare ~ becomes empty text.
  EXPECT_EQ(*wf.Env, (TextMap{{"A", "1"}, {"B", "true"}, {"C", ""}, {"D", "null"}, {"E", "0x10"}}));

  EXPECT_EQ(parsed(kBase + "name: null\n").Name, "");
  EXPECT_EQ(parsed(kBase + "name: 'null'\n").Name, "null");
  // an empty env is none, not an empty map
  EXPECT_FALSE(parsed(kBase + "env:\n").Env.has_value());
  EXPECT_FALSE(parsed(kBase).Env.has_value());
  // A written-out empty mapping is present without entries, unlike `env:` with no value.
  EXPECT_TRUE(parsed(kBase + "env: {}\n").Env->empty());
}

TEST(WorkflowParse, AliasedValuesReportAtTheAnchor) {
  // both problems lie at the anchored node, in the order found
  EXPECT_EQ(problems(kBase + "name: &bad [a]\nrun-name: *bad\n"),
            "w.yml:7:7: name: must be a string\nw.yml:7:7: run-name: must be a string");
  // an alias to a good value reads like the value
  EXPECT_EQ(parsed(kBase + "name: &n hello\nrun-name: *n\n").RunName, "hello");
}

// Needs a sort that keeps equal positions in the order found, or the two problems at 8:23 could
// change places.
TEST(WorkflowParse, ProblemsSortByPositionAndKeepTheirOrder) {
  // the mapping given to boolish gives two problems at one place, after the concurrency
  // block's own problem that sits earlier in the file but was found later
  EXPECT_EQ(problems(kBase + "concurrency:\n  cancel-in-progress: {a: b}\n"),
            "w.yml:8:3: concurrency: group is required\n"
            "w.yml:8:23: concurrency.cancel-in-progress: must be a string\n"
            "w.yml:8:23: concurrency.cancel-in-progress: must be true, false or an expression");
}

// `defaults` without a value is a problem, where `env` without one is not. The settings are read
// one level down, so `shell` straight under `defaults` is an unsupported key.
TEST(WorkflowParse, Defaults) {
  Workflow wf = parsed(kBase + "defaults:\n  run:\n    shell: bash\n    working-directory: src\n");
  EXPECT_EQ(wf.Defaults.Shell, "bash");
  EXPECT_EQ(wf.Defaults.WorkingDirectory, "src");

  struct Case {
    std::string in, want;
  } cases[] = {
      {"defaults:\n", "w.yml:7:10: defaults: must be a mapping"},
      {"defaults: {run: }\n", "w.yml:7:17: defaults.run: must be a mapping"},
      {"defaults: {shell: bash}\n", "w.yml:7:12: defaults: unsupported key \"shell\""},
      {"defaults:\n  run: {shell: [a], where: x}\n",
       "w.yml:8:16: defaults.run.shell: must be a string\nw.yml:8:21: defaults.run: unsupported key "
       "\"where\""},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(kBase + c.in), c.want) << c.in;
}

TEST(WorkflowParse, Permissions) {
  Workflow wf = parsed(kBase + "permissions: read-all\n");
  ASSERT_TRUE(wf.Permissions.has_value());
  EXPECT_EQ(wf.Permissions->All, "read-all");
  EXPECT_FALSE(wf.Permissions->Scopes.has_value());

  wf = parsed(kBase + "permissions: {}\n");
  ASSERT_TRUE(wf.Permissions.has_value());
  ASSERT_TRUE(wf.Permissions->Scopes.has_value());
  // `{}` gives Scopes that are present and empty. This differs from a file without permissions,
  // where the whole record is absent.
  EXPECT_TRUE(wf.Permissions->Scopes->empty());

  wf = parsed(kBase + "permissions:\n  contents: read\n  id-token: write\n  statuses: none\n");
  EXPECT_EQ(*wf.Permissions->Scopes,
            (TextMap{{"contents", "read"}, {"id-token", "write"}, {"statuses", "none"}}));
  EXPECT_FALSE(parsed(kBase).Permissions.has_value());

  // `pages: [x]` gives two problems at one place: the list isn't a string, and it isn't read,
  // write or none either. `issues: admin` is a string and fails the second check alone.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"permissions:\n", "w.yml:7:13: permissions: must be read-all, write-all or a mapping of scopes"},
      {"permissions: write\n", "w.yml:7:14: permissions: must be read-all, write-all or a mapping of scopes"},
      {"permissions: [read-all]\n", "w.yml:7:14: permissions: must be a mapping"},
      // unknown scopes do not stop the others
      {"permissions:\n  Contents: read\n  admin: write\n  issues: admin\n  pages: [x]\n",
       "w.yml:8:3: permissions.Contents: unknown permission scope \"Contents\"\n"
       "w.yml:9:3: permissions.admin: unknown permission scope \"admin\"\n"
       "w.yml:10:11: permissions.issues: must be read, write or none\n"
       "w.yml:11:10: permissions.pages: must be a string\n"
       "w.yml:11:10: permissions.pages: must be read, write or none"},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(kBase + c.in), c.want) << c.in;
}

TEST(WorkflowParse, Concurrency) {
  Workflow wf = parsed(kBase + "concurrency:\n");
  ASSERT_TRUE(wf.Concurrency.has_value());
  // No value at all passes with an empty group, while a mapping must give a group that isn't
  // empty.
  EXPECT_EQ(wf.Concurrency->Group, "");
  wf = parsed(kBase + "concurrency: ci-${{ github.ref }}\n");
  EXPECT_EQ(wf.Concurrency->Group, "ci-${{ github.ref }}");
  wf = parsed(kBase + "concurrency:\n  group: g\n  cancel-in-progress: ${{ github.event_name == 'push' }}\n");
  EXPECT_EQ(wf.Concurrency->Group, "g");
  EXPECT_EQ(wf.Concurrency->CancelInProgress, "${{ github.event_name == 'push' }}");

  // An empty group counts as a missing one. For cancel-in-progress a key without a value isn't
  // taken as false: it is refused just like `yes`.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"concurrency: {cancel-in-progress: true}\n", "w.yml:7:14: concurrency: group is required"},
      {"concurrency: {group: ''}\n", "w.yml:7:14: concurrency: group is required"},
      {"concurrency: {group: g, cancel-in-progress: yes}\n",
       "w.yml:7:45: concurrency.cancel-in-progress: must be true, false or an expression"},
      {"concurrency: {group: g, cancel-in-progress: }\n",
       "w.yml:7:45: concurrency.cancel-in-progress: must be true, false or an expression"},
      // a template that does not parse is reported once, by the text check
      {"concurrency: {group: g, cancel-in-progress: '${{ nope }}'}\n",
       "w.yml:7:45: concurrency.cancel-in-progress: invalid expression: unknown context \"nope\" at position "
       "4"},
      {"concurrency: [a]\n", "w.yml:7:14: concurrency: must be a mapping"},
      {"concurrency: {group: g, queue: 1}\n", "w.yml:7:25: concurrency: unsupported key \"queue\""},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(kBase + c.in), c.want) << c.in;
}

// Nine levels of ten aliases each: a billion nodes from a few hundred bytes.
std::string laughs(std::string_view use) {
  // Each level is a mapping, so `*a9` is the kind of node that env, permissions and run want, and
  // its size is what gets it refused. x0 comes first because a YAML alias must follow its anchor.
  std::string s =
      "x0: &a0 {a: lol, b: lol, c: lol, d: lol, e: lol, f: lol, g: lol, h: lol, i: lol, j: lol}\n";
  // Level i names level i - 1 ten times, so the texts reached grow tenfold: 10 from x0, 100 from
  // x1, 1000 from x2.
  for (int i = 1; i <= 9; i++) {
    s += base::format("x%d: &a%d {", i, i);
    for (int k = 0; k < 10; k++) s += base::format("%s%c: *a%d", k ? ", " : "", char('a' + k), i - 1);
    s += "}\n";
  }
  return s + std::string(use) + "\n";
}

TEST(WorkflowParse, AliasExpansionIsRefused) {
  for (std::string use : {"env: *a9", "permissions: *a9", "defaults: {run: *a9}"}) {
    // The refusal stands alone: `jobs: {}` and the unknown x keys would otherwise be problems of
    // their own.
    EXPECT_EQ(problems(laughs(use) + "on: push\njobs: {}\n"),
              "w.yml: invalid YAML: aliases expand to more than 1000000 nodes")
        << use;
  }
  // anchors that are never read cost nothing
  EXPECT_NE(problems(laughs("") + kBase).find("unsupported key \"x9\""), std::string::npos);
}

TEST(WorkflowErrors, Text) {
  struct Case {
    // Filled in the order file, line, column, path, message. A line of 0 means that there is no
    // position, and a part that isn't set is left out together with its separator.
    Error e;
    std::string want;
  } cases[] = {
      {{"f.yml", 3, 7, "on.push", "bad"}, "f.yml:3:7: on.push: bad"},
      {{"f.yml", 3, 7, "", "bad"}, "f.yml:3:7: bad"},
      {{"f.yml", 0, 0, "jobs.a.needs", "bad"}, "f.yml: jobs.a.needs: bad"},
      {{"", 0, 0, "jobs", "bad"}, "jobs: bad"},
      {{"", 2, 1, "", "bad"}, "2:1: bad"},
      {{"", 0, 0, "", "bad"}, "bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.want) << c.want;
  // Uses cases 0 and 5 again, so moving them in the table changes the text expected below.
  // Problems are joined by a newline, with none after the last.
  ErrorList list;
  EXPECT_EQ(list.text(), "");
  list.push_back(cases[0].e);
  list.push_back(cases[5].e);
  EXPECT_EQ(list.text(), "f.yml:3:7: on.push: bad\nbad");
}

// Ids are compared with case, so `build` and `Build` are two jobs and `BUILD` finds neither.
TEST(WorkflowModel, JobById) {
  Workflow wf;
  wf.Jobs.push_back(Job{});
  wf.Jobs.back().ID = "build";
  wf.Jobs.push_back(Job{});
  wf.Jobs.back().ID = "Build";
  ASSERT_NE(wf.Job("Build"), nullptr);
  // The result points at the element in wf.Jobs itself, not at a copy.
  EXPECT_EQ(wf.Job("Build"), &wf.Jobs[1]);
  EXPECT_EQ(wf.Job("BUILD"), nullptr);
}

}  // namespace
}  // namespace vorn::actions
