// The tracker's subcommands that steer how work moves: proposals, the specifier and the
// decomposer, Vorn Core's autonomy, and the two boards.
#include <algorithm>

#include "base/table.h"
#include "base/text.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/workorg.h"
#include "cli/workorg_frame.h"
#include "workstate/state.h"

namespace vorn::cli {

using base::JsonAny;

namespace {

// Compact JSON: white space between tokens dropped, strings kept as they came.
std::string compactJson(std::string_view raw) {
  std::string s;
  bool inString = false, escaped = false;
  for (char c : raw) {
    if (inString) {
      s += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else {
      s += c;
      if (c == '"') inString = true;
    }
  }
  return s;
}

}  // namespace

void printWorkAutonomy(base::Writer& out, const workAutonomy& a) {
  std::string s;
  if (!a.held.empty())
    s += base::format("Waits for a person: %s (act on it, or: vorn work resume-autonomy)\n", a.held);
  if (a.dispatch) {
    const workDispatch& d = *a.dispatch;
    s += d.eligible        ? "It would start on its own now:\n"
         : d.unschedulable ? "Nothing can run it (unschedulable):\n"
                           : "It wouldn't start on its own now:\n";
    std::string checks;
    for (const auto& c : d.checks) {
      checks += base::format("  %s\t%s\t%s\n", c.ok ? "\u2713" : "\u2717", c.name, c.detail);
    }
    s += base::alignColumns(checks);
    if (!d.after.empty()) {
      std::string after;
      for (size_t i = 0; i < d.after.size(); ++i) after += (i ? ", " : "") + d.after[i];
      s += base::format("  after its candidate: %s\n", after);
    }
    if (!d.integration.empty()) s += base::format("  %s\n", d.integration);
  }
  if (!a.steps.empty()) {
    s += "Steps Vorn Core took on its own:\n";
    std::string steps;
    for (const auto& st : a.steps) {
      steps +=
          base::format("  %s\t%s\t%s\t%s (policy %d/%d)\n", localFormat(st.created_at, "Jan 2 15:04"),
                       st.step, st.outcome, st.cause, st.tenant_policy_version, st.repository_policy_version);
    }
    s += base::alignColumns(steps);
  }
  if (!a.overrides.empty()) {
    s += "Overrides:\n";
    for (const auto& o : a.overrides) s += "  " + describeOverride(o) + "\n";
  }
  if (a.held.empty() && !a.dispatch && a.steps.empty() && a.overrides.empty()) {
    s = "Vorn Core hasn't taken a step on its own for it.\n";
  }
  (void)out.write(s);
}

std::string describeOverride(const workOverride& o) {
  std::string s = o.kind == "pass_finding"   ? "pass a blocking finding"
                  : o.kind == "raise_budget" ? "raise its budget"
                  : o.kind == "dispatch"     ? "start it on its own despite a check"
                                             : o.kind;
  if (o.finding) {
    s += base::format(" #%d", *o.finding);
  } else if (!o.check.empty()) {
    s += base::format(" (%s)", o.check);
  } else if (o.amount_usd) {
    s += " by $" + base::formatFloat(*o.amount_usd);
  }
  s += base::format(", %q, by %s", o.reason, o.by_name);
  if (o.used_at) s += ", used";
  return s;
}

void printWorkTrace(base::Writer& out, const std::vector<workDecision>& decisions) {
  if (decisions.empty()) {
    (void)out.write("Its plan hasn't decided anything yet.\n");
    return;
  }
  std::string s;
  for (auto it = decisions.rbegin(); it != decisions.rend(); ++it) {
    const workDecision& d = *it;
    std::string line =
        base::format("%s  %-9s %-8s", localFormat(d.first_at, "2006-01-02 15:04:05"), d.stage, d.decision);
    if (!d.reason.empty()) line += " (" + d.reason + ")";
    if (!d.why.empty()) line += " " + d.why;
    if (d.repeats > 0) {
      line += base::format("  \u00d7%d until %s", d.repeats + 1, localFormat(d.last_at, "15:04:05"));
    }
    s += base::format("%s  [plan %d]\n", line, d.execution);
    for (const auto& f : d.facts) s += base::format("    %s: %s\n", f.name, compactJson(f.value.text()));
    if (d.decision == "done" && d.output.isObject() && d.output.size() > 0) {
      auto json = base::jsonEncode(d.output);
      if (json.ok()) s += base::format("    \u2192 %s\n", *json);
    }
  }
  (void)out.write(s);
}

namespace {

// The one item of a subcommand that takes exactly one; nothing after the usage text.
std::optional<std::int64_t> oneItem(tracker& t) {
  if (t.operands.size() != 2) return std::nullopt;
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return std::nullopt;
  return *id;
}

JsonAny objectWith(std::string_view key, const std::string& value) {
  JsonAny o = JsonAny::object();
  if (!value.empty()) o.set(key, JsonAny::string(value));
  return o;
}

template <class R>
int get(tracker& t, const base::Result<std::string>& path, R& result) {
  if (!path.ok()) return t.fail(path.error());
  if (int rc = t.send("GET", *path, nullptr, &result)) return rc;
  return 0;
}

int acceptCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  return workAction(t, *id, "accept", objectWith("status", t.flags.status));
}

int reasonAction(tracker& t, std::string_view action) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  if (t.flags.reason.empty()) return t.fail(base::Error("--reason is required"));
  return workAction(t, *id, action, objectWith("reason", t.flags.reason));
}

int declineCmd(tracker& t) { return reasonAction(t, "decline"); }
int rejectSpecCmd(tracker& t) { return reasonAction(t, "reject_spec"); }

int setRepoCmd(tracker& t) {
  if (t.operands.size() != 3) return t.usage();
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return t.fail(id.error());
  JsonAny body = objectWith("target", t.flags.target);
  body.set("repository", JsonAny::string(t.operands[2]));
  return workAction(t, *id, "set_repository", body);
}

int noteAction(tracker& t, std::string_view action) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  return workAction(t, *id, action, objectWith("note", t.flags.note));
}

