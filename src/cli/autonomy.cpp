/*
 * Shows and changes the autonomy policy of an org or a repository. autonomyCommand parses the
 * flags and hands the word to runSubcommand, which is given a check that makes the target's path
 * and a factory for the call the rows work on. The set and mode rows meet in store, which sends
 * the whole document and prints the server's answer. Policies stay generic JSON throughout, so the
 * panel looks its keys up by name, and mode sends back keys this code doesn't know.
 */
#include "cli/autonomy.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "platform/files.h"
#include "workstate/workstate.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn autonomy show ORG|ORG/REPO [--versions] [--json]\n"
    "                                 the policy in force: how much work Vorn Core carries on without a "
    "person\n"
    "  vorn autonomy set ORG|ORG/REPO FILE|-\n"
    "                                 store a new version of the org's policy (owners) or the repository's\n"
    "                                 overrides (admins), as JSON from a file or standard input\n"
    "  vorn autonomy mode ORG|ORG/REPO supervised|guarded|autonomous\n"
    "                                 change the document's mode, keeping the rest of it\n";

// Stands for a key that is missing.
constexpr std::string_view kMissing = "–";

using base::JsonAny;
using Policy = base::JsonMap<JsonAny>;

// Whatever splitRepo doesn't take as ORG/REPO is treated as an org name: "acme" is joined from
// "orgs", "acme" and "autonomy-policy". An error from either path builder goes back to the caller.
base::Result<std::string> policyPath(const std::string& target) {
  if (auto ref = splitRepo(target)) {
    std::string repo = VORN_TRY_VALUE(repoPath(*ref));
    return repo + "/autonomy-policy";
  }
  return base::joinPath({"orgs", target, "autonomy-policy"});
}

// A list's entries as plain values; nothing for anything but a list.
std::vector<std::string> entries(const JsonAny& v) {
  std::vector<std::string> out;
  if (!v.isList()) return out;
  for (const auto& item : v.items()) out.push_back(base::formatAny(item));
  return out;
}

// An empty list and a value that isn't a list both give none; ["low", "medium"] gives "low,
// medium".
std::string listOr(const JsonAny& v, std::string_view none) {
  auto e = entries(v);
  return e.empty() ? std::string(none) : join(e, ", ");
}

// A value present under key as a plain value, else the dash; null counts as missing.
std::string valueOr(const JsonAny& obj, std::string_view key, std::string_view prefix = "") {
  // The prefix belongs to present values only: 5 with "$" gives "$5", while a missing value gives
  // the bare dash.
  const JsonAny& v = obj[key];
  return v.isNull() ? std::string(kMissing) : std::string(prefix) + base::formatAny(v);
}

// Version 0 stands for no document. Org 3 with repository 0 gives "the org's version 3"; a
// repository version of 2 adds ", the repository's version 2". When only the repository has a
// document, the org is still named, as version 0.
std::string inForce(const autonomyEffective& e) {
  if (e.TenantVersion == 0 && e.RepositoryVersion == 0) return "no document: the supervised preset";
  std::string s = base::format("the org's version %d", e.TenantVersion);
  if (e.RepositoryVersion >= 1) s += base::format(", the repository's version %d", e.RepositoryVersion);
  return s;
}

// Enabled with risks ["low"] and allowlist ["A"] gives "at low risk, items A only". An empty or
// missing allowlist adds no limit to the text.
std::string dispatchText(const JsonAny& d) {
  if (!d["enabled"].asBool()) return "no";
  std::string s = "at " + listOr(d["risks"], "no") + " risk";
  auto allow = entries(d["allowlist"]);
  if (!allow.empty()) s += ", items " + join(allow, ", ") + " only";
  return s;
}

