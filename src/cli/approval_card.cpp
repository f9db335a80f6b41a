#include "cli/approval_card.h"

#include "base/clock.h"
#include "base/format.h"
#include "base/text.h"
#include "cli/display.h"
#include "cli/envwait.h"
#include "cli/names.h"
#include "cli/run.h"
#include "devcli/live_text.h"

namespace vorn::cli {

namespace {

// A signed duration: durationText clamps at zero, but a card sent from a clock ahead of
// ours must still read as what it is.
std::string signedDuration(std::chrono::nanoseconds d) {
  auto s = std::chrono::round<std::chrono::seconds>(d);
  if (s < std::chrono::seconds(0)) return "-" + devcli::durationText(-s);
  return devcli::durationText(s);
}

// The word with its first character upper-cased ("approved" -> "Approved").
std::string capitalised(std::string_view word) {
  if (word.empty()) return "";
  size_t size = 0;
  base::decodeRune(word, size);
  return base::toUpper(word.substr(0, size)) + std::string(word.substr(size));
}

}  // namespace

base::Error printCard(base::Writer& w, const approvalCard& card, const base::Time& now) {
  std::string sha7(shortSHA(card.SHA));
  std::string t = base::format("Deploy %s to %s: run #%d, job %s\n", sha7, card.Environment, card.RunNumber,
                               card.JobName);
  if (card.PullRequest) {
    t += base::format("  pull     #%d %s\n", *card.PullRequest,
                      card.PullRequestTitle.empty() ? "(pull request not found)" : card.PullRequestTitle);
  }
  t += base::format("  commit   %s %s", sha7, card.Commit.Subject);
  if (!card.Commit.Author.empty()) t += base::format(" (%s)", card.Commit.Author);
  t += base::format("\n  ref      %s", branchName(card.Ref));
  if (card.PullRequest) t += base::format(", pull request #%d", *card.PullRequest);
  t += "\n";

  const cardDiff& d = card.Diff;
  if (d.FirstDeploy) {
    t += base::format("  diff     first deploy to %s\n", card.Environment);
  } else {
    t += base::format("  diff     %d commits since what %s runs now, %s (run #%d); %d files\n",
                      d.Commits.size(), card.Environment, shortSHA(d.BaseSHA), d.BaseRun, d.Files.size());
    for (const auto& c : d.Commits)
      t += base::format("           %s %s (%s)\n", shortSHA(c.SHA), c.Subject, c.Author);
  }
  for (const auto& warning : card.Warnings) t += base::format("  WARNING  %s\n", warning.Message);
  for (const auto& check : card.Checks) t += base::format("  check    %s: %s\n", check.Context, check.State);
  for (const auto& e : card.EarlierEnvironments) {
    bool concluded = e.Status == "completed" && e.Conclusion && !e.Conclusion->empty();
    t += base::format("  earlier  %s (%s): %s", e.Name, e.Environment, concluded ? *e.Conclusion : e.Status);
    if (!e.URL.empty()) t += base::format(", %s", e.URL);
    t += "\n";
  }
  if (card.Plan) {
    t += base::format("  plan     %s:\n", card.Plan->Name);
    std::string_view text = card.Plan->Text;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (;;) {
      size_t nl = text.find('\n');
      t += base::format("           %s\n", text.substr(0, nl));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    if (card.Plan->Truncated) t += "           (cut; the whole plan is the run's artifact)\n";
  }
  for (const auto& dec : card.Decisions) {
    t += base::format("  %-8s by %s via %s", dec.Decision, dec.Username, dec.Via);
    if (!dec.Comment.empty()) t += base::format(": %s", dec.Comment);
    t += "\n";
  }
  std::string approvers;
  for (size_t i = 0; i < card.Approvers.size(); i++) approvers += (i ? ", " : "") + card.Approvers[i];
  t += base::format("  needs    %d approval(s) from %s", card.RequiredApprovals, approvers);
  if (!card.Approvals.empty()) t += base::format("; %s so far", card.Approvals);
  t += base::format("\n  waiting  %s\n", signedDuration(now.sub(card.WaitingSince)));
  if (card.SupersededBy) t += base::format("  superseded by run #%d\n", *card.SupersededBy);
  return w.write(t);
}

base::Error runApprove(const base::Context& ctx, const client& c, const std::string& repo,
                       const std::string& runPath, const std::string& job, base::Writer& out,
                       std::chrono::nanoseconds interval) {
  runResponse run;
  VORN_TRY(c.do_(ctx, "GET", runPath, nullptr, &run));

  const jobResponse* picked = nullptr;
  for (const auto& j : run.Jobs) {
    if (!envwait::Parse(j.WaitingFor, j.Environment) || j.Status == "completed") continue;
    if (!job.empty() && j.Name != job) continue;
    if (picked)
      return base::errorf("more than one job of run #%d waits for approval: name one with --job", run.Number);
    picked = &j;
  }
  if (!picked) {
    if (!job.empty()) return base::errorf("run #%d has no job %s waiting for approval", run.Number, job);
    return base::errorf("no job of run #%d waits for approval", run.Number);
  }

  std::string approval = repo + "/actions/jobs/" + std::to_string(picked->ID) + "/approval";
  approvalLink link;
  VORN_TRY(c.do_(ctx, "POST", approval + "/links", nullptr, &link));
  base::Clock& clock = ctx.clock();
  VORN_TRY(printCard(out, link.Card, base::timeOf(clock)));
  VORN_TRY(base::fprintf(
      out,
      "\nApprove or reject it with your passkey in the browser (the link works once, until %s):\n"
      "  %s\n",
      localFormat(link.ExpiresAt, "15:04:05"), link.URL));

  size_t seen = link.Card.Decisions.size();
  for (;;) {
    VORN_TRY(clock.sleep(ctx, interval));
    approvalCard card;
    VORN_TRY(c.do_(ctx, "GET", approval, nullptr, &card));
    if (card.Decisions.size() > seen) {
      const cardDecision& last = card.Decisions.back();
      return base::fprintf(out, "%s by %s.\n", capitalised(last.Decision), last.Username);
    }
    if (!card.Waiting) return base::fprintf(out, "The job is %s.\n", card.Status);
    if (base::timeOf(clock).after(link.ExpiresAt))
      return base::Error("the link expired: run vorn run approve again");
  }
}

}  // namespace vorn::cli
