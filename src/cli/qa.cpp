/*
 * Runs `vorn qa`: one flag set is parsed for all subcommands, the first word picks a row of the
 * table, and its handler gets a qaCall with the client, operands and flags. Handlers build their
 * path with orgPath, send one or more requests and print the decoded answer as text or, where
 * --json is read, as JSON. Commands on a single bug first turn the operand into a work item's
 * number with qaItemID; accept, duplicate and resolve then share qaBugAction. Flags must be parsed
 * before operands or flag values are read, and orgPath needs at least one operand.
 */
#include "cli/qa.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <variant>

#include "base/flags.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/qa_plan.h"
#include "cli/subcommand.h"
#include "cli/work.h"

namespace vorn::cli {

namespace {

// One bug as the list, the single view and the actions return it. The fixed fields describe the
// work item; what QA recorded stays in two open maps read by key, so a missing or oddly typed
// entry reads as empty text.
struct qaBug {
  std::int64_t ID = 0;
  std::string Key;
  std::string Title;
  std::string Status;
  std::string State;
  std::string Risk;
  std::string Priority;
  std::string Repo;
  // Read here for needs_person and needs_person_kind, which qaStanding puts ahead of everything
  // else.
  base::JsonMap<base::JsonAny> Data;
  base::JsonMap<base::JsonAny> QA;
};
VORN_JSON(qaBug, (ID, "id"), (Key, "key"), (Title, "title"), (Status, "status"), (State, "state"),
          (Risk, "risk"), (Priority, "priority"), (Repo, "repo"), (Data, "data"), (QA, "qa"))

struct qaEvidence {
  std::string Kind;
  base::JsonMap<base::JsonAny> Record;
  // When set, bugText prints a short note and doesn't look at Record.
  bool Gone = false;
};
VORN_JSON(qaEvidence, (Kind, "kind"), (Record, "record"), (Gone, "gone"))

struct qaBugView {
  qaBug Bug;
  base::JsonList<qaEvidence> Evidence;
};
VORN_JSON(qaBugView, (Bug, "bug"), (Evidence, "evidence"))

struct qaAgreement {
  std::int64_t Scored = 0;
  std::int64_t Agreed = 0;
  // A fraction, not a percentage: agreement() multiplies it by 100, so 0.9 prints as 90%.
  double Rate = 0;
  std::int64_t SuspectedRejected = 0;
  std::int64_t Abstained = 0;
  std::int64_t Unscored = 0;
  std::int64_t Pending = 0;
  bool BarMet = false;
};
VORN_JSON(qaAgreement, (Scored, "scored"), (Agreed, "agreed"), (Rate, "rate"),
          (SuspectedRejected, "suspected_rejected"), (Abstained, "abstained"), (Unscored, "unscored"),
          (Pending, "pending"), (BarMet, "bar_met"))

// The answer of a key lookup: only the item's number is read.
struct qaWorkID {
  std::int64_t ID = 0;
};
VORN_JSON(qaWorkID, (ID, "id"))

struct acceptBody {
  // Filled by position in accept(), and all five are strings, so a change of order here would
  // compile and send values under the wrong names. Empty ones are omitted, which lets the server
  // tell "not given" from a value.
  std::string status, severity, priority, risk, reason;
};
VORN_JSON(acceptBody, (status, "status", omitempty), (severity, "severity", omitempty),
          (priority, "priority", omitempty), (risk, "risk", omitempty), (reason, "reason", omitempty))

struct duplicateBody {
  // A number, so a key given on the command line has to be looked up before this body can be
  // built.
  std::int64_t of = 0;
  std::string reason;
};
VORN_JSON(duplicateBody, (of, "of"), (reason, "reason", omitempty))

struct resolveBody {
  // Neither is omitted when empty; resolve() refuses empty values before it gets this far.
  std::string resolution, reason;
};
VORN_JSON(resolveBody, (resolution, "resolution"), (reason, "reason"))

constexpr std::string_view kUsage =
    "usage:\n"
    "  vorn qa bugs ORG [--status open|all|triage|...]   the bugs QA reported, with what QA says of each\n"
    "  vorn qa bug ORG ITEM                              one, with its evidence and its history\n"
    "  vorn qa accept ORG ITEM [--status backlog|todo] [--severity S] [--priority P] [--risk R]\n"
    "  vorn qa duplicate ORG ITEM --of ITEM [--reason TEXT]\n"
    "  vorn qa resolve ORG ITEM --resolution not_a_bug|cannot_reproduce|wont_fix --reason TEXT\n"
    "  vorn qa campaigns ORG                             campaigns, fix verifications and red runs, newest "
    "first\n"
    "  vorn qa campaign ORG --plan ARTIFACT --revision N [--key KEY]   start a campaign of an accepted QA "
    "plan\n"
    "  vorn qa policy ORG [--set FILE|- --reason TEXT]   the org's qa policy, or a new version of it\n"
    "  vorn qa approvers ORG [--set USER,USER]           the org's QA approvers (who accept QA plans), or "
    "name them "
    "(owners)\n"
    "  vorn qa turn-on ORG --approvers USER,USER [--dry-run]   turn QA on with the preset: the approvers and "
    "the "
    "starter policy (owners)\n"
    "  vorn qa plans ORG                                 QA plans: the accepted revision, the newest, "
    "candidates "
    "waiting\n"
    "  vorn qa plan ORG PLAN [--revision N]              one: its revisions, candidates, agents at work, "
    "what N "
    "changed, its QAPLAN.yaml\n"
    "  vorn qa approve ORG PLAN CANDIDATE [--reason TEXT]          approve a QA plan's candidate, as "
    "yourself\n"
    "  vorn qa request-changes ORG PLAN CANDIDATE --reason TEXT    reject it, saying what should change\n"
    "  vorn qa integrate ORG PLAN CANDIDATE              integrate an approved candidate: campaigns run its "
    "revision\n"
    "  vorn qa revise ORG PLAN --revision N --file FILE|- --message TEXT   propose a revision of the plan "
    "over N, as "
    "yourself\n"
    "  vorn qa agreement ORG                             the triage agent's calls against people's triage "
    "(the bar "
    "for promotion)\n"
    "  vorn qa stop ORG SESSION                          stop one of QA's agents\n"
    "ITEM is a work item's key (VORN-76) or number.\n";

// A key counts as a text only when its value is a JSON string.
std::string textOf(const base::JsonMap<base::JsonAny>& m, std::string_view key) {
  // A missing key and a value of another type both give "", so callers test for emptiness alone.
  auto it = m.find(key);
  return it != m.end() && it->second.isString() ? it->second.text() : "";
}

// The same rule for a nested object; callers here pass what objectOf found.
std::string textOf(const base::JsonAny& v, std::string_view key) {
  const auto& x = v[key];
  return x.isString() ? x.text() : "";
}

// The value under key when it is a JSON object, else nullptr.
const base::JsonAny* objectOf(const base::JsonMap<base::JsonAny>& m, std::string_view key) {
  // The pointer leads into the map itself, so it is good only while the map lives and isn't
  // changed.
  auto it = m.find(key);
  return it != m.end() && it->second.isObject() ? &it->second : nullptr;
}

// A value printed plainly: a number in decimal without an exponent, anything else in the
// generic text form ("<nil>" for none).
std::string plainValue(const base::JsonAny* v) {
  if (!v) return "<nil>";
  if (v->isNumber()) {
    // Integers are tried first because a double holds whole numbers exactly only up to 2^53; a
    // large id would otherwise change its last digits.
    if (auto i = v->asInt()) return std::to_string(*i);
    if (auto d = v->asDouble()) {
      // Fixed notation can be long: the largest double has 309 digits before the point and the
      // smallest over 320 after it, so 512 bytes hold any finite value. 0.5 prints as "0.5".
      char buf[512];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
      if (ec == std::errc()) return std::string(buf, end);
    }
  }
  return base::formatAny(*v);
}

std::string plainValue(const base::JsonMap<base::JsonAny>& m, std::string_view key) {
  auto it = m.find(key);
  // A missing key becomes a null pointer and so prints "<nil>", unlike textOf, which gives "".
  return plainValue(it == m.end() ? nullptr : &it->second);
}

// The first n characters, with no mark of the cut.
std::string prefix(std::string_view s, size_t n) {
  size_t at = 0;
  // Steps by whole characters, adding the byte size of each, so a multi-byte one isn't split. In
  // UTF-8, "añb" with n = 2 stops at byte 3 and gives "añ"; a text shorter than n comes back
  // whole.
  for (size_t i = 0; i < n && at < s.size(); i++) {
    size_t size = 0;
    base::decodeRune(s.substr(at), size);
    at += size;
  }
  return std::string(s.substr(0, at));
}

// The name used for a bug in all output: its key, or "#76" for item 76 without one.
std::string ref(const qaBug& b) { return b.Key.empty() ? base::format("#%d", b.ID) : b.Key; }

// A settled severity wins. With only a proposal the text is marked, as in "major (proposed)"; with
// neither it is empty.
std::string severityText(const qaBug& b) {
  std::string s = textOf(b.QA, "severity");
  if (!s.empty()) return s;
  std::string proposed = textOf(b.QA, "severity_proposed");
  return proposed.empty() ? "" : proposed + " (proposed)";
}

// Gives one word or phrase by precedence, the first match winning: a hold that needs a person,
// then verification under way, resolution, triage, reopening, disposition. A bug being verified
// therefore shows "verifying" even if it has a triage value.
std::string qaStanding(const qaBug& b) {
  std::string kind = textOf(b.Data, "needs_person_kind");
  if (kind == "qa_escalation") return "escalated";
  if (kind == "qa_breaker") return "breaker held";
  if (b.State == "verifying") return "verifying";
  std::string resolution = textOf(b.QA, "resolution");
  if (!resolution.empty()) {
    // Turns the stored word into plain text: "not_a_bug" becomes "not a bug".
    for (char& ch : resolution) {
      if (ch == '_') ch = ' ';
    }
    return resolution;
  }
  std::string triage = textOf(b.QA, "triage");
  if (!triage.empty()) return triage;
  auto reopened = b.QA.find("reopened");
  if (reopened != b.QA.end() && reopened->second.isNumber()) {
    // The count is read as a double, so qaWholePart does the conversion to an integer within
    // range: 2.0 gives "reopened 2".
    double d = reopened->second.asDouble().value_or(0);
    if (d > 0) return base::format("reopened %d", qaWholePart(d));
  }
  std::string disposition = textOf(b.QA, "disposition");
  if (!disposition.empty()) return disposition;
  // Reached when nothing has been recorded about the bug yet that the tests above look for.
  return "suspected";
}

// An ITEM operand (or --of) as a work item's number: a number as it is, a key looked up.
base::Result<std::int64_t> qaItemID(const qaCall& q, std::string_view item) {
  auto r = parseWorkRef(item);
  // A plain number costs no request, so whether such an item exists shows only when the caller
  // uses it. A key costs one GET.
  if (r.number) return *r.number;
  if (!r.isKey) return base::errorf("%q isn't a work item: a key (VORN-76) or a number (76)", r.text);
  qaWorkID w;
  // VORN_TRY hands a failed lookup back to the caller, which reports it.
  VORN_TRY(q.request("GET", q.orgPath({"work", r.text}), nullptr, &w));
  return w.ID;
}

// The common path of accept, duplicate and resolve: check the operands, find the number, post the
// action, print the bug as it stands afterwards. The body type is a template parameter because
// each action sends its own fields.
template <class B>
int qaBugAction(const qaCall& q, std::string_view action, const B& body) {
  // Checked here because the rows of these actions take any number of operands; it must come
  // before ops[1] is read.
  if (q.ops.size() != 2) return q.usage();
  auto id = qaItemID(q, q.ops[1]);
  if (!id.ok()) return q.fail(id.error());
  qaBug b;
  if (auto e = q.request("POST", q.orgPath({"work", std::to_string(*id), "actions", action}), body, &b)) {
    return q.fail(e);
  }
  (void)base::fprintf(q.out, "%s %s: %s\n", ref(b), b.Status, b.Title);
  return 0;
}

int bugs(qaCall& q) {
  auto path = q.orgPath({"qa", "bugs"});
  // The filter is added only to a path that was built; a failed one goes to send unchanged.
  if (path.ok() && !q.f.status.empty()) path = *path + base::Query().set("status", q.f.status).suffix();
  base::JsonList<qaBug> list;
  if (int rc = q.send("GET", path, nullptr, &list)) return rc;
  // Comes before the test for an empty list, so a script gets JSON even when there are no bugs.
  if (q.f.json) return q.printJSON(list);
  if (list.empty()) {
    (void)q.out.write("No bugs QA reported.\n");
    return 0;
  }
  // Column widths depend on all rows, so the table is written through the tab writer and flushed
  // at the end.
  base::TabWriter tw(q.out);
  (void)tw.write("BUG\tSTATUS\tSEVERITY\tWHAT\tTITLE\n");
  for (const auto& b : list) {
    (void)base::fprintf(tw, "%s\t%s\t%s\t%s\t%s\n", ref(b), b.Status, severityText(b), qaStanding(b),
                        b.Title);
  }
  (void)tw.flush();
  return 0;
}

// Builds the whole text before anything is written. Optional facts are left out when absent, while
// the evidence heading is there even with no evidence under it.
std::string bugText(const qaBugView& v) {
  const qaBug& b = v.Bug;
  std::string text = base::format("%s %s (%s): %s\n", ref(b), b.Status, qaStanding(b), b.Title);
  auto row = [&text](std::string_view label, const std::string& value) {
    // Empty values drop their line. The width of 12 fits the longest label used, "Fingerprint:",
    // so the values line up.
    if (!value.empty()) text += base::format("  %-12s %s\n", std::string(label) + ":", value);
  };
  row("Repository", b.Repo);
  row("Fingerprint", textOf(b.QA, "fingerprint"));
  row("Found on", textOf(b.QA, "commit"));
  row("Severity", severityText(b));
  if (const auto* oracle = objectOf(b.QA, "oracle")) {
    row("Oracle", textOf(*oracle, "kind") + " " + textOf(*oracle, "ref"));
  }
  row("Observed", textOf(b.QA, "observed"));
  // Shown as stored, underscores included, while the first line has it through qaStanding with
  // spaces.
  row("Resolution", textOf(b.QA, "resolution"));
  std::string needs = textOf(b.Data, "needs_person");
  if (!needs.empty()) text += base::format("  Needs a person: %s\n", needs);
  if (const auto* fix = objectOf(b.QA, "fix")) {
    text += base::format("  Its fix: %s (candidate %s)\n", textOf(*fix, "commit"),
                         plainValue(fix->find("candidate")));
  }
  if (const auto* rec = objectOf(b.QA, "recommendation")) {
    std::string disposition = textOf(*rec, "disposition");
    text += "  Triage agent: ";
    // Without a disposition the agent's state is shown instead, so a missing answer can be told
    // from a given one.
    text += disposition.empty() ? "no answer (" + textOf(*rec, "state") + ")" : disposition;
    std::string confidence = textOf(*rec, "defect_confidence");
    if (!confidence.empty()) text += base::format(", %s confidence", confidence);
    std::string agreement = textOf(*rec, "agreement");
    if (!agreement.empty()) text += base::format(" (%s)", agreement);
    text += "\n";
    std::string rationale = textOf(*rec, "rationale");
    if (!rationale.empty()) text += base::format("    %s\n", rationale);
  }
  text += "Evidence:\n";
  for (const auto& ev : v.Evidence) {
    if (ev.Gone) {
      text += base::format("  %s: gone (retention)\n", ev.Kind);
      continue;
    }
    std::string envClass;
    if (const auto* env = objectOf(ev.Record, "environment")) envClass = textOf(*env, "class");
    // The id goes through plainValue as a number may stand there; the commit is cut to its first 8
    // characters. A record without an environment object leaves the last field empty.
    text += base::format("  %s: #%s %s %s on %s, %s\n", ev.Kind, plainValue(ev.Record, "id"),
                         textOf(ev.Record, "name"), textOf(ev.Record, "outcome"),
                         prefix(textOf(ev.Record, "commit"), 8), envClass);
  }
  return text;
}

int bug(qaCall& q) {
  // A key means two requests, the lookup and then the view; a number means one. The row's operand
  // count of 2 is what makes ops[1] present.
  auto id = qaItemID(q, q.ops[1]);
  if (!id.ok()) return q.fail(id.error());
  qaBugView v;
  if (auto e = q.request("GET", q.orgPath({"work", std::to_string(*id), "qa"}), nullptr, &v))
    return q.fail(e);
  if (q.f.json) return q.printJSON(v);
  (void)q.out.write(bugText(v));
  return 0;
}

int accept(qaCall& q) {
  acceptBody body{q.f.status, q.f.severity, q.f.priority, q.f.risk, q.f.reason};
  return qaBugAction(q, "accept", body);
}

int duplicate(qaCall& q) {
  // The flag is tested first, so its absence is reported without a request.
  if (q.f.of.empty()) return q.fail(base::Error("--of names the open bug it duplicates"));
  // The lookup of --of comes before the operand count: a read, so nothing changes yet.
  auto of = qaItemID(q, q.f.of);
  if (!of.ok()) return q.fail(of.error());
  // With both items given as keys there are three requests in all: two lookups, then the POST that
  // makes the change.
  return qaBugAction(q, "mark_duplicate", duplicateBody{*of, q.f.reason});
}

int resolve(qaCall& q) {
  // Both are tested before the item is looked up, so an incomplete command sends nothing.
  if (q.f.resolution.empty() || q.f.reason.empty()) {
    return q.fail(base::Error("--resolution and --reason are required"));
  }
  return qaBugAction(q, "resolve", resolveBody{q.f.resolution, q.f.reason});
}

int agreement(qaCall& q) {
  qaAgreement a;
  if (int rc = q.send("GET", q.orgPath({"qa", "agreement"}), nullptr, &a)) return rc;
  if (q.f.json) return q.printJSON(a);
  (void)base::fprintf(q.out,
                      "Agreed with people on %d of the last %d bugs they triaged (%.0f%%); %d called "
                      "suspected weren't accepted.\n",
                      a.Agreed, a.Scored, 100 * a.Rate, a.SuspectedRejected);
  (void)base::fprintf(q.out, "%d abstained, %d not comparable, %d waiting for a person.\n", a.Abstained,
                      a.Unscored, a.Pending);
  (void)q.out.write(
      a.BarMet ? "That meets the bar for promotion without a person (D287).\n"
               : "Promotion without a person needs 20 scored, at least 90% agreed, none suspected and "
                 "rejected (D287).\n");
  return 0;
}

// Built on the first call and kept for the life of the program. The number is the operand count
// with ORG included; the rows with anyOperands leave the count to qaBugAction, so their own flag
// checks are reported first.
const Rows<qaCall>& subcommands() {
  static const Rows<qaCall> table = {
      {"bugs", 1, bugs},
      {"bug", 2, bug},
      {"accept", anyOperands, accept},
      {"duplicate", anyOperands, duplicate},
      {"resolve", anyOperands, resolve},
      {"agreement", 1, agreement},
      {"campaigns", 1, qaCampaigns},
      {"campaign", 1, qaCampaign},
      {"policy", 1, qaPolicy},
      {"approvers", 1, qaApprovers},
      {"turn-on", 1, qaTurnOn},
      {"plans", 1, qaPlans},
      {"plan", 2, qaPlanView},
      {"approve", 3, qaApprove},
      {"request-changes", 3, qaRequestChanges},
      {"integrate", 3, qaIntegrate},
      {"revise", 2, qaRevise},
      {"stop", 2, qaStop},
  };
  return table;
}

}  // namespace

std::int64_t qaWholePart(double d) {
  // Beyond 64 bits a cast is undefined; the nearest end stands for such a count.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is exactly a double and the lowest 64-bit integer, so the bound itself gives the same
  // result either way.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Only NaN differs from itself. It fails both comparisons above and would otherwise reach the
  // cast, which is undefined for it.
  if (d != d) return 0;
  // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(d);
}

base::Result<std::string> qaCall::orgPath(std::vector<std::string_view> rest) const {
  // The list is the function's own copy, so adding to its front leaves the caller's alone: {"qa",
  // "bugs"} becomes {"orgs", ORG, "qa", "bugs"}. The views must stay valid until the path is
  // joined, which a temporary string in the caller's expression does.
  rest.insert(rest.begin(), {"orgs", ops[0]});
  return base::joinPath(rest);
}

int qaCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  const std::string& word = a[0];

