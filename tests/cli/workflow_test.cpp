/*
 * Runs the workflow lint command on files written to a temporary folder and pins its exit code,
 * standard output and standard error to the letter. Three results are told apart: 0 when no file
 * has errors, 1 when at least one has, and 2 when the command could not do its work, as with a bad
 * flag, a missing path or a failed read. Relative paths in the expected text hold because the
 * fixture moves the whole process into that folder, so the tests cannot share a process with other
 * code that relies on the working directory. The last test needs no files and checks how the
 * workflow command answers a missing or misspelled subcommand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/harness.h"

namespace vorn::testing {
namespace {

const std::string kGood = "on: push\njobs:\n  b:\n    runs-on: x\n    steps:\n      - run: make\n";
const std::string kBad = "on: pull\njobs:\n  b:\n    runs-on: x\n    steps: []\n";
const std::string kWarn =
    "on: pull_request\njobs:\n  b:\n    runs-on: x\n    steps:\n      - run: make\n"
    "      - run: echo \"${{ github.event.pull_request.title }}\" ${{ github.head_ref }}\n";

const std::string kWorkflowUsage =
    "Usage: vorn workflow lint [path ...]\n"
    "\nChecks workflow files; with no paths, checks .github/workflows and .vorn/workflows.\n";

// Runs the command with a fresh temporary folder as the working directory.
struct Lint : ::testing::Test {
  TempDir dir;
  // Filled in before the constructor body runs, so it holds the folder the process was in before
  // the move.
  std::string saved = std::filesystem::current_path();
  Lint() { std::filesystem::current_path(dir.path()); }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary folder by the time dir goes away.
  ~Lint() override { std::filesystem::current_path(saved); }
  CliResult lint(std::vector<std::string> args) {
    args.insert(args.begin(), {"workflow", "lint"});
    return runCli(args);
  }
};

TEST_F(Lint, DefaultFolders) {
  // Neither default folder exists yet. Finding nothing to check is a failure with code 2, not a
  // pass over zero files.
  auto r = lint({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: no workflow files found\n");

  // a default folder without workflow files adds nothing
  dir.write(".github/workflows/README.md", "x");
  // This file would give errors if it were read, so the unchanged message below shows that the
  // search stays at the top level.
  dir.write(".github/workflows/nested/deep.yml", kBad);
  r = lint({});
  EXPECT_EQ(r.err, "vorn: no workflow files found\n");
  EXPECT_EQ(r.code, 2);

  // only .vorn/workflows has files; the other folder's sub-folder is not entered
  std::filesystem::remove_all(dir.file(".github"));
  // The extension matches in any case, .yaml counts as well as .yml, and a file named just ".yml"
  // is taken too. The faulty c.json is left out, which is why the count is 3 and the code 0.
  dir.write(".vorn/workflows/b.YML", kGood);
  dir.write(".vorn/workflows/a.yaml", kGood);
  dir.write(".vorn/workflows/.yml", kGood);
  dir.write(".vorn/workflows/c.json", kBad);
  r = lint({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "3 workflow files OK\n");
  EXPECT_EQ(r.code, 0);

  // Both default folders are now used together: this file and the three good ones make the 4 in
  // the summary. Good files print no line of their own.
  dir.write(".github/workflows/z.yml", kBad);
  r = lint({});
  EXPECT_EQ(
      r.out,
      ".github/workflows/z.yml:1:5: on.pull: unsupported event \"pull\"; vorn supports push, pull_request, "
      "merge_group, workflow_dispatch, schedule, regression, qa_campaign and qa_browser\n"
      ".github/workflows/z.yml:5:12: jobs.b.steps: must have at least one step\n"
      "1 of 4 workflow files have errors\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(Lint, NamedPaths) {
  dir.write("flows/a.yml", kBad);
  dir.write("flows/b.yml", kWarn);
  dir.write("notes.txt", kGood);

  // one file with errors and one with warnings; any extension counts when named
  auto r = lint({"flows/", "notes.txt", "notes.txt"});
  EXPECT_EQ(r.err, "");
  // The total of 4 is two files from flows plus notes.txt counted twice, since a path named twice
  // is checked twice. The slash after "flows/" is not doubled in the printed paths. Warnings carry
  // a line but no column.
  EXPECT_EQ(
      r.out,
      "flows/a.yml:1:5: on.pull: unsupported event \"pull\"; vorn supports push, pull_request, merge_group, "
      "workflow_dispatch, schedule, regression, qa_campaign and qa_browser\n"
      "flows/a.yml:5:12: jobs.b.steps: must have at least one step\n"
      "flows/b.yml:7: warning: run: interpolates ${{ github.event.pull_request.title }}, text an outsider "
      "controls, into the script; pass it through env: and use \"$VAR\"\n"
      "flows/b.yml:7: warning: run: interpolates ${{ github.head_ref }}, text an outsider controls, into the "
      "script; pass it through env: and use \"$VAR\"\n"
      "1 of 4 workflow files have errors\n");
  EXPECT_EQ(r.code, 1);

  // warnings alone are no errors
  r = lint({"flows/b.yml"});
  // Every warning ends in a quote and a newline, so the text after the last such pair is the
  // summary. With no warning at all, npos + 2 wraps round to 1 and the comparison fails, so this
  // also proves that a warning was printed.
  EXPECT_EQ(r.out.substr(r.out.rfind("\"\n") + 2), "1 workflow files OK\n");
  EXPECT_EQ(r.code, 0);

  // a missing path the user named is an error, before any output
  r = lint({"notes.txt", "nope.yml"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: stat nope.yml: no such file or directory\n");
  EXPECT_EQ(r.code, 2);
}

TEST_F(Lint, Flags) {
  dir.write("a.yml", kGood);
  // flags end at the first operand: "-x" is a path here
  auto r = lint({"a.yml", "-x"});
  EXPECT_EQ(r.err, "vorn: stat -x: no such file or directory\n");
  EXPECT_EQ(r.code, 2);

  // The same two words the other way round: "-x" now comes before any operand, so it is parsed as
  // a flag and refused, with the usage after the message.
  r = lint({"-x", "a.yml"});
  EXPECT_EQ(r.err, "flag provided but not defined: -x\n" + kWorkflowUsage);
  EXPECT_EQ(r.code, 2);

  // Asking for help prints the usage on standard error and ends with 2, the same code as a misuse.
  for (std::string help : {"-h", "-help", "--help"}) {
    r = lint({help});
    EXPECT_EQ(r.err, kWorkflowUsage) << help;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }

  // A bare "--" ends the flags, so what follows is a path even when it starts with a dash.
  r = lint({"--", "-x"});
  EXPECT_EQ(r.err, "vorn: stat -x: no such file or directory\n");
}

TEST_F(Lint, ReadErrorAfterOutput) {
  dir.write("w/a.yml", kBad);
  std::filesystem::create_directory(dir.file("elsewhere"));
  // an entry that is not itself a folder is taken, and then cannot be read
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("w/b.yml"));
  dir.write("w/c.yml", kGood);
  auto r = lint({"w"});
  // Entries are taken in name order, so the findings of a.yml are already out when b.yml fails.
  // The run then ends without a summary line, and the code is 2 although a file with errors was
  // found.
  EXPECT_EQ(
      r.out,
      "w/a.yml:1:5: on.pull: unsupported event \"pull\"; vorn supports push, pull_request, merge_group, "
      "workflow_dispatch, schedule, regression, qa_campaign and qa_browser\n"
      "w/a.yml:5:12: jobs.b.steps: must have at least one step\n");
  EXPECT_EQ(r.err, "vorn: read w/b.yml: is a directory\n");
  EXPECT_EQ(r.code, 2);
}

TEST_F(Lint, WholeFileProblems) {
  dir.write("empty.yml", "# nothing\n");
  // 1048576 + 10 bytes, just past the limit of 1024 KiB. The text is one long comment, so without
  // the size check it would be reported as empty, like the file above.
  dir.write("big.yml", std::string((1 << 20) + 10, '#'));
  auto r = lint({"empty.yml", "big.yml"});
  EXPECT_EQ(r.out,
            "empty.yml: empty workflow file\n"
            "big.yml: the workflow file is larger than 1024 KiB\n"
            "2 of 2 workflow files have errors\n");
  EXPECT_EQ(r.code, 1);
}

// The examples the README points to: the valid ones pass, every invalid one has errors.
TEST_F(Lint, Examples) {
  std::filesystem::current_path(VORN_SOURCE_DIR);
  auto r = lint({"examples/workflows/valid"});
  EXPECT_EQ(r.err, "");
  // Cuts out the last line: the search starts just before the final newline and so finds the one
  // that ends the previous line. If there is only one line, npos + 1 wraps to 0 and the whole text
  // is compared.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "3 workflow files OK\n");
  EXPECT_EQ(r.code, 0);
  r = lint({"examples/workflows/invalid"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "3 of 3 workflow files have errors\n");
  EXPECT_EQ(r.code, 1);
}

TEST(Workflow, Subcommands) {
  auto r = runCli({"workflow"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Usage:");
  EXPECT_NE(r.err.find(
                "  vorn workflow pipelines ORG/REPO   its stored pipelines on Vorn Core, orphaned or failing "
                "ones flagged\n"),
            std::string::npos);
  // A misspelled subcommand gets the same full text as none at all.
  EXPECT_EQ(runCli({"workflow", "lnt"}).err, r.err);
  EXPECT_EQ(runCli({"workflow", "lnt"}).code, 2);
  // The server subcommands check their operands first: none at all gives their own usage.
  for (std::string sub : {"list", "run", "schedules", "fire", "pipelines"}) {
    auto s = runCli({"workflow", sub});
    // "Usage:" and its newline fill positions 0 to 6, so searching from 7 finds the end of the
    // second line and the first two lines are compared.
    EXPECT_EQ(s.err.substr(0, s.err.find('\n', 7) + 1),
              "Usage:\n  vorn workflow list ORG/REPO [--ref REF]\n");
    EXPECT_EQ(s.code, 2);
  }
}

}  // namespace
}  // namespace vorn::testing
