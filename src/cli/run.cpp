/*
 * Lists, shows and acts on a repository's workflow runs. runCommand parses the flags up front,
 * then gives runSubcommand the callback open, which checks the operands and builds a runCall
 * holding the repository's path and, where there is a NUMBER, the run's. The row found for the
 * word then works on that call. With --core-run, open does the work itself through coreRunCommand
 * and returns an exit code instead of a call.
 */
#include "cli/run.h"

#include <charconv>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "cli/approval_card.h"
#include "cli/artifact.h"
#include "cli/call.h"
#include "cli/corerun.h"
#include "cli/display.h"
#include "cli/envwait.h"
#include "cli/names.h"
#include "cli/run_logs.h"
#include "cli/subcommand.h"

namespace vorn::cli {

const char* const kRunUsage =
    "Usage:\n"
    "  vorn run list ORG/REPO [--limit N]\n"
    "      The workflow runs, then the runs Vorn Core started itself (QA campaigns, red and verification "
    "runs)\n"
    "  vorn run view ORG/REPO NUMBER\n"
    "  vorn run view ORG/REPO --core-run ID\n"
    "  vorn run logs ORG/REPO NUMBER [--job NAME] [--follow]\n"
    "  vorn run logs ORG/REPO --core-run ID [--job NAME|ID]\n"
    "      With --core-run, one of the runs Vorn Core started itself, by its Vorn Core run id (read-only)\n"
    "  vorn run cancel ORG/REPO NUMBER\n"
    "  vorn run rerun ORG/REPO NUMBER [--failed]\n"
    "  vorn run approve ORG/REPO NUMBER [--job NAME]\n"
    "      Show the approval card of the run's job waiting for a protected environment and a one-time\n"
    "      link to approve or reject it with your passkey in the browser; waits until it's decided\n"
    "  vorn run download ORG/REPO NUMBER [--name NAME] [--dir DIR]\n"
    "      Unpack the run's artifacts: with --name, that one into DIR; otherwise each into DIR/NAME\n";

namespace {

struct rerunRequest {
  bool failed_only = false;
};
VORN_JSON(rerunRequest, (failed_only, "failed_only"))

struct runFlags {
  std::int64_t limit = 20;
  std::string job;
  bool follow = false;
  bool failed = false;
  std::string name;
  std::string dir = ".";
  // 0 means that --core-run wasn't given, so runCommand can't tell an explicit 0 from a missing
  // flag.
  std::int64_t coreRun = 0;
};

// Prints the workflow runs and then the runs of Vorn Core. Both requests get the full limit, so it
// isn't a bound on the two lists together. If the first part fails, the second isn't tried.
base::Error listRuns(const Context& ctx, const client& c, const std::string& repo, std::int64_t limit,
                     Writer& out) {
  std::vector<runResponse> runs;
  VORN_TRY(c.do_(ctx, "GET", repo + "/runs?limit=" + std::to_string(limit), nullptr, &runs));
  base::TabWriter tw(out);
  (void)tw.write("RUN\tSTATE\tWORKFLOW\tEVENT\tREF\tCOMMIT\tSTARTED\n");
  for (const auto& r : runs)
    (void)base::fprintf(tw, "#%d\t%s\t%s\t%s\t%s\t%s\t%s\n", r.Number, shownState(r.Status, r.Conclusion),
                        r.WorkflowName, r.Event, branchName(r.Ref), shortSHA(r.SHA), shortTime(r.CreatedAt));
  // listCoreRuns writes to the same out, so the rows held in tw have to be flushed before it is
  // called.
  VORN_TRY(tw.flush());
  return listCoreRuns(ctx, c, repo, limit, out);
}

// The text of one job: an empty line, the heading with its remarks in brackets, then the error and
// the steps, indented. A job named deploy that waits for production, with no detail, starts with
// "waiting  deploy  (waiting for approval to deploy to production)".
std::string jobLine(const jobResponse& j) {
  std::string line;
  auto waiting = envwait::Parse(j.WaitingFor, j.Environment);
  // A completed job is shown by its outcome, even if WaitingFor still parses.
  if (waiting && j.Status != "completed") {
    line = base::format("\nwaiting  %s  (waiting for approval to deploy to %s", j.Name, waiting->name);
    if (!waiting->detail.empty()) line += base::format(": %s", waiting->detail);
    line += ")";
  } else {
    line = base::format("\n%s  %s", shownState(j.Status, j.Conclusion), j.Name);
    if (!j.Environment.empty()) line += base::format("  (environment %s)", j.Environment);
  }
  // The kind "steps" is left out, as the step lines below show their own states; other kinds are
  // named.
  if (!j.FailureKind.empty() && j.FailureKind != "steps") line += base::format("  (%s)", j.FailureKind);
  if (!j.Runner.empty()) line += base::format("  (on %s)", j.Runner);
  // The reason is shown only while the job is queued, so one left over from the queue doesn't
  // appear on a running job.
  if (!j.QueuedReason.empty() && j.Status == "queued") line += base::format("  (%s)", j.QueuedReason);
  line += "\n";
  if (!j.Error.empty()) line += base::format("    %s\n", j.Error);
  for (const auto& s : j.Steps)
    line += base::format("    %d. %s  %s\n", s.Number, s.Name, shownState(s.Status, s.Conclusion));
  return line;
}

// Builds the whole text first and writes it in one go, so a failed request prints nothing and a
// failed write is returned to the caller.
base::Error viewRun(const Context& ctx, const client& c, const std::string& path, Writer& out) {
  runResponse r;
  VORN_TRY(c.do_(ctx, "GET", path, nullptr, &r));
  std::string text =
      base::format("%s #%d (attempt %d): %s\n%s %s at %s\n", r.WorkflowName, r.Number, r.Attempt,
                   shownState(r.Status, r.Conclusion), r.Event, branchName(r.Ref), shortSHA(r.SHA));
  if (!r.Error.empty()) text += base::format("\n%s\n", r.Error);
  for (const auto& j : r.Jobs) text += jobLine(j);
  if (!r.PreviousAttempts.empty()) {
    text += "\nEarlier attempts:\n";
    for (const auto& a : r.PreviousAttempts) {
      // One line for each entry. Attempt 1 of build with the conclusion failure, the kind "steps"
      // and failed tests A and B gives "  attempt 1  build  failure: A, B".
      text += base::format("  attempt %d  %s  %s", a.Attempt, a.Name, a.Conclusion);
      if (!a.FailureKind.empty() && a.FailureKind != "steps") text += base::format(" (%s)", a.FailureKind);
      if (!a.FailedTests.empty()) {
        std::string tests;
        for (size_t i = 0; i < a.FailedTests.size(); i++) tests += (i ? ", " : "") + a.FailedTests[i];
        text += ": " + tests;
      }
      text += "\n";
    }
  }
  return out.write(text);
}

// Fetches the run first, because the logs are asked for by job id while --job may give a name. The
// jobs chosen go to streamJobLogs in the order the server listed them.
base::Error runLogs(const Context& ctx, const client& c, const std::string& path, std::int64_t number,
                    const runFlags& f, Writer& out) {
  runResponse r;
  VORN_TRY(c.do_(ctx, "GET", path, nullptr, &r));
  std::vector<logJob> chosen;
  // The log path is built from the id: job 7 of run 12 in acme/app, without --follow, gives
  // /repos/acme/app/runs/12/jobs/7/logs?follow=false.
  for (const auto& j : r.Jobs)
    if (jobSelected(f.job, j.Name, j.ID))
      chosen.push_back(
          {j.Name, std::string(shownState(j.Status, j.Conclusion)),
           path + "/jobs/" + std::to_string(j.ID) + "/logs?follow=" + (f.follow ? "true" : "false")});
  if (chosen.empty()) return base::errorf("run #%d has no job %q", number, f.job);
  // What counts is how many jobs were chosen, not whether --job was given: a run with a single job
  // can be followed without it.
  if (f.follow && chosen.size() > 1) return base::Error("--follow needs one job; choose it with --job");
  return streamJobLogs(ctx, c, chosen, out);
}

// Called from open, ahead of the rows, so sub may be a word that has no row. Whatever isn't view
// or logs gets the message that these runs are read-only.
base::Error coreRunCommand(const Context& ctx, const client& c, const std::string& sub,
                           const std::string& repo, const runFlags& f, Writer& out) {
  if (sub == "view") return viewCoreRun(ctx, c, repo, f.coreRun, out);
  if (sub == "logs") {
    if (f.follow)
      return base::Error(
          "--follow isn't available for a Vorn Core run: its log is read once, as Vorn Core keeps it");
    return coreRunLogs(ctx, c, repo, f.coreRun, f.job, out);
  }
  return base::Error(
      "--core-run works with vorn run view and vorn run logs only: Vorn Core's runs are read-only here");
}

// A run subcommand once its operands are read.
struct runCall : Call {
  // A reference to the flags held in runCommand, which must outlive the call.
  const runFlags& f;
  std::string repo;  // "/repos/ORG/REPO"
  // Stays 0, and path empty, for list, which has no NUMBER.
  std::int64_t number = 0;
  std::string path;  // repo + "/runs/NUMBER", when there is a NUMBER
};

// Only rerun sends a body, and it holds failed_only even when --failed is missing, as false. Both
// messages take just the number, so one print serves for either.
int rerunOrCancel(runCall& c, bool rerun) {
  base::Error e = rerun ? c.request("POST", c.path + "/rerun", rerunRequest{c.f.failed})
                        : c.request("POST", c.path + "/cancel");
  if (e) return c.fail(e);
  (void)base::fprintf(c.out, rerun ? "Rerunning run #%d.\n" : "Cancelling run #%d.\n", c.number);
  return 0;
}

// The subcommands take ORG/REPO and NUMBER, but for list.
const Rows<runCall>& subcommands() {
  // The counts include ORG/REPO: 1 is the repository alone, 2 adds NUMBER. open goes by them when
  // it fills number and path, so a row that uses either must say 2. The table is static, so a
  // pointer to a row stays good after this function returns.
  static const Rows<runCall> table = {
      {"list", 1, [](runCall& c) { return c.outcome(listRuns(c.ctx, c.api, c.repo, c.f.limit, c.out)); }},
      {"logs", 2, [](runCall& c) { return c.outcome(runLogs(c.ctx, c.api, c.path, c.number, c.f, c.out)); }},
      {"view", 2, [](runCall& c) { return c.outcome(viewRun(c.ctx, c.api, c.path, c.out)); }},
      {"rerun", 2, [](runCall& c) { return rerunOrCancel(c, true); }},
      {"cancel", 2, [](runCall& c) { return rerunOrCancel(c, false); }},
      {"approve", 2,
       [](runCall& c) {
         return c.outcome(runApprove(c.ctx, c.api, c.repo, c.path, c.f.job, c.out, kApprovePoll));
       }},
      {"download", 2,
       [](runCall& c) {
         return c.outcome(downloadArtifacts(c.ctx, c.api, c.repo, c.number, c.f.name, c.f.dir, c.out));
       }},
  };
  return table;
}

}  // namespace

int runCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& argv = argList(args);
  // Without a word there is no row to look for, so the usage text comes at once, with no login.
  if (argv.empty()) return usageError(err, kRunUsage);
  const std::string& sub = argv[0];

