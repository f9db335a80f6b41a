/*
 * Feeds small workflow texts through Parse and compares either the complete problem report or the
 * resulting Jobs. The tables go through check and jobProblems, with job and withStep wrapping a
 * fragment in an otherwise valid job so that only the key under test can fail. A reported problem
 * reads file:line:column, then the path of the key, then the message, and the expected positions
 * count from the text these helpers put in front. Adding a line or an indent to a helper therefore
 * shifts the positions in the tables that use it. Fields is the test that reads the parsed values
 * themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/workflow.h"

namespace vorn::actions {
namespace {

// The problems of "on: push" followed by the given jobs section, or "ok". The jobs
// section starts on line 2.
std::string jobProblems(const std::string& jobs) {
  auto wf = Parse("w.yml", "on: push\n" + jobs);
  return wf.ok() ? "ok" : wf.error().text();
}

// A job header and a valid body, for cases about one key of a job.
std::string job(const std::string& extra, const std::string& id = "b") {
  return "jobs:\n  " + id + ":\n    runs-on: x\n" + extra + "    steps:\n      - run: echo\n";
}

// A job whose only step is the given mapping body (flow style).
std::string withStep(const std::string& step) {
  return "jobs:\n  b:\n    runs-on: x\n    steps:\n      - " + step + "\n";
}

// One input and its full expected report: in is a jobs section, want is "ok" or the problems in
// the order Parse gives them, joined by newlines without a trailing one.
struct Case {
  std::string in;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  // The whole report is compared, so an extra, missing or reordered problem fails the case. EXPECT
  // keeps going after a failure, and the printed input tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(jobProblems(c.in), c.want) << c.in;
}

TEST(Jobs, JobsAndJobKeys) {
  // A missing key has no position of its own and is reported at the job's id, 3:3, while an empty
  // value is placed just after its colon, as 2:6 for "jobs:". The repeated job b lacks steps as
  // well, yet yields only the duplicate key problem, so its body must not be checked. A non-string
  // key is dropped, which is why "[a]: x" also leaves the section without jobs.
  check({
      {"jobs: {}\n", "w.yml:2:7: jobs: must define at least one job"},
      {"jobs:\n", "w.yml:2:6: jobs: must be a mapping"},
      {"jobs:\n  [a]: x\n",
       "w.yml:3:3: jobs: keys must be strings\nw.yml:3:3: jobs: must define at least one job"},
      {job("", "1build"),
       "w.yml:3:3: jobs.1build: invalid job id \"1build\": use letters, digits, - and _, starting with a "
       "letter or _"},
      {job("", "build.x"),
       "w.yml:3:3: jobs.build.x: invalid job id \"build.x\": use letters, digits, - and _, starting with a "
       "letter or _"},
      {job("", "build-1"), "ok"},
      {job("", "_x"), "ok"},
      // a job calling another workflow gets only the refusal
      {"jobs:\n  b:\n    uses: org/repo/.github/workflows/x.yml@main\n",
       "w.yml:4:5: jobs.b.uses: calling reusable workflows (jobs.<job_id>.uses) is not supported"},
      {"jobs:\n  b:\n    with: {a: 1}\n    secrets: inherit\n",
       "w.yml:3:3: jobs.b: missing required key \"runs-on\"\n"
       "w.yml:3:3: jobs.b: missing required key \"steps\"\n"
       "w.yml:4:5: jobs.b.with: calling reusable workflows (jobs.<job_id>.with) is not supported\n"
       "w.yml:5:5: jobs.b.secrets: calling reusable workflows (jobs.<job_id>.secrets) is not supported"},
      {"jobs:\n  b:\n    runs-on: x\n", "w.yml:3:3: jobs.b: missing required key \"steps\""},
      {"jobs:\n  b:\n    name: n\n",
       "w.yml:3:3: jobs.b: missing required key \"runs-on\"\nw.yml:3:3: jobs.b: missing required key "
       "\"steps\""},
      {"jobs:\n  b: x\n", "w.yml:3:6: jobs.b: must be a mapping"},
      {job("    colour: red\n"), "w.yml:5:5: jobs.b: unsupported key \"colour\""},
      {"jobs:\n  b: {runs-on: x, steps: [run: a]}\n  b: {runs-on: y}\n", "w.yml:4:3: jobs.b: duplicate key"},
  });
}

TEST(Jobs, JobValues) {
  // Presence and content are separate rules here: an empty environment is accepted, but one given
  // as a mapping needs a name. The reserved output name is matched by exact case, so its
  // upper-case form passes. The word yes is not taken as a boolean.
  check({
      {"jobs:\n  b:\n    runs-on: []\n    steps: [run: a]\n",
       "w.yml:4:14: jobs.b.runs-on: must name at least one runner label"},
      {"jobs:\n  b:\n    runs-on:\n    steps: [run: a]\n",
       "w.yml:4:13: jobs.b.runs-on: must name at least one runner label"},
      {"jobs:\n  b:\n    runs-on: {group: x}\n    steps: [run: a]\n",
       "w.yml:4:14: jobs.b.runs-on: runner groups are not supported; use a label or a list of labels"},
      {"jobs:\n  b:\n    runs-on: [a, [b]]\n    steps: [run: a]\n",
       "w.yml:4:18: jobs.b.runs-on[1]: must be a string"},
      {job("    outputs: {vorn_environment_url: u}\n"),
       "w.yml:5:14: jobs.b.outputs.vorn_environment_url: is reserved: it carries the job's environment.url"},
      {job("    outputs: {VORN_ENVIRONMENT_URL: u}\n"), "ok"},
      {job("    environment: production\n"), "ok"},
      {job("    environment:\n"), "ok"},
      {job("    environment: {url: x}\n"), "w.yml:5:18: jobs.b.environment: name is required"},
      {job("    environment: {name: p, region: x}\n"),
       "w.yml:5:28: jobs.b.environment: unsupported key \"region\""},
      {job("    timeout-minutes: 0\n"),
       "w.yml:5:22: jobs.b.timeout-minutes: must be a positive number or an expression"},
      {job("    timeout-minutes: ${{ inputs.t }}\n    continue-on-error: ${{ true }}\n"), "ok"},
      {job("    continue-on-error: yes\n"),
       "w.yml:5:24: jobs.b.continue-on-error: must be true, false or an expression"},
      {job("    container: node:20\n"), "ok"},
      {job("    container: {options: --cpus 1}\n"), "w.yml:5:16: jobs.b.container: image is required"},
      {job("    container:\n      image: x\n      credentials: {username: u, password: p, token: t}\n"),
       "w.yml:7:47: jobs.b.container.credentials: unsupported key \"token\""},
      {job("    services: {db: postgres}\n"), "w.yml:5:20: jobs.b.services.db: must be a mapping"},
      {job("    services: {1db: {image: postgres}}\n"),
       "w.yml:5:16: jobs.b.services.1db: invalid service name \"1db\""},
      {job("    services: {db: {ports: [5432]}}\n"), "w.yml:5:20: jobs.b.services.db: image is required"},
      {job("    defaults: {run: {shell: bash}}\n    concurrency: g\n    permissions: read-all\n"), "ok"},
  });
  // the condition problem is its own reader's
  EXPECT_NE(jobProblems(job("    if: github.ref ==\n")).find("w.yml:5:9: jobs.b.if: invalid condition: "),
            std::string::npos);
}

TEST(Jobs, Fields) {
  auto parsed =
      Parse("w.yml",
            "on: push\njobs:\n"
            "  build:\n"
            "    name: Build\n"
            "    needs: [lint]\n"
            "    runs-on: [linux, x64]\n"
            "    environment: {name: prod, url: https://x}\n"
            "    outputs: {v: '${{ steps.a.outputs.v }}'}\n"
            "    timeout-minutes: 30\n"
            "    strategy:\n"
            "      fail-fast: false\n"
            "      matrix: {os: [a, b], n: [1, 2.5, true, ~], include: [{os: c}], exclude: '${{ x }}'}\n"
            "    container: {image: node, credentials: {username: u, password: p}, ports: 80, volumes: [a]}\n"
            "    services: {db: {image: pg}}\n"
            "    steps:\n"
            "      - id: a\n"
            "        uses: docker://alpine:3\n"
            "        with: {x: 1}\n"
            "      -   run: make\n"
            "          shell: bash\n"
            "  lint:\n"
            "    runs-on: x\n"
            "    steps: [run: lint]\n");
  // The assertions are fatal wherever later lines dereference or index the value, so a failed
  // parse stops the test instead of reading a result that isn't there.
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  ASSERT_EQ(parsed->Jobs.size(), 2u);
  // Jobs keep the order of the file, not of their needs: build comes first although it needs lint.
  const Job& b = parsed->Jobs[0];
  EXPECT_EQ(b.ID, "build");
  EXPECT_EQ(b.Line, 3);
  EXPECT_EQ(b.Needs, TextList{"lint"});
  EXPECT_EQ(b.RunsOn, (TextList{"linux", "x64"}));
  ASSERT_TRUE(b.Environment);
  EXPECT_EQ(b.Environment->URL, "https://x");
  EXPECT_EQ(b.Outputs.at("v"), "${{ steps.a.outputs.v }}");
  // Settings that may also be an expression stay as text, so 30 is compared as "30" and fail-fast
  // below as "false".
  EXPECT_EQ(b.TimeoutMinutes, "30");
  ASSERT_TRUE(b.Strategy && b.Strategy->Matrix);
  EXPECT_EQ(b.Strategy->FailFast, "false");
  const Matrix& m = *b.Strategy->Matrix;
  // The matrix mapping has four keys but two dimensions, since include and exclude are stored
  // apart from them.
  ASSERT_EQ(m.Dims.size(), 2u);
  EXPECT_EQ(m.Dims[0].Key, "os");
  EXPECT_EQ(m.Dims[1].Key, "n");
  ASSERT_EQ(m.Dims[1].Values.size(), 4u);
  // Matrix values keep their YAML type rather than becoming text: 1, 2.5, true and ~ must arrive
  // as Int, Float, Bool and None.
  EXPECT_EQ(m.Dims[1].Values[0].kind, platform::YamlValue::Int);
  EXPECT_EQ(m.Dims[1].Values[1].kind, platform::YamlValue::Float);
  EXPECT_EQ(m.Dims[1].Values[2].kind, platform::YamlValue::Bool);
  EXPECT_EQ(m.Dims[1].Values[3].kind, platform::YamlValue::None);
  ASSERT_EQ(m.Include.size(), 1u);
  EXPECT_EQ(m.Include[0].at("os").text, "c");
  // An expression in place of the exclude list is kept whole, in its own field.
  EXPECT_EQ(m.ExcludeExpr, "${{ x }}");
  ASSERT_TRUE(b.Container && b.Container->Credentials);
  EXPECT_EQ(b.Container->Credentials->Password, "p");
  // A lone scalar is accepted where a list may stand and becomes a list of one; the number 80
  // turns into the text "80".
  EXPECT_EQ(b.Container->Ports, TextList{"80"});
  EXPECT_EQ(b.Services.at("db").Image, "pg");
  ASSERT_EQ(b.Steps.size(), 2u);
  EXPECT_EQ(b.Steps[0].Line, 16);
  EXPECT_EQ(b.Steps[0].Uses, "docker://alpine:3");
  EXPECT_EQ(b.Steps[0].With.at("x"), "1");
  // Extra spaces after the dash don't matter; the step's line is where its entry begins.
  EXPECT_EQ(b.Steps[1].Line, 19);
  EXPECT_EQ(b.Steps[1].Run, "make");
  EXPECT_EQ(b.Steps[1].Shell, "bash");
  // Absent sections must come out as an empty map or an unset value, without a problem being
  // reported.
  EXPECT_TRUE(parsed->Jobs[1].Services.empty());
  EXPECT_FALSE(parsed->Jobs[1].Strategy);
}

TEST(Jobs, Matrix) {
  auto strategy = [](const std::string& matrix) {
    return job("    strategy:\n      matrix: " + matrix + "\n");
  };
  // An expression may replace the whole matrix, one dimension, or the include or exclude list, and
  // a broken one such as '${{ bad( }}' still passes at this stage. Plain text in those places is
  // refused. The last row shows that reading goes on after a bad value: three problems come from
  // one strategy.
  check({
      {strategy("${{ fromJSON(needs.a.outputs.m) }}"), "ok"},
      {strategy("linux"), "w.yml:6:15: jobs.b.strategy.matrix: must be a mapping or an expression"},
      {strategy("[a]"), "w.yml:6:15: jobs.b.strategy.matrix: must be a mapping"},
      {strategy("{os: [a, b], include: [{os: c}]}"), "ok"},
      // a dimension's template is kept unparsed, whatever it names
      {strategy("{os: '${{ nosuch.context( }}'}"), "ok"},
      {strategy("{os: a}"),
       "w.yml:6:20: jobs.b.strategy.matrix.os: must be a list of values or an expression"},
      {strategy("{os: }"),
       "w.yml:6:20: jobs.b.strategy.matrix.os: must be a list of values or an expression"},
      {strategy("{os: {a: 1}}"),
       "w.yml:6:20: jobs.b.strategy.matrix.os: must be a list of values or an expression"},
      {strategy("{include: [a]}"), "w.yml:6:26: jobs.b.strategy.matrix.include[0]: must be a mapping"},
      {strategy("{include: [{a: 1}, [b], {c: 2}]}"),
       "w.yml:6:34: jobs.b.strategy.matrix.include[1]: must be a mapping"},
      {strategy("{exclude: x}"), "w.yml:6:25: jobs.b.strategy.matrix.exclude: must be a list of mappings"},
      {strategy("{include: '${{ bad( }}'}"), "ok"},
      {job("    strategy: {max-parallel: -1, fail-fast: maybe, retries: 2}\n"),
       "w.yml:5:30: jobs.b.strategy.max-parallel: must be a positive number or an expression\n"
       "w.yml:5:45: jobs.b.strategy.fail-fast: must be true, false or an expression\n"
       "w.yml:5:52: jobs.b.strategy: unsupported key \"retries\""},
  });
  // the YAML reader's message follows "invalid values: "
  EXPECT_NE(jobProblems(strategy("{os: [!!int x]}")).find("invalid values: line 6, column 21"),
            std::string::npos)
      << jobProblems(strategy("{os: [!!int x]}"));
}

TEST(Jobs, Steps) {
  // What counts is whether a key is present: an empty run is still a run step, while an empty id
  // is an invalid id. The two id problems point to different places, the invalid one to the value
  // at 6:22 and the duplicate to the key at 7:10. Steps without an id never clash, as the two
  // after the duplicate show.
  check({
      {"jobs:\n  b:\n    runs-on: x\n    steps: []\n",
       "w.yml:5:12: jobs.b.steps: must have at least one step"},
      {"jobs:\n  b:\n    runs-on: x\n    steps: x\n", "w.yml:5:12: jobs.b.steps: must be a list of steps"},
      {withStep("{run: a, with: {x: 1}}"), "w.yml:6:18: jobs.b.steps[0]: with is only valid on a uses step"},
      {withStep("{uses: ./a, shell: bash, working-directory: d}"),
       "w.yml:6:21: jobs.b.steps[0]: shell is only valid on a run step\n"
       "w.yml:6:34: jobs.b.steps[0]: working-directory is only valid on a run step"},
      {withStep("{uses: ./a, run: b}"), "w.yml:6:21: jobs.b.steps[0]: a step can't have both uses and run"},
      {withStep("{name: a}"), "w.yml:6:9: jobs.b.steps[0]: a step needs either uses or run"},
      {withStep("{run: }"), "ok"},
      {withStep("just-text"), "w.yml:6:9: jobs.b.steps[0]: must be a mapping"},
      {withStep("{run: a, id: 1x}"),
       "w.yml:6:22: jobs.b.steps[0].id: invalid step id \"1x\": use letters, digits, - and _, starting with "
       "a letter or _"},
      {withStep("{run: a, id: }"),
       "w.yml:6:22: jobs.b.steps[0].id: invalid step id \"\": use letters, digits, - and _, starting with a "
       "letter or _"},
      {withStep("{run: a, colour: red}"), "w.yml:6:18: jobs.b.steps[0]: unsupported key \"colour\""},
      {withStep("{run: a, timeout-minutes: 0.5, continue-on-error: '${{ inputs.x }}'}"), "ok"},
      {"jobs:\n  b:\n    runs-on: x\n    steps:\n      - {id: build, run: a}\n      - {id: build, run: b}\n"
       "      - {run: c}\n      - {run: d}\n",
       "w.yml:7:10: jobs.b.steps[1].id: duplicate step id \"build\""},
      // ids are unique within a job, not across jobs
      {"jobs:\n  a:\n    runs-on: x\n    steps: [{id: s, run: a}]\n  b:\n    runs-on: x\n    steps: [{id: s, "
       "run: a}]\n",
       "ok"},
  });
}

TEST(Jobs, Uses) {
  struct UsesCase {
    std::string uses;
    bool ok;
  };
  // These strings are pasted in as YAML source, so the inner quotes belong to YAML. In the row
  // with \\t the C++ literal yields a backslash and a t, which YAML's double quotes then turn into
  // a tab.
  const std::vector<UsesCase> cases = {
      {"docker://alpine:3", true},
      {"docker://", false},
      {"docker://-x", false},
      {"'docker://a b'", false},
      {"\"docker://a\\tb\"", false},
      {"./local", true},
      {"./", true},
      {"org/tool@main", true},
      {"org/repo/path/to@main", true},
      {"o.r-g_/re.po@v1.2", true},
      {"tool@main", false},
      {"org/repo", false},
      {"org/repo@", false},
      {"org/repo@a@b", false},
      {"'org/re po@x'", false},
      {"org/repo/@x", false},
      {"../up", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string got = jobProblems(withStep("{uses: " + c.uses + "}"));
    // The expected message follows the scheme. The rfind call at 0 is a prefix test, and find
    // returning 1 catches the quoted rows, where the YAML quote takes index 0.
    if (c.ok) {
      EXPECT_EQ(got, "ok") << c.uses;
    } else if (c.uses.rfind("docker://", 0) == 0 || c.uses.find("docker://") == 1) {
      EXPECT_NE(got.find("jobs.b.steps[0].uses: docker:// needs an image, got \""), std::string::npos)
          << c.uses << got;
    } else {
      EXPECT_NE(got.find("jobs.b.steps[0].uses: must be ./path or owner/repo[/path]@ref, got \""),
                std::string::npos)
          << c.uses << got;
    }
  }
  // The loop checks only part of the message, so one case of each kind pins the position too: the
  // step starts at column 9, uses at 10 and its value at 16.
  EXPECT_EQ(jobProblems(withStep("{uses: docker://}")),
            "w.yml:6:16: jobs.b.steps[0].uses: docker:// needs an image, got \"docker://\"");
  EXPECT_EQ(jobProblems(withStep("{uses: tool@main}")),
            "w.yml:6:16: jobs.b.steps[0].uses: must be ./path or owner/repo[/path]@ref, got \"tool@main\"");
}

TEST(Jobs, NeedsPositions) {
  // Self-needs and unknown jobs point at the entry, a cycle at the key of the job it starts from.
  // The path follows the needs, not the file order, hence a → c → b → a. A bad list entry keeps
  // its place as an empty name and so draws a second, unknown job problem at the same column.
  check({
      {"jobs:\n  build:\n    needs: build\n    runs-on: x\n    steps: [run: a]\n",
       "w.yml:4:12: jobs.build.needs: job \"build\" can't need itself"},
      {"jobs:\n  lint: {runs-on: x, steps: [run: a]}\n  b:\n    needs: [lint, Lint]\n    runs-on: x\n"
       "    steps: [run: a]\n",
       "w.yml:5:19: jobs.b.needs: unknown job \"Lint\""},
      {"jobs:\n  a: {needs: b, runs-on: x, steps: [run: a]}\n  b: {needs: a, runs-on: x, steps: [run: a]}\n",
       "w.yml:3:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      {"jobs:\n  a: {needs: c, runs-on: x, steps: [run: a]}\n  b: {needs: a, runs-on: x, steps: [run: a]}\n"
       "  c: {needs: b, runs-on: x, steps: [run: a]}\n",
       "w.yml:3:3: jobs.a.needs: jobs form a cycle: a → c → b → a"},
      {"jobs:\n  b:\n    needs: {x: y}\n    runs-on: x\n    steps: [run: a]\n",
       "w.yml:4:12: jobs.b.needs: must be a string or a list of strings"},
      {"jobs:\n  b:\n    needs: [{x: y}, ~]\n    runs-on: x\n    steps: [run: a]\n",
       "w.yml:4:13: jobs.b.needs[0]: must be a string\n"
       "w.yml:4:13: jobs.b.needs: unknown job \"\"\n"
       "w.yml:4:21: jobs.b.needs: unknown job \"\""},
  });
}

// A chain of jobs as long as a file may hold, closed into one cycle by its last job.
TEST(Jobs, LongChainThroughParse) {
  constexpr int n = 10000;
  std::string jobs = "jobs:\n";
  // The modulo closes the ring: j0 needs j1, and so on up to j9999, which needs j0.
  for (int i = 0; i < n; i++)
    jobs += "  j" + std::to_string(i) + ": {needs: j" + std::to_string((i + 1) % n) +
            ", runs-on: x, steps: [run: a]}\n";
  std::string got = jobProblems(jobs);
  std::string want = "w.yml:3:3: jobs.j0.needs: jobs form a cycle: j0";
  // The report must name the whole path without shortening it, all 10,000 jobs and then j0 again.
  for (int i = 1; i < n; i++) want += " → j" + std::to_string(i);
  EXPECT_EQ(got, want + " → j0");
  // opened at the end, the chain is clean
  jobs.replace(jobs.rfind("needs: j0, "), 11, "");
  // With the 11 characters of that entry removed, j9999 needs nothing and the same chain must
  // pass. The comma in the search text keeps it from matching names that merely begin with j0.
  EXPECT_EQ(jobProblems(jobs), "ok");
}

}  // namespace
}  // namespace vorn::actions
