/*
 * Checks workflow files on disk and sends the other workflow subcommands on to the server side.
 * workflowCommand looks its first argument up in workflowRows: lint goes to workflowLint, and the
 * other words go through remote to workflowRemote with the arguments unchanged. workflowLint
 * expands its paths with workflowFiles, parses each file, and prints errors and warnings as it
 * goes. Only parse errors count towards its result of 1.
 */
#include "cli/workflow.h"

#include <algorithm>
#include <string_view>

#include "actions/untrusted.h"
#include "actions/workflow.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "cli/call.h"
#include "cli/subcommand.h"
#include "cli/workflow_remote.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn workflow lint [path ...]   check workflow files against vorn's supported syntax\n"
    "  vorn workflow list ORG/REPO     the repository's workflows, with their inputs and schedules\n"
    "  vorn workflow run ORG/REPO FILE [--ref REF] [-f NAME=VALUE ...]   start one (workflow_dispatch)\n"
    "  vorn workflow schedules ORG/REPO   the repository's schedules\n"
    "  vorn workflow fire ORG/REPO ...    start a scheduled run now\n"
    "  vorn workflow pipelines ORG/REPO   its stored pipelines on Vorn Core, orphaned or failing ones "
    "flagged\n";

constexpr std::string_view kDefaultFolders[] = {".github/workflows", ".vorn/workflows"};

// Parse refuses anything over 1 MiB on its size alone, so one byte more is all a read needs.
constexpr size_t kReadLimit = (1 << 20) + 1;

// Goes by the last dot and ignores case: "ci.YML" counts, while "ci.yml.bak" and a name without a
// dot do not.
bool workflowName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = base::toLower(name.substr(dot));
  return ext == ".yml" || ext == ".yaml";
}

}  // namespace

base::Result<std::vector<std::string>> workflowFiles(const std::string& path) {
  bool dir = VORN_TRY_VALUE(platform::isDir(path));
  // A path that is not a folder is returned whatever its extension, so a file named outright is
  // checked even if it does not end in .yml.
  if (!dir) return std::vector<std::string>{path};
  auto entries = VORN_TRY_VALUE(platform::readDir(path));
  // The slash is added only when missing, so "flows" and "flows/" give the same names in the
  // output.
  std::string prefix = path;
  if (!prefix.ends_with('/')) prefix += '/';
  std::vector<std::string> files;
  for (const auto& e : entries)
    if (!e.dir && workflowName(e.name)) files.push_back(prefix + e.name);
  // Sorting keeps the order of the output independent of the order in which the folder lists its
  // entries.
  std::sort(files.begin(), files.end());
  return files;
}

int workflowLint(const std::vector<std::string>& args, Writer& out, Writer& err) {
  base::FlagSet fs("vorn workflow lint", err);
  fs.setUsage([&] {
    (void)err.write(
        "Usage: vorn workflow lint [path ...]\n"
        "\nChecks workflow files; with no paths, checks .github/workflows and .vorn/workflows.\n");
  });
  // Flags end at the first operand: every later argument is a path, "-x" included.
  if (fs.parse(args)) return 2;
  std::vector<std::string> paths = fs.args();
  // Remembers whether the person typed the paths, because a missing folder is judged differently
  // for the defaults.
  bool named = !paths.empty();
  if (!named) paths.assign(std::begin(kDefaultFolders), std::end(kDefaultFolders));

  std::vector<std::string> files;
  for (const auto& path : paths) {
    auto found = workflowFiles(path);
    if (!found.ok()) {
      // A repository need not have both default folders, so a missing one is passed over. Any
      // other failure, or a missing path that was typed, ends the command.
      if (!named && found.error().as<platform::notExist>()) continue;
      return refuse(err, found.error());
    }
    // Duplicates stay: a file reached through two of the paths is checked and counted twice.
    files.insert(files.end(), found->begin(), found->end());
  }
  // Reached when the default folders are absent or hold no workflow, and when a named folder has
  // none; checking nothing is not reported as success.
  if (files.empty()) {
    return refuse(err, base::Error("no workflow files found"));
  }

  int failed = 0;
  for (const auto& file : files) {
    auto bytes = platform::readFile(file, kReadLimit);
    if (!bytes.ok()) {
      // An unreadable file stops the run at once, without the closing count, though results of
      // earlier files may already be printed.
      return refuse(err, bytes.error());
    }
    auto wf = actions::Parse(file, *bytes);
    if (!wf.ok()) {
      (void)base::fprintf(out, "%s\n", wf.error().text());
      // A file that does not parse is counted and the loop goes on, so one run shows the errors of
      // all the files it can read.
      failed++;
      continue;
    }
    // Warnings leave the failure count alone: a file with nothing but warnings still counts as OK,
    // and the exit code can be 0.
    std::string warnings;
    for (const auto& job : wf->Jobs)
      for (const auto& step : job.Steps)
        for (const auto& expr : actions::UntrustedInputs(step.Run))
          warnings += base::format(
              "%s:%d: warning: run: interpolates ${{ %s }}, text an outsider controls, into the script; pass "
              "it "
              "through env: and use \"$VAR\"\n",
              file, step.Line, expr);
    if (!warnings.empty()) (void)out.write(warnings);
  }
  if (failed == 0)
    (void)base::fprintf(out, "%d workflow files OK\n", files.size());
  else
    (void)base::fprintf(out, "%d of %d workflow files have errors\n", failed, files.size());
  return failed == 0 ? 0 : 1;
}

namespace {

// The workflow command's line, its word first: lint works on files alone, the other rows
// on the server, each with its own frame.
struct workflowLine {
  const Context& ctx;
  const std::vector<std::string>& args;
  Writer& out;
  Writer& err;
  const Env& env;
};

// Passes the whole list on, word included, since workflowRemote reads its subcommand from the
// first element.
int remote(workflowLine& w) { return workflowRemote(w.ctx, w.args, w.out, w.err, w.env); }

const Rows<workflowLine>& workflowRows() {
  static const Rows<workflowLine> rows = {
      {"lint", anyOperands,
       [](workflowLine& w) {
         // Drops the word, as workflowLint takes only what follows it. The list cannot be empty
         // here, because its first element is what found this row.
         return workflowLint({w.args.begin() + 1, w.args.end()}, w.out, w.err);
       }},
      {"list", anyOperands, remote},
      {"run", anyOperands, remote},
      {"schedules", anyOperands, remote},
      {"fire", anyOperands, remote},
      {"pipelines", anyOperands, remote},
  };
  return rows;
}

}  // namespace

int workflowCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // An empty line and an unknown word both give a null row and end in the usage text, before any
  // subcommand runs.
  const auto* row = a.empty() ? nullptr : findRow(workflowRows(), a[0]);
  if (!row) return usageError(err, kUsage);
  workflowLine line{ctx, a, out, err, env};
  return row->run(line);
}

}  // namespace vorn::cli
