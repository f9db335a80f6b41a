#include "workstate/state_text_next.h"

#include <algorithm>

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "workstate/state_text.h"

namespace vorn::workstate {

std::string lowerFirst(std::string_view text) {
  if (text.empty()) return "";
  size_t first = 0;
  char32_t c = base::decodeRune(text, first);
  if (first < text.size() && text[first] >= 'A' && text[first] <= 'Z') return std::string(text);
  std::string out;
  base::appendRune(out, base::toLowerRune(c));
  out.append(text.substr(first));
  return out;
}

std::string nextText(const workstate::State& s) {
  const std::string& level = s.Attention.Level;
  if ((level == "ACTION_REQUIRED" || level == "BLOCKED") && !s.NextActions.empty()) {
    const auto& a = s.NextActions.front();
    std::string out = lowerFirst(a.Label);
    if (!a.Command.empty()) out += ": " + a.Command;
    return out;
  }
  std::string cur = currentStage(s);
  if (cur.empty()) {
    return s.Work.State == "discarded" ? "nothing: it was discarded" : "nothing: the work is done";
  }
  if (cur == "work") return "start it (vorn work start " + workName(s) + ")";
  if (cur == "design") return "its design, then its approval";
  if (cur == "review") {
    return s.Reviews.Complete != 0 ? "the remaining required reviews" : "required reviews are starting";
  }
  if (cur == "approve") return "human approval required";
  if (cur == "validate") return "required checks are running";
  if (cur == "candidate") return "publish a candidate";
  if (cur == "implement") {
    if (!s.Candidate) return "the agent implements it and publishes a candidate";
    std::string after = stageAfter(s, "candidate");
    if (after.empty()) return "the implementer finishes";
    return "the implementer finishes; then " + base::toLower(lookup(stageTitles(), after));
  }
  if (cur == "integrate") return s.Gate.Automatic ? "Vorn Core integrates it on its own" : "integrate it";
  std::string_view reason = s.Attention.Reason;
  if (base::hasSuffix(reason, ".")) reason.remove_suffix(1);
  return lowerFirst(reason);
}

std::vector<std::string> nextActionLines(const workstate::State& s) {
  size_t width = 12;
  for (const auto& a : s.NextActions) width = std::max(width, base::runeCount(a.Command));
  std::vector<std::string> lines;
  for (const auto& a : s.NextActions) {
    lines.push_back(a.Command.empty() ? a.Label : base::format("%-*s %s", width, a.Command, a.Label));
  }
  return lines;
}

std::vector<std::string> transition(const workstate::State* prev, const workstate::State* next) {
  if (!prev || !next) return {};
  std::vector<std::string> lines;
  const auto& p = *prev;
  const auto& n = *next;

  bool candidateLine = false;
  if (n.Candidate) {
    if (!p.Candidate) {
      lines.push_back(
          base::format("Candidate #%d @%d published.", n.Candidate->Number, n.Candidate->Position));
      candidateLine = true;
    } else if (p.Candidate->Number != n.Candidate->Number || p.Candidate->Position != n.Candidate->Position) {
      lines.push_back(
          base::format("Candidate #%d @%d: a new revision.", n.Candidate->Number, n.Candidate->Position));
      candidateLine = true;
    }
  }

  std::string was = currentStage(p), now = currentStage(n);
  if (!candidateLine && was != now) {
    if (now.empty()) {
      if (n.Integration.Merged) {
        lines.push_back("Integrated.");
      } else {
        lines.push_back(n.Work.State == "discarded" ? "Discarded." : "Done.");
      }
    } else if (was == "work" && stageDone(n, "work")) {
      lines.push_back("Started.");
    } else if (stageDone(n, was)) {
      lines.push_back(lookup(stageTitles(), was) + " complete.");
    } else {
      lines.push_back("Back to " + base::toLower(lookup(stageTitles(), now)) + ".");
    }
  }

  bool gateLine = false;
  const std::string& gate = n.Gate.State;
  if (p.Gate.State != gate && gate != "no_candidate" && !n.Integration.Merged) {
    std::string line;
    if (gate == "blocked") {
      line = "Gate BLOCKED: " + n.Attention.Reason;
    } else if (gate == "pending") {
      // Only as the first line: after a candidate or stage line it says nothing new.
      if (lines.empty()) line = "Gate pending: " + n.Attention.Reason;
    } else if (gate == "satisfied") {
      line = "Gate satisfied.";
    } else if (gate == "ready_for_decision") {
      line = "Gate ready for a person's decision.";
    }
    if (!line.empty()) {
      lines.push_back(line);
      gateLine = true;
    }
  }

  if (!gateLine && p.Attention.Level != n.Attention.Level && !asking(n)) {
    std::string level = lookup(attentionLevels(), n.Attention.Level);
    if (!level.empty()) {
      lines.push_back(level + ": " + n.Attention.Reason);
    } else if (lines.empty() && !n.Attention.Reason.empty()) {
      lines.push_back(n.Attention.Reason);
    }
  }

  if (!lines.empty()) lines.back() += " Next: " + nextText(n) + ".";
  return lines;
}

std::string candidateSummary(const workstate::State& s, std::string_view changes) {
  if (!s.Candidate) return "No candidate yet: Next: " + nextText(s) + ".\n";
  const auto& c = *s.Candidate;
  std::string out = base::format("CANDIDATE #%d @%d\n", c.Number, c.Position);
  auto add = [&](std::string_view label, const std::string& text) {
    if (!text.empty()) out += base::format("  %-12s %s\n", label, text);
  };
  add("Work", workName(s) + " · " + base::Clean(s.Work.Title));
  std::string into = base::Clean(c.Target);
  if (c.Base && !c.Target.empty()) into += base::format(" @%d", *c.Base);
  add("Into", into);
  add("Status", base::spaced(base::Clean(c.Status)));
  add("Changes", std::string(changes));
  if (std::string v = checksText(s.Validation); !v.empty()) add("Validation", v + " passed");
  if (std::string r = reviewsText(s.Reviews); !r.empty()) add("Reviews", r + " complete");
  std::string findings = findingsText(s);
  for (const auto& f : blockingFindings(s))
    findings += base::format(" · %d %s", f.ID, base::toUpper(f.Severity));
  add("Findings", findings);
  add("Gate", gateWord(s));
  if (s.Integration.PullRequest) {
    add("Pull request", base::format("#%d · %s", *s.Integration.PullRequest, s.Integration.PullState));
  }
  add("Next", nextText(s));
  return out;
}

std::string completionText(std::string_view headline, const std::vector<std::string>& published,
                           std::string_view note, const workstate::State& s) {
  std::string out = std::string(headline) + "\n";
  auto add = [&](std::string_view label, const std::string& text) {
    if (!text.empty()) out += base::format("  %-10s %s\n", label, text);
  };
  add("Published", base::join(published, ", "));
  if (s.Candidate) {
    std::string cand = base::format("#%d @%d", s.Candidate->Number, s.Candidate->Position);
    if (!note.empty()) cand += " · " + std::string(note);
    add("Candidate", cand);
    if (std::string r = reviewsText(s.Reviews); !r.empty()) add("Reviews", r + " complete");
    add("Findings", findingsText(s));
    if (std::string c = checksText(s.Validation); !c.empty()) add("Checks", c + " passed");
    add("Gate", gateWord(s));
  } else {
    add("Candidate", "none published");
  }
  bool merged = s.Integration.Merged;
  bool done = s.Work.State == "done";
  if (!done && !merged) {
    std::vector<std::string> names;
    for (const auto& r : s.Remaining) names.push_back(base::toLower(stageLabel(r)));
    add("Remaining", base::join(names, " · "));
  }
  std::string next = nextText(s);
  for (const auto& cmd : nextCommands(s, 4)) {
    if (next.find(cmd) == std::string::npos) next += " · " + cmd;
  }
  add("Next", next);
  if (merged) {
    out += "The work is integrated.\n";
  } else if (done) {
    out += "The work is done.\n";
  } else if (s.Work.State == "discarded") {
    out += "The work was discarded.\n";
  } else {
    size_t left = s.Remaining.size();
    out += base::format("The agent's session is over; the work isn't: %d %s left.\n", left,
                        left == 1 ? "stage" : "stages");
  }
  return out;
}

}  // namespace vorn::workstate