  // The login comes before the flags are read: a wrong flag is shown only once logged in.
  base::StringWriter flagMessage;
  base::FlagSet fs("vorn run " + sub, flagMessage);
  runFlags f;
  auto& limit = fs.integer("limit", 20, "how many runs to list");
  auto& job = fs.string("job", "", "the job whose log to show (default: all jobs)");
  auto& follow = fs.boolean("follow", false, "keep printing the log until the job completes");
  auto& failed = fs.boolean("failed", false, "rerun only failed jobs and the jobs that need them");
  auto& name = fs.string("name", "", "the artifact to download (default: all)");
  auto& dir = fs.string("dir", ".", "where to unpack artifacts");
  auto& coreRun =
      fs.integer("core-run", 0,
                 "a run Vorn Core started itself (QA campaign, red, verification), by its Vorn Core run id");
  // A parse failure is only noted here. open prints the message kept in flagMessage and returns 2.
  const bool badFlags = bool(base::parseFlags(fs, std::vector<std::string>(argv.begin() + 1, argv.end())));
  // The flag variables are references that parseFlags fills, so they are copied only after it. The
  // values go by position and must follow the order of the members of runFlags; job, name and dir
  // are strings, and a swap among them would still compile.
  f = runFlags{limit, job, follow, failed, name, dir, coreRun};
  const auto& ops = fs.args();
  // The word's row, also when it is given the wrong number of operands.
  const auto* row = findRow(subcommands(), sub);

