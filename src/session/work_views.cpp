/*
 * Fetches the work item named by an attach grant and lays it out as text pages. Each page function
 * first turns the grant into API paths with pathsOf, then runs its private view function and
 * passes the result through base::CleanView. A view gives up with the error when its main request
 * fails, while the work state and the candidate page's change counts are extras whose failure only
 * changes the layout. No state is kept between calls, so each page is fetched afresh. diffStyle is
 * not applied by the pages here: painting a diff is a separate step for the caller.
 */
#include "session/work_views.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "base/url.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "session/compare.h"
#include "session/records.h"
#include "session/review_view.h"
#include "session/summary.h"
#include "workstate/design.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

// Every server text is cleaned on its own before it joins a view: a sequence it leaves
// open ends with it, rather than hiding the rest of the view and what is printed after.
using base::Clean;

// The work item as /work reads it from the org's /orgs/ORG/work/N (its criteria,
// description and people); the command line reads the repository's work item into
// cli/work.h's workItem (its actions and update time).
struct workItem {
  std::int64_t ID = 0;
  std::string Key;
  std::string Type;
  std::string Title;
  std::string State;  // the agent's state
  std::string Status;
  std::string Risk;
  std::string Priority;
  std::string OwnerName;
  std::string Description;
  base::JsonAny Data;  // its "branch", "candidate" and "revision" are read
  std::vector<criterion> Criteria;
  std::vector<sdk::workSessionRef> Sessions;
};
VORN_JSON(workItem, (ID, "id"), (Key, "key"), (Type, "type"), (Title, "title"), (State, "state"),
          (Status, "status"), (Risk, "risk"), (Priority, "priority"), (OwnerName, "owner_name"),
          (Description, "description"), (Data), (Criteria, "criteria"), (Sessions, "sessions"))

struct design {
  std::string Title;
  std::string State;
  std::int64_t Revision = 0;
  // Lines that start with "## " are listed as the sections before the whole text is shown.
  std::string Content;
  std::vector<workstate::designReview> Reviews;
};
VORN_JSON(design, (Title, "title"), (State, "state"), (Revision, "revision"), (Content, "content"),
          (Reviews, "reviews"))

std::string row(std::string_view label, std::string_view text) {
  // The label is padded to 12 columns so that the texts line up; a longer label is not cut, it
  // pushes its text to the right.
  return base::format("  %-12s %s\n", label, text);
}

// For optional values: an empty text leaves the row out. Rows that must appear in any case call
// row directly.
void addRow(std::string& out, std::string_view label, std::string_view text) {
  if (!text.empty()) out += row(label, text);
}

// The result is a view into s, so when s comes from a temporary it must be used within the same
// expression, as the callers here do. "refs/heads/main" without "refs/heads/" gives "main"; a text
// without the prefix comes back unchanged.
std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  if (base::hasPrefix(s, prefix)) s.remove_prefix(prefix.size());
  return s;
}

struct paths {
  std::string org;   // "/orgs/ORG/work/N"
  std::string repo;  // "/repos/ORG/REPO/work/N"
};

// Both paths are built before any request, so a name that joinPath refuses ends the page early.
// Org "acme", repository "web" and item 12 give "/orgs/acme/work/12" and
// "/repos/acme/web/work/12".
base::Result<paths> pathsOf(const sdk::attachGrant& g) {
  std::string work = std::to_string(g.Work);
  paths p;
  p.org = VORN_TRY_VALUE(base::joinPath({"orgs", g.Org, "work", work}));
  p.repo = VORN_TRY_VALUE(base::joinPath({"repos", g.Org, g.Repository, "work", work}));
  return p;
}

// The work's state, or none when the server gives none or the request fails: the views
// then show their stateless form.
std::optional<workstate::State> stateOf(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& g) {
  auto st = workstate::fetchWorkState(ctx, c, g);
  if (!st.ok()) return std::nullopt;
  return std::move(st).value();
}

