/*
 * Checks how Parse reads the `on` section of a workflow file, in both the records it fills and the
 * problems it reports. Tests with literal YAML write the `on` text alone; a shared job block is
 * appended so that the rest of the file is valid. Tables compare whole problem texts, so wording,
 * position, path and order all count. The last test takes real files from a folder named in the
 * environment and checks properties of the result in place of fixed texts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "actions/workflow.h"

namespace vorn::actions {
namespace {

// Goes after the `on` text and not before it, so the positions in the expected problems are those
// of the test's own YAML. The `on` text must end with a newline, or `jobs:` would run into its
// last line.
const std::string kJobs =
    "jobs:\n"
    "  build:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - run: echo hi\n";

// The problems of a file made of the given `on` section and a valid job, or "ok".
std::string triggerProblems(const std::string& on) {
  auto wf = Parse("w.yml", on + kJobs);
  return wf.ok() ? "ok" : wf.error().text();
}

// Reads an `on` section that should be valid. A fatal ASSERT can't be used in a function that
// returns a value, so a failed parse is recorded and the caller's checks go on with an empty
// Triggers.
Triggers read(const std::string& on) {
  auto wf = Parse("w.yml", on + kJobs);
  EXPECT_TRUE(wf.ok()) << wf.error().text();
  return wf.ok() ? wf->On : Triggers{};
}

// The tail of the unsupported event message. It is compared word for word, so the order of the
// names counts too.
const std::string kEvents =
    "push, pull_request, merge_group, workflow_dispatch, schedule, regression, qa_campaign and qa_browser";

// `on` may be one name, a list of names or a mapping. All three forms fill the same records, and
// an event that isn't named has none.
TEST(Triggers, Forms) {
  Triggers t = read("on: push\n");
  EXPECT_TRUE(t.Push);
  EXPECT_FALSE(t.PullRequest);

  t = read("on: [push, pull_request]\n");
  EXPECT_TRUE(t.Push && t.PullRequest);
  EXPECT_TRUE(t.Push->Branches.empty());

  // named with no value or a null one, an event still has its record
  t = read("on:\n  push:\n  workflow_dispatch: ~\n  qa_campaign:\n  merge_group: {}\n");
  EXPECT_TRUE(t.Push && t.WorkflowDispatch && t.MergeGroup);
  ASSERT_TRUE(t.QACampaign);
  EXPECT_FALSE(t.QACampaign->Defects);
  EXPECT_TRUE(t.WorkflowDispatch->Inputs.empty());

  // regression's value is not read
  t = read("on:\n  regression: false\n");
  EXPECT_TRUE(t.Regression);

  // an event named twice in the list form is read twice, the later one kept
  t = read("on: [push, push]\n");
  EXPECT_TRUE(t.Push);
}

// A single string such as `tags: v*` becomes a list of one, and a `!` pattern keeps its mark and
// its place. The exclusive pairs are a list and its own -ignore form, so branches, tags and
// paths-ignore may stand together. `!release/old` is quoted because YAML takes a bare leading `!`
// for a tag.
TEST(Triggers, Filters) {
  Triggers t = read(
      "on:\n"
      "  push:\n"
      "    branches: [main, 'release/**', '!release/old']\n"
      "    tags: v*\n"
      "    paths-ignore: [docs/**]\n"
      "  pull_request:\n"
      "    types: [opened, synchronize]\n"
      "    branches-ignore: [wip]\n");
  ASSERT_TRUE(t.Push && t.PullRequest);
  EXPECT_EQ(t.Push->Branches, (TextList{"main", "release/**", "!release/old"}));
  EXPECT_EQ(t.Push->Tags, (TextList{"v*"}));
  EXPECT_EQ(t.Push->PathsIgnore, (TextList{"docs/**"}));
  EXPECT_EQ(t.PullRequest->Types, (TextList{"opened", "synchronize"}));
  EXPECT_EQ(t.PullRequest->BranchesIgnore, (TextList{"wip"}));

  // both lists of an exclusive pair are still read
  auto wf = Parse("w.yml", "on:\n  push:\n    branches: [a]\n    branches-ignore: [b]\n" + kJobs);
  ASSERT_FALSE(wf.ok());
}

// A position points at the key or value concerned. In `on: [push, [pull_request]]` the inner list
// opens at column 12, hence 1:12, and having no name it is called on[1]. A missing value lies
// right after its colon, so a bare `on:` gives 1:4, and its empty event name gives the path `on.`.
TEST(Triggers, Problems) {
  // regression, qa_campaign and qa_browser exclude each other, while push may stand beside
  // qa_campaign. That problem lies at the value of `on`, 2:3 for a block and 1:5 for a list, and
  // names the events alphabetically: a file with regression before qa_browser still gives
  // "qa_browser and regression".
  struct Case {
    // Reading goes on after a problem, so `want` can hold several, sorted by position. The three
    // bad schedule entries give four: entry 2 has both a minute of 61 and an unknown key. One
    // value can also fail twice, as `defects: [true]` is neither a string nor true or false.
    std::string on, want;
  } cases[] = {
      {"on: [schedule]\n", "w.yml:1:6: on.schedule: must be a list of cron entries"},
      {"on:\n", "w.yml:1:4: on.: unsupported event \"\"; vorn supports " + kEvents},
      {"on: Push\n", "w.yml:1:5: on.Push: unsupported event \"Push\"; vorn supports " + kEvents},
      {"on: [push, [pull_request]]\n", "w.yml:1:12: on[1]: must be an event name"},
      {"on: [workflow_call]\n",
       "w.yml:1:6: on.workflow_call: reusable workflows (on.workflow_call) are not supported"},
      {"on:\n  push:\n  push:\n", "w.yml:3:3: on.push: duplicate key"},
      {"on:\n  push: main\n", "w.yml:2:9: on.push: must be a mapping"},
      {"on:\n  push:\n    branch: [main]\n", "w.yml:3:5: on.push: unsupported key \"branch\""},
      {"on:\n  push:\n    branches: [a]\n    branches-ignore: [b]\n    tags: [x]\n    tags-ignore: [y]\n",
       "w.yml:4:5: on.push: branches and branches-ignore can't be used together\n"
       "w.yml:6:5: on.push: tags and tags-ignore can't be used together"},
      {"on:\n  push:\n    paths: ['[', '+a']\n",
       "w.yml:3:12: on.push.paths: invalid filter pattern \"[\": unclosed [\n"
       "w.yml:3:12: on.push.paths: invalid filter pattern \"+a\": + must follow a character"},
      {"on:\n  pull_request:\n    types: [opened, merged, labeled]\n",
       "w.yml:3:12: on.pull_request.types: unsupported pull_request type \"merged\"; vorn supports opened, "
       "synchronize, reopened, closed, edited, ready_for_review, converted_to_draft\n"
       "w.yml:3:12: on.pull_request.types: unsupported pull_request type \"labeled\"; vorn supports opened, "
       "synchronize, reopened, closed, edited, ready_for_review, converted_to_draft"},
      {"on:\n  merge_group:\n    types: checks_requested\n", "ok"},
      {"on:\n  merge_group:\n    types: [opened]\n    tags: [v1]\n",
       "w.yml:3:12: on.merge_group.types: unsupported merge_group type \"opened\"; vorn supports "
       "checks_requested\n"
       "w.yml:4:5: on.merge_group: unsupported key \"tags\""},
      // the own events: at most one, the names sorted
      {"on: [push, qa_campaign]\n", "ok"},
      {"on:\n  regression:\n  qa_campaign:\n    defects: true\n",
       "w.yml:2:3: on: a workflow is stored as one Core pipeline, so it takes only one of regression, "
       "qa_campaign and qa_browser, not qa_campaign and regression"},
      {"on:\n  regression:\n  qa_browser:\n",
       "w.yml:2:3: on: a workflow is stored as one Core pipeline, so it takes only one of regression, "
       "qa_campaign and qa_browser, not qa_browser and regression"},
      {"on: [regression, qa_campaign, qa_browser]\n",
       "w.yml:1:5: on: a workflow is stored as one Core pipeline, so it takes only one of regression, "
       "qa_campaign and qa_browser, not qa_browser and qa_campaign and regression"},
      {"on:\n  qa_campaign:\n    defects: yes\n",
       "w.yml:3:14: on.qa_campaign.defects: must be true or false"},
      {"on:\n  qa_browser:\n    defects: ${{ inputs.d }}\n",
       "w.yml:3:14: on.qa_browser.defects: must be true or false"},
      {"on:\n  qa_browser:\n    defects: [true]\n",
       "w.yml:3:14: on.qa_browser.defects: must be a string\n"
       "w.yml:3:14: on.qa_browser.defects: must be true or false"},
      // schedules
      {"on:\n  schedule:\n", "w.yml:2:12: on.schedule: must be a list of cron entries"},
      {"on:\n  schedule: []\n", "w.yml:2:13: on.schedule: must be a list of cron entries"},
      {"on:\n  schedule:\n    - cron: '0 * * *'\n",
       "w.yml:3:13: on.schedule[0].cron: cron must have 5 fields (minute hour day month weekday), not 4"},
      {"on:\n  schedule:\n    - cron:\n",
       "w.yml:3:12: on.schedule[0].cron: cron must have 5 fields (minute hour day month weekday), not 0"},
      {"on:\n  schedule:\n    - '0 * * * *'\n    - {}\n    - cron: '61 * * * *'\n      at: x\n",
       "w.yml:3:7: on.schedule[0]: must be a mapping\n"
       "w.yml:4:7: on.schedule[1]: missing required key \"cron\"\n"
       "w.yml:5:13: on.schedule[2].cron: cron minute field \"61\": 61 is out of range 0-59\n"
       "w.yml:6:7: on.schedule[2]: unsupported key \"at\""},
      {"on: [1, {push: x}]\n", "w.yml:1:6: on.1: unsupported event \"1\"; vorn supports " + kEvents +
                                   "\nw.yml:1:9: on[1]: must be an event name"},
  };
  for (const auto& c : cases) EXPECT_EQ(triggerProblems(c.on), c.want) << c.on;
}

// Cron text is kept as written: steps, ranges and month names such as `jan` pass the check but
// aren't expanded.
TEST(Triggers, Schedules) {
  Triggers t = read("on:\n  schedule:\n    - cron: '*/15 * * * 1-5'\n    - cron: '0 0 1 jan *'\n");
  ASSERT_EQ(t.Schedule.size(), 2u);
  EXPECT_EQ(t.Schedule[0].Cron, "*/15 * * * 1-5");
  EXPECT_EQ(t.Schedule[1].Cron, "0 0 1 jan *");
}

