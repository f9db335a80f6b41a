/*
 * Each subcommand here makes one request under the org's path, decodes the JSON answer into a
 * record declared below, and prints it as a table, as lines of text or, where the subcommand looks
 * at --json, as JSON. Flag checks come before a named document is read, and both come before the
 * request. The functions write their output only after the request has succeeded; a failed step
 * returns its exit code at once.
 */
#include "cli/qa_plan.h"

#include <cstdint>
#include <optional>

#include "base/table.h"
#include "base/text.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

struct qaCampaignRecord {
  std::int64_t ID = 0;
  std::string Plan;
  std::string State;
  base::JsonMap<base::JsonAny> Report;
  std::string CreatedAt;
};
VORN_JSON(qaCampaignRecord, (ID, "id"), (Plan, "plan"), (State, "state"), (Report, "report"),
          (CreatedAt, "created_at"))

struct qaPlanRevision {
  std::int64_t Number = 0;
  std::string Message;
  std::string Author;
  // The plan's text view tests only whether this is there, to mark the revision as accepted.
  std::optional<std::string> SealedAt;
};
VORN_JSON(qaPlanRevision, (Number, "number"), (Message, "message"), (Author, "author"),
          (SealedAt, "sealed_at"))

struct qaPlanCandidate {
  std::int64_t Number = 0;
  std::string Title;
  // The revision the candidate stands at, not its own number: number 3 with head 7 is listed as
  // "#3 (revision 7)".
  std::int64_t Head = 0;
  std::string State;
  std::string Status;
  std::string CreatedBy;
};
VORN_JSON(qaPlanCandidate, (Number, "number"), (Title, "title"), (Head, "head"), (State, "state"),
          (Status, "status"), (CreatedBy, "created_by"))

struct qaPlan {
  std::int64_t ID = 0;
  std::string Title;
  std::int64_t Accepted = 0;
  std::optional<qaPlanRevision> Latest;
  base::JsonList<qaPlanCandidate> Open;
};
VORN_JSON(qaPlan, (ID, "id"), (Title, "title"), (Accepted, "accepted"), (Latest, "latest"), (Open, "open"))

struct qaSession {
  std::int64_t ID = 0;
  std::string Role;
  std::string State;
};
VORN_JSON(qaSession, (ID, "id"), (Role, "role"), (State, "state"))

struct qaPlanDetail {
  std::int64_t ID = 0;
  std::string Title;
  std::int64_t Accepted = 0;
  std::optional<qaPlanRevision> Latest;
  base::JsonList<qaPlanCandidate> Open;
  base::JsonList<qaPlanRevision> Revisions;
  base::JsonList<qaPlanCandidate> Candidates;
  std::int64_t Revision = 0;
  std::string File;
  std::string Changes;
  base::JsonList<qaSession> Sessions;
};
VORN_JSON(qaPlanDetail, (ID, "id"), (Title, "title"), (Accepted, "accepted"), (Latest, "latest"),
          (Open, "open"), (Revisions, "revisions"), (Candidates, "candidates"), (Revision, "revision"),
          (File, "file"), (Changes, "changes"), (Sessions, "sessions"))

struct qaPolicyVersion {
  std::int64_t Version = 0;
  base::JsonRaw Policy;
  std::string SetBy;
  std::string Reason;
};
VORN_JSON(qaPolicyVersion, (Version, "version"), (Policy, "policy"), (SetBy, "set_by"), (Reason, "reason"))

struct qaApproversRecord {
  base::JsonList<std::string> Approvers;
};
VORN_JSON(qaApproversRecord, (Approvers, "approvers"))

struct qaPresetResult {
  base::JsonList<std::string> Approvers;
  std::int64_t Version = 0;
  base::JsonList<std::string> Changes;
  // The server's word on whether the changes were made; qaTurnOn picks its heading by this and not
  // by the --dry-run flag.
  bool Applied = false;
};
VORN_JSON(qaPresetResult, (Approvers, "approvers"), (Version, "version"), (Changes, "changes"),
          (Applied, "applied"))

struct qaRevisionResult {
  std::int64_t Revision = 0;
  std::int64_t Candidate = 0;
};
VORN_JSON(qaRevisionResult, (Revision, "revision"), (Candidate, "candidate"))

struct campaignBody {
  std::int64_t plan = 0;
  std::int64_t revision = 0;
  std::string key;
};
VORN_JSON(campaignBody, (plan, "plan"), (revision, "revision"), (key, "key"))

