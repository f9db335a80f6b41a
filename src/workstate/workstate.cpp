/*
 * Fetches the state record of one work item and derives from it the small values that status texts
 * are built from. The grant form of fetchWorkState only turns the work number into text and goes
 * through the general one; the State that comes back is then read, and not changed, by the
 * functions below it. The label tables are the only state shared between calls. A miss in them is
 * an empty string, which stageNow and stageLabel turn into the raw stage name, so a stage without
 * a table entry still shows.
 */
#include "workstate/workstate.h"

#include <algorithm>

#include "base/format.h"
#include "base/sanitize.h"
#include "base/url.h"

namespace vorn::workstate {

const Table& stageLabels() {
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for the rest of the run.
  static const Table t = {
      {"work", "Work"},     {"design", "Design"},     {"implement", "Implement"}, {"candidate", "Candidate"},
      {"review", "Review"}, {"validate", "Validate"}, {"approve", "Approve"},     {"integrate", "Integrate"},
  };
  return t;
}

const Table& stageTitles() {
  static const Table t = {
      {"work", "Not started"},    {"design", "Design"},         {"implement", "Implementation"},
      {"candidate", "Candidate"}, {"review", "Review"},         {"validate", "Validation"},
      {"approve", "Approval"},    {"integrate", "Integration"},
  };
  return t;
}

const Table& attentionLevels() {
  static const Table t = {
      {"ACTION_REQUIRED", "ACTION REQUIRED"},
      {"BLOCKED", "BLOCKED"},
      {"ATTENTION", "ATTENTION"},
  };
  return t;
}

std::string lookup(const Table& table, std::string_view name) {
  // Table's transparent comparator lets find take the string_view without building a std::string
  // key.
  auto it = table.find(name);
  return it == table.end() ? std::string() : it->second;
}

base::Result<std::optional<workstate::State>> fetchWorkState(const base::Context& ctx, const api::client& c,
                                                             std::string_view org, std::string_view repo,
                                                             std::string_view work) {
  // "." and ".." are refused: escaping keeps them, and the server would read them as steps.
  std::string path = VORN_TRY_VALUE(base::joinPath({"repos", org, repo, "work", work, "state"}));
  // The record stays local until the request has succeeded, so a failure part-way through decoding
  // drops it.
  workstate::State state;
  if (base::Error err = c.do_(ctx, "GET", path, nullptr, &state)) {
    // An older server has no state endpoint for the item.
    if (const api::apiError* refused = err.as<api::apiError>(); refused && refused->Status == 404)
      return std::optional<workstate::State>();
    return err;
  }
  return std::optional<workstate::State>(std::move(state));
}

base::Result<std::optional<workstate::State>> fetchWorkState(const base::Context& ctx, const api::client& c,
                                                             const sdk::attachGrant& grant) {
  // The number 42 becomes the path segment "42".
  return fetchWorkState(ctx, c, grant.Org, grant.Repository, base::format("%d", grant.Work));
}

std::string workName(const workstate::State& s) {
  // Cleaned on its own: the name heads many composed texts, and a sequence it left open
  // would swallow the rest of each.
  if (!s.Work.Key.empty()) return base::Clean(s.Work.Key);
  return base::format("#%d", s.Work.ID);
}

std::string currentStage(const workstate::State& s) {
  for (const auto& st : s.Stages) {
    if (st.State == "current") return st.Name;
  }
  return "";
}

std::string stageNow(const workstate::State& s) {
  // The order decides: a discarded work with a current stage still reads "Discarded", and a merged
  // one reads "Integrated" whatever its stages say.
  if (s.Work.State == "discarded") return "Discarded";
  if (s.Integration.Merged) return "Integrated";
  std::string cur = currentStage(s);
  // A record with an empty stage list ends here too and reads "Done".
  if (cur.empty()) return "Done";
  std::string title = lookup(stageTitles(), cur);
  return title.empty() ? cur : title;
}

std::string stageLabel(std::string_view name) {
  std::string label = lookup(stageLabels(), name);
  return label.empty() ? std::string(name) : label;
}

bool stageDone(const workstate::State& s, std::string_view name) {
  return std::any_of(s.Stages.begin(), s.Stages.end(),
                     [&](const workstate::Stage& st) { return st.Name == name && st.State == "done"; });
}

std::string stageAfter(const workstate::State& s, std::string_view name) {
  auto it = std::find_if(s.Stages.begin(), s.Stages.end(),
                         [&](const workstate::Stage& st) { return st.Name == name; });
  // An unknown name must return before the loop, whose first step would otherwise move past the
  // end.
  if (it == s.Stages.end()) return "";
  // Starts behind the named stage, whose own state plays no part. With work done, design done and
  // implement current, the stage after "work" is "implement".
  for (++it; it != s.Stages.end(); ++it) {
    if (it->State != "done") return it->Name;
  }
  return "";
}

bool asking(const workstate::State& s) {
  return std::any_of(s.Sessions.begin(), s.Sessions.end(),
                     [](const workstate::Session& x) { return x.Question.has_value(); });
}

// Goes by the BlocksGate flag alone, whatever the finding's State; openFindings does the reverse,
// so the two counts can differ.
std::vector<workstate::Finding> blockingFindings(const workstate::State& s) {
  std::vector<workstate::Finding> out;
  for (const auto& f : s.Findings) {
    if (f.BlocksGate) out.push_back(f);
  }
  return out;
}

std::size_t openFindings(const workstate::State& s) {
  return std::count_if(s.Findings.begin(), s.Findings.end(),
                       [](const workstate::Finding& f) { return f.State == "open"; });
}

std::vector<std::string> nextCommands(const workstate::State& s, std::size_t n) {
  std::vector<std::string> out;
  for (const auto& a : s.NextActions) {
    // Tested before adding, so n = 0 gives an empty list.
    if (out.size() >= n) break;
    std::string command = base::Clean(a.Command);
    // Compares cleaned texts, so commands that become equal by cleaning count as one. Skipped
    // entries use up none of n: "a", "", "a", "b" with n = 2 gives "a" and "b".
    if (command.empty() || std::find(out.begin(), out.end(), command) != out.end()) continue;
    out.push_back(std::move(command));
  }
  return out;
}

std::string roleTitle(std::string_view role) {
  if (role == sdk::kWriter) return "Writing agent";
  if (role == sdk::kDesigner) return "Design agent";
  if (role == sdk::kReviewer) return "Review agent";
  if (role == sdk::kImplementer) return "Implementation agent";
  // An empty or unlisted role ends here, so a sentence built on the title still has a subject.
  return "The agent";
}

}  // namespace vorn::workstate