int specifyCmd(tracker& t) { return noteAction(t, "specify"); }
int decomposeCmd(tracker& t) { return noteAction(t, "decompose"); }

int acceptSpecCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  return workAction(t, *id, "accept_spec", JsonAny::object());
}

int resumeAutonomyCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  return workAction(t, *id, "resume_autonomy", JsonAny());
}

int autonomyCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  workAutonomy a;
  if (int rc = get(t, t.path({std::to_string(*id), "autonomy"}), a)) return rc;
  printWorkAutonomy(t.out, a);
  return 0;
}

int traceCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  std::int64_t limit = t.flags.given("limit") ? std::clamp<std::int64_t>(t.flags.limit, 1, 200) : 50;
  auto p = t.path({std::to_string(*id), "decisions"});
  if (p.ok()) p = *p + "?limit=" + std::to_string(limit);
  std::vector<workDecision> decisions;
  if (int rc = get(t, p, decisions)) return rc;
  printWorkTrace(t.out, decisions);
  return 0;
}

int overrideCmd(tracker& t) {
  auto id = oneItem(t);
  if (!id) return t.usage();
  const auto& f = t.flags;
  int named = f.given("pass-finding") + f.given("raise-budget") + f.given("dispatch");
  if (named != 1) {
    return t.fail(base::Error("name one override: --pass-finding N, --raise-budget USD or --dispatch CHECK"));
  }
  JsonAny body = JsonAny::object();
  if (f.given("pass-finding")) {
    body.set("kind", JsonAny::string("pass_finding"));
    body.set("finding", JsonAny::integer(f.passFinding));
  } else if (f.given("raise-budget")) {
    body.set("kind", JsonAny::string("raise_budget"));
    body.set("amount_usd", JsonAny::number(f.raiseBudget));
  } else {
    body.set("kind", JsonAny::string("dispatch"));
    body.set("check", JsonAny::string(f.dispatch));
  }
  if (f.reason.empty()) {
    return t.fail(base::Error("--reason is required: it's recorded with what the override bypassed"));
  }
  body.set("reason", JsonAny::string(f.reason));
  auto p = t.path({std::to_string(*id), "overrides"});
  if (!p.ok()) return t.fail(p.error());
  workOverride o;
  if (int rc = t.send("POST", *p, body, &o)) return rc;
  (void)base::fprintf(t.out, "Recorded: %s.\n", describeOverride(o));
  return 0;
}