struct policyBody {
  // Raw, so the document goes into the body as JSON and not as a quoted string. It must have
  // parsed as JSON before it is put here.
  base::JsonRaw policy;
  std::string reason;
};
VORN_JSON(policyBody, (policy, "policy"), (reason, "reason"))

struct presetBody {
  base::JsonList<std::string> approvers;
  bool dry_run = false;
};
VORN_JSON(presetBody, (approvers, "approvers"), (dry_run, "dry_run"))

struct reasonBody {
  std::string reason;
};
VORN_JSON(reasonBody, (reason, "reason"))

struct planRevision {
  std::int64_t base_revision = 0;
  std::string file;
  std::string message;
};
VORN_JSON(planRevision, (base_revision, "base_revision"), (file, "file"), (message, "message"))

std::string acceptedText(std::int64_t accepted) {
  return accepted == 0 ? "none yet" : base::format("revision %d", accepted);
}

// The state is the fallback, shown only when the status is empty.
std::string statusText(const qaPlanCandidate& c) { return c.Status.empty() ? c.State : c.Status; }

// A document named by a file flag: the file's whole text, or standard input for "-".
base::Result<std::string> readNamed(const qaCall& q, const std::string& name) {
  if (name == "-") return base::readAll(q.in);
  return platform::readFile(name);
}

// Posts one action on a candidate and prints where the candidate then stands. ops[1] is the plan
// and ops[2] the candidate, so a subcommand that uses this needs three operands, ORG included. The
// reason is sent with each action, empty when --reason wasn't given; a caller that requires one
// checks it first.
int candidateAction(qaCall& q, std::string_view action) {
  qaPlanCandidate c;
  auto path = q.orgPath({"qa", "plans", q.ops[1], "candidates", q.ops[2], action});
  if (int rc = q.send("POST", path, reasonBody{q.f.reason}, &c)) return rc;
  (void)base::fprintf(q.out, "Candidate #%d (revision %d): %s\n", c.Number, c.Head, statusText(c));
  return 0;
}

}  // namespace

