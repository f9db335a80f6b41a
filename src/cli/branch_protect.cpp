/*
 * Turns the text of the protection flags into the values a request carries, and turns a returned
 * rule back into one readable line. The parsers share one method: splitAll breaks a flag into
 * items, cutAt divides an item at its first separator, and trimSpace removes the blanks around
 * each piece. Input that doesn't fit comes back as an error quoting the offending text, with no
 * partial result. The parsers work on views into the caller's text and copy into strings only what
 * they keep.
 */
#include "cli/branch_protect.h"

#include "base/format.h"
#include "base/text.h"
#include "cli/pr.h"

namespace vorn::cli {

namespace {

// The parts of s before and after the first sep; found tells whether there was one.
struct Halves {
  std::string_view before, after;
  bool found = false;
};
// Only the first sep counts, so "a=b=c" cut at '=' gives "a" and "b=c". Both halves are views into
// s and are valid only as long as its text is.
Halves cutAt(std::string_view s, char sep) {
  auto i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, i), s.substr(i + 1), true};
}

// Every piece of s between seps, untrimmed; one piece for a text without sep.
std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto i = s.find(sep);
    // On the last round i is npos, and substr then takes all that remains. "a,,b" gives "a", ""
    // and "b", so callers decide what an empty piece means.
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

base::JsonList<std::string> filledList(std::vector<std::string> items) {
  base::JsonList<std::string> l;
  // Makes the list an empty one rather than an unset one, even when no item follows.
  l.makeEmpty();
  for (auto& s : items) l.push_back(std::move(s));
  return l;
}

}  // namespace