  // Returns a call for the row to work on, or an exit code when nothing is left for a row to do:
  // wrong arguments, or a --core-run already dealt with. Bad flags are reported before the
  // operands are looked at.
  auto open = [&](const client& c, const Row<runCall>*) -> std::variant<runCall, int> {
    if (badFlags) {
      (void)err.write(flagMessage.str());
      return 2;
    }
    // With --core-run every word takes ORG/REPO alone; a word of no row takes NUMBER too.
    size_t want = f.coreRun != 0 ? 1 : row ? row->operands : 2;
    // list wants one operand and view two, but view --core-run 5 wants one, as the id takes the
    // place of NUMBER. An unknown word with ORG/REPO alone also ends here in the usage text.
    if (ops.size() != want) return usageError(err, kRunUsage);
    auto ref = splitRepo(ops[0]);
    if (!ref) return usageError(err, kRunUsage);

    runCall call{{ctx, c, out, err, kRunUsage}, f, "", 0, ""};
    auto repo = repoPath(*ref);
    if (!repo.ok()) return call.fail(repo.error());
    call.repo = std::move(repo).value();

    // The exit code returned here keeps the row from running, which matters because number and
    // path haven't been filled.
    if (f.coreRun != 0) return call.outcome(coreRunCommand(ctx, c, sub, call.repo, f, out));
    // ops.size() equals want by now, so ops[1] exists. NUMBER 12 of acme/app gives the path
    // /repos/acme/app/runs/12.
    if (want == 2) {
      auto number = parseNumberRef(ops[1]);
      if (!number) return call.usage();
      call.number = *number;
      call.path = call.repo + "/runs/" + std::to_string(*number);
    }
    return call;
  };
  // Gets env instead of a client, as the login is still to come; open then receives the client to
  // use.
  return runSubcommand(Family<runCall>{subcommands(), kRunUsage, UsageCheck::afterLogin}, row, ops.size(),
                       env, err, open);
}

}  // namespace vorn::cli