base::Result<std::string> workView(const base::Context& ctx, const api::client& c, const sdk::attachGrant& g,
                                   const paths& p, bool rich) {
  workItem w;
  // The item itself is required, so a failure here ends the view. The state fetched next is
  // optional and only picks between the two layouts.
  VORN_TRY(c.do_(ctx, "GET", p.org, nullptr, &w));
  auto state = stateOf(ctx, c, g);
  std::string out;
  // With a state, its block opens the page and only type and status are added from the item.
  // Without one, the title, the agent's state and the risk are taken from the item instead.
  if (state) {
    out += workstate::stateBlock(*state, rich) + "\n";
    addRow(out, "Type", Clean(w.Type));
    addRow(out, "Status", base::spaced(Clean(w.Status)));
  } else {
    // An item with a key shows both names, as in "WEB-4 (#12)"; one without shows just "#12".
    std::string name =
        w.Key.empty() ? base::format("#%d", w.ID) : base::format("%s (#%d)", Clean(w.Key), w.ID);
    out += base::format("%s · %s\n", name, Clean(w.Title));
    addRow(out, "Type", Clean(w.Type));
    addRow(out, "Status", base::spaced(Clean(w.Status)));
    addRow(out, "Agent's state", base::spaced(Clean(w.State)));
    addRow(out, "Risk",
           w.Risk.empty() ? std::string("not set: its changes are graded as they come") : Clean(w.Risk));
  }
  // "none" is a value of its own and is filtered here; an empty priority is dropped by addRow.
  if (w.Priority != "none") addRow(out, "Priority", Clean(w.Priority));
  addRow(out, "Owner", Clean(w.OwnerName));
  if (const auto& branch = w.Data["branch"]; branch.isString()) addRow(out, "Branch", Clean(branch.text()));
  // The candidate is taken from the item's data only in the stateless layout.
  if (!state) {
    const base::JsonAny& cand = w.Data["candidate"];
    auto number = wholeNumber(cand);
    // The value must be a number, above zero and whole before it is shown, so a missing or zero
    // candidate gives no row. Candidate 2 with revision 5 reads "2 @5".
    if (cand.isNumber() && cand.asDouble().value_or(0) > 0 && number) {
      addRow(out, "Candidate", base::format("%d @%s", *number, Clean(base::formatAny(w.Data["revision"]))));
    }
  }
  for (const auto& s : w.Sessions) {
    addRow(out, "Session",
           base::format("%d · %s · %s", s.ID, dropPrefix(Clean(s.Action), "code."),
                        base::spaced(Clean(s.State))));
  }
  if (!w.Criteria.empty()) {
    size_t confirmed = 0;
    // The comparison adds 1 for each confirmed criterion and 0 for others, so proposed ones do not
    // count towards the total.
    for (const auto& k : w.Criteria) confirmed += k.State == "confirmed";
    out += base::format("\nAcceptance criteria · %d of %d confirmed\n", confirmed, w.Criteria.size());
    for (size_t i = 0; i < w.Criteria.size(); ++i) {
      const auto& k = w.Criteria[i];
      std::string_view mark = k.State == "confirmed" ? "✓" : k.State == "proposed" ? "◐" : "○";
      out += base::format("  %s %d. %s\n", mark, i + 1, Clean(k.Body));
      // Evidence is shown only while a criterion is proposed, as the agent's own claim; once
      // confirmed, the mark alone speaks for it. Only its first line is used, to keep the list
      // compact.
      if (k.State == "proposed" && !k.Evidence.empty()) {
        out += base::format("       met, says the agent: %s\n", base::firstLine(Clean(k.Evidence)));
      }
    }
  }
  const std::string description = Clean(w.Description);
  // A description of nothing but white space counts as none and adds no blank lines.
  if (auto d = base::trimSpace(description); !d.empty()) out += base::format("\n%s\n", d);
  return out;
}

base::Result<std::string> designView(const base::Context& ctx, const api::client& c, const paths& p) {
  design d;
  VORN_TRY(c.do_(ctx, "GET", p.org + "/design", nullptr, &d));
  std::string out = base::format("Technical design · %s @%d\n", Clean(d.Title), d.Revision);
  addRow(out, "State", base::spaced(Clean(d.State)));
  for (const auto& r : d.Reviews) {
    addRow(out, "Review",
           base::format("%s · %s · %s", Clean(r.Kind), Clean(r.State), base::firstLine(Clean(r.Summary))));
  }
  // Cleaned once and in place, because the section list and the full text below both come from it.
  // content is a view into this string, so it must not change during the loop.
  d.Content = Clean(d.Content);
  std::vector<std::string> sections;
  std::string_view content = d.Content;
  // Walks the text line by line. The last line has no line end, so substr takes all that is left
  // and the line is examined before the loop stops. "## Storage" is listed as "Storage", while
  // "### Tables" does not match because its third character is not a space.
  for (;;) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (base::hasPrefix(line, "## ")) sections.emplace_back(line.substr(3));
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  if (!sections.empty()) out += "\nSections\n  " + base::join(sections, "\n  ") + "\n";
  out += base::format("\n%s\n", base::trimSpace(d.Content));
  return out;
}

// Any status other than these three, unknown ones included, is shown as M.
std::string_view statusLetter(std::string_view status) {
  if (status == "added") return "A";
  if (status == "removed") return "D";
  if (status == "renamed") return "R";
  return "M";
}

