// The work state of one item as the client uses it: the fetch, the start-up tables that
// name stages and attention levels, the small values every state text derives from the
// record, and the painting convention of the texts that can be coloured.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sanitize.h"
#include "sdk/attach_grant.h"
#include "workstate/state.h"

namespace vorn::workstate {

// A paint function taken by the texts that can colour. An absent function leaves every
// text plain; callers pass the colour painter only when colour is on.
struct styleFn {
  base::Paint fn = nullptr;
  styleFn() = default;
  styleFn(base::Paint f) : fn(f) {}
  std::string do_(std::string_view cls, std::string_view text) const { return base::paint(fn, cls, text); }
};

using Table = std::map<std::string, std::string, std::less<>>;

// Start-up tables, filled on first use (prepareStartup makes that happen before the first
// command) and only read afterwards.
// Stage name -> short label ("implement" -> "Implement").
const Table& stageLabels();
// Stage name -> long label ("implement" -> "Implementation", "work" -> "Not started").
const Table& stageTitles();
// Attention level -> shown text ("ACTION_REQUIRED" -> "ACTION REQUIRED").
const Table& attentionLevels();
// The table's text for name, "" for a name it lacks.
std::string lookup(const Table& table, std::string_view name);

// The state of work (its key or decimal number) in org/repo. A 404, even wrapped, means the
// server gives no state for the item: no state and no error. Every other failure is the
// request's error, and no partly decoded record is returned.
base::Result<std::optional<workstate::State>> fetchWorkState(const base::Context& ctx, const api::client& c,
                                                             std::string_view org, std::string_view repo,
                                                             std::string_view work);
// The same for the work item of a session's grant.
base::Result<std::optional<workstate::State>> fetchWorkState(const base::Context& ctx, const api::client& c,
                                                             const sdk::attachGrant& grant);

// The work's key, or "#" and its id when the key is empty.
std::string workName(const workstate::State& s);
// The name of the first stage whose state is "current"; "" when none is.
std::string currentStage(const workstate::State& s);
// The status word: "Discarded", "Integrated", the current stage's long label (or its own
// name), else "Done".
std::string stageNow(const workstate::State& s);
// The short label of a stage, or the name itself when the table lacks it.
std::string stageLabel(std::string_view name);
// Whether some stage called name is "done".
bool stageDone(const workstate::State& s, std::string_view name);
// The first stage after the one called name that is not done; "" when there is no stage
// called name or every later stage is done.
std::string stageAfter(const workstate::State& s, std::string_view name);
// Whether some session of the work has an open question.
bool asking(const workstate::State& s);
// The findings (never proposals) that block the gate, in order.
std::vector<workstate::Finding> blockingFindings(const workstate::State& s);
// How many findings are "open".
std::size_t openFindings(const workstate::State& s);
// Up to n distinct non-empty commands of the next actions, in the server's order.
std::vector<std::string> nextCommands(const workstate::State& s, std::size_t n);
// The agent's title by its session role ("reviewer" -> "Review agent").
std::string roleTitle(std::string_view role);

}  // namespace vorn::workstate
