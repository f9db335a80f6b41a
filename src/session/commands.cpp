/*
 * Derives the slash command texts from the command rows and formats the short texts about a work
 * item's sessions. The overloads without a rows argument pass slashRows() to the ones that take
 * rows, which do the work. Refusals go through one lookup, refusedIn: menuFor and offered filter
 * by whether refusal() gives an empty text, while roleHelp reads the matching entry itself. The
 * session texts are built from a state or session passed in and keep nothing between calls.
 * roleExtrasFor alone sends requests, and leaves a text empty when it can't be had.
 */
#include "session/commands.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "session/panels.h"
#include "session/records.h"
#include "session/slash.h"
#include "session/summary.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

constexpr std::string_view kFollowHint = "   (tab, ↑↓, enter: follow it)";

// The first white-space-separated word of a line, "" when there is none.
std::string firstWord(std::string_view line) {
  // Both loops step by whole characters: "  /ask why" starts at byte 2, ends at byte 6 and gives
  // "/ask". A line of spaces only ends with start at the line's end and gives "".
  size_t i = 0;
  // Besides its answer, this leaves the character's width in size, which the loops then add to i.
  // They test i against the line's end first, so a character is decoded only where bytes remain.
  auto space = [&](size_t at, size_t& size) {
    return base::isSpace(base::decodeRune(line.substr(at), size));
  };
  size_t size = 0;
  while (i < line.size() && space(i, size)) i += size;
  size_t start = i;
  while (i < line.size() && !space(i, size)) i += size;
  return std::string(line.substr(start, i - start));
}

// What row says to a session of role that refuses it; none when the role takes it.
const refusedTo* refusedIn(const slashRow* row, std::string_view role) {
  // A command without a row, or a session without a role, is not refused.
  if (!row || role.empty()) return nullptr;
  // The result points into the row, so it holds only as long as the rows it was looked up in.
  for (const auto& r : row->refused)
    if (r.role == role) return &r;
  return nullptr;
}

std::string withoutCode(std::string_view action) {
  // "code.review" becomes "review"; an action without the prefix stays as it is.
  if (base::hasPrefix(action, "code.")) action.remove_prefix(5);
  return std::string(action);
}

std::string stateWords(std::string_view state) {
  return state == sdk::kWaitingForHumanState ? "waiting for you" : base::spaced(state);
}

std::string sessionLine(const workstate::State& s, const workstate::Session& session) {
  return base::format("  %-18s %-18s session %d", agentLabel(s, session), sessionMark(session), session.ID);
}

}  // namespace

const std::vector<devcli::Command>& slashCommands() {
  // Made on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<devcli::Command> table = slashCommands(slashRows());
  return table;
}