// One comparison request serves both forms: the file list with totals, or the patches when diff is
// set.
base::Result<std::string> changesView(const base::Context& ctx, const api::client& c, const paths& p,
                                      bool diff, std::string_view path) {
  comparison cmp;
  VORN_TRY(c.do_(ctx, "GET", p.repo + "/compare", nullptr, &cmp));
  // Having no files is an ordinary answer, not an error, even when a path was asked for.
  if (cmp.Files.empty()) return std::string("No changes published yet.\n");
  std::string out;
  if (!diff) {
    std::int64_t adds = 0, dels = 0;
    for (const auto& f : cmp.Files) {
      out += base::format(" %s %s  +%d −%d\n", statusLetter(f.Status), Clean(f.Filename), f.Additions,
                          f.Deletions);
      adds += f.Additions;
      dels += f.Deletions;
    }
    out += base::format("%d files · +%d −%d · base to @%d · /diff PATH shows one\n", cmp.Files.size(), adds,
                        dels, cmp.To);
    return out;
  }
  // A path matches the full name or its end after a slash: "views.cpp" finds
  // "src/session/views.cpp" but not "src/work_views.cpp". Several files can match, and all of them
  // are shown. An empty path skips the test and takes every file.
  std::string tail = "/" + std::string(path);
  bool any = false;
  for (const auto& f : cmp.Files) {
    if (!path.empty() && f.Filename != path && !base::hasSuffix(f.Filename, tail)) continue;
    any = true;
    // A patch is made of a file's lines, each a text of its own.
    const std::string clean = base::CleanLines(f.Patch);
    // A view into clean, which therefore has to live until the patch is formatted. Trailing line
    // ends are cut so that the one in the format is the only one between files.
    std::string_view patch = clean;
    while (!patch.empty() && patch.back() == '\n') patch.remove_suffix(1);
    out += base::format("── %s  +%d −%d\n%s\n", Clean(f.Filename), f.Additions, f.Deletions, patch);
  }
  // Reached only with a path given, since the list is not empty at this point and an empty path
  // matches its first file.
  if (!any) return base::errorf("no changed file %s: /changes lists them", base::quote(path));
  return out;
}

base::Result<std::string> contextView(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& g, const paths& p) {
  sessionContext sc;
  // Asks for the context of the session named in the grant, not of all the work item's sessions.
  VORN_TRY(c.do_(ctx, "GET", base::format("%s/sessions/%d/context", p.repo, g.Grant.Session), nullptr, &sc));
  std::string out;
  for (const auto& r : sc.Runs) {
    out += base::format("Run %d · %s\n", r.Run, base::firstLine(Clean(r.Purpose)));
    if (!r.Compilations.empty()) {
      // Of several compilations only the last in the list is shown; the test above keeps back()
      // from being called on an empty list.
      const compilation& k = r.Compilations.back();
      // A text in Unreserved takes the place of the five reservation rows; the parts and the total
      // follow in both cases.
      if (!k.Unreserved.empty()) {
        out += row("Budget", "none reserved: " + Clean(k.Unreserved));
      } else {
        const sdk::CompilationReservation& res = k.Reservation;
        out += row("Window", tokens(res.Window));
        out += row("Output", tokens(res.Output) + " reserved");
        out += row("Tools", tokens(res.Tools) + " reserved");
        out += row("Working", tokens(res.WorkingReserve) + " reserved");
        out += row("Budget", tokens(res.Budget) + " for what it starts with");
      }
      // The two extra spaces set the parts off from the other rows; the total comes after them.
      for (const auto& [name, n] : k.Parts) out += row("  " + Clean(name), tokens(n));
      out += row("Used", tokens(k.Total));
    }
    for (const auto& pk : r.Packs) {
      // The leading line end puts a blank line before each pack. A built pack of 4 items reads "A
      // pack it built · 4 items · ~12k of 30k".
      out += base::format("\n%s · %d items · ~%s of %s",
                          pk.Starting ? "The pack it started from" : "A pack it built", pk.Items.size(),
                          tokens(pk.EstimatedTokens), tokens(pk.BudgetTokens));
      if (!pk.Query.empty()) out += " · " + base::quote(pk.Query);
      out += "\n";
      for (const auto& it : pk.Items) {
        // An item goes by its path, or by its title when it has no path.
        out += base::format("  %-8s %s · %s%s\n", Clean(it.Type), Clean(it.Path.empty() ? it.Title : it.Path),
                            tokens(it.Tokens), it.Mandatory ? " (required)" : "");
      }
      if (!pk.Exclusions.empty()) {
        out += base::format("  and %d left out for the budget or the rules\n", pk.Exclusions.size());
      }
    }
    out += "\n";
  }
  return out;
}

