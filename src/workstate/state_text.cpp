#include "workstate/state_text.h"

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "workstate/state_text_cohort.h"
#include "workstate/state_text_next.h"

namespace vorn::workstate {

namespace {

constexpr std::string_view kSep = " · ";

// A server text joins a composed one only cleaned on its own: a sequence it leaves open
// ends with it, rather than swallowing what the text goes on with.
using base::Clean;

std::string row(std::string_view label, std::string_view text) {
  return base::format("%-10s %s", label, text);
}

struct Mark {
  std::string_view plain, rich, cls;
};

Mark markOf(std::string_view state) {
  if (state == "done") return {"[x]", "✓", base::cls::workflow};
  if (state == "current") return {"[>]", "●", base::cls::agent};
  return {"[ ]", "○", base::cls::vorn};
}

}  // namespace

std::string riskText(const workstate::State& s) {
  if (s.Work.Risk.empty()) return "risk not yet graded";
  std::string out = base::toUpper(Clean(s.Work.Risk)) + " RISK";
  if (s.Work.RiskSource == "assessed") out += " (graded)";
  return out;
}

std::vector<std::string> stageStrip(const std::vector<workstate::Stage>& stages, bool rich,
                                    const styleFn& paint) {
  if (stages.empty()) return {};
  if (!rich) {
    std::vector<std::string> parts;
    for (const auto& st : stages)
      parts.push_back(std::string(markOf(st.State).plain) + " " + stageLabel(st.Name));
    return {base::join(parts, "  ")};
  }
  std::string labels, marks;
  for (size_t i = 0; i < stages.size(); ++i) {
    Mark m = markOf(stages[i].State);
    std::string label = stageLabel(stages[i].Name);
    // Columns, not bytes: a label the server names outside ASCII must not shift the marks.
    size_t width = base::runeCount(label);
    if (i) {
      labels += " → ";
      marks += "   ";
    }
    labels += paint.do_(m.cls, label);
    // A mark takes two columns of its stage; a shorter label is padded so that the marks
    // after it still stand under their labels.
    if (width < 2 && i + 1 < stages.size()) labels.append(2 - width, ' ');
    marks += " " + paint.do_(m.cls, m.rich);
    if (width > 2) marks.append(width - 2, ' ');
  }
  while (!marks.empty() && marks.back() == ' ') marks.pop_back();
  return {labels, marks};
}

std::vector<std::string> workHeader(const workstate::State& s, bool rich, const styleFn& paint) {
  std::vector<std::string> lines;
  std::string name = workName(s);
  if (s.Autonomy.Paused) {
    lines.push_back(paint.do_(base::cls::agent, "AUTONOMY PAUSED · ACTION REQUIRED · " + name));
  } else if (s.Autonomy.Autonomous) {
    lines.push_back(paint.do_(base::cls::agent, "AUTONOMOUS · " + name + " · " + Clean(s.Autonomy.Mode)));
  }
  lines.push_back(paint.do_(base::cls::agent, name + " · " + Clean(s.Work.Title)));
  lines.push_back(stageNow(s) + " · " + riskText(s));
  for (auto& l : stageStrip(s.Stages, rich, paint)) lines.push_back(std::move(l));
  return lines;
}

std::string gateWord(const workstate::State& s) {
  if (s.Integration.Merged) return "INTEGRATED";
  if (s.Gate.State == "no_candidate") return "no candidate yet";
  return base::toUpper(base::spaced(Clean(s.Gate.State)));
}

std::string checksText(const workstate::Validation& v) {
  if (v.Required > 0) return base::format("%d/%d", v.Passed, v.Required);
  if (v.Checks.empty()) return "";
  size_t passed = 0;
  for (const auto& c : v.Checks) passed += c.State == "success";
  return base::format("%d/%d", passed, v.Checks.size());
}

std::string reviewsText(const workstate::Reviews& r) {
  if (!r.Required.empty()) return base::format("%d/%d", r.Complete, r.Required.size());
  if (!r.List.empty()) return base::format("%d done", r.List.size());
  return "";
}

std::string findingsText(const workstate::State& s) {
  std::string head;
  if (size_t n = blockingFindings(s).size()) {
    head = base::format("%d blocking", n);
  } else if (size_t open = openFindings(s)) {
    head = base::format("%d open", open);
  } else {
    return "none open";
  }
  static constexpr std::pair<std::string_view, std::string_view> kLineages[] = {
      {"carried", "carried"},
      {"pending_verification", "pending verification"},
      {"invalidated", "invalidated"}};
  std::vector<std::string> counts;
  for (auto [lineage, word] : kLineages) {
    size_t n = 0;
    for (const auto& f : s.Findings) n += f.Lineage == lineage;
    if (n) counts.push_back(base::format("%d %s", n, word));
  }
  if (counts.empty()) return head;
  return head + " (" + base::join(counts, ", ") + ")";
}

std::string candidateLine(const workstate::State& s) {
  if (!s.Candidate) return "";
  std::vector<std::string> parts = {
      base::format("Candidate #%d @%d", s.Candidate->Number, s.Candidate->Position)};
  if (std::string r = reviewsText(s.Reviews); !r.empty()) parts.push_back("Reviews " + r);
  parts.push_back("Findings " + findingsText(s));
  if (std::string c = checksText(s.Validation); !c.empty()) parts.push_back("Checks " + c);
  parts.push_back("Gate " + gateWord(s));
  return base::join(parts, kSep);
}

std::optional<attentionText> attentionBand(const workstate::State* s) {
  if (!s) return std::nullopt;
  std::string level = lookup(attentionLevels(), s->Attention.Level);
  if (level.empty()) return std::nullopt;
  attentionText b;
  b.Level = level;
  b.Reason = Clean(s->Attention.Reason);
  b.NeedsPerson = s->Attention.Level != "ATTENTION";
  b.Commands = base::join(nextCommands(*s, 4), kSep);
  return b;
}

std::vector<std::string> stateRows(const workstate::State& s) {
  std::vector<std::string> rows;
  auto add = [&](std::string_view label, const std::string& text) {
    if (!text.empty()) rows.push_back(row(label, text));
  };

  for (const auto& x : s.Sessions) {
    if (!x.Focused) continue;
    std::string text =
        base::format("%d · %s · %s", x.ID, base::toLower(roleTitle(x.Role)), base::spaced(Clean(x.State)));
    if (x.Live) text += " · writer " + Clean(x.Writer);
    add("Session", text);
  }
  if (s.Design.Required || !s.Design.State.empty()) {
    add("Design", s.Design.State.empty() ? std::string("required, none yet")
                                         : base::format("#%d @%d · %s", s.Design.Candidate, s.Design.Revision,
                                                        base::spaced(Clean(s.Design.State))));
  }
  if (s.Candidate) {
    std::string text = base::format("#%d @%d · %s", s.Candidate->Number, s.Candidate->Position,
                                    base::spaced(Clean(s.Candidate->Status)));
    if (!s.Candidate->Target.empty()) text += " · into " + Clean(s.Candidate->Target);
    add("Candidate", text);
  } else {
    add("Candidate", "none yet");
  }
  if (!s.Reviews.Required.empty()) {
    std::vector<std::string> parts;
    for (const auto& r : s.Reviews.Required) {
      std::string part = Clean(r.Role) + (r.Complete ? " ✓" : " ○");
      if (r.Wanted >= 2) part += base::format(" %d/%d reviewers", r.Reviewers, r.Wanted);
      parts.push_back(part);
    }
    add("Reviews", reviewsText(s.Reviews) + std::string(kSep) + base::join(parts, kSep));
  } else {
    add("Reviews", reviewsText(s.Reviews));
  }
  if (s.Cohort) {
    for (const auto& [label, text] : cohortLines(*s.Cohort)) add(label, text);
  }
  add("External", externalText(s.External));
  if (s.Candidate) {
    add("Findings", findingsText(s));
    for (const auto& f : blockingFindings(s)) {
      std::string sev = base::toUpper(Clean(f.Severity));
      if (!f.Category.empty()) sev += " " + Clean(f.Category);
      rows.push_back(base::format("%-10s %d · %s · %s", "", f.ID, sev, Clean(f.Title)));
    }
  }
  if (!s.Candidate && s.Validation.Required > 0) {
    add("Checks", base::format("%d required", s.Validation.Required));
  } else if (std::string c = checksText(s.Validation); !c.empty()) {
    add("Checks", c + " passed");
  }
  add("Gate", gateWord(s));
  if (s.Criteria.Total > 0)
    add("Criteria", base::format("%d of %d confirmed", s.Criteria.Confirmed, s.Criteria.Total));
  if (s.Integration.PullRequest) {
    add("Pull", base::format("#%d · %s", *s.Integration.PullRequest, Clean(s.Integration.PullState)));
  }
  if (!s.Health.State.empty() && s.Health.State != "healthy") {
    add("Health", base::toUpper(Clean(s.Health.State)) + std::string(kSep) + Clean(s.Health.Reason));
  }
  const auto& rec = s.Reconciliation;
  auto files = [](const std::vector<std::string>& list) {
    std::vector<std::string> clean;
    for (const auto& f : list) clean.push_back(Clean(f));
    return base::join(clean, ", ");
  };
  if (rec.Conflict)
    add("Conflict", "with " + Clean(rec.Conflict->Target) + " in " + files(rec.Conflict->Files));
  for (const auto& c : rec.ConflictsWith) {
    add("Conflict", base::format("with #%d's candidate %d in %s", c.Item, c.Candidate, files(c.Files)));
  }
  for (const auto& c : rec.Overlaps) {
    add("Overlap", base::format("with #%d's candidate %d in %s", c.Item, c.Candidate, files(c.Files)));
  }
  if (!s.Autonomy.Why.empty()) {
    const auto& w = s.Autonomy.Why.front();
    add("Why", base::format("%s · %s (%s; %s) · %s", Clean(w.Step), Clean(w.Cause), Clean(w.Rule),
                            Clean(w.Policy), Clean(w.Outcome)));
  }
  if (std::string level = lookup(attentionLevels(), s.Attention.Level); !level.empty()) {
    add("Attention", level + std::string(kSep) + Clean(s.Attention.Reason));
  }
  std::vector<std::string> next = nextActionLines(s);
  if (next.empty()) {
    add("Next", nextText(s));
  } else {
    add("Next", next.front());
    for (size_t i = 1; i < next.size(); ++i) add("", next[i]);
  }
  return rows;
}

std::string stateBlock(const workstate::State& s, bool rich, const styleFn& paint) {
  std::vector<std::string> lines = workHeader(s, rich, paint);
  lines.push_back("");
  for (auto& r : stateRows(s)) lines.push_back(std::move(r));
  // Each line on its own as well, for the server texts the parts above pass on unread.
  return base::CleanLines(base::join(lines, "\n") + "\n");
}

}  // namespace vorn::workstate