std::vector<devcli::Command> slashCommands(const std::vector<slashRow>& rows) {
  std::vector<devcli::Command> menu;
  // A row without menu text stays out of the menu, but it can still be refused and can still be
  // among a role's first commands.
  for (const auto& row : rows)
    if (!row.menu.empty())
      menu.push_back({std::string(row.word), std::string(row.operands), std::string(row.menu)});
  return menu;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& roleMenus() {
  static const auto menus = roleMenus(slashRows());
  return menus;
}

std::map<std::string, std::vector<std::string>, std::less<>> roleMenus(const std::vector<slashRow>& rows) {
  std::map<std::string, std::vector<std::pair<int, std::string>>, std::less<>> ranked;
  for (const auto& row : rows) {
    for (const auto& f : row.first) {
      // The shown form may carry operands; without one, the row's word with a slash stands in.
      std::string shown = f.shown.empty() ? "/" + std::string(row.word) : std::string(f.shown);
      ranked[std::string(f.role)].emplace_back(f.rank, std::move(shown));
    }
  }
  std::map<std::string, std::vector<std::string>, std::less<>> menus;
  for (auto& [role, entries] : ranked) {
    // The sort must be stable so that equal ranks keep the table's order: ranks 2, 1, 2 for /a,
    // /b, /c give /b, /a, /c.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    auto& menu = menus[role];
    for (auto& e : entries) menu.push_back(std::move(e.second));
  }
  return menus;
}

std::vector<devcli::Command> menuFor(std::string_view role) { return menuFor(role, slashRows()); }

std::vector<devcli::Command> menuFor(std::string_view role, const std::vector<slashRow>& rows) {
  // Holds the rows' words, not their shown forms, because it is matched against cmd.Name below;
  // "/check NAME" would not match "check".
  std::set<std::string, std::less<>> own;
  for (const auto& row : rows) {
    for (const auto& f : row.first) {
      if (f.role == role) own.insert(std::string(row.word));
    }
  }
  std::vector<devcli::Command> first, rest;
  for (const auto& cmd : slashCommands(rows)) {
    // Only whether the text is empty matters here, so the implementer is passed as 0.
    if (!refusal(role, cmd.Name, 0, rows).empty()) continue;
    (own.count(cmd.Name) ? first : rest).push_back(cmd);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string refusal(std::string_view role, std::string_view command, std::int64_t implementer) {
  return refusal(role, command, implementer, slashRows());
}

std::string refusal(std::string_view role, std::string_view command, std::int64_t implementer,
                    const std::vector<slashRow>& rows) {
  const refusedTo* r = refusedIn(slashRowOf(command, rows), role);
  // Callers take "" to mean the command is accepted, so a refusing row needs words in why or
  // elsewhere to have any effect.
  if (!r) return "";
  std::string text(r->why);
  // The pointer goes between the row's two texts: with implementer 12, why is followed by ":
  // /agent 12 follows the implementation" and then by elsewhere.
  if (r->toImplementer && implementer != 0)
    text += base::format(": /agent %d follows the implementation", implementer);
  return text + std::string(r->elsewhere);
}

std::vector<std::string> offered(std::string_view role, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string word = firstWord(line);
    if (word.empty()) continue;
    std::string_view name = word;
    // Rows are looked up without the slash, so "/ask why" is judged as "ask". The line itself is
    // returned unchanged, operands included.
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (refusal(role, name, 0).empty()) out.push_back(line);
  }
  return out;
}

std::string roleHelp(std::string_view role) { return roleHelp(role, slashRows()); }

std::string roleHelp(std::string_view role, const std::vector<slashRow>& rows) {
  auto menus = roleMenus(rows);
  auto it = menus.find(role);
  if (it == menus.end() || role == sdk::kValidator) return "";
  std::string out =
      base::format("\nFollowing the %s's session: %s first.\n", role, base::join(it->second, " "));
  // The rows' own words: refusal() adds the pointers to the implementation and elsewhere.
  std::string refused;
  for (const auto& row : rows)
    if (const refusedTo* r = refusedIn(&row, role); r && r->inHelp)
      refused += base::format("  /%-9s %s\n", row.word, r->why);
  if (!refused.empty())
    out += refused + "  Guidance and /ask still reach the reviewer: they don't change the code.\n";
  return out;
}

std::string sessionMark(const workstate::Session& session) {
  const std::string& st = session.State;
  // A state that matches none of these, including an empty or new one, is shown as working.
  if (st == sdk::kHeldState) return "‖ held";
  if (st == sdk::kFailedState) return "✗ failed";
  if (st == sdk::kQueuedState || st == sdk::kPendingState) return "○ queued";
  if (st == sdk::kCancelledState) return "○ cancelled";
  if (st == sdk::kCompletedState) return "✓ complete";
  if (st == sdk::kWaitingForHumanState) return "! waiting for you";
  return "● working";
}

std::vector<devcli::Row> backgroundRows(const workstate::State* s,
                                        const std::vector<sdk::workSessionRef>& rows, std::int64_t followed) {
  std::vector<devcli::Row> out;
  // A state wins even when it lists no sessions; rows is read only when s is null.
  if (s) {
    for (const auto& session : s->Sessions) {
      if (session.ID == followed) continue;
      out.push_back({session.ID, base::format("%-18s %-18s session %d", agentLabel(*s, session),
                                              sessionMark(session), session.ID) +
                                     std::string(kFollowHint)});
    }
    return out;
  }
  for (const auto& r : rows) {
    if (r.ID == followed) continue;
    out.push_back(
        {r.ID, base::format("session %d · %s · %s", r.ID, withoutCode(r.Action), base::spaced(r.State)) +
                   std::string(kFollowHint)});
  }
  return out;
}

std::string backgroundNews(const workstate::State* s, const workstate::Session& session) {
  std::string words = stateWords(session.State);
  // The agent's label needs both a role and the state. Without either, the notice names the
  // session by its action.
  if (!session.Role.empty() && s) {
    if (session.Role == sdk::kReviewer && session.State == sdk::kCompletedState)
      return reviewDone(*s, session);
    return base::format("%s (session %d): %s · /agent %d follows it", agentLabel(*s, session), session.ID,
                        words, session.ID);
  }
  return base::format("Session %d (%s): %s · /agent %d follows it", session.ID, withoutCode(session.Action),
                      words, session.ID);
}

std::string focusText(const workstate::State& s, std::int64_t followed) {
  std::string out = "Focused\n";
  // Points into s.Sessions, so the loop below can leave the focused session out by its address.
  // When the state doesn't have the followed session, this stays null: the first line gives only
  // its number and the whole list counts as background.
  const workstate::Session* focused = nullptr;
  for (const auto& session : s.Sessions) {
    if (session.ID == followed) {
      focused = &session;
      break;
    }
  }
  out += (focused ? sessionLine(s, *focused) : base::format("  session %d", followed)) + "\n";
  out += "Background (/agent N follows one)\n";
  bool any = false;
  for (const auto& session : s.Sessions) {
    if (&session == focused) continue;
    out += sessionLine(s, session) + "\n";
    any = true;
  }
  if (!any) out += "  none\n";
  out += "Attention\n";
  std::string level = workstate::lookup(workstate::attentionLevels(), s.Attention.Level);
  // A level that the lookup gives no words for reads as "none", and its reason is not shown.
  out += level.empty() ? std::string("  none\n") : base::format("  %s · %s\n", level, s.Attention.Reason);
  return out;
}

roleExtras roleExtrasFor(const base::Context& ctx, const api::client& c, const sdk::attachGrant* grant,
                         std::string_view role, std::int64_t session) {
  roleExtras extras;
  if (role != sdk::kImplementer || !grant || grant->Work == 0) return extras;
  // Filled before the context request, so a failure further down still returns the changes.
  extras.changes = compareText(ctx, c, *grant);
  auto path = base::joinPath({"repos", grant->Org, grant->Repository, "work", base::format("%d", grant->Work),
                              "sessions", base::format("%d", session), "context"});
  if (!path.ok()) return extras;
  sessionContext reply;
  if (c.do_(ctx, "GET", *path, nullptr, &reply)) return extras;
  for (const auto& run : reply.Runs) {
    for (const auto& p : run.Packs) {
      // The first starting pack, in the reply's order of runs and packs, gives the text; later
      // ones are not looked at.
      if (!p.Starting) continue;
      size_t n = p.Items.size();
      std::string items = n == 1 ? "1 item" : base::format("%d items", n);
      extras.context = base::format("%s · ~%s of %s tokens · /context", items, kTokens(p.EstimatedTokens),
                                    kTokens(p.BudgetTokens));
      return extras;
    }
  }
  return extras;
}

std::string kTokens(std::int64_t n) {
  if (n < 1000) return base::format("%d", n);
  // In whole tenths, so that an exact half goes to the even digit as the decimal reads.
  std::int64_t tenths = n / 100, rest = n % 100;
  // 1250 has 12 tenths and rest 50, and stays "1.2k"; 1350 has 13 and goes up to "1.4k"; 1251 is
  // past the half and gives "1.3k". The carry needs no care: 1960 becomes 20 tenths, "2.0k".
  if (rest > 50 || (rest == 50 && tenths % 2 == 1)) ++tenths;
  return base::format("%d.%dk", tenths / 10, tenths % 10);
}

}  // namespace vorn::session
