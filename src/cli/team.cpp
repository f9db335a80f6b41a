/*
 * Manages an org's teams, their members and the view of their repository permissions. teamCommand
 * parses flags and operands once for all subcommands, then gives runSubcommand the row table and a
 * callback that wraps both in a teamCall. Each row's action builds its URL with teams() and makes
 * one request, printing either rows from the reply or a single line. The call holds references to
 * teamCommand's locals, so those must outlive the run.
 */
#include "cli/team.h"

#include <string_view>
#include <variant>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/org.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

// Serves both the list rows and the single team that create and edit get back.
struct teamJSON {
  std::string name;
  std::string description;
};
VORN_JSON(teamJSON, (name, "name"), (description, "description"))

// A text flag that remembers whether it was given, so "--name ''" differs from no --name.
struct optionalString : base::FlagValue {
  std::string value;
  // Turns true on the first use of the flag and is not reset, whatever the text was; an empty
  // value alone cannot tell the two cases apart.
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

// A team subcommand's call, with the flags of create and edit.
struct teamCall : SubCall {
  // References to the flag objects in teamCommand, already filled by parseFlags when the call is
  // built.
  const optionalString &name, &description;
};

// The teams path, then TEAM and USER as further segments.
base::Result<std::string> teams(const teamCall& s, std::vector<std::string_view> rest = {}) {
  // With ops[0] "acme" and rest {"core", "members", "ann"} the segments are orgs, acme, teams,
  // core, members, ann. The views point into the operands, which live longer than this vector.
  // ops[0] must exist, which teamCommand ensures by refusing an empty operand list.
  std::vector<std::string_view> segs = {"orgs", s.ops[0], "teams"};
  segs.insert(segs.end(), rest.begin(), rest.end());
  return base::joinPath(segs);
}

const Rows<teamCall>& teamRows() {
  // The number in each row counts ORG too, and an action may index s.ops only below it: "add"
  // declares 3 and reads up to ops[2].
  static const Rows<teamCall> rows = {
      {"list", 1,
       [](teamCall& s) {
         return s.table<teamJSON>(
             teams(s), "", [](const teamJSON& t) { return base::format("%s\t%s\n", t.name, t.description); });
       }},
      {"create", 2,
       [](teamCall& s) {
         Body body;
         // The new team's name is the second operand, not --name. The description goes along even
         // when the flag was not given, as an empty string.
         body.text("name", s.ops[1]).text("description", s.description.value);
         return s.fetch<teamJSON>("POST", teams(s), body.json(), [&](const teamJSON& t) {
           return base::format("Created team %s in %s\n", t.name, s.ops[0]);
         });
       }},
      {"edit", 2,
       [](teamCall& s) {
         // Tests set_ and not the text, so --description '' counts as a change and gets past this
         // check.
         if (!s.name.set_ && !s.description.set_) {
           return s.refuse(base::Error("nothing to change: give --name or --description"));
         }
         Body body;
         // Only given flags enter the body: "edit acme core --name platform" sends a name and no
         // description, so the request does not mention the one left alone.
         if (s.name.set_) body.text("name", s.name.value);
         if (s.description.set_) body.text("description", s.description.value);
         // The old name, ops[1], addresses the team in the path, while the new one travels in the
         // body and the printed name comes from the reply.
         return s.fetch<teamJSON>("PATCH", teams(s, {s.ops[1]}), body.json(),
                                  [](const teamJSON& t) { return base::format("Saved team %s\n", t.name); });
       }},
      {"delete", 2,
       [](teamCall& s) {
         return s.line("DELETE", teams(s, {s.ops[1]}), nullptr, base::format("Deleted team %s\n", s.ops[1]));
       }},
      {"members", 2,
       [](teamCall& s) {
         return s.table<userJSON>(teams(s, {s.ops[1], "members"}), "",
                                  [](const userJSON& u) { return u.username + "\n"; });
       }},
      {"add", 3,
       [](teamCall& s) {
         // The same path as "remove" uses; only the method differs. The user is named in the path,
         // so there is no body.
         return s.line("PUT", teams(s, {s.ops[1], "members", s.ops[2]}), nullptr,
                       base::format("Added %s to team %s\n", s.ops[2], s.ops[1]));
       }},
      {"remove", 3,
       [](teamCall& s) {
         return s.line("DELETE", teams(s, {s.ops[1], "members", s.ops[2]}), nullptr,
                       base::format("Removed %s from team %s\n", s.ops[2], s.ops[1]));
       }},
      {"repos", 2,
       [](teamCall& s) {
         // A grant's name is printed after the org typed on the line, as in "acme/site" for the
         // grant "site".
         return s.table<grantJSON>(teams(s, {s.ops[1], "repos"}), "", [&](const grantJSON& g) {
           return base::format("%s/%s\t%s\n", s.ops[0], g.name, g.permission);
         });
       }},
  };
  return rows;
}

}  // namespace

int teamCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  // One flag set serves every word, since parsing comes before the word is looked up. The
  // description is read by create and edit, the name by edit alone.
  base::FlagSet fs("vorn team " + a[0], err);
  optionalString name, description;
  fs.var(name, "name", "the team's new name");
  fs.var(description, "description", "the team's description");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  // The operands without the word or the flags: "edit acme core --name platform" leaves acme and
  // core, the two that the edit row takes.
  const auto& ops = fs.args();
  // A line without ORG is refused before the login; the word is looked at after it.
  if (ops.empty()) return usageError(err, kUsage);
  return runSubcommand(Family<teamCall>{teamRows(), kUsage, UsageCheck::afterLogin}, a[0], ops.size(), env,
                       err, [&](const client& c, const Row<teamCall>*) -> std::variant<teamCall, int> {
                         // The row is not needed here, because the call is built alike for every
                         // word.
                         return teamCall{{{ctx, c, out, err, kUsage}, ops}, name, description};
                       });
}

}  // namespace vorn::cli