  // One set serves all words, and each handler reads the flags it needs. The references below are
  // bound to the set's values, so they hold the defaults until the parse.
  base::FlagSet fs("vorn qa " + word, err);
  auto& status = fs.string("status", "",
                           "bugs: open (default), all or a work status; accept: backlog (default) or todo");
  auto& severity = fs.string("severity", "", "the accepted severity: info, minor, major or critical");
  auto& priority = fs.string("priority", "", "a priority: none, urgent, high, medium, low");
  auto& risk = fs.string("risk", "", "a risk: low, medium or high");
  auto& of = fs.string("of", "", "the open bug it duplicates");
  auto& resolution = fs.string("resolution", "", "not_a_bug, cannot_reproduce or wont_fix");
  auto& reason = fs.string("reason", "", "why");
  auto& plan = fs.integer("plan", 0, "the QA plan's artifact");
  auto& revision = fs.integer("revision", 0, "its accepted revision");
  auto& key = fs.string("key", "", "a start key: the same again finds the campaign it started");
  auto& set = fs.string("set", "", "a file with the policy's document (- for stdin)");
  auto& file = fs.string("file", "", "revise: the plan's whole QAPLAN.yaml (- for stdin)");
  auto& message = fs.string("message", "", "revise: what the revision changes");
  auto& approvers = fs.string("approvers", "", "turn-on: the QA approvers, usernames separated by commas");
  auto& dryRun = fs.boolean("dry-run", false, "turn-on: only show what would change");
  auto& json = fs.boolean("json", false, "print JSON");
  // The word itself is skipped; wrong flags end with exit code 2 before a client is needed.
  if (base::parseFlags(fs, std::vector<std::string>(a.begin() + 1, a.end()))) return 2;
  const auto& ops = fs.args();
  // A line without ORG is refused before the login; the word is looked at after it.
  if (ops.empty()) return usageError(err, kUsage);

  // Filled by position: the order must match qaFlags, and since many of these are strings a swap
  // would go unnoticed by the compiler.
  qaFlags f{status,   severity, priority, risk, of,      resolution, reason, plan,
            revision, key,      set,      file, message, approvers,  dryRun, json};
  // The handler runs inside this call, while the flag set, the operands and the flags are still
  // alive.
  return runSubcommand(Family<qaCall>{subcommands(), kUsage, UsageCheck::afterLogin}, word, ops.size(), env,
                       err, [&](const client& c, const Row<qaCall>*) -> std::variant<qaCall, int> {
                         return qaCall{{ctx, c, out, err, kUsage}, ops, f, in};
                       });
}

}  // namespace vorn::cli
