#include "cli/access_repo.h"

#include <algorithm>
#include <functional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

const std::vector<std::string> repoPermissions = {"read", "triage", "write", "maintain", "admin"};

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn repo access list ORG/REPO\n"
    "  vorn repo access grant ORG/REPO (--user USER | --team TEAM) --permission "
    "read|triage|write|maintain|admin\n"
    "  vorn repo access revoke ORG/REPO (--user USER | --team TEAM)\n";

// A repo access subcommand once REPO and the names given are checked.
struct accessCall : SubCall {
  std::string repo;  // "/repos/ORG/REPO"
  const std::string &user, &team, &permission;
};

int list(accessCall& s) {
  std::vector<grantJSON> users, teams;
  if (int rc = s.send("GET", s.repo + "/collaborators", nullptr, &users)) return rc;
  if (int rc = s.send("GET", s.repo + "/teams", nullptr, &teams)) return rc;
  base::TabWriter tw(s.out);
  for (const auto& g : users) (void)base::fprintf(tw, "%s\t%s\n", g.name, g.permission);
  for (const auto& g : teams) (void)base::fprintf(tw, "team %s\t%s\n", g.name, g.permission);
  (void)tw.flush();
  return 0;
}

int grant(accessCall& s) {
  if (std::find(repoPermissions.begin(), repoPermissions.end(), s.permission) == repoPermissions.end()) {
    return s.refuse(base::errorf("--permission must be one of %s", join(repoPermissions, ", ")));
  }
  auto who = accessTarget(s.user, s.team, s.err, s.repo);
  if (!who) return 2;
  Body body;
  body.text("permission", s.permission);
  return s.line("PUT", who->path, body.json(),
                base::format("%s has %s on %s\n", who->label, s.permission, s.ops[0]));
}

int revoke(accessCall& s) {
  auto who = accessTarget(s.user, s.team, s.err, s.repo);
  if (!who) return 2;
  return s.line("DELETE", who->path, nullptr,
                base::format("Removed %s's permission on %s\n", who->label, s.ops[0]));
}

const Rows<accessCall>& accessRows() {
  static const Rows<accessCall> rows = {
      {"list", 1, list},
      {"grant", 1, grant},
      {"revoke", 1, revoke},
  };
  return rows;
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
  const auto& ops = fs.args();
  // vorn repo has logged in already; the word is looked at only once REPO and the names given
  // are checked.
  return runSubcommand(
      Family<accessCall>{accessRows(), kUsage, UsageCheck::afterLogin}, word, ops.size(), c, err,
      [&](const client& api, const Row<accessCall>*) -> std::variant<accessCall, int> {
        if (ops.size() != 1) return usageError(err, kUsage);
        auto ref = splitRepo(ops[0]);
        if (!ref) return usageError(err, kUsage);
        auto repo = repoPath(*ref);
        if (!repo.ok()) return reportError(err, repo.error());
        for (const auto& name : {user, team}) {
          if (name.empty()) continue;  // not given
          if (auto e = base::checkPathSegment(name)) return reportError(err, e);
        }
        return accessCall{
            {{ctx, api, out, err, kUsage}, ops}, std::move(repo).value(), user, team, permission};
      });
}

}  // namespace vorn::cli
