/*
 * Fetches a work item's review record from the server and lays it out as text pages: the merge
 * gate, the checks, one check with its log, the reviews, the findings, or one finding. Each page
 * function makes its own request through reviewOf, gives the record to a formatter that builds the
 * text, and passes the result through CleanView; a failed fetch returns before any formatting. The
 * page of a single check goes further and calls checkLog, which finds the job in the CI run and
 * streams its log. Nothing is kept between calls, so a name or ID is looked up in the record as it
 * stands at that moment.
 */
#include "session/review_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "base/url.h"

namespace vorn::session {
namespace {

// Every server text is cleaned on its own before it joins a view: a sequence it leaves
// open ends with it, rather than hiding the rest of the view and what is printed after.
using base::Clean;

// These two states decide the "P-" prefix and the triage note; which of the record's two lists an
// entry came from does not matter.
bool isProposal(std::string_view state) { return state == "proposed" || state == "needs_evidence"; }

// A decimal 64-bit integer, as strictly as a number the person types: an optional "+",
// digits only.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  // Only one "+" is dropped, so "++5" and "-5" both fail at the digit test.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Comes after the sign is removed, so that a lone "+" is refused rather than read as 0.
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int digit = ch - '0';
    // Tested before multiplying, since signed overflow is undefined. With n = 922337203685477580 a
    // next digit 7 passes and gives INT64_MAX; a next digit 8 lowers the limit to
    // 922337203685477579 and is refused.
    if (n > (INT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

base::Result<std::string> workPath(const sdk::attachGrant& g, std::string_view tail) {
  std::string work = std::to_string(g.Work);
  return base::joinPath({"repos", g.Org, g.Repository, "work", work, tail});
}

// Prints the verdict the server reached: Satisfied and Reasons are shown as received, and nothing
// here works out the gate again.
std::string gates(const reviewView& v) {
  std::string out = base::format("Integration gate · candidate %d @%d\n", v.Candidate, v.Head);
  if (v.Risk) {
    out += "  Risk " + Clean(v.Risk->Level);
    for (const auto& r : v.Risk->Reasons) {
      out += " · ";
      // Trimming removes the joining space when a reason has only a signal or only a detail.
      out += base::trimSpace(Clean(r.Signal) + " " + Clean(r.Detail));
    }
    out += "\n";
  }
  if (v.Requirements) {
    const auto& q = *v.Requirements;
    // Collects only the requirements in force, so that a level that demands nothing leaves the
    // whole row out.
    std::vector<std::string> needs;
    if (q.Design) needs.push_back("an approved design");
    for (const auto& r : q.RequiredReviews) needs.push_back("the " + Clean(r) + " review");
    if (q.RequireTriage) needs.push_back("its proposals triaged");
    if (q.Criteria) needs.push_back("every acceptance criterion confirmed");
    for (const auto& c : q.RequiredChecks) needs.push_back("check " + Clean(c));
    if (q.RequiredApprovals > 0) needs.push_back(base::format("%d approval(s)", q.RequiredApprovals));
    if (!needs.empty()) out += "  Its level requires " + base::join(needs, ", ") + "\n";
  }
  for (const auto& r : v.Reasons) out += "  ✗ " + Clean(r) + "\n";
  // Automatic counts only together with Satisfied; a blocked gate reads BLOCKED whatever Automatic
  // says.
  if (v.Satisfied && v.Automatic) {
    out += "Result: READY · Vorn Core merges it on its own\n";
  } else if (v.Satisfied) {
    out += "Result: READY to merge\n";
  } else {
    out += "Result: BLOCKED\n";
  }
  return out;
}

std::string_view checkMark(std::string_view state) {
  if (state == "success") return "✓";
  if (state == "failure") return "✗";
  if (state == "skipped") return "-";
  // Any state other than the three above, an unknown one included, counts as not finished.
  return "○";
}

std::string checks(const reviewView& v) {
  if (v.Checks.empty()) return "No checks yet.\n";
  std::string out = base::format("Validation of @%d\n", v.Head);
  for (const auto& c : v.Checks) {
    out += base::format("  %s %-28s %-9s %s\n", checkMark(c.State), Clean(c.Name), Clean(c.State),
                        evidenceLine(c.Evidence, c.Summary));
  }
  out += "/check NAME shows one's log\n";
  return out;
}

base::Result<std::string> check(const base::Context& ctx, const api::client& c, const sdk::attachGrant& g,
                                const reviewView& v, std::string_view arg) {
  if (arg.empty()) return base::Error("/check NAME (/checks lists them)");
  // Lets the person type only the last part of a name: "Build" becomes "/ build" and matches "CI /
  // Build", while "uild" does not, because the slash and space must come right before it.
  std::string tail = "/ " + base::toLower(arg);
  const reviewCheck* found = nullptr;
  for (const auto& ch : v.Checks) {
    if (base::equalFold(ch.Name, arg) || base::hasSuffix(base::toLower(ch.Name), tail)) {
      // The first match in the server's order wins when several checks end in the same part.
      found = &ch;
      break;
    }
  }
  if (!found) return base::errorf("no check %s here (/checks lists them)", base::quote(arg));
  std::string out = base::format("%s · %s · %s\n", Clean(found->Name), Clean(found->State),
                                 evidenceLine(found->Evidence, found->Summary));
  auto log = checkLog(ctx, c, g, found->Name, found->URL);
  // A log that can't be had doesn't fail the page: the check's state and evidence are still shown,
  // with the reason in place of the log.
  if (!log.ok()) return out + base::format("(its log: %s)\n", Clean(log.error().text()));
  // A log is made of lines its job wrote, each a text of its own.
  return out + base::CleanLines(*log);
}

std::string reviews(const reviewView& v) {
  std::string out = base::format("Reviews of candidate %d (head @%d)\n", v.Candidate, v.Head);
  if (v.Reviews.empty()) out += "  none yet\n";
  for (const auto& r : v.Reviews) {
    // The kind stands in for a review that names no role.
    std::string who = Clean(r.Role.empty() ? r.Kind : r.Role) + " (" + Clean(r.By) + ")";
    out += base::format("  %-24s %-10s @%d · %s\n", who, base::spaced(Clean(r.State)), r.Revision,
                        base::firstLine(Clean(r.Summary)));
  }
  // Findings are counted only while open, but proposals all count, which matches what findings()
  // lists.
  size_t open = std::count_if(v.Findings.begin(), v.Findings.end(),
                              [](const reviewFinding& f) { return f.State == "open"; });
  out += base::format("%d open findings · %d proposals to triage · /findings lists them\n", open,
                      v.Proposals.size());
  return out;
}

base::Result<std::string> finding(const reviewView& v, std::string_view arg) {
  // Upper case first, so that "f-12" is read like "F-12".
  std::string up = base::toUpper(arg);
  std::string_view rest = up;
  // Strips any run of these characters, so the prefix doesn't choose a list: "F-12", "P-12", "#12"
  // and "12" all look up ID 12.
  while (!rest.empty() && (rest[0] == 'F' || rest[0] == 'P' || rest[0] == '-' || rest[0] == '#')) {
    rest.remove_prefix(1);
  }
  auto id = parseDecimal(rest);
  if (!id) return base::Error("/finding ID: F-12, P-7 or 12 (/findings lists them)");
  const reviewFinding* f = nullptr;
  // Findings are searched before proposals, so a finding wins if both lists hold the same ID.
  for (const auto* list : {&v.Findings, &v.Proposals}) {
    for (const auto& x : *list) {
      if (x.ID == *id) {
        f = &x;
        break;
      }
    }
    // The break above leaves only the inner loop; without this one a proposal with the same ID
    // would replace the finding.
    if (f) break;
  }
  if (!f) return base::errorf("no finding or proposal %d here", *id);
  std::string out =
      base::format("%s %d · %s", base::toUpper(Clean(f->Severity)), f->ID, base::spaced(Clean(f->State)));
  if (isProposal(f->State)) out += " (a reviewer's proposal: a person triages it)";
  out += "\n";
  // Adds a labelled row, or nothing when the text is empty, so fields the server left out take no
  // line.
  auto row = [&](std::string_view label, const std::string& text) {
    if (!text.empty()) out += base::format("  %-11s %s\n", label, Clean(text));
  };
  row("Category", f->Category);
  row("Confidence", f->Confidence);
  row("Location", f->where());
  row("Revision", base::format("@%d", f->Revision));
  row("From", f->Origin);
  if (f->Resolves) row("Resolves", base::format("finding %d", *f->Resolves));
  out += "\n" + std::string(base::trimSpace(Clean(f->Body))) + "\n";
  return out;
}

std::string findings(const reviewView& v) {
  // Borrows from v, so the pointers are good only while this call runs.
  std::vector<const reviewFinding*> list;
  for (const auto& p : v.Proposals) list.push_back(&p);
  for (const auto& f : v.Findings) {
    if (f.State == "open") list.push_back(&f);
  }
  if (list.empty()) return "No open findings, and no proposals to triage.\n";
  // The sort must be stable: proposals were added first, so within one severity they stay ahead of
  // the findings, each in the server's order.
  std::stable_sort(list.begin(), list.end(), [](const reviewFinding* a, const reviewFinding* b) {
    return severityRank(a->Severity) < severityRank(b->Severity);
  });
  std::string out;
  for (const auto* f : list) {
    std::string ref = base::format(isProposal(f->State) ? "P-%d" : "F-%d", f->ID);
    out += base::format("%-9s %-6s %s  %s\n", base::toUpper(Clean(f->Severity)), ref,
                        base::firstLine(Clean(f->Body)), f->where());
  }
  out += "F: a finding, open · P: a reviewer's proposal, awaiting triage · /finding ID shows one\n";
  return out;
}

// The run number of a check's URL: the digits after the first "/actions/runs/" that has
// some.
std::optional<std::string> runOf(std::string_view url) {
  constexpr std::string_view kMark = "/actions/runs/";
  // Goes on past a mark with no digits after it: "/actions/runs/x/actions/runs/42/job/7" gives
  // "42".
  for (size_t at = url.find(kMark); at != std::string_view::npos; at = url.find(kMark, at + 1)) {
    size_t from = at + kMark.size(), to = from;
    while (to < url.size() && url[to] >= '0' && url[to] <= '9') ++to;
    if (to > from) return std::string(url.substr(from, to - from));
  }
  return std::nullopt;
}

struct runJob {
  std::int64_t ID = 0;
  std::string Name;
};
VORN_JSON(runJob, (ID, "id"), (Name, "name"))

struct runJobs {
  std::vector<runJob> Jobs;
};
VORN_JSON(runJobs, (Jobs, "jobs"))

struct logCut {};

// Holds a log in memory up to kMaxCheckLog; a write past it keeps what fits and stops the
// copy.
class logBuffer : public base::Writer {
 public:
  base::Error write(std::string_view bytes) override {
    // Can't wrap below zero, because buf never grows past kMaxCheckLog.
    size_t room = kMaxCheckLog - buf.size();
    if (bytes.size() <= room) {
      buf.append(bytes);
      return {};
    }
    buf.append(bytes.substr(0, room));
    // Tells checkLog that the limit ended the copy and not a real failure. A log that fills the
    // buffer exactly never gets here and is not marked as cut.
    cut = true;
    return base::Error::with(logCut{}, "the log is longer than 10 MiB");
  }
  std::string buf;
  bool cut = false;
};

// Drops a character that the cut left unfinished at the end.
void dropPartialRune(std::string& s) {
  // A UTF-8 character has at most 4 bytes, so an unfinished one takes up at most the last 3.
  size_t back = std::min<size_t>(s.size(), 3);
  for (size_t i = s.size() - back; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Skips continuation bytes to reach the character's first byte. For a log ending in E2 9C, the
    // start of "✓", the loop stops at E2 and both bytes go.
    if ((b & 0xC0) == 0x80) continue;
    if (base::partialRune(std::string_view(s).substr(i))) {
      s.resize(i);
      return;
    }
  }
}

// Puts the note on a line of its own. The unfinished character must go first, while it is still at
// the end of the log.
std::string withNote(std::string log, std::string_view note) {
  dropPartialRune(log);
  if (!log.empty() && log.back() != '\n') log += "\n";
  log += note;
  return log;
}

}  // namespace

std::optional<std::int64_t> wholeNumber(const base::JsonAny& v) {
  if (!v.isNumber()) return std::nullopt;
  // Tried before the double, which holds whole numbers exactly only up to 2^53.
  if (auto i = v.asInt()) return i;
  auto d = v.asDouble();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // Rounds toward zero: 2.9 gives 2 and -2.9 gives -2.
  double t = std::trunc(*d);
  // 2^63 is exact as a double, and every double below it in magnitude fits.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

int severityRank(std::string_view severity) {
  if (severity == "major") return 1;
  if (severity == "minor") return 2;
  if (severity == "info") return 3;
  // Any other severity, an unknown one included, ranks ahead of "major" and so goes to the top of
  // the list.
  return 0;
}

// Test results win over lint results, and the summary's first line is used only when the evidence
// holds neither as an object.
std::string evidenceLine(const base::JsonAny& evidence, std::string_view summary) {
  if (const auto& t = evidence["test"]; t.isObject()) {
    return base::format("tests: %s passed, %s failed, %s skipped", Clean(base::formatAny(t["passed"])),
                        Clean(base::formatAny(t["failed"])), Clean(base::formatAny(t["skipped"])));
  }
  if (const auto& l = evidence["lint"]; l.isObject()) {
    return base::format("lint: %s errors, %s warnings", Clean(base::formatAny(l["errors"])),
                        Clean(base::formatAny(l["warnings"])));
  }
  return std::string(base::firstLine(Clean(summary)));
}

base::Result<std::string> checkLog(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& grant, std::string_view checkName,
                                   std::string_view url) {
  auto run = runOf(url);
  if (!run) return base::Error("it didn't run in this repository's CI");
  std::string runPath = VORN_TRY_VALUE(base::joinPath({"repos", grant.Org, grant.Repository, "runs", *run}));
  runJobs jobs;
  VORN_TRY(c.do_(ctx, "GET", runPath, nullptr, &jobs));

  std::string_view jobName;
  // Splits at the first separator: "CI / Build" gives "Build", and "A / B / C" gives "B / C".
  // Without a separator the name stays empty.
  if (size_t at = checkName.find(" / "); at != std::string_view::npos) jobName = checkName.substr(at + 3);
  const runJob* job = nullptr;
  for (const auto& j : jobs.Jobs) {
    if (base::equalFold(j.Name, jobName)) {
      job = &j;
      break;
    }
  }
  // A run with a single job leaves no doubt about which log is meant, even if the names differ.
  if (!job && jobs.Jobs.size() == 1) job = &jobs.Jobs[0];
  if (!job) return base::errorf("its run has no job %s", base::quote(jobName));

  logBuffer log;
  base::Error err = c.streamLog(ctx, base::format("%s/jobs/%d/logs", runPath, job->ID), log);
  // Must come before the test of err: a full buffer refuses the write with an error of its own,
  // and returning that would lose the text already held.
  if (log.cut) return withNote(std::move(log.buf), "(its log goes on: only its first 10 MiB are shown)\n");
  // On any other failure the part that arrived is dropped and only the error is returned.
  if (err) return err;
  // The stream stops quietly when the context ends: what arrived is only the start.
  if (ctx.done()) return withNote(std::move(log.buf), "(its log is cut off here: the wait for it ended)\n");
  return std::move(log.buf);
}

namespace {

base::Result<reviewView> reviewOf(const base::Context& ctx, const api::client& c,
                                  const sdk::attachGrant& grant) {
  std::string path = VORN_TRY_VALUE(workPath(grant, "review"));
  reviewView v;
  VORN_TRY(c.do_(ctx, "GET", path, nullptr, &v));
  return v;
}

}  // namespace

base::Result<std::string> gatesPage(const base::Context& ctx, const api::client& c,
                                    const sdk::attachGrant& grant) {
  return base::CleanView(gates(VORN_TRY_VALUE(reviewOf(ctx, c, grant))));
}

base::Result<std::string> checksPage(const base::Context& ctx, const api::client& c,
                                     const sdk::attachGrant& grant) {
  return base::CleanView(checks(VORN_TRY_VALUE(reviewOf(ctx, c, grant))));
}

base::Result<std::string> checkPage(const base::Context& ctx, const api::client& c,
                                    const sdk::attachGrant& grant, std::string_view name) {
  reviewView v = VORN_TRY_VALUE(reviewOf(ctx, c, grant));
  // check can itself fail, on an empty or unmatched name, so CleanView receives a Result here, as
  // it does for finding; the other pages pass it plain text.
  return base::CleanView(check(ctx, c, grant, v, name));
}

base::Result<std::string> reviewsPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant) {
  return base::CleanView(reviews(VORN_TRY_VALUE(reviewOf(ctx, c, grant))));
}

base::Result<std::string> findingPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant, std::string_view id) {
  // The fetch runs before the ID is parsed, so a mistyped ID still costs a request, and a failed
  // fetch is reported ahead of the usage text.
  return base::CleanView(finding(VORN_TRY_VALUE(reviewOf(ctx, c, grant)), id));
}

base::Result<std::string> findingsPage(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant) {
  return base::CleanView(findings(VORN_TRY_VALUE(reviewOf(ctx, c, grant))));
}

}  // namespace vorn::session
