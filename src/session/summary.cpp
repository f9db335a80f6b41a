/*
 * Fetches what a finished session left behind and writes it as one block of text. completion()
 * tries the work state first and returns it when it gets one; without a work item, or when that
 * fetch fails or is empty, pieced() builds the text row by row from separate requests. The GET
 * requests made here run through repoPath() and get(), where a bad path and a failed request look
 * the same to the caller. changes() serves both routes.
 */
#include "session/summary.h"

#include <limits>

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "devcli/live_text.h"
#include "session/compare.h"
#include "session/panels.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

// A finding or a check reduced to its state, since pieced() just counts them.
struct stateOnly {
  std::string State;
};
VORN_JSON(stateOnly, (State, "state"))

struct coreReview {
  std::vector<stateOnly> Findings;
  std::vector<stateOnly> Checks;
};
VORN_JSON(coreReview, (Findings, "findings"), (Checks, "checks"))

std::string decimal(std::int64_t n) { return base::format("%d", n); }

// The path under the grant's repository; nothing when a part would not make a path.
base::Result<std::string> repoPath(const sdk::attachGrant& g, const std::vector<std::string_view>& rest) {
  std::vector<std::string_view> segments = {"repos", g.Org, g.Repository};
  segments.insert(segments.end(), rest.begin(), rest.end());
  return base::joinPath(segments);
}

template <class R>
bool get(const base::Context& ctx, const api::client& c, const base::Result<std::string>& path, R& reply) {
  // The path is tested first, so a failed one is not dereferenced and no request goes out for it.
  return path.ok() && !c.do_(ctx, "GET", *path, nullptr, &reply);
}

// "N files · +A −D"; nothing when the compare cannot be read.
std::optional<std::string> changes(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& g) {
  std::string work = decimal(g.Work);
  comparison reply;
  if (!get(ctx, c, repoPath(g, {"work", work, "compare"}), reply)) return std::nullopt;
  lineCounts lines = countLines(reply);
  size_t n = reply.Files.size();
  return base::format("%d %s · +%d −%d", n, n == 1 ? "file" : "files", lines.added, lines.deleted);
}

// end - start, held within what a duration can carry: a server's times may lie centuries
// apart, and a plain difference in nanoseconds would overflow.
std::chrono::nanoseconds span(const base::Time& start, const base::Time& end) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 2;
  // The widening comes before the multiplication, so the product is formed in 128 bits. The limit
  // is about 146 years: times 200 years apart give 146. An end before the start gives a negative
  // span, not zero.
  __int128 ns = static_cast<__int128>(end.unixSeconds() - start.unixSeconds()) * 1000000000 +
                (end.nanosecond() - start.nanosecond());
  if (ns > kLimit) ns = kLimit;
  if (ns < -kLimit) ns = -kLimit;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

void row(std::string& out, std::string_view label, std::string_view text) {
  out += base::format("  %-10s %s\n", label, text);
}