// Cuts one piece off the front on each pass: " ann, ,bob" gives the pieces "ann", "" and "bob",
// and so the list ann, bob. Duplicates stay in.
base::JsonList<std::string> splitList(std::string_view text) {
  base::JsonList<std::string> names;
  while (true) {
    size_t comma = text.find(',');
    auto piece = base::trimSpace(text.substr(0, comma));
    if (!piece.empty()) names.emplace_back(piece);
    // Without a comma the piece above was the whole remainder, so it was the last. This test has
    // to come before remove_prefix: npos + 1 wraps to 0, and the loop would read the same text for
    // ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return names;
}

// A non-empty text verdict wins over the counts. Otherwise {"passed": 12, "failed": 0, "bugs": [a,
// b], "flaky": []} gives "12 passed, 0 failed, 2 bugs": a number is shown even when it is 0, an
// empty list is not. A value of another type is passed over without an error, so the line can also
// come out empty.
std::string qaReport(const base::JsonMap<base::JsonAny>& report) {
  if (report.empty()) return "";
  auto verdict = report.find("verdict");
  if (verdict != report.end() && verdict->second.isString() && !verdict->second.text().empty()) {
    return verdict->second.text();
  }
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  for (const char* key : {"passed", "failed", "errored"}) {
    auto it = report.find(key);
    if (it != report.end() && it->second.isNumber()) {
      add(base::format("%d %s", qaWholePart(it->second.asDouble().value_or(0)), key));
    }
  }
  for (const char* key : {"bugs", "linked", "flaky"}) {
    auto it = report.find(key);
    if (it != report.end() && it->second.isList() && it->second.size() > 0) {
      add(base::format("%d %s", it->second.size(), key));
    }
  }
  return text;
}

int qaCampaigns(qaCall& q) {
  base::JsonList<qaCampaignRecord> list;
  if (int rc = q.send("GET", q.orgPath({"qa", "campaigns"}), nullptr, &list)) return rc;
  // Comes before the empty check, so that --json answers an empty list with JSON and not with the
  // sentence below.
  if (q.f.json) return q.printJSON(list);
  if (list.empty()) {
    (void)q.out.write("No QA campaigns.\n");
    return 0;
  }
  base::TabWriter tw(q.out);
  (void)tw.write("ID\tPLAN\tSTATE\tREPORT\tSTARTED\n");
  for (const auto& c : list) {
    std::string_view plan = c.Plan;
    // 8 is the length of "code-qa-": "code-qa-42" is listed as "42", and a plan without the prefix
    // is shown as it came.
    if (base::hasPrefix(plan, "code-qa-")) plan.remove_prefix(8);
    (void)base::fprintf(tw, "%d\t%s\t%s\t%s\t%s\n", c.ID, plan, c.State, qaReport(c.Report), c.CreatedAt);
  }
  (void)tw.flush();
  return 0;
}

int qaCampaign(qaCall& q) {
  // 0 is the default of both flags, so leaving either out ends in the usage text before any
  // request. --key is optional and is sent empty when not given.
  if (q.f.plan == 0 || q.f.revision == 0) return q.usage();
  qaCampaignRecord c;
  if (auto e = q.request("POST", q.orgPath({"qa", "campaigns"}),
                         campaignBody{q.f.plan, q.f.revision, q.f.key}, &c)) {
    return q.fail(e);
  }
  (void)base::fprintf(q.out, "Started campaign %d (%s)\n", c.ID, c.State);
  return 0;
}

// Shows the policy, or with --set replaces it by the named document. Both ways leave the server's
// answer in v, so the printing below serves both.
int qaPolicy(qaCall& q) {
  qaPolicyVersion v;
  auto path = q.orgPath({"qa", "policy"});
  if (q.f.set.empty()) {
    if (int rc = q.send("GET", path, nullptr, &v)) return rc;
  } else {
    // Checked before the document is read, so a missing reason doesn't first use up standard
    // input.
    if (q.f.reason.empty()) return q.fail(base::Error("--reason says why the policy changes"));
    auto doc = readNamed(q, q.f.set);
    if (!doc.ok()) return q.fail(doc.error());
    base::JsonAny parsed;
    // jsonDecode returns an error value, so a true result means the text did not parse. The parsed
    // value serves only as this check; the document's own text is what gets sent.
    if (base::jsonDecode(*doc, parsed)) return q.fail(base::Error("the policy's document is JSON"));
    if (int rc = q.send("PUT", path, policyBody{base::JsonRaw(*doc), q.f.reason}, &v)) return rc;
  }
  if (v.Version != 0) {
    (void)base::fprintf(q.out, "Version %d, set by %s: %s\n", v.Version, v.SetBy, v.Reason);
  } else {
    (void)q.out.write("No qa policy set: nothing is on (the defaults below).\n");
  }
  base::JsonAny policy;
  // Stays "null" when the policy is empty, doesn't parse or is not a JSON object.
  std::string shown = "null";
  if (!v.Policy.empty() && !base::jsonDecode(v.Policy.text(), policy) && policy.isObject()) {
    auto text = base::jsonEncodeIndent(policy);
    if (text.ok()) shown = *text;
  }
  (void)q.out.write(shown + "\n");
  return 0;
}

// The flag's text decides between reading and writing, not the list made from it: a --set of ","
// holds no names but is still a PUT, with null for the approvers.
int qaApprovers(qaCall& q) {
  qaApproversRecord r;
  auto path = q.orgPath({"qa", "approvers"});
  // --set here holds the names themselves, as the usage shows; it is never a file.
  auto e = q.f.set.empty() ? q.request("GET", path, nullptr, &r)
                           : q.request("PUT", path, qaApproversRecord{splitList(q.f.set)}, &r);
  if (e) return q.fail(e);
  if (q.f.json) return q.printJSON(r);
  if (r.Approvers.empty()) {
    (void)q.out.write("No QA approvers: nobody can accept a QA plan (an owner names them with --set).\n");
    return 0;
  }
  std::string names;
  for (const auto& n : r.Approvers) names += (names.empty() ? "" : ", ") + n;
  (void)base::fprintf(q.out, "QA approvers: %s\n", names);
  return 0;
}

// The approvers are required even with --dry-run, which sends the same request and differs only in
// one field of the body.
int qaTurnOn(qaCall& q) {
  if (q.f.approvers.empty())
    return q.fail(base::Error("--approvers names the QA approvers, who accept QA plans"));
  qaPresetResult r;
  if (auto e = q.request("POST", q.orgPath({"qa", "preset"}),
                         presetBody{splitList(q.f.approvers), q.f.dryRun}, &r)) {
    return q.fail(e);
  }
  if (q.f.json) return q.printJSON(r);
  std::string text = r.Applied
                         ? base::format("QA is on (the qa policy's version %d):\n", r.Version)
                         : base::format("Would change (against the qa policy's version %d):\n", r.Version);
  for (const auto& c : r.Changes) text += base::format("  %s\n", c);
  (void)q.out.write(text);
  return 0;
}

int qaPlans(qaCall& q) {
  base::JsonList<qaPlan> list;
  if (int rc = q.send("GET", q.orgPath({"qa", "plans"}), nullptr, &list)) return rc;
  if (q.f.json) return q.printJSON(list);
  if (list.empty()) {
    (void)q.out.write("No QA plans.\n");
    return 0;
  }
  base::TabWriter tw(q.out);
  (void)tw.write("PLAN\tACCEPTED\tNEWEST\tWAITING\tTITLE\n");
  for (const auto& p : list) {
    // A plan may have no revision yet; its cell is then empty, and otherwise reads like "4 by
    // ann".
    std::string newest = p.Latest ? base::format("%d by %s", p.Latest->Number, p.Latest->Author) : "";
    std::string waiting;
    for (const auto& c : p.Open) {
      if (!waiting.empty()) waiting += ", ";
      waiting += base::format("#%d (revision %d)", c.Number, c.Head);
    }
    (void)base::fprintf(tw, "%d\t%s\t%s\t%s\t%s\n", p.ID, acceptedText(p.Accepted), newest, waiting, p.Title);
  }
  (void)tw.flush();
  return 0;
}

int qaPlanView(qaCall& q) {
  auto path = q.orgPath({"qa", "plans", q.ops[1]});
  // With no --revision the server chooses, and d.Revision tells which one came back. A path that
  // failed its checks is left alone, since it holds no text to add to.
  if (path.ok() && q.f.revision != 0) path = *path + base::format("?revision=%d", q.f.revision);
  qaPlanDetail d;
  if (int rc = q.send("GET", path, nullptr, &d)) return rc;
  if (q.f.json) return q.printJSON(d);
  std::string text =
      base::format("QA plan %d: %s\n  Accepted:   %s\n", d.ID, d.Title, acceptedText(d.Accepted));
  for (const auto& s : d.Sessions) {
    // The line ends with the command that stops the session, such as "vorn qa stop acme 12":
    // ops[0] is the org as typed, and the number is what qaStop takes as its ops[1].
    text += base::format("  At work:    the %s, session %d (%s): vorn qa stop %s %d\n", s.Role, s.ID, s.State,
                         q.ops[0], s.ID);
  }
  text += "Candidates:\n";
  for (const auto& c : d.Candidates) {
    text += base::format("  #%d revision %d by %s, %s: %s\n", c.Number, c.Head, c.CreatedBy, statusText(c),
                         c.Title);
  }
  text += "Revisions:\n";
  for (const auto& r : d.Revisions) {
    text +=
        base::format("  %d by %s%s: %s\n", r.Number, r.Author, r.SealedAt ? " (accepted)" : "", r.Message);
  }
  if (!d.Changes.empty()) text += base::format("Revision %d changed:\n%s\n", d.Revision, d.Changes);
  // The file comes last and gets no newline added, so the output ends just as the file does.
  text += base::format("QAPLAN.yaml at revision %d:\n%s", d.Revision, d.File);
  (void)q.out.write(text);
  return 0;
}

int qaApprove(qaCall& q) { return candidateAction(q, "approve"); }

// The action is sent as "reject". Unlike approve and integrate, it insists on a reason.
int qaRequestChanges(qaCall& q) {
  if (q.f.reason.empty()) return q.fail(base::Error("--reason says what the plan should change"));
  return candidateAction(q, "reject");
}

int qaIntegrate(qaCall& q) { return candidateAction(q, "integrate"); }

// --revision names the base, at least 1, and not the revision to be written, whose number comes
// back in the answer: with base 4 the line may read "Plan 7: revision 5 over 4, candidate #2".
int qaRevise(qaCall& q) {
  if (q.f.revision < 1 || q.f.file.empty() || q.f.message.empty()) return q.usage();
  auto file = readNamed(q, q.f.file);
  if (!file.ok()) return q.fail(file.error());
  qaRevisionResult r;
  auto path = q.orgPath({"qa", "plans", q.ops[1], "revisions"});
  if (int rc = q.send("POST", path, planRevision{q.f.revision, *file, q.f.message}, &r)) return rc;
  (void)base::fprintf(q.out, "Plan %s: revision %d over %d, candidate #%d\n", q.ops[1], r.Revision,
                      q.f.revision, r.Candidate);
  return 0;
}

int qaStop(qaCall& q) {
  qaSession s;
  if (auto e = q.request("POST", q.orgPath({"qa", "sessions", q.ops[1], "stop"}), nullptr, &s))
    return q.fail(e);
  (void)base::fprintf(q.out, "Session %d (%s): %s\n", s.ID, s.Role, s.State);
  return 0;
}

}  // namespace vorn::cli
