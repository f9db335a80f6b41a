// The `work` command: its dispatch between the org's work tracker and the agent work on
// one item, and what every part of it shares: the work-item record, the printed form of
// its free-form values, work-item references and the key pattern, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"
#include "sdk/attach_grant.h"

namespace re2 {
class RE2;
}

namespace vorn::cli {

struct workAction {
  std::string name;
};
VORN_JSON(workAction, (name, "name"))

// A work item as /repos/{org}/{repo}/work/{ITEM} and its actions return it. The session's
// /work reads the org's /orgs/{org}/work/{N} into a record of its own
// (session/work_views.cpp), with the criteria and the people this one leaves out.
struct workItem {
  std::int64_t id = 0;
  std::string key;  // may be empty
  std::string type;
  std::string title;
  std::string state;   // the agent work's state; "done" and "discarded" are finished
  base::JsonAny data;  // free-form: last_error, branch, target, candidate, revision
  std::vector<workAction> actions;
  std::vector<sdk::workSessionRef> sessions;  // the last one is the newest
  base::Time updated_at;
};
VORN_JSON(workItem, (id, "id"), (key, "key"), (type, "type"), (title, "title"), (state, "state"),
          (data, "data"), (actions, "actions"), (sessions, "sessions"), (updated_at, "updated_at"))

// A free-form value as the work views print it: a text as it is, a number in its
// shortest form (1e+06, 123456, 0.0001, 1e-05), true/false, "<nil>" for none.
std::string valueText(const base::JsonAny& v);
// The same, but a whole number as its digits, for a number a person types back (#1234567).
std::string refValueText(const base::JsonAny& v);

// "^[A-Z][A-Z0-9_]{0,29}-[1-9][0-9]{0,8}$", compiled once, on first use.
const re2::RE2& workKeyPattern();

// A reference as typed, normalised: one leading "#" dropped, the rest upper-cased.
std::string normaliseWorkRef(std::string_view typed);

// A normalised reference: a number, a key, or neither.
struct workRefParse {
  std::string text;  // normalised
  std::optional<std::int64_t> number;
  bool isKey = false;
  bool valid() const { return number.has_value() || isKey; }
};
workRefParse parseWorkRef(std::string_view typed);

// The newest going-on session: the last one that is not over.
const sdk::workSessionRef* newestGoingOn(const std::vector<sdk::workSessionRef>& sessions);

// "KEY (#N)", or "#N" without a key.
std::string workRef(std::string_view key, std::int64_t id);
inline std::string workRef(const workItem& w) { return workRef(w.key, w.id); }

// The usage text of `work`, which every usage error of `work` prints.
const std::string& workUsage();

// The `work` handler of the command table.
int workCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// Whether the word is one of the org tracker's subcommands (a row of its table).
bool trackerWord(std::string_view word);

// The org tracker's side of `work`, with the subcommand first.
int orgWorkCommand(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out,
                   Writer& err, const Env& env);

}  // namespace vorn::cli
