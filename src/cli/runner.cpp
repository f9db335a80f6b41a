/*
 * Lists an org's runners, creates registration tokens and removes runners through the server's
 * API. runnerCommand checks the shape of the line, then hands runSubcommand the row table and a
 * callback that builds a runnerCall from the client. The row's action works from that call: its
 * path is the base of each request, and its operands are those typed after the word. A nonzero
 * code from a request is returned as it is, so nothing later in that action runs.
 */
#include "cli/runner.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/time.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "devcli/live_text.h"

namespace vorn::cli {

namespace {

// last_seen_at is optional so that a runner that was never seen stays distinct from one with a
// time; refusing_jobs is text, and empty means there is nothing to show.
struct runnerInfo {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::string> labels;
  std::string version;
  std::optional<base::Time> last_seen_at;
  std::string refusing_jobs;
};
VORN_JSON(runnerInfo, (id, "id"), (name, "name"), (labels, "labels"), (version, "version"),
          (last_seen_at, "last_seen_at"), (refusing_jobs, "refusing_jobs"))

struct registrationToken {
  std::string token;
  base::Time expires_at;
  std::string server;
};
VORN_JSON(registrationToken, (token, "token"), (expires_at, "expires_at"), (server, "server"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn runner token ORG    create a one-time token to register a Vorn Core runner (vorn-core-runner "
    "register)\n"
    "  vorn runner list ORG     list the org's runners\n"
    "  vorn runner remove ORG ID|NAME   remove a runner; it stops getting jobs (owners)\n";

base::Result<std::string> runnersPath(const std::string& org) {
  return base::joinPath({"orgs", org, "runners"});
}

// The age is now minus t, so both must be on the same clock; no time at all gives "never" with no
// " ago" after it.
std::string lastSeen(const std::optional<base::Time>& t, const base::Time& now) {
  if (!t) return "never";
  return devcli::durationText(now.sub(*t)) + " ago";
}

// A runner subcommand's call: ORG (and ID|NAME for remove) and the org's runners path.
struct runnerCall : Call {
  // A reference to runnerCommand's local vector, so a runnerCall must not outlive that function's
  // frame.
  const std::vector<std::string>& ops;
  std::string path;  // "/orgs/ORG/runners"
};

int listRunners(runnerCall& r) {
  // Read once, so that all rows measure their age from the same moment.
  base::Time now = base::timeOf(r.ctx.clock());
  return r.table<runnerInfo>(
      r.path, "ID\tNAME\tLABELS\tVERSION\tLAST SEEN\tREFUSING JOBS\n", [&now](const runnerInfo& i) {
        // Six fields in the order of the six headings above; a column added to one must be added
        // to the other. The "-" keeps the last column from being blank.
        return base::format("%d\t%s\t%s\t%s\t%s\t%s\n", i.id, i.name, join(i.labels, ","), i.version,
                            lastSeen(i.last_seen_at, now), i.refusing_jobs.empty() ? "-" : i.refusing_jobs);
      });
}

int registrationTokenOf(runnerCall& r) {
  registrationToken t;
  // On failure t is still empty, so the return must come before anything is printed.
  if (int rc = r.send("POST", r.path + "/registration-token", nullptr, &t)) return rc;
  printSecret(
      r.out, r.err, t.token,
      base::format("Valid once, until %s. Register with the token on standard input:\n"
                   "  vorn-core-runner register -server %s -name NAME -labels linux,amd64 -config FILE "
                   "< TOKEN-FILE\n",
                   localFormat(t.expires_at, "15:04"), t.server));
  return 0;
}

// Fetches the list first because the DELETE path needs an id while the user may have typed a name.
// Two requests are made, and the first changes nothing.
int removeRunner(runnerCall& r) {
  const std::string& org = r.ops[0];
  const std::string& idOrName = r.ops[1];
  std::vector<runnerInfo> runners;
  if (int rc = r.send("GET", r.path, nullptr, &runners)) return rc;
  const runnerInfo* found = nullptr;
  for (const auto& i : runners) {
    // Ids are compared as text: "7" matches id 7, but "07" does not unless it is a runner's name.
    // A runner that matches by both id and name still counts once. The loop runs on after a match
    // to notice a second one.
    if (std::to_string(i.id) != idOrName && i.name != idOrName) continue;
    if (found) {
      return r.fail(base::errorf("more than one runner is called %s; give its ID (vorn runner list %s)",
                                 idOrName, org));
    }
    // Points into runners, which must stay unchanged until the last use of found.
    found = &i;
  }
  if (!found) return r.fail(base::errorf("%s has no runner %s", org, idOrName));
  if (int rc = r.send("DELETE", r.path + "/" + std::to_string(found->id))) return rc;
  (void)base::fprintf(r.out, "Removed runner %s (%d) from %s\n", idOrName, found->id, org);
  return 0;
}

// The table is built on the first call and lives as long as the program, so the Row pointer that
// findRow takes from it stays valid.
const Rows<runnerCall>& runnerRows() {
  static const Rows<runnerCall> rows = {
      {"list", 1, listRunners},
      {"token", 1, registrationTokenOf},
      {"remove", 2, removeRunner},
  };
  return rows;
}

}  // namespace

// remove: the one runner of ORG whose id (in decimal) or name is exactly ID|NAME, refused
// when none or more than one has it.
int runnerCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // A word and ORG, which every row takes, or the operands of the word's row: any other
  // line is refused before the login, and the word of a line with ORG alone is looked at
  // after it.
  if (a.empty()) return usageError(err, kUsage);
  const std::vector<std::string> ops(a.begin() + 1, a.end());
  const Row<runnerCall>* word = findRow(runnerRows(), a[0]);
  // With "remove acme 7" there are two operands and the row takes two, so the line passes. "list
  // acme 7" stops here, and so does an unknown word with two operands, as word is then null.
  // "remove acme" passes this test, having one operand.
  if (ops.size() != 1 && !(word && word->takes(ops.size()))) return usageError(err, kUsage);
  return runSubcommand(Family<runnerCall>{runnerRows(), kUsage, UsageCheck::afterLogin}, word, ops.size(),
                       env, err,
                       [&](const client& c, const Row<runnerCall>* row) -> std::variant<runnerCall, int> {
                         auto path = runnersPath(ops[0]);
                         // A wrong word is refused whatever ORG is.
                         if (row && !path.ok()) return reportError(err, path.error());
                         // The path is empty only when row is null, since a known word with a bad
                         // ORG has already returned.
                         return runnerCall{{ctx, c, out, err, kUsage}, ops, path.ok() ? *path : ""};
                       });
}

}  // namespace vorn::cli
