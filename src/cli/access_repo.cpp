#include "cli/access_repo.h"

#include <algorithm>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"

namespace vorn::cli {

const std::vector<std::string> repoPermissions = {"read", "triage", "write", "maintain", "admin"};

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn repo access list ORG/REPO\n"
    "  vorn repo access grant ORG/REPO (--user USER | --team TEAM) --permission "
    "read|triage|write|maintain|admin\n"
    "  vorn repo access revoke ORG/REPO (--user USER | --team TEAM)\n";

int list(SubCall& s, const std::string& repo) {
  std::vector<grantJSON> users, teams;
  if (int rc = s.send("GET", repo + "/collaborators", nullptr, &users)) return rc;
  if (int rc = s.send("GET", repo + "/teams", nullptr, &teams)) return rc;
  base::TabWriter tw(s.out);
  for (const auto& g : users) (void)base::fprintf(tw, "%s\t%s\n", g.name, g.permission);
  for (const auto& g : teams) (void)base::fprintf(tw, "team %s\t%s\n", g.name, g.permission);
  (void)tw.flush();
  return 0;
}

}  // namespace

std::optional<accessGrantee> accessTarget(const std::string& user, const std::string& team, Writer& err,
                                          const std::string& repoPath) {
  if (user.empty() == team.empty()) {
    (void)reportError(err, base::Error("give one of --user or --team"));
    return std::nullopt;
  }
  if (!user.empty()) return accessGrantee{repoPath + "/collaborators/" + base::escapePathSegment(user), user};
  return accessGrantee{repoPath + "/teams/" + base::escapePathSegment(team), "team " + team};
}

int accessCommand(const Context& ctx, const client& c, const std::vector<std::string>& args, Writer& out,
                  Writer& err) {
  if (args.empty()) return usageError(err, kUsage);
  const std::string& word = args[0];
  base::FlagSet fs("vorn repo access " + word, err);
  auto& user = fs.string("user", "", "an org member");
  auto& team = fs.string("team", "", "one of the org's teams");
  auto& permission = fs.string("permission", "", join(repoPermissions, ", "));
  if (base::parseFlags(fs, {args.begin() + 1, args.end()})) return 2;
  if (fs.args().size() != 1) return usageError(err, kUsage);
  const std::string& operand = fs.args()[0];
  auto ref = splitRepo(operand);
  if (!ref) return usageError(err, kUsage);
  auto repo = repoPath(*ref);
  if (!repo.ok()) return reportError(err, repo.error());
  for (const auto& name : {user, team}) {
    if (name.empty()) continue;  // not given
    if (auto e = base::checkPathSegment(name)) return reportError(err, e);
  }
  SubCall s{{ctx, c, out, err, kUsage}, fs.args()};

  const std::vector<Subcommand> subs = {
      {"list", 1, [&](SubCall& s) { return list(s, *repo); }},
      {"grant", 1,
       [&](SubCall& s) {
         if (std::find(repoPermissions.begin(), repoPermissions.end(), permission) == repoPermissions.end()) {
           return refuse(err, base::errorf("--permission must be one of %s", join(repoPermissions, ", ")));
         }
         auto who = accessTarget(user, team, err, *repo);
         if (!who) return 2;
         Body body;
         body.text("permission", permission);
         return s.line("PUT", who->path, body.json(),
                       base::format("%s has %s on %s\n", who->label, permission, operand));
       }},
      {"revoke", 1,
       [&](SubCall& s) {
         auto who = accessTarget(user, team, err, *repo);
         if (!who) return 2;
         return s.line("DELETE", who->path, nullptr,
                       base::format("Removed %s's permission on %s\n", who->label, operand));
       }},
  };
  return dispatch(subs, word, s);
}

}  // namespace vorn::cli
