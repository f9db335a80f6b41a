#include "workstate/state_text_cohort.h"

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "workstate/workstate.h"

namespace vorn::workstate {

namespace {

constexpr std::string_view kShownConditions[] = {"coverage_gap", "contradiction", "execution_gap",
                                                 "insufficient_evidence"};
constexpr std::string_view kCharacterizations[] = {"corroborated", "unilateral", "disputed",
                                                   "needs_validation"};

bool shownCondition(std::string_view kind) {
  for (auto k : kShownConditions) {
    if (k == kind) return true;
  }
  return false;
}

std::string memberPart(const workstate::CohortMember& m) {
  std::string out = m.Key;
  const std::string& model = !m.Resolved.empty() ? m.Resolved : m.Model;
  if (!model.empty()) out += " (" + model + ")";
  if (m.Status == "pending") {
    out += " waiting";
  } else if (m.Status == "started") {
    out += " …";
  } else if (m.Status == "completed") {
    out += " ✓";
  } else {
    out += " " + base::spaced(m.Status);
  }
  return out;
}

// The entry's creation time as the server wrote it: its wall clock in its own offset.
std::string historyTime(const workstate::SynthesisEntry& e) {
  base::Time::Civil c = e.CreatedAt.civil();
  return base::format("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> cohortLines(const workstate::Cohort& c) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string cohort = base::format("%d/%d completed · %s", c.Completed, c.Total, c.Completion);
  if (!c.VerifiedModels.empty()) {
    cohort += base::format(" · %d verified model(s), %d provider(s)", c.VerifiedModels.size(),
                           c.VerifiedProviders.size());
  }
  out.emplace_back("Cohort", cohort);

  std::vector<std::string> members;
  for (const auto& m : c.Reviewers) members.push_back(memberPart(m));
  out.emplace_back("Reviewers", base::join(members, " · "));

  if (c.Synthesis) {
    const auto& syn = *c.Synthesis;
    std::string text;
    if (syn.Status == "failed") {
      text = "failed: " + syn.Reason;
    } else if (syn.Status == "completed") {
      text = base::format("written @%d", syn.Revision);
      if (!syn.Recommendation.empty()) text += " · recommends " + base::spaced(syn.Recommendation);
      text += " (evidence, not a pass)";
      if (std::string counts = groupCounts(syn.Groups); !counts.empty()) text += " · " + counts;
    } else {
      text = syn.Status;
    }
    out.emplace_back("Synthesis", text);
  }

  for (const auto& cond : c.Conditions) {
    if (shownCondition(cond.Kind)) out.emplace_back(base::spaced(cond.Kind), cond.Detail);
  }
  return out;
}

std::string groupCounts(const std::vector<workstate::SynthesisGroup>& groups) {
  std::vector<std::string> parts;
  for (auto ch : kCharacterizations) {
    size_t n = 0;
    for (const auto& g : groups) n += g.Characterization == ch;
    if (n) parts.push_back(base::format("%d %s", n, base::spaced(ch)));
  }
  return base::join(parts, " · ");
}

std::string sourceLine(const workstate::SynthesisSource& src) {
  std::string out = base::format("proposal %d", src.Proposal);
  if (!src.Reviewer.empty()) out += " by " + src.Reviewer;
  std::vector<std::string> about;
  for (const std::string* p : {&src.Severity, &src.Category, &src.Path}) {
    if (!p->empty()) about.push_back(*p);
  }
  if (!about.empty()) out += " (" + base::join(about, ", ") + ")";
  if (!src.Body.empty()) out += ": " + std::string(base::firstLine(src.Body));
  return out;
}

std::string synthesisText(const workstate::Cohort& c) {
  std::string out =
      base::format("Review cohort %d: %d/%d completed · %s\n", c.ID, c.Completed, c.Total, c.Completion);
  if (!c.Synthesis) {
    return out +
           "No synthesis yet: ask for one (vorn work synthesis --request, or /synthesis request in a "
           "session).\n";
  }
  const auto& syn = *c.Synthesis;
  if (syn.Status == "failed") {
    out += base::format("Synthesis %d failed: %s\n", syn.ID, syn.Reason);
  } else if (syn.Status == "completed") {
    out += base::format("Synthesis %d, written @%d", syn.ID, syn.Revision);
    if (!syn.Recommendation.empty()) out += base::format(", recommends %s", base::spaced(syn.Recommendation));
    out += ". It's evidence: it passed nothing, and the gate decides.\n";
  } else {
    out += base::format("Synthesis %d is %s.\n", syn.ID, syn.Status);
  }
  if (!syn.Summary.empty()) out += base::format("\n%s\n", base::Clean(syn.Summary));
  if (!syn.Groups.empty()) {
    out += "\nIssues\n";
    for (const auto& g : syn.Groups) {
      out += base::format("  [%s, %s] %s: %s\n", g.Severity, base::spaced(g.Characterization), g.Title,
                          g.Action);
      for (const auto& src : g.Sources) out += "      " + sourceLine(src) + "\n";
    }
  }
  if (!syn.Ungrouped.empty()) {
    out += "\nNot grouped (kept)\n";
    for (const auto& src : syn.Ungrouped) out += "  " + sourceLine(src) + "\n";
  }
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"Contradictions", &syn.Contradictions},
      {"Missing coverage", &syn.Missing},
      {"Uncertainty", &syn.Uncertainty},
      {"Next steps", &syn.NextSteps},
  };
  for (const auto& [heading, items] : lists) {
    if (items->empty()) continue;
    out += base::format("\n%s\n", heading);
    for (const auto& item : *items) out += base::format("  - %s\n", item);
  }
  if (syn.History.size() > 1) {
    out += "\nHistory\n";
    for (const auto& e : syn.History) {
      out += base::format("  %d %s", e.ID, e.Status);
      if (e.Revision > 0) out += base::format(" @%d", e.Revision);
      if (!e.Recommendation.empty()) out += " · " + base::spaced(e.Recommendation);
      if (!e.Cause.empty()) out += " · " + e.Cause;
      out += " · " + historyTime(e) + "\n";
    }
  }
  // Each line on its own: the report is made of many server texts, and a sequence one
  // leaves open must not hide the rest of it.
  return base::CleanLines(out);
}

std::string externalText(const std::vector<workstate::ExternalEvidence>& list) {
  if (list.empty()) return "";
  const auto& last = list.back();
  std::string out = base::format("%d report(s), evidence, not a review · latest @%d from %s", list.size(),
                                 last.Position, last.Source);
  if (!last.ClaimedModels.empty()) out += " (claims " + base::join(last.ClaimedModels, ", ") + ")";
  if (!last.ImportedBy.empty()) out += ", imported by " + last.ImportedBy;
  return out;
}

std::string externalDetail(const std::vector<workstate::ExternalEvidence>& list) {
  if (list.empty()) return "";
  std::string out =
      "\nExternal evidence (made outside Vorn: never a review; it passes nothing, and its models are its "
      "claim):\n";
  for (const auto& r : list) {
    out += base::format("\nReport %d · @%d · %s", r.ID, r.Position, r.Source);
    if (!r.ClaimedModels.empty()) out += base::format(" · claims %s", base::join(r.ClaimedModels, ", "));
    if (!r.ImportedBy.empty()) out += base::format(" · imported by %s", r.ImportedBy);
    out += "\n";
    if (!r.Summary.empty()) out += r.Summary + "\n";
    out += std::string(base::trimSpace(r.Body)) + "\n";
  }
  return out;
}

}  // namespace vorn::workstate
