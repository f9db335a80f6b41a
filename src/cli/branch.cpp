/*
 * Lists branches and shows, sets or removes the rules that protect them. "list" goes straight to
 * refsCommand; for the other words branchCommand parses the flags, fetches the repository's rules
 * and runs the matching row. protect turns the flags into a full JSON body, which it sends whole
 * for a new pattern or lays over the stored rule, key by key, for an existing one. Rules therefore
 * keeps both forms: the raw text to send back and the decoded rule to search and print.
 */
#include "cli/branch.h"

#include <map>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "cli/branch_protect.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/refs.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn branch list ORG/REPO          the repository's branches, with their commits\n"
    "  vorn branch protect ORG/REPO PATTERN [--require-pr] [--required-checks \"CI / test,...\"] "
    "[--approvals N]\n"
    "                                       [--dismiss-stale] [--allow-force-push] [--allow-deletion]\n"
    "                                       [--test-evidence] [--evidence \"CI / lint=lint,CI / "
    "scan=,...\"]\n"
    "                                       [--check-paths 'CHECKS=SKIP_PATHS[!EXCEPT_PATHS]']...\n"
    "                                     --check-paths (repeatable; lists comma-separated) requires CHECKS "
    "unless\n"
    "                                     every changed file matches SKIP_PATHS and none EXCEPT_PATHS, e.g.\n"
    "                                     'CI / go,CI / web=docs/**,*.md!docs/api/**'; --check-paths '' "
    "clears them\n"
    "  vorn branch protect ... [--tested-target exact|disjoint|off] [--touch-paths 'go.mod,migrations/**']\n"
    "                                     --tested-target requires the checks to have run on the branch as "
    "it is\n"
    "                                     (exact), or on an older tip nothing since touches (disjoint); off "
    "drops it.\n"
    "                                     --touch-paths (disjoint) add paths whose change touches every pull "
    "request\n"
    "  vorn branch protect ... [--deploys-production]\n"
    "                                     a push to the branch deploys production: a connector never merges\n"
    "                                     into it; the merge is made on the web or with vorn pr merge\n"
    "  vorn branch protect ... [--merge-queue "
    "on|off|max-batch=4,max-batches=3,wait-seconds=0,timeout-minutes=60]\n"
    "                                     a merge queue (Vorn Core's D443): pull requests merge when ready, "
    "tested\n"
    "                                     in batches; a bound left out takes its default; off drops the "
    "queue\n"
    "                                     an existing rule keeps every setting not given\n"
    "  vorn branch protections ORG/REPO\n"
    "  vorn branch unprotect ORG/REPO PATTERN\n";

// Each flag of `branch protect` and the key of the rule it sets.
const std::map<std::string, std::string>& flagKeys() {
  // An update copies only keys found through this table. A new flag needs an entry here and the
  // same key in protect's full body, or changing an existing rule would ignore it or send an empty
  // value.
  static const std::map<std::string, std::string> keys = {
      {"merge-queue", "merge_queue"},
      {"required-checks", "required_checks"},
      {"require-pr", "require_pull_request"},
      {"approvals", "required_approvals"},
      {"dismiss-stale", "dismiss_stale_approvals"},
      {"allow-force-push", "allow_force_push"},
      {"allow-deletion", "allow_deletion"},
      {"test-evidence", "require_test_evidence"},
      {"evidence", "evidence_rules"},
      {"check-paths", "check_paths"},
      {"tested-target", "tested_target"},
      {"touch-paths", "touch_paths"},
      {"deploys-production", "deploys_production"},
  };
  return keys;
}

// A request body: every key with its JSON text, written in sorted key order.
using RuleBody = base::JsonMap<base::JsonRaw>;

// A JsonRaw holds finished JSON text, so each value is encoded first: true becomes true, but the
// string main becomes "main" with its quotes.
template <class T>
base::JsonRaw rawOf(const T& v) {
  auto text = base::jsonEncode(v);
  // Encoding fails only for values these settings never hold (NaN, years past 9999).
  return base::JsonRaw(text.ok() ? std::move(text).value() : "null");
}

// The members refer to the values registered with the FlagSet and to the check-paths object. They
// hold defaults until the flags are parsed, so they are read only after that, and the struct must
// not outlive either.
struct Flags {
  bool& requirePR;
  std::string& requiredChecks;
  std::int64_t& approvals;
  bool& dismissStale;
  bool& allowForcePush;
  bool& allowDeletion;
  bool& testEvidence;
  std::string& evidence;
  checkPathsFlag& checkPaths;
  std::string& testedTarget;
  std::string& touchPaths;
  std::string& mergeQueue;
  bool& deploysProduction;
};