// An item on a board: the Flow board's column, its health and what it needs.
struct boardEntry : orgWorkItem {
  std::string flow;
  workstate::Health health;
  std::vector<workstate::Need> needs;
};
VORN_JSON(boardEntry, (id, "id"), (key, "key"), (type, "type"), (title, "title"), (state, "state"),
          (data, "data"), (actions, "actions"), (sessions, "sessions"), (updated_at, "updated_at"),
          (status, "status"), (priority, "priority"), (owner_name, "owner_name"), (labels, "labels"),
          (parent, "parent"), (cycle, "cycle"), (target_date, "target_date"), (repo, "repo"),
          (description, "description"), (open_blockers, "open_blockers"), (children, "children"),
          (relationships, "relationships"), (comments, "comments"), (flow, "flow"), (health, "health"),
          (needs, "needs"))

constexpr std::pair<std::string_view, std::string_view> kFlowColumns[] = {
    {"triage", "TRIAGE"},
    {"ready", "READY"},
    {"running", "RUNNING"},
    {"review", "REVIEW"},
    {"validation", "VALIDATION"},
    {"needs_human", "NEEDS HUMAN"},
    {"blocked", "BLOCKED"},
    {"ready_to_integrate", "READY TO INTEGRATE"},
    {"done", "DONE"},
};

constexpr std::string_view kDot = " \u00b7 ";

int flowCmd(tracker& t) {
  if (t.operands.size() != 1) return t.usage();
  std::vector<boardEntry> entries;
  if (int rc = get(t, t.path({"flow"}), entries)) return rc;
  if (entries.empty()) {
    (void)t.out.write("No open work on the flow.\n");
    return 0;
  }
  std::string s;
  for (const auto& [key, heading] : kFlowColumns) {
    std::vector<std::string> rows;
    for (const auto& e : entries) {
      if (e.flow != key) continue;
      std::string row = base::format("  %s %s", workRef(e), e.title);
      if (!e.repo.empty()) row += std::string(kDot) + e.repo;
      if (!e.health.State.empty() && e.health.State != "healthy") {
        row += std::string(kDot) + base::toUpper(e.health.State);
      }
      if (!e.needs.empty()) row += std::string(kDot) + e.needs[0].Kind;
      rows.push_back(std::move(row));
    }
    if (rows.empty()) continue;
    s += base::format("%s (%d)\n", heading, rows.size());
    for (const auto& r : rows) s += r + "\n";
  }
  (void)t.out.write(s);
  return 0;
}

int needsHumanCmd(tracker& t) {
  if (t.operands.size() != 1) return t.usage();
  std::vector<boardEntry> entries;
  if (int rc = get(t, t.path({"needs-human"}), entries)) return rc;
  if (entries.empty()) {
    (void)t.out.write("Nothing needs a person.\n");
    return 0;
  }
  std::string s;
  for (const auto& e : entries) {
    s += base::format("%s %s%s%s%s%s\n", workRef(e), e.title, kDot, e.repo.empty() ? "-" : e.repo, kDot,
                      base::toUpper(e.health.State));
    for (const auto& n : e.needs) s += base::format("  %s: %s\n", n.Kind, n.Reason);
    if (e.needs.empty()) s += base::format("  %s\n", e.health.Reason);
  }
  (void)t.out.write(s);
  return 0;
}

}  // namespace

const Rows<tracker>& controlSubcommands() {
  static const Rows<tracker> table = {
      {"accept", anyOperands, acceptCmd},          {"decline", anyOperands, declineCmd},
      {"set-repo", anyOperands, setRepoCmd},       {"specify", anyOperands, specifyCmd},
      {"decompose", anyOperands, decomposeCmd},    {"accept-spec", anyOperands, acceptSpecCmd},
      {"reject-spec", anyOperands, rejectSpecCmd}, {"resume-autonomy", anyOperands, resumeAutonomyCmd},
      {"autonomy", anyOperands, autonomyCmd},      {"trace", anyOperands, traceCmd},
      {"override", anyOperands, overrideCmd},      {"flow", anyOperands, flowCmd},
      {"needs-human", anyOperands, needsHumanCmd},
  };
  return table;
}

}  // namespace vorn::cli