// The summary without the work's state, from the candidate, compare and pull requests.
std::string pieced(const base::Context& ctx, const api::client& c, const sdk::attachGrant* g,
                   std::string_view headline, const std::vector<std::string>& published) {
  std::string out = std::string(headline) + "\n";
  if (!published.empty()) row(out, "Published", base::join(published, ", "));
  if (!g || g->Work == 0) return out;
  std::string work = decimal(g->Work);
  sdk::Candidate cand;
  // The rows below describe a candidate, so when this read fails the summary stops after one row.
  if (!get(ctx, c, repoPath(*g, {"work", work, "candidate"}), cand)) {
    row(out, "Candidate", "none published");
    return out;
  }
  // The last history entry gives the position: candidate 12 at position 3 reads "#12 @3", and with
  // an empty history just "#12".
  std::string at = cand.History.empty() ? "" : base::format(" @%d", cand.History.back().Position);
  row(out, "Candidate", base::format("#%d%s, %s", cand.Number, at, base::spaced(cand.Status)));
  if (auto ch = changes(ctx, c, *g)) row(out, "Changes", *ch);
  std::string ref = g->Key.empty() ? base::format("%s/%s %d", g->Org, g->Repository, g->Work)
                                   : base::format("%s/%s %s", g->Org, g->Repository, g->Key);
  std::string diff = "vorn work diff " + ref;
  // Zero means no pull request. With one, a failed core-review read drops the Review and Checks
  // rows, but Next is still printed.
  if (std::int64_t pull = workPull(ctx, c, *g); pull != 0) {
    coreReview review;
    std::string number = decimal(pull);
    if (get(ctx, c, repoPath(*g, {"pulls", number, "core-review"}), review)) {
      size_t open = 0, passed = 0, failed = 0;
      for (const auto& f : review.Findings) open += f.State == "open";
      for (const auto& k : review.Checks) {
        // A check in another state counts in the total alone: 3 successes, 1 failure and 1 other
        // give "3 passed, 1 failed, 5 in all".
        passed += k.State == "success";
        failed += k.State == "failure";
      }
      row(out, "Review", base::format("pull request #%d · %d open findings", pull, open));
      row(out, "Checks",
          base::format("%d passed, %d failed, %d in all", passed, failed, review.Checks.size()));
    }
    row(out, "Next", base::format("vorn pr view %s/%s %d · %s", g->Org, g->Repository, pull, diff));
  } else {
    row(out, "Review", "no pull request yet: its review and checks come with one");
    row(out, "Next", base::format("vorn work pr %s · %s", ref, diff));
  }
  return out;
}

}  // namespace

std::string compareText(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant) {
  return changes(ctx, c, grant).value_or("");
}

std::string durationPart(const sdk::Session* session, base::Clock& clock) {
  if (!session || session->CreatedAt.isZero()) return "";
  base::Time end;
  if (session->EndedAt) {
    end = *session->EndedAt;
  } else {
    end = base::timeOf(clock);
  }
  // The separator is part of the result, so callers append it as it is and an empty result leaves
  // no stray dot.
  return " · " + devcli::durationText(span(session->CreatedAt, end));
}

std::optional<workstate::State> completion(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant* grant, const sdk::Session* session,
                                           std::string_view finalState, base::Writer& out,
                                           const std::vector<std::string>& published, base::Clock& clock) {
  // Taken before the requests below, so that the time they need is not added to a session still
  // open.
  std::string duration = durationPart(session, clock);
  std::string finalWords = base::spaced(finalState);
  std::string headline = "Session " + finalWords + duration;
  if (grant && grant->Work > 0) {
    auto fetched = workstate::fetchWorkState(ctx, c, *grant);
    if (fetched.ok() && fetched->has_value()) {
      workstate::State s = std::move(**fetched);
      const workstate::Session *first = nullptr, *last = nullptr;
      if (session) {
        // Should the state list the session more than once, first and last are its outer entries,
        // and the role comes from last. Both point into s.Sessions and must not outlive s.
        for (const auto& ws : s.Sessions) {
          if (ws.ID != session->ID) continue;
          if (!first) first = &ws;
          last = &ws;
        }
      }
      std::string role = last ? last->Role : "";
      std::string text;
      // A reviewer's session gets its own text when it completed and was found in the state; one
      // that ended in another way takes the general text below.
      if (role == sdk::kReviewer && finalState == sdk::kCompletedState && first) {
        std::string head = reviewHead(s, *first) + " · session " + decimal(session->ID) + duration;
        text = reviewerCompletion(head, s, *first);
      } else {
        std::string title =
            base::format("%s · session %s%s", workstate::roleTitle(role), finalWords, duration);
        text = workstate::completionText(title, published, compareText(ctx, c, *grant), s);
      }
      (void)out.write(text);
      return s;
    }
  }
  (void)out.write(pieced(ctx, c, grant, headline, published));
  // An empty result tells the caller that no new work state came, so ended() keeps the one it has.
  return std::nullopt;
}

}  // namespace vorn::session
