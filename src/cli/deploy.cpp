#include "cli/deploy.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"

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
  if (!e.Waiting.empty()) {
    const auto& w = e.Waiting.front();
    std::string s = base::format("%s waiting for approval (run #%d", shortSHA(w.SHA), w.RunNumber);
    if (!w.Approvals.empty()) s += ", " + w.Approvals;
    s += ")";
    if (e.Waiting.size() >= 2) s += base::format(" and %d more", e.Waiting.size() - 1);
    return s;
  }
  if (e.Latest) {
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
  VORN_TRY(c.do_(ctx, "GET", deployments, nullptr, &envs));
  if (envs.empty()) return out.write("No deploys yet: none of the repository's jobs has an environment.\n");
  base::TabWriter tw(out);
  (void)tw.write("ENVIRONMENT\tDEPLOYED\tRUN\tJOB\tPR\tBY\tWHEN\tURL\tNOW\n");
  for (const auto& e : envs) {
    if (const auto& s = e.LastSuccess) {
      (void)base::fprintf(tw, "%s\t%s\t#%d\t%s\t%s\t%s\t%s\t%s\t%s\n", e.Environment, shortSHA(s->SHA),
                          s->RunNumber, s->JobName, s->pr(), s->by(), s->when(), s->envURL(), nowColumn(e));
    } else {
      (void)base::fprintf(tw, "%s\tnever\t-\t-\t-\t-\t-\t-\t%s\n", e.Environment, nowColumn(e));
    }
  }
  return tw.flush();
}

base::Error history(const Context& ctx, const client& c, const std::string& deployments,
                    const std::string& environment, std::int64_t limit, Writer& out) {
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

}  // namespace

int deployCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& argv = argList(args);
  if (argv.empty() || (argv[0] != "status" && argv[0] != "history")) return usageError(err, kDeployUsage);
  const std::string& sub = argv[0];

  base::FlagSet fs("vorn deploy " + sub, err);
  auto& limit = fs.integer("limit", 20, "how many deploys to list (at most 100)");
  if (base::parseFlags(fs, std::vector<std::string>(argv.begin() + 1, argv.end()))) return 2;
  const auto& ops = fs.args();
  size_t want = sub == "status" ? 1 : 2;
  if (ops.size() != want) return usageError(err, kDeployUsage);
  auto ref = splitRepo(ops[0]);
  if (!ref) return usageError(err, kDeployUsage);

  auto c = login(env, err);
  if (!c) return 1;
  auto repo = repoPath(*ref);
  if (!repo.ok()) return reportError(err, repo.error());
  std::string deployments = *repo + "/deployments";
  base::Error e =
      sub == "status" ? status(ctx, *c, deployments, out) : history(ctx, *c, deployments, ops[1], limit, out);
  if (e) return reportError(err, e);
  return 0;
}

}  // namespace vorn::cli