struct Rules {
  std::string path;  // RULES
  // raw and decoded run in parallel: index i is the same rule in both, so an index from find also
  // picks the text to carry over.
  std::vector<base::JsonRaw> raw;
  std::vector<protectionResponse> decoded;

  // The first rule, in the server's order, whose pattern is exactly pattern.
  std::optional<size_t> find(std::string_view pattern) const {
    for (size_t i = 0; i < decoded.size(); i++) {
      if (decoded[i].Pattern == pattern) return i;
    }
    return std::nullopt;
  }
  // A rule is addressed by its number, not its pattern: the one with ID 7 is at RULES/7.
  std::string rulePath(size_t i) const { return base::format("%s/%d", path, decoded[i].ID); }
};

// Every flag value is parsed before anything is sent, so a malformed one leaves the stored rule
// untouched. The rules must have been fetched already, because they decide between creating and
// updating.
int protect(const Context& ctx, const client& c, const Rules& rules, const std::string& pattern,
            const base::FlagSet& fs, const Flags& f, Writer& out, Writer& err) {
  auto checks = commaList(f.requiredChecks);
  auto evidence = parseEvidence(f.evidence);
  if (!evidence.ok()) return reportError(err, evidence.error());
  auto touch = base::JsonList<std::string>(commaList(f.touchPaths));
  auto target = parseTestedTarget(f.testedTarget);
  if (!target.ok()) return reportError(err, target.error());
  auto queue = parseMergeQueue(f.mergeQueue);
  if (!queue.ok()) return reportError(err, queue.error());

  // Holds a value for each key in flagKeys, with defaults for flags that weren't given. A new rule
  // takes all of it, an existing one only the keys of the flags typed.
  RuleBody full;
  full["merge_queue"] = rawOf(*queue);
  full["required_checks"] = rawOf(checks);  // null when it names no check
  full["require_pull_request"] = rawOf(f.requirePR);
  full["required_approvals"] = rawOf(f.approvals);
  full["dismiss_stale_approvals"] = rawOf(f.dismissStale);
  full["allow_force_push"] = rawOf(f.allowForcePush);
  full["allow_deletion"] = rawOf(f.allowDeletion);
  full["require_test_evidence"] = rawOf(f.testEvidence);
  full["evidence_rules"] = rawOf(*evidence);
  full["check_paths"] = rawOf(f.checkPaths.entries);
  full["tested_target"] = rawOf(target->target);
  full["touch_paths"] = rawOf(touch);
  full["deploys_production"] = rawOf(f.deploysProduction);

  auto existing = rules.find(pattern);
  RuleBody body;
  if (!existing) {
    body = full;
    // One flag feeds two keys. flagKeys maps it to tested_target alone, so this second key is set
    // by hand here and in the update below.
    body["require_tested_target"] = rawOf(target->required);
  } else {
    // Carry every other key of the stored rule back as the server gave it.
    if (auto e = base::jsonDecode(rules.raw[*existing].text(), body)) return reportError(err, e);
    // These two describe the stored record rather than its settings, and the id is already part of
    // the request's path.
    body.erase("id");
    body.erase("updated_at");
    // given() tells a typed flag from a default. For a rule with 2 approvals, --require-pr alone
    // changes require_pull_request, and required_approvals stays 2 even though full holds 0.
    for (const auto& name : fs.given()) {
      auto key = flagKeys().find(name);
      if (key == flagKeys().end()) continue;
      body[key->second] = full[key->second];
      if (name == "tested-target") {
        body["require_tested_target"] = rawOf(target->required);
        // Dropping the requirement also empties the touch paths, which have a meaning only
        // alongside a tested target.
        if (!target->required) body["touch_paths"] = base::JsonRaw("[]");
      }
    }
  }
  // Set last so that both kinds of body carry it.
  body["pattern"] = rawOf(pattern);

  protectionResponse reply;
  // An existing rule is replaced at its own path; a new one is posted to the collection. The line
  // printed afterwards describes the server's reply, so it shows the rule as stored.
  auto e = existing ? c.do_(ctx, "PUT", rules.rulePath(*existing), body, &reply)
                    : c.do_(ctx, "POST", rules.path, body, &reply);
  if (e) return reportError(err, e);
  (void)base::fprintf(out, "Protected %s: %s\n", reply.Pattern, describeProtection(reply));
  return 0;
}

// A branch subcommand's call: the repository's rules as the server holds them, and the
// flags of protect.
struct branchCall : SubCall {
  // All three refer to locals of branchCommand. fs travels along with f because the values alone
  // don't tell which flags were typed.
  const Rules& rules;
  const base::FlagSet& fs;
  const Flags& f;
};

