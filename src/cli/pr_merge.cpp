// `pr merge` (at once or through the merge queue), `unqueue`, `revalidate` and `checks`.
#include "base/clock.h"
#include "base/format.h"
#include "base/table.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr.h"
#include "cli/pr_frame.h"
#include "workstate/records.h"

namespace vorn::cli {

namespace {

// What `vorn pr merge` sends to a pull request's merge; the session's /integrate sends the
// method alone (workstate/decide.cpp's mergeRequest).
struct mergeRequest {
  // An empty merge_method is still sent, since neither it nor sha is marked omitempty; it means no
  // method was chosen on the command line.
  std::string merge_method;
  std::string sha;
  bool delete_branch = false;
};
VORN_JSON(mergeRequest, (merge_method), (sha), (delete_branch))

struct queueRequest {
  std::string merge_method;
  std::string sha;
  // Left out of the body when empty: plain `--queue` sends no position, while `--queue --front`
  // sends "front".
  std::string position;
};
VORN_JSON(queueRequest, (merge_method), (sha), (position, "position", omitempty))

struct queueEntryResponse {
  std::string State;
  std::string Target;
  std::string MergeMethod;
  std::string Summary;
};
VORN_JSON(queueEntryResponse, (State, "state"), (Target, "target"), (MergeMethod, "merge_method"),
          (Summary, "summary"))

struct revalidateAnswer {
  std::string TestMergeSHA;
  std::string BaseSHA;
};
VORN_JSON(revalidateAnswer, (TestMergeSHA, "test_merge_sha"), (BaseSHA, "base_sha"))

struct checkResponse {
  std::string Context;
  std::string State;
  std::string Description;
  // Zero when the answer names no run; prChecks then leaves the last column blank.
  std::int64_t Run = 0;
};
VORN_JSON(checkResponse, (Context, "context"), (State, "state"), (Description, "description"), (Run, "run"))

struct combinedResponse {
  std::string SHA;
  std::string State;
  std::vector<checkResponse> Checks;
};
VORN_JSON(combinedResponse, (SHA, "sha"), (State, "state"), (Checks, "checks"))

std::string_view checkMark(std::string_view state) {
  if (state == "pending") return "•";
  if (state == "skipped") return "-";
  if (state == "success") return "✓";
  // Every other state gets the cross, an unknown or empty one included, so a new state shows as
  // not passed until it is listed above.
  return "✗";
}

}  // namespace

int prMerge(const prCall& p) {
  const auto& f = p.f;
  // Adding the flags as 0 or 1 counts them: two or more are refused before a request goes out, and
  // none at all is allowed.
  if (int(f.merge) + int(f.squash) + int(f.rebase) > 1) {
    return p.fail(base::Error("choose one of --merge, --squash and --rebase"));
  }
  // With no flag the method stays empty and the choice is left to the server; the success line
  // then says "the repository's method".
  std::string method = f.merge ? "merge" : f.squash ? "squash" : f.rebase ? "rebase" : "";
  if (!f.queue) {
    if (f.front) return p.fail(base::Error("--front goes with --queue"));
    workstate::mergeAnswer ans;
    // A non-zero result is already the exit code, so it is passed on and ans is read only after a
    // success.
    if (int rc = p.send("POST", p.pullPath + "/merge", mergeRequest{method, f.sha, f.deleteBranch}, &ans))
      return rc;
    (void)base::fprintf(p.out, "Merged #%d (%s) as %s.\n", p.number,
                        method.empty() ? std::string("the repository's method") : method, shortSHA(ans.SHA));
    return 0;
  }
  // Refused before the request, so a queued merge can't drop the flag silently: queueRequest has
  // no field to carry it.
  if (f.deleteBranch) {
    return p.fail(base::Error("--delete-branch doesn't go with --queue: the queue merges it later"));
  }
  queueEntryResponse ans;
  queueRequest body{method, f.sha, f.front ? "front" : ""};
  if (int rc = p.send("POST", p.pullPath + "/queue", body, &ans)) return rc;
  (void)base::fprintf(p.out, "Queued #%d to merge when ready (%s): %s.\n", p.number, ans.MergeMethod,
                      ans.Summary);
  return 0;
}

int prUnqueue(const prCall& p) {
  queueEntryResponse ans;
  // The answer to the removal still describes the entry, which is where the target branch in the
  // message comes from.
  if (int rc = p.send("DELETE", p.pullPath + "/queue", nullptr, &ans)) return rc;
  (void)base::fprintf(p.out, "Removed #%d from the queue for %s.\n", p.number, ans.Target);
  return 0;
}

int prRevalidate(const prCall& p) {
  revalidateAnswer ans;
  if (int rc = p.send("POST", p.pullPath + "/revalidate", nullptr, &ans)) return rc;
  (void)base::fprintf(p.out, "Revalidating #%d: its CI runs on %s, its base at %s.\n", p.number,
                      shortSHA(ans.TestMergeSHA), shortSHA(ans.BaseSHA));
  return 0;
}

int prChecksCmd(const prCall& p) {
  // prChecks takes the path and the interval as plain arguments, so it needs no prCall and can be
  // run with another wait.
  return prChecks(p.ctx, p.api, p.pullPath + "/checks", p.f.watch, p.out, p.err, kChecksWatch);
}

int prChecks(const Context& ctx, const client& c, const std::string& checksPath, bool watch, Writer& out,
             Writer& err, std::chrono::nanoseconds interval) {
  // A pass whose output failed is the watch's last: nobody reads the next.
  base::watchedWriter shown(out);
  for (;;) {
    // Declared inside the loop so each pass starts empty and no check from the pass before can
    // linger.
    combinedResponse comb;
    if (auto e = c.do_(ctx, "GET", checksPath, nullptr, &comb)) return reportError(err, e);
    // The table goes through the watched writer too, and is flushed before the summary line so
    // that the rows come out above it.
    base::TabWriter tw(shown);
    for (const auto& ch : comb.Checks) {
      std::string run = ch.Run > 0 ? base::format("run #%d", ch.Run) : "";
      (void)base::fprintf(tw, "%s\t%s\t%s\t%s\n", checkMark(ch.State), ch.Context, ch.Description, run);
    }
    (void)tw.flush();
    (void)base::fprintf(shown, "%s: %s\n", shortSHA(comb.SHA), comb.State.empty() ? "no checks" : comb.State);
    // Any state but "pending" ends the watch, an empty one included. With pending, pending,
    // success there are three requests and two waits, then exit 0.
    if (!watch || comb.State != "pending") return comb.State == "failure" ? 1 : 0;
    // Looked at only when another pass would follow; a single pass returns above with the code of
    // its checks.
    if (auto e = shown.firstError()) return reportError(err, e);
    // An interrupt during the wait ends the watch quietly.
    if (ctx.clock().sleep(ctx, interval)) return 1;
    (void)shown.write("\n");
  }
}

}  // namespace vorn::cli