// Inputs keep the order of the file: `env` comes before `dry`, which a sort by name would swap.
TEST(Triggers, Inputs) {
  Triggers t = read(
      "on:\n"
      "  workflow_dispatch:\n"
      "    inputs:\n"
      "      env:\n"
      "        description: Where\n"
      "        type: choice\n"
      "        options: [dev, prod]\n"
      "        default: dev\n"
      "        required: true\n"
      "      dry:\n"
      "        type: boolean\n"
      "        default: false\n"
      "        required: ${{ github.ref == 'main' }}\n"
      "      n:\n"
      "        type: number\n"
      "        default: -1.5e3\n"
      "      plain:\n"
      "        required: false\n");
  ASSERT_TRUE(t.WorkflowDispatch);
  const auto& in = t.WorkflowDispatch->Inputs;
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0].Name, "env");
  EXPECT_EQ(in[0].Description, "Where");
  EXPECT_EQ(in[0].Type, "choice");
  EXPECT_EQ(in[0].Options, (TextList{"dev", "prod"}));
  EXPECT_EQ(in[0].Default, "dev");
  EXPECT_TRUE(in[0].Required);
  EXPECT_FALSE(in[1].Required);  // an expression is not "true"
  // The default stays text: -1.5e3 passes the number check but isn't turned into -1500.
  EXPECT_EQ(in[2].Default, "-1.5e3");
  EXPECT_EQ(in[3].Name, "plain");
  EXPECT_EQ(in[3].Type, "string");

  // a bad name is reported and the input still read; a repeated one keeps the first
  auto wf = Parse("w.yml",
                  "on:\n  workflow_dispatch:\n    inputs:\n      1x: {}\n      1x: {type: number}\n" + kJobs);
  ASSERT_FALSE(wf.ok());
  // The second 1x gives the duplicate key problem alone; its name isn't checked again.
  EXPECT_EQ(wf.error().text(),
            "w.yml:4:7: on.workflow_dispatch.inputs.1x: invalid input name \"1x\"\n"
            "w.yml:5:7: on.workflow_dispatch.inputs.1x: duplicate key");
}