// protect and unprotect take exactly ORG/REPO and PATTERN, which is why they may read ops[1].
// protections ignores operands after the first.
const Rows<branchCall>& branchRows() {
  static const Rows<branchCall> rows = {
      {"protect", 2,
       [](branchCall& b) { return protect(b.ctx, b.api, b.rules, b.ops[1], b.fs, b.f, b.out, b.err); }},
      {"protections", anyOperands,
       [](branchCall& b) {
         base::TabWriter tw(b.out);
         for (const auto& p : b.rules.decoded)
           (void)base::fprintf(tw, "%s\t%s\n", p.Pattern, describeProtection(p));
         (void)tw.flush();
         return 0;
       }},
      {"unprotect", 2,
       [](branchCall& b) {
         const std::string& pattern = b.ops[1];
         auto i = b.rules.find(pattern);
         // An unknown pattern is an error and no DELETE is sent.
         if (!i) return b.fail(base::errorf("no rule for %q", pattern));
         return b.line("DELETE", b.rules.rulePath(*i), nullptr,
                       base::format("Removed the rule for %s.\n", pattern));
       }},
  };
  return rows;
}

}  // namespace

int branchCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  const std::string& sub = a[0];
  // Handled before the FlagSet exists, so refsCommand gets the remaining arguments unparsed and
  // deals with its own flags.
  if (sub == "list") return refsCommand(ctx, "branches", {a.begin() + 1, a.end()}, out, err, env);

  base::FlagSet fs("vorn branch " + sub, err);
  checkPathsFlag checkPaths;
  // The initializers fill the fields of Flags by position. Several neighbours have the same type,
  // so swapping two would still compile and quietly exchange their meaning; keep both orders the
  // same.
  Flags f{
      fs.boolean("require-pr", false, "no direct pushes: changes go through pull requests"),
      fs.string("required-checks", "", "comma-separated checks that must pass to merge"),
      fs.integer("approvals", 0, "approvals required to merge"),
      fs.boolean("dismiss-stale", false, "new commits dismiss approvals"),
      fs.boolean("allow-force-push", false, "allow force-pushes"),
      fs.boolean("allow-deletion", false, "allow deleting matching branches"),
      fs.boolean("test-evidence", false,
                 "each required check shows test evidence (no test failed, one passed)"),
      fs.string(
          "evidence", "",
          "comma-separated CHECK=TYPES (TYPES joined by \"+\", empty for none) in place of --test-evidence's "
          "for those checks"),
      checkPaths,
      fs.string(
          "tested-target", "",
          "exact or disjoint: the required checks ran on the branch as it is, or on an older tip nothing "
          "since touches; off: neither"),
      fs.string(
          "touch-paths", "",
          "with --tested-target disjoint: comma-separated paths whose change touches every pull request"),
      fs.string("merge-queue", "off",
                "on, off, or bounds: max-batch=4,max-batches=3,wait-seconds=0,timeout-minutes=60"),
      fs.boolean(
          "deploys-production", false,
          "a push to the branch deploys production: a connector never merges into it (the web or the CLI "
          "does)"),
  };
  // Registers the same object that f refers to, so the entries collected from repeated flags are
  // what protect reads.
  fs.var(checkPaths, "check-paths",
         "CHECKS=SKIP_PATHS[!EXCEPT_PATHS]: checks required unless only skipped paths change (repeatable)");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  const auto& ops = fs.args();
  // Without an operand there is nothing to split; that and a malformed ORG/REPO end in the same
  // usage error.
  auto repo = ops.empty() ? std::nullopt : splitRepo(ops[0]);
  if (!repo) return usageError(err, kUsage);
  Rules rules;
  auto path = repoPath(*repo);
  if (!path.ok()) return reportError(err, path.error());
  // Serves as the address for fetching and creating rules, and as the base of rulePath.
  rules.path = *path + "/branch-protections";

  // ORG/REPO is checked before the login; the rules, which every word needs, are fetched
  // after it and before the word is looked at.
  return runSubcommand(Family<branchCall>{branchRows(), kUsage, UsageCheck::afterLogin}, sub, ops.size(), env,
                       err, [&](const client& c, const Row<branchCall>*) -> std::variant<branchCall, int> {
                         // The callback returns either the finished call or an int, the exit
                         // status that ends the command when the rules can't be had.
                         if (auto e = c.do_(ctx, "GET", rules.path, nullptr, &rules.raw))
                           return reportError(err, e);
                         // All rules are decoded, not just the one asked for, and a single failure
                         // ends the command before its row runs. Appending one entry per raw rule
                         // keeps the two lists in step.
                         for (const auto& r : rules.raw) {
                           protectionResponse p;
                           if (auto e = base::jsonDecode(r.text(), p)) return reportError(err, e);
                           rules.decoded.push_back(std::move(p));
                         }
                         return branchCall{{{ctx, c, out, err, kUsage}, ops}, rules, fs, f};
                       });
}

}  // namespace vorn::cli
