// What the session knows of its slash commands before any runs, made from their rows
// (slash.h): the menu's table, each role's first commands and its menu order, what a
// role's session refuses and why, the role's paragraph of /help, and the short texts about the work's
// other sessions (their marks, the rows under the input box, the follower's notices, /agents). Also the
// implementer's two extra texts, its changes and its starting context. Plain data and pure
// texts, except roleExtrasFor, which asks the server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "devcli/live.h"
#include "sdk/attach_grant.h"
#include "workstate/state.h"

namespace vorn::session {

struct slashRow;  // slash.h

// The slash commands of the menu, in its order (the order of a session without a role).
const std::vector<devcli::Command>& slashCommands();
// Role -> its first commands as typed ("/check NAME"), in their ranks' order; no entry for
// other roles.
const std::map<std::string, std::vector<std::string>, std::less<>>& roleMenus();

// The menu of a role: its own commands first, then the rest, each in table order, without
// the ones the role refuses.
std::vector<devcli::Command> menuFor(std::string_view role);
// The refusal of command in a session of role, "" when it is not refused. implementer is
// the work's implementer session (0 when unknown), which some refusals point to.
std::string refusal(std::string_view role, std::string_view command, std::int64_t implementer);
// The lines whose command the role does not refuse, in order; blank lines are dropped.
std::vector<std::string> offered(std::string_view role, const std::vector<std::string>& lines);
// The role's paragraph of /help; "" for a validator and for a role without a menu.
std::string roleHelp(std::string_view role);

// The same, made from other rows than slashRows().
std::vector<devcli::Command> slashCommands(const std::vector<slashRow>& rows);
std::map<std::string, std::vector<std::string>, std::less<>> roleMenus(const std::vector<slashRow>& rows);
std::vector<devcli::Command> menuFor(std::string_view role, const std::vector<slashRow>& rows);
std::string refusal(std::string_view role, std::string_view command, std::int64_t implementer,
                    const std::vector<slashRow>& rows);
std::string roleHelp(std::string_view role, const std::vector<slashRow>& rows);

// "● working", "‖ held", "✓ complete", ... by the session's state.
std::string sessionMark(const workstate::Session& session);
// The rows under the input box: every session of the work but the followed one, from the
// state when there is one (s may be null), else from the follower's rows.
std::vector<devcli::Row> backgroundRows(const workstate::State* s,
                                        const std::vector<sdk::workSessionRef>& rows, std::int64_t followed);
// The follower's notice when another session of the work changes (s may be null).
std::string backgroundNews(const workstate::State* s, const workstate::Session& session);
// The /agents text: the followed session, the others, and the attention.
std::string focusText(const workstate::State& s, std::int64_t followed);

// The implementer's changes ("N files · +A −D") and starting context ("N items · ~E of B
// tokens · /context"); both empty for another role, without a grant or a work item, and
// each on any failure of its request. grant may be null.
struct roleExtras {
  std::string changes;
  std::string context;
};
roleExtras roleExtrasFor(const base::Context& ctx, const api::client& c, const sdk::attachGrant* grant,
                         std::string_view role, std::int64_t session);

// A token count: the number below 1000, else thousands with one decimal and "k".
std::string kTokens(std::int64_t n);

}  // namespace vorn::session