// Walks the history backwards, so the last entry comes first; candidateView likewise takes the
// last entry as the current position. The commit is cut to seven characters: "0123456789ab" shows
// as "0123456".
std::string revisionLines(const sdk::Candidate& k) {
  std::string out = "\nRevisions\n";
  for (auto it = k.History.rbegin(); it != k.History.rend(); ++it) {
    out +=
        base::format("  @%d %.7s %s\n", it->Position, Clean(it->Commit), base::firstLine(Clean(it->Summary)));
  }
  return out;
}

base::Result<std::string> candidateView(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& g, const paths& p) {
  sdk::Candidate k;
  VORN_TRY(c.do_(ctx, "GET", p.repo + "/candidate", nullptr, &k));
  std::string changes;
  comparison cmp;
  // do_ gives an error that tests true on failure, so the counts are made only after a success.
  // Otherwise changes stays empty and the page is built without them.
  if (!c.do_(ctx, "GET", p.repo + "/compare", nullptr, &cmp)) {
    lineCounts n = countLines(cmp);
    changes = base::format("%d files · +%d −%d", cmp.Files.size(), n.added, n.deleted);
  }
  auto state = stateOf(ctx, c, g);
  // A state that has no candidate is not enough for the summary, so the plain form below is used
  // then as well. Both forms end up with the revision list.
  if (state && state->Candidate) return workstate::candidateSummary(*state, changes) + revisionLines(k);

  std::string out =
      base::format("Code candidate %d%s\n", k.Number,
                   k.History.empty() ? std::string() : base::format(" @%d", k.History.back().Position));
  addRow(out, "Status", base::spaced(Clean(k.Status)));
  addRow(out, "Into", dropPrefix(Clean(k.Target), "refs/heads/"));
  addRow(out, "Changes", changes);
  out += revisionLines(k);
  // Looked up only in the plain form, after the summary has been ruled out. Zero or less means
  // there is no pull request, and the row then tells how to open one, which is why it uses row and
  // not addRow.
  std::int64_t pull = workPull(ctx, c, g);
  out += row("Pull request", pull > 0 ? base::format("#%d · /findings, /evidence", pull)
                                      : std::string("none yet: vorn work pr opens it"));
  return out;
}

}  // namespace

base::Result<std::string> workItemPage(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, bool rich) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  return base::CleanView(workView(ctx, c, grant, p, rich));
}

base::Result<std::string> designPage(const base::Context& ctx, const api::client& c,
                                     const sdk::attachGrant& grant) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  return base::CleanView(designView(ctx, c, p));
}

base::Result<std::string> changesPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  // Asks for the file list; the path is not read in that form.
  return base::CleanView(changesView(ctx, c, p, false, ""));
}

base::Result<std::string> diffPage(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& grant, std::string_view path) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  // An empty path gives the patches of all the changed files.
  return base::CleanView(changesView(ctx, c, p, true, path));
}

base::Result<std::string> contextPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  return base::CleanView(contextView(ctx, c, grant, p));
}

base::Result<std::string> candidatePage(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& grant) {
  paths p = VORN_TRY_VALUE(pathsOf(grant));
  return base::CleanView(candidateView(ctx, c, grant, p));
}

// 999 stays "999", 1500 gives "2k" and 2500 also "2k", as the half goes to the even number. There
// is no larger unit, so a million reads "1000k". A negative count is below 1000 and is printed in
// full.
std::string tokens(std::int64_t n) {
  if (n < 1000) return std::to_string(n);
  return base::format("%.0fk", static_cast<double>(n) / 1000);
}

// Paints line by line and leaves the text otherwise as it is. The paint function gets a line
// without its line end, which is added afterwards, so the colour does not run across lines.
std::string diffStyle(std::string_view text, base::Paint paint) {
  if (!paint) return std::string(text);
  std::string out;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The "+++" and "---" file lines of a patch are kept out of the added and removed colours, so
    // these tests must look at three characters and not just the first.
    if (base::hasPrefix(line, "+") && !base::hasPrefix(line, "+++")) {
      out += paint(base::cls::workflow, line);
    } else if (base::hasPrefix(line, "-") && !base::hasPrefix(line, "---")) {
      out += paint(base::cls::warning, line);
    } else if (base::hasPrefix(line, "@@") || base::hasPrefix(line, "── ")) {
      out += paint(base::cls::vorn, line);
    } else {
      out += line;
    }
    // Stops before a line end is added, so a text without a final line end does not gain one, and
    // one that has it keeps exactly that.
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace vorn::session
