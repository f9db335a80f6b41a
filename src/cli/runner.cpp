#include "cli/runner.h"

#include <cstdint>
#include <optional>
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
#include "devcli/live_text.h"

namespace vorn::cli {

namespace {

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

std::string lastSeen(const std::optional<base::Time>& t, const base::Time& now) {
  if (!t) return "never";
  return devcli::durationText(now.sub(*t)) + " ago";
}

}  // namespace

int runnerRemove(const Context& ctx, const std::string& org, const std::string& idOrName, Writer& out,
                 const Env& env, Writer& err) {
  auto c = loggedIn(env, err);
  if (!c) return 1;
  auto path = runnersPath(org);
  if (!path.ok()) return reportError(err, path.error());
  std::vector<runnerInfo> runners;
  if (auto e = c->do_(ctx, "GET", *path, nullptr, &runners)) return reportError(err, e);
  const runnerInfo* found = nullptr;
  for (const auto& r : runners) {
    if (std::to_string(r.id) != idOrName && r.name != idOrName) continue;
    if (found) {
      (void)base::fprintf(err, "vorn: more than one runner is called %s; give its ID (vorn runner list %s)\n",
                          idOrName, org);
      return 1;
    }
    found = &r;
  }
  if (!found) {
    (void)base::fprintf(err, "vorn: %s has no runner %s\n", org, idOrName);
    return 1;
  }
  if (auto e = c->do_(ctx, "DELETE", *path + "/" + std::to_string(found->id))) return reportError(err, e);
  (void)base::fprintf(out, "Removed runner %s (%d) from %s\n", idOrName, found->id, org);
  return 0;
}

int runnerCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.size() == 3 && a[0] == "remove") return runnerRemove(ctx, a[1], a[2], out, env, err);
  if (a.size() != 2) return usageError(err, kUsage);
  auto c = loggedIn(env, err);
  if (!c) return 1;
  SubCall call{{ctx, *c, out, err, kUsage}, a};
  auto path = runnersPath(a[1]);
  // The operands here are the word and ORG.
  const std::vector<Subcommand> subs = {
      {"list", 2,
       [&](SubCall& s) {
         base::Time now = base::timeOf(ctx.clock());
         return s.table<runnerInfo>(
             path, "ID\tNAME\tLABELS\tVERSION\tLAST SEEN\tREFUSING JOBS\n", [&now](const runnerInfo& r) {
               return base::format("%d\t%s\t%s\t%s\t%s\t%s\n", r.id, r.name, join(r.labels, ","), r.version,
                                   lastSeen(r.last_seen_at, now),
                                   r.refusing_jobs.empty() ? "-" : r.refusing_jobs);
             });
       }},
      {"token", 2,
       [&](SubCall& s) {
         if (!path.ok()) return s.fail(path.error());
         registrationToken t;
         if (int rc = s.send("POST", *path + "/registration-token", nullptr, &t)) return rc;
         printSecret(out, err, t.token,
                     base::format(
                         "Valid once, until %s. Register with the token on standard input:\n"
                         "  vorn-core-runner register -server %s -name NAME -labels linux,amd64 -config FILE "
                         "< TOKEN-FILE\n",
                         localFormat(t.expires_at, "15:04"), t.server));
         return 0;
       }},
  };
  return dispatch(subs, a[0], call);
}

}  // namespace vorn::cli