std::vector<std::string> commaList(std::string_view text) {
  std::vector<std::string> items;
  for (auto part : splitAll(text, ',')) {
    auto item = base::trimSpace(part);
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

base::Error checkPathsFlag::set(std::string_view text) {
  if (base::trimSpace(text).empty()) return {};
  auto [checks, rest, found] = cutAt(text, '=');
  // The first '!' ends the skipped paths: "lint,test=docs!docs/api" gives the checks lint and
  // test, the skipped path docs and the exception docs/api. Without '!' the exceptions stay empty.
  auto paths = cutAt(rest, '!');
  pathChecks entry{filledList(commaList(checks)), filledList(commaList(paths.before)),
                   filledList(commaList(paths.after))};
  // Tested on the trimmed lists, so "=docs", "lint=" and "lint= , " are all refused. The entry is
  // appended only afterwards, which leaves earlier entries untouched by a bad use.
  if (!found || entry.Checks.empty() || entry.SkipPaths.empty())
    return base::errorf("%q isn't CHECKS=SKIP_PATHS[!EXCEPT_PATHS]", text);
  entries.push_back(std::move(entry));
  return {};
}

base::Result<base::JsonMap<base::JsonList<std::string>>> parseEvidence(std::string_view text) {
  base::JsonMap<base::JsonList<std::string>> rules;
  rules.makeEmpty();
  for (auto part : splitAll(text, ',')) {
    auto item = base::trimSpace(part);
    if (item.empty()) continue;
    auto [before, after, found] = cutAt(item, '=');
    auto check = base::trimSpace(before);
    if (!found || check.empty()) return base::errorf("--evidence: %q isn't CHECK=TYPES", item);
    auto& types = rules[std::string(check)];
    // Drops what an earlier item stored under the same check: "unit=a,unit=b+c" leaves unit with b
    // and c only.
    types.makeEmpty();
    for (auto piece : splitAll(after, '+')) {
      auto type = base::trimSpace(piece);
      if (!type.empty()) types.emplace_back(type);
    }
  }
  return rules;
}

base::Result<testedTarget> parseTestedTarget(std::string_view text) {
  // The text is compared untrimmed, unlike in the other parsers here, so " off" is an error.
  if (text.empty() || text == "off") return testedTarget{"exact", false};
  if (text == "exact" || text == "disjoint") return testedTarget{std::string(text), true};
  return base::errorf("--tested-target: %q isn't exact, disjoint or off", text);
}

// Two layers answer different questions: the Result tells whether the text was valid, the optional
// inside whether there is a queue.
base::Result<std::optional<mergeQueue>> parseMergeQueue(std::string_view text) {
  auto t = base::trimSpace(text);
  if (t.empty() || t == "on") return std::optional<mergeQueue>(mergeQueue{});
  if (t == "off") return std::optional<mergeQueue>();
  mergeQueue q;
  for (auto part : splitAll(text, ',')) {
    auto [before, after, found] = cutAt(base::trimSpace(part), '=');
    auto name = base::trimSpace(before);
    // Points at the field of q that the name selects, or at nothing for an unknown name. A
    // repeated name overwrites its earlier value.
    std::int64_t* bound = name == "max-batch"         ? &q.MaxBatch
                          : name == "max-batches"     ? &q.MaxBatches
                          : name == "wait-seconds"    ? &q.WaitSeconds
                          : name == "timeout-minutes" ? &q.TimeoutMinutes
                                                      : nullptr;
    // A missing '=', an unknown name and an unreadable number all end as an empty n and share one
    // error. An empty piece fails too, so "max-batch=5," is refused although commaList would
    // accept a trailing comma.
    auto n = found && bound ? parseDecimal(base::trimSpace(after)) : std::nullopt;
    if (!n) {
      return base::errorf(
          "--merge-queue: %q isn't NAME=N (max-batch, max-batches, wait-seconds, timeout-minutes), on or off",
          part);
    }
    *bound = *n;
  }
  return std::optional<mergeQueue>(q);
}

std::string describeProtection(const protectionResponse& p) {
  std::vector<std::string> parts;
  if (p.RequirePullRequest) parts.emplace_back("pull requests only");
  // These two clauses report a permission that is absent, so a default-constructed rule reads "no
  // force-push; no deletion".
  if (!p.AllowForcePush) parts.emplace_back("no force-push");
  if (!p.AllowDeletion) parts.emplace_back("no deletion");
  if (!p.RequiredChecks.empty()) parts.push_back("checks: " + join(p.RequiredChecks, ", "));
  if (p.RequiredApprovals > 0) parts.push_back(base::format("%d approval(s)", p.RequiredApprovals));
  if (p.DismissStaleApprovals) parts.emplace_back("new commits dismiss approvals");
  if (p.RequireTestEvidence) parts.emplace_back("test evidence");
  if (!p.EvidenceRules.empty()) {
    std::vector<std::string> items;
    for (const auto& [check, types] : p.EvidenceRules)
      items.push_back(check + "=" + (types.empty() ? std::string("none") : join(types, "+")));
    parts.push_back("evidence: " + join(items, ", "));
  }
  for (const auto& c : p.CheckPaths) {
    std::string s = "checks " + join(c.Checks, ", ") + " unless only " + join(c.SkipPaths, ", ") + " change";
    if (!c.ExceptPaths.empty()) s += " (not " + join(c.ExceptPaths, ", ") + ")";
    parts.push_back(std::move(s));
  }
  if (p.RequireTestedTarget) {
    std::string s = "up to date with the branch";
    // Touch paths are mentioned only for disjoint: with the path src the clause ends "(or
    // untouched since), touching: src".
    if (p.TestedTarget == "disjoint") {
      s += " (or untouched since)";
      if (!p.TouchPaths.empty()) s += ", touching: " + join(p.TouchPaths, ", ");
    }
    parts.push_back(std::move(s));
  }
  if (p.DeploysProduction) parts.emplace_back("deploys production");
  if (p.MergeQueue) {
    const auto& q = *p.MergeQueue;
    parts.push_back(base::format("merge queue (batches of up to %d, %d at once, wait %ds, timeout %dm)",
                                 q.MaxBatch, q.MaxBatches, q.WaitSeconds, q.TimeoutMinutes));
  }
  return join(parts, "; ");
}

}  // namespace vorn::cli
