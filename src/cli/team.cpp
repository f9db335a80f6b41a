#include "cli/team.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct teamJSON {
  std::string name;
  std::string description;
};
VORN_JSON(teamJSON, (name, "name"), (description, "description"))

struct teamUserJSON {
  std::string username;
};
VORN_JSON(teamUserJSON, (username, "username"))

// A text flag that remembers whether it was given, so "--name ''" differs from no --name.
struct optionalString : base::FlagValue {
  std::string value;
  bool set_ = false;
  std::string str() const override { return value; }
  base::Error set(std::string_view text) override {
    value = std::string(text);
    set_ = true;
    return {};
  }
};

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn team list ORG                                    the org's teams\n"
    "  vorn team create ORG NAME [--description D]           create a team (owners)\n"
    "  vorn team edit ORG TEAM [--name N] [--description D]  rename a team or change its description "
    "(owners)\n"
    "  vorn team delete ORG TEAM                             delete a team (owners)\n"
    "  vorn team members ORG TEAM                            a team's members\n"
    "  vorn team add ORG TEAM USER                           add an org member to a team (owners)\n"
    "  vorn team remove ORG TEAM USER                        remove a user from a team (owners)\n"
    "  vorn team repos ORG TEAM                              the repositories a team has a permission on\n"
    "Give a team a permission on a repository with vorn repo access grant.\n";

}  // namespace

int teamCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  base::FlagSet fs("vorn team " + a[0], err);
  optionalString name, description;
  fs.var(name, "name", "the team's new name");
  fs.var(description, "description", "the team's description");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  if (fs.args().empty()) return usageError(err, kUsage);
  auto c = login(env, err);
  if (!c) return 1;

  // The teams path, then TEAM and USER as further segments.
  auto teams = [](SubCall& s, std::vector<std::string_view> rest = {}) {
    std::vector<std::string_view> segs = {"orgs", s.ops[0], "teams"};
    segs.insert(segs.end(), rest.begin(), rest.end());
    return base::joinPath(segs);
  };
  std::vector<Subcommand> subs = {
      {"list", 1,
       [&](SubCall& s) {
         return s.table<teamJSON>(
             teams(s), "", [](const teamJSON& t) { return base::format("%s\t%s\n", t.name, t.description); });
       }},
      {"create", 2,
       [&](SubCall& s) {
         Body body;
         body.text("name", s.ops[1]).text("description", description.value);
         return s.fetch<teamJSON>("POST", teams(s), body.json(), [&](const teamJSON& t) {
           return base::format("Created team %s in %s\n", t.name, s.ops[0]);
         });
       }},
      {"edit", 2,
       [&](SubCall& s) {
         if (!name.set_ && !description.set_) {
           return s.refuse(base::Error("nothing to change: give --name or --description"));
         }
         Body body;
         if (name.set_) body.text("name", name.value);
         if (description.set_) body.text("description", description.value);
         return s.fetch<teamJSON>("PATCH", teams(s, {s.ops[1]}), body.json(),
                                  [](const teamJSON& t) { return base::format("Saved team %s\n", t.name); });
       }},
      {"delete", 2,
       [&](SubCall& s) {
         return s.line("DELETE", teams(s, {s.ops[1]}), nullptr, base::format("Deleted team %s\n", s.ops[1]));
       }},
      {"members", 2,
       [&](SubCall& s) {
         return s.table<teamUserJSON>(teams(s, {s.ops[1], "members"}), "",
                                      [](const teamUserJSON& u) { return u.username + "\n"; });
       }},
      {"add", 3,
       [&](SubCall& s) {
         return s.line("PUT", teams(s, {s.ops[1], "members", s.ops[2]}), nullptr,
                       base::format("Added %s to team %s\n", s.ops[2], s.ops[1]));
       }},
      {"remove", 3,
       [&](SubCall& s) {
         return s.line("DELETE", teams(s, {s.ops[1], "members", s.ops[2]}), nullptr,
                       base::format("Removed %s from team %s\n", s.ops[2], s.ops[1]));
       }},
      {"repos", 2,
       [&](SubCall& s) {
         return s.table<grantJSON>(teams(s, {s.ops[1], "repos"}), "", [&](const grantJSON& g) {
           return base::format("%s/%s\t%s\n", s.ops[0], g.name, g.permission);
         });
       }},
  };
  SubCall call{{ctx, *c, out, err, kUsage}, fs.args()};
  return dispatch(subs, a[0], call);
}

}  // namespace vorn::cli
