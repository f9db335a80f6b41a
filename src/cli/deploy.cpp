/*
 * Shows a repository's deploys as tables, either one row per environment or the list for a single
 * environment. deployCommand finds the row for the word, reads the flags and passes runSubcommand
 * two functions: a check that fills ref from the first operand, and a builder that makes the API
 * path from it. The builder therefore depends on the check having run. Both tables take their
 * cells from deploymentResponse's text methods, which give "-" for a missing value.
 */
#include "cli/deploy.h"

#include <optional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

const char* const kDeployUsage =
    "Usage:\n"
    "  vorn deploy status ORG/REPO\n"
    "      Each environment the repository deploys to: its last successful deploy (commit, run, pull\n"
    "      request, when, by whom, its environment URL), and any deploy waiting for approval\n"
    "  vorn deploy history ORG/REPO ENVIRONMENT [--limit N]\n"
    "      An environment's deploys from the repository, newest first, with their outcomes and\n"
    "      environment URLs\n";

std::string deploymentResponse::when() const { return shortTime(CompletedAt ? *CompletedAt : CreatedAt); }

std::string deploymentResponse::outcome() const {
  // A deploy that waits without any approvals text falls through to its Outcome, so empty
  // parentheses aren't shown.
  if (WaitingForApproval && !Approvals.empty()) return "waiting for approval (" + Approvals + ")";
  return spaced(Outcome);
}

std::string deploymentResponse::by() const { return Actor.empty() ? "-" : Actor; }
std::string deploymentResponse::envURL() const { return URL.empty() ? "-" : URL; }
std::string deploymentResponse::pr() const { return PullRequest ? base::format("#%d", *PullRequest) : "-"; }