TEST(Triggers, InputProblems) {
  const std::string head = "on:\n  workflow_dispatch:\n    inputs:\n      i:\n";
  // Used as it stands for unknown keys and for rules that join two fields, placed at the key.
  // Where one field is wrong by itself, the case adds its name, as in `.type`, and the position is
  // the value's.
  const std::string at = "on.workflow_dispatch.inputs.i";
  // Options are matched with case, so `A` isn't one of [a, b]. An expression is accepted for
  // `required` but not as the default of a boolean. The position inside an expression message is a
  // zero-based offset in the text: in `${{ }` the closing brace is character 4.
  struct Case {
    std::string body, want;
  } cases[] = {
      // a choice without options says only that, even with a default
      {"        type: choice\n        default: a\n", "w.yml:5:9: " + at + ": a choice input needs options"},
      {"        type: choice\n        options: []\n", "w.yml:5:9: " + at + ": a choice input needs options"},
      {"        type: choice\n        options: [a, b]\n        default: c\n",
       "w.yml:7:9: " + at + ": default \"c\" is not one of the options"},
      {"        type: choice\n        options: [a, b]\n        default: A\n",
       "w.yml:7:9: " + at + ": default \"A\" is not one of the options"},
      // a number with options and a bad default has both problems
      {"        type: number\n        options: [1]\n        default: ten\n",
       "w.yml:6:9: " + at +
           ": options are only valid for a choice input\n"
           "w.yml:7:9: " +
           at + ": default of a number input must be a number"},
      {"        options:\n", "w.yml:5:9: " + at + ": options are only valid for a choice input"},
      {"        type: number\n        default: 0x1p-2\n", "ok"},
      {"        type: number\n        default: 1_000\n",
       "w.yml:6:9: " + at + ": default of a number input must be a number"},
      {"        type: boolean\n        default: ${{ true }}\n        required: ${{ inputs.x }}\n",
       "w.yml:6:9: " + at + ": default of a boolean input must be true or false"},
      {"        type: boolean\n        default: 'yes'\n",
       "w.yml:6:9: " + at + ": default of a boolean input must be true or false"},
      {"        type: Text\n",
       "w.yml:5:15: " + at +
           ".type: unsupported input type \"Text\"; use string, boolean, choice, number or environment"},
      {"        type:\n",
       "w.yml:5:14: " + at +
           ".type: unsupported input type \"\"; use string, boolean, choice, number or environment"},
      {"        required: maybe\n        label: x\n", "w.yml:5:19: " + at +
                                                          ".required: must be true, false or an expression\n"
                                                          "w.yml:6:9: " +
                                                          at + ": unsupported key \"label\""},
      {"        type: environment\n        description: ${{ }\n",
       "w.yml:6:22: " + at + ".description: invalid expression: unexpected character '}' at position 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(triggerProblems(head + c.body), c.want) << c.body;

  // an empty input is not a mapping
  EXPECT_EQ(triggerProblems(head), "w.yml:4:9: " + at + ": must be a mapping");
}

TEST(Triggers, Aliases) {
  // a problem in an anchored value lies at the anchor
  std::string on =
      "on:\n"
      "  push:\n"
      "    branches: &b ['[']\n"
      "  pull_request:\n"
      "    branches: *b\n";
  // 3:15 is the `&` of the anchor, not the bracket after it and not the alias `*b`. The paths
  // still tell the two uses apart, and with equal positions push stays first, as it was read
  // first.
  EXPECT_EQ(triggerProblems(on),
            "w.yml:3:15: on.push.branches: invalid filter pattern \"[\": unclosed [\n"
            "w.yml:3:15: on.pull_request.branches: invalid filter pattern \"[\": unclosed [");
}

// Every file of a folder of real workflows (VORN_WORKFLOW_CORPUS) reads its `on` section
// the same way twice, and the only problems there refuse events, types and keys that vorn
// lacks: real files use them, and nothing else in them should be refused.
TEST(Triggers, Corpus) {
  const char* dir = std::getenv("VORN_WORKFLOW_CORPUS");
  if (!dir) GTEST_SKIP() << "VORN_WORKFLOW_CORPUS not set";
  // Looks at the start of the message alone, since the rest names what the file used. rfind with
  // position 0 can match nowhere but at the start.
  auto refusal = [](const std::string& msg) {
    for (std::string_view start :
         {"unsupported event ", "reusable workflows ", "unsupported pull_request type ",
          "unsupported merge_group type ", "unsupported key "})
      if (msg.rfind(start, 0) == 0) return true;
    return false;
  };
  int files = 0;
  // A folder that can't be opened makes the iterator throw, which fails the test, where an unset
  // variable skips it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".yml" && ext != ".yaml")) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    files++;
    auto wf = Parse(entry.path().string(), ss.str());
    auto again = Parse(entry.path().string(), ss.str());
    ASSERT_EQ(wf.ok(), again.ok());
    if (wf.ok()) continue;
    EXPECT_EQ(wf.error().text(), again.error().text());
    const ErrorList* errs = wf.error().as<ErrorList>();
    ASSERT_NE(errs, nullptr);
    for (const auto& e : *errs) {
      // Takes `on` itself, keys such as `on.push` and items such as `on[1]`. A bare test for the
      // two letters would also take in other names that begin with them. A missing `on` key has an
      // empty path and isn't counted.
      bool inOn = e.Path == "on" || e.Path.rfind("on.", 0) == 0 || e.Path.rfind("on[", 0) == 0;
      EXPECT_TRUE(!inOn || refusal(e.Msg)) << e.text();
    }
  }
  // A folder without workflow files would get through the loop with nothing checked, so it fails
  // here.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vorn::actions