// The keys of steps, sorted, whose value is true (own) or anything else.
std::string stepsText(const JsonAny& steps, bool own) {
  std::vector<std::string> keys;
  if (steps.isObject()) {
    for (size_t i = 0; i < steps.size(); i++) {
      const JsonAny& v = steps.items()[i];
      // Comparing with own splits the keys in two, so the panel's two calls show each key exactly
      // once. With {"a": true, "b": "yes"}, own lists "a" and the other call lists "b": anything
      // but a real true waits for a person.
      if ((v.isBool() && v.asBool()) == own) keys.push_back(steps.keys()[i]);
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys.empty() ? "none" : join(keys, ", ");
}

std::string reviewersText(const JsonAny& reviewers) {
  std::vector<std::string> parts;
  // The levels come out in this fixed order whatever the order in the policy, and other keys are
  // not shown: {"high": 2, "low": 1} gives "1 at low, 2 at high".
  for (std::string_view level : {"low", "medium", "high"}) {
    if (const JsonAny* v = reviewers.find(level))
      parts.push_back(base::formatAny(*v) + " at " + std::string(level));
  }
  return join(parts, ", ");
}

// The panel needs a JsonAny for its chained lookups by key. A policy without entries becomes an
// empty object, and the rows then show their fallback words.
JsonAny asObject(const Policy& p) {
  JsonAny o = JsonAny::object();
  for (const auto& [k, v] : p) o.set(k, v);
  return o;
}

int printView(Writer& out, std::string_view target, bool versions, bool json, const autonomyView& view,
              Writer& err) {
  if (!json) {
    printAutonomy(out, target, versions, view);
    return 0;
  }
  // The JSON form holds the whole view, versions included, so --versions makes a difference only
  // to the panel.
  auto text = base::jsonEncodeIndent(view);
  if (!text.ok()) return reportError(err, text.error());
  (void)out.write(*text + "\n");
  return 0;
}

// Only the JSON form is checked here, not which keys or values the policy holds. A read error is
// returned as it is, while a decoding error says that the policy was at fault.
base::Result<Policy> readPolicy(const std::string& file, Reader& in) {
  auto data = file == "-" ? base::readAll(in) : platform::readFile(file);
  if (!data.ok()) return data.error();
  Policy policy;
  if (auto e = base::jsonDecode(*data, policy)) return base::Error::wrap(e, "the policy isn't JSON");
  return policy;
}

}  // namespace

void printAutonomy(Writer& out, std::string_view target, bool versions, const autonomyView& view) {
  // The references taken below, such as budgets and conc, point into p, so it has to live until
  // the last row is written.
  const JsonAny p = asObject(view.Effective.Policy);
  (void)base::fprintf(out, "Autonomy in %s (%s)\n", target, inForce(view.Effective));

  // These rows pass through tw and must be flushed before the later sections write to out
  // directly, or the order of the output would break.
  base::TabWriter tw(out);
  auto row = [&](std::string_view label, const std::string& value) {
    (void)base::fprintf(tw, "  %s\t%s\n", label, value);
  };
  // A mode that is missing or isn't a string leaves the row's value blank.
  row("mode", p["mode"].isString() ? p["mode"].text() : "");
  row("starts on its own", dispatchText(p["dispatch"]));
  row("steps on their own", stepsText(p["steps"], true));
  row("steps that wait for a person", stepsText(p["steps"], false));
  // No automatic risk at all reads as "never"; ["low"] reads as "at low risk".
  auto risks = entries(p["integration"]["automatic_risks"]);
  row("integrates without a person", risks.empty() ? "never" : "at " + join(risks, ", ") + " risk");
  const JsonAny& budgets = p["budgets"];
  row("budgets", base::format("run %s, work item %s, day %s", valueOr(budgets, "run_usd", "$"),
                              valueOr(budgets, "item_usd", "$"), valueOr(budgets, "day_usd", "$")));
  const JsonAny& conc = p["concurrency"];
  row("runs at once", base::format("org %s, repository %s, work item %s", valueOr(conc, "tenant"),
                                   valueOr(conc, "repository"), valueOr(conc, "item")));
  const JsonAny& retries = p["retries"];
  row("retries", base::format("infrastructure %s, remediation %s, same finding %s, same blocker %s",
                              valueOr(retries, "infrastructure"), valueOr(retries, "remediation"),
                              valueOr(retries, "same_finding"), valueOr(retries, "same_blocker")));
  const JsonAny& reviewers = p["review"]["reviewers"];
  // This row and those for decomposition, specification and escalation model appear only when the
  // policy has that part; the other rows are printed with a fallback.
  if (reviewers.isObject() && reviewers.size() > 0) row("AI reviewers", reviewersText(reviewers));
  row("runs go to", listOr(p["placement"], kMissing));
  if (const JsonAny& d = p["decomposition"]; d.isObject()) {
    row("a decomposition", base::format("up to %s children, %s levels (%s); Ready on their own at %s risk",
                                        valueOr(d, "max_children"), valueOr(d, "max_depth"),
                                        join(entries(d["types"]), ", "), listOr(d["promote"], "no")));
  }
  if (const JsonAny& s = p["specify"]; s.isObject()) {
    row("a specification applies", "on its own at " + listOr(s["auto_accept"], "no") + " risk");
  }
  if (const JsonAny& m = p["escalation"]["model"]; m.isString() && !m.text().empty()) {
    row("a fresh run after a failure uses", m.text());
  }
  (void)tw.flush();

  if (!view.Effective.HardRules.empty()) {
    (void)out.write("\nRules no policy turns off:\n");
    for (const auto& rule : view.Effective.HardRules) (void)base::fprintf(out, "  - %s\n", rule);
  }
  // Only show can get past this point, as store passes false for versions.
  if (!versions) return;
  (void)out.write("\nVersions:\n");
  if (view.Versions.empty()) (void)out.write("  none set\n");
  base::TabWriter vw(out);
  for (const auto& v : view.Versions) {
    // Each version's policy is put on one line as compact JSON. One that can't be encoded prints
    // as "null" and doesn't stop the list.
    auto policy = base::jsonEncode(v.Policy);
    (void)base::fprintf(vw, "  %d\t%s\t%s\t%s\n", v.Version, v.SetBy,
                        localFormat(v.CreatedAt, "2006-01-02 15:04"),
                        policy.ok() ? *policy : std::string("null"));
  }
  (void)vw.flush();
}

namespace {

// An autonomy subcommand once its target's path is made.
struct autonomyCall : SubCall {
  // The reference members point at values owned by autonomyCommand or its caller, so a call must
  // not outlive that command.
  Reader& in;
  const std::string& target;  // ORG or ORG/REPO as typed
  const std::string& path;    // the target's "/autonomy-policy"
  bool versions, json;
};

// set and mode store a new version: the file's policy, or the current one in that mode.
int store(autonomyCall& s, Policy policy) {
  autonomyView view;
  if (int rc = s.send("PUT", s.path, policy, &view)) return rc;
  (void)base::fprintf(s.out, "Stored version %d of %s's autonomy policy.\n\n", view.Document.Version,
                      s.target);
  printAutonomy(s.out, s.target, false, view);
  return 0;
}

// The number in each row counts the operands with the target included; set and mode rely on it
// when they read ops[1].
const Rows<autonomyCall>& autonomyRows() {
  static const Rows<autonomyCall> rows = {
      {"show", 1,
       [](autonomyCall& s) {
         autonomyView view;
         if (int rc = s.send("GET", s.path, nullptr, &view)) return rc;
         return printView(s.out, s.target, s.versions, s.json, view, s.err);
       }},
      {"set", 2,
       [](autonomyCall& s) {
         // The policy is read and decoded before any request, so a bad file stores nothing.
         auto read = readPolicy(s.ops[1], s.in);
         if (!read.ok()) return s.fail(read.error());
         return store(s, std::move(read).value());
       }},
      {"mode", 2,
       [](autonomyCall& s) {
         autonomyView current;
         if (int rc = s.send("GET", s.path, nullptr, &current)) return rc;
         // The target's own document is the base, not the policy in force. For a repository, the
         // latter could turn settings inherited from the org into overrides of its own.
         Policy policy = std::move(current.Document.Policy);
         // A target without a document has a nil policy. It becomes an empty map first, so the
         // mode can be added and is then the only key sent.
         if (policy.isNil()) policy.makeEmpty();
         policy.insert_or_assign("mode", JsonAny::string(s.ops[1]));
         return store(s, std::move(policy));
       }},
  };
  return rows;
}

}  // namespace

int autonomyCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                    const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  const std::string& word = a[0];
  // Both flags are accepted after any of the words, though only show reads them.
  base::FlagSet fs("vorn autonomy " + word, err);
  auto& versions = fs.boolean("versions", false, "list the document's versions");
  auto& json = fs.boolean("json", false, "print the policy, its document and versions as JSON");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  const auto& ops = fs.args();
  // Starts empty and is filled by the check at the end of the call below; the autonomyCall refers
  // to this same string.
  std::string path;
  return runSubcommand(
      Family<autonomyCall>{autonomyRows(), kUsage}, word, ops.size(), env, err,
      [&](const client& c, const Row<autonomyCall>*) -> std::variant<autonomyCall, int> {
        return autonomyCall{{{ctx, c, out, err, kUsage}, ops}, in, ops[0], path, versions, json};
      },
      // The target's path is made before the login: a bad one needs no login.
      [&](const Row<autonomyCall>&) {
        // An operand can be present and still be empty, as in a quoted "", which the operand count
        // doesn't catch.
        if (ops[0].empty()) return usageError(err, kUsage);
        auto made = policyPath(ops[0]);
        if (!made.ok()) return reportError(err, made.error());
        path = std::move(made).value();
        return 0;
      });
}

}  // namespace vorn::cli