namespace {

// The NOW column: the first deploy waiting for approval, else a latest deploy that is not
// the last success, else "-".
std::string nowColumn(const environmentDeploys& e) {
  // A waiting deploy wins over Latest, even when Latest failed. With three waiting, the first from
  // run 12 with approvals "1 of 2", the cell reads "SHA waiting for approval (run #12, 1 of 2) and
  // 2 more".
  if (!e.Waiting.empty()) {
    const auto& w = e.Waiting.front();
    std::string s = base::format("%s waiting for approval (run #%d", shortSHA(w.SHA), w.RunNumber);
    if (!w.Approvals.empty()) s += ", " + w.Approvals;
    s += ")";
    if (e.Waiting.size() >= 2) s += base::format(" and %d more", e.Waiting.size() - 1);
    return s;
  }
  if (e.Latest) {
    // Two records are the same deploy when both run number and job name agree, since one run can
    // deploy from several jobs. Without a last success same is false, so the latest deploy is
    // shown whatever its outcome.
    bool same = e.LastSuccess && e.LastSuccess->RunNumber == e.Latest->RunNumber &&
                e.LastSuccess->JobName == e.Latest->JobName;
    if (!same)
      return base::format("%s %s (run #%d)", shortSHA(e.Latest->SHA), e.Latest->outcome(),
                          e.Latest->RunNumber);
  }
  return "-";
}

base::Error status(const Context& ctx, const client& c, const std::string& deployments, Writer& out) {
  std::vector<environmentDeploys> envs;
  // A failed request returns here, before anything is written to out.
  VORN_TRY(c.do_(ctx, "GET", deployments, nullptr, &envs));
  if (envs.empty()) return out.write("No deploys yet: none of the repository's jobs has an environment.\n");
  base::TabWriter tw(out);
  (void)tw.write("ENVIRONMENT\tDEPLOYED\tRUN\tJOB\tPR\tBY\tWHEN\tURL\tNOW\n");
  for (const auto& e : envs) {
    // An environment without a successful deploy still fills all nine columns, keeping NOW in its
    // place: that cell may show a first deploy that waits or failed.
    if (const auto& s = e.LastSuccess) {
      (void)base::fprintf(tw, "%s\t%s\t#%d\t%s\t%s\t%s\t%s\t%s\t%s\n", e.Environment, shortSHA(s->SHA),
                          s->RunNumber, s->JobName, s->pr(), s->by(), s->when(), s->envURL(), nowColumn(e));
    } else {
      (void)base::fprintf(tw, "%s\tnever\t-\t-\t-\t-\t-\t-\t%s\n", e.Environment, nowColumn(e));
    }
  }
  // The results of the single row writes are dropped; the error that status reports for the table
  // is the one flush returns.
  return tw.flush();
}

base::Error history(const Context& ctx, const client& c, const std::string& deployments,
                    const std::string& environment, std::int64_t limit, Writer& out) {
  // The name comes from the command line, so it is made into a path segment before it joins the
  // URL. The message for an empty list uses it as typed.
  auto env = VORN_TRY_VALUE(base::pathSegment(environment));
  std::vector<deploymentResponse> deploys;
  VORN_TRY(c.do_(ctx, "GET", deployments + "/" + env + "?limit=" + std::to_string(limit), nullptr, &deploys));
  if (deploys.empty()) return base::fprintf(out, "No deploys to %s.\n", environment);
  base::TabWriter tw(out);
  (void)tw.write("OUTCOME\tCOMMIT\tRUN\tJOB\tPR\tBY\tWHEN\tURL\n");
  for (const auto& d : deploys) {
    (void)base::fprintf(tw, "%s\t%s\t#%d\t%s\t%s\t%s\t%s\t%s\n", d.outcome(), shortSHA(d.SHA), d.RunNumber,
                        d.JobName, d.pr(), d.by(), d.when(), d.envURL());
  }
  return tw.flush();
}

// ops refers to the flag set's operands instead of copying them, so a deployCall must not outlive
// the FlagSet in deployCommand.
struct deployCall : Call {
  const std::vector<std::string>& ops;
  std::string deployments;  // "/repos/ORG/REPO/deployments"
  std::int64_t limit;
};

const Rows<deployCall>& deployRows() {
  static const Rows<deployCall> rows = {
      {"status", 1, [](deployCall& d) { return d.outcome(status(d.ctx, d.api, d.deployments, d.out)); }},
      {"history", 2,
       [](deployCall& d) {
         // ops[1] is there because this row asks for two operands.
         return d.outcome(history(d.ctx, d.api, d.deployments, d.ops[1], d.limit, d.out));
       }},
  };
  return rows;
}

}  // namespace

int deployCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& argv = argList(args);
  // An unknown word is refused before its flags are read.
  const auto* row = argv.empty() ? nullptr : findRow(deployRows(), argv[0]);
  if (!row) return usageError(err, kDeployUsage);
  const std::string& sub = argv[0];

  base::FlagSet fs("vorn deploy " + sub, err);
  auto& limit = fs.integer("limit", 20, "how many deploys to list (at most 100)");
  if (base::parseFlags(fs, std::vector<std::string>(argv.begin() + 1, argv.end()))) return 2;
  const auto& ops = fs.args();
  // Empty until the check at the end of this call fills it; the builder dereferences it without a
  // test.
  std::optional<RepoRef> ref;
  return runSubcommand(
      Family<deployCall>{deployRows(), kDeployUsage}, row, ops.size(), env, err,
      [&](const client& c, const Row<deployCall>*) -> std::variant<deployCall, int> {
        auto repo = repoPath(*ref);
        if (!repo.ok()) return reportError(err, repo.error());
        return deployCall{{ctx, c, out, err, kDeployUsage}, ops, *repo + "/deployments", limit};
      },
      [&](const Row<deployCall>&) {
        // A first operand that doesn't split into ORG/REPO is a usage error; 0 lets the command go
        // on.
        ref = splitRepo(ops[0]);
        return ref ? 0 : usageError(err, kDeployUsage);
      });
}

}  // namespace vorn::cli
