/*
 * Runs the org subcommands: creating an org, managing its members and invitations, and accepting
 * an invitation. orgCommand folds the two-word "member set" and "member remove" into one word,
 * parses one flag set shared by all the words, and lets runSubcommand log in and pick the row. The
 * row's function then builds its path and body from the orgCall and prints the reply. The call
 * refers to the parsed flags and operands, so they have to stay alive until the row is done.
 */
#include "cli/org.h"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "platform/secret_input.h"

namespace vorn::cli {

namespace {

struct orgJSON {
  std::string name;
  bool trusted = false;
};
VORN_JSON(orgJSON, (name, "name"), (trusted, "trusted"))

struct memberJSON {
  userJSON user;
  std::string role;
};
VORN_JSON(memberJSON, (user, "user"), (role, "role"))

struct newInviteJSON {
  std::int64_t id = 0;
  base::Time expires_at;
  std::string link;
};
VORN_JSON(newInviteJSON, (id, "id"), (expires_at, "expires_at"), (link, "link"))

struct inviteJSON {
  std::int64_t id = 0;
  std::string email;
  std::string state;
  base::Time expires_at;
};
VORN_JSON(inviteJSON, (id, "id"), (email, "email"), (state, "state"), (expires_at, "expires_at"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn org create NAME [--display-name N] [--description D]  create an org, untrusted, with you as its "
    "owner "
    "(site admins)\n"
    "  vorn org members ORG                                       list the org's members and their roles\n"
    "  vorn org member set ORG USER [--role member|owner]         add a user to the org, or change their "
    "role "
    "(owners)\n"
    "  vorn org member remove ORG USER                            remove a user from the org (owners)\n"
    "  vorn org invite ORG EMAIL [--days N]                       invite someone to join as a member: prints "
    "a "
    "one-time link (owners)\n"
    "  vorn org invites ORG                                       list the org's invitations (owners)\n"
    "  vorn org uninvite ORG ID                                   revoke an open invitation (owners)\n"
    "  vorn org join LINK|-                                       accept a member invitation as yourself (- "
    "reads "
    "the link from stdin)\n";

// The layout is an example time in Go's style: it stands for year-month-day hour:minute:second.
std::string longTime(const base::Time& t) { return localFormat(t, "2006-01-02 15:04:05"); }

// The invitation's token: what follows the link's first "#", or the whole link.
std::string inviteToken(std::string_view link) {
  // "x#abc" gives "abc", and a bare "abc" is taken whole. The cut is at the first "#", so "x#a#b"
  // gives "a#b", and a link ending in "#" gives an empty token.
  size_t hash = link.find('#');
  return std::string(hash == std::string_view::npos ? link : link.substr(hash + 1));
}

// The link as typed, or, for "-", the first line of standard input, so the secret stays
// out of the shell's history and the process list (and, at a terminal, off the screen).
base::Result<std::string> inviteLink(const std::string& operand, Reader& in, Writer& err) {
  if (operand != "-") return operand;
  std::string line;
  auto got = platform::promptSecretLine(in, err, "Invitation link: ", line);
  if (!got.ok()) return got.error();
  std::string link(base::trimSpace(line));
  // A blank line is an error here, so that an empty token isn't sent to the server.
  if (link.empty()) return base::Error("no invitation link on standard input");
  return link;
}

// An org subcommand's call, with the flags of create, member set and invite.
struct orgCall : SubCall {
  // These refer to values inside orgCommand's flag set, while days is copied, which is right only
  // because the call is made after the flags are parsed.
  const std::string &role, &displayName, &description;
  std::int64_t days;
  Reader& in;
};

// "/orgs/ORG" and the segments of rest, each escaped.
base::Result<std::string> orgPath(const orgCall& s, std::vector<std::string_view> rest) {
  // The fixed part goes in front: for org "acme", {"members", "ann"} becomes
  // /orgs/acme/members/ann. The views point into the call's operands, which outlast the join.
  rest.insert(rest.begin(), {"orgs", s.ops[0]});
  return base::joinPath(rest);
}

// The counts leave out the subcommand word, and "member set" and "member remove" match only
// because orgCommand has joined their two words with one space. The functions index ops up to
// their row's count without testing it, so a changed count needs a changed function.
const Rows<orgCall>& orgRows() {
  static const Rows<orgCall> rows = {
      {"create", 1,
       [](orgCall& s) {
         Body body;
         body.text("name", s.ops[0]).text("display_name", s.displayName).text("description", s.description);
         return s.fetch<orgJSON>("POST", "/orgs", body.json(), [](const orgJSON& o) {
           return base::format("Created org %s (%s), with you as its owner\n", o.name,
                               o.trusted ? "trusted" : "untrusted: its jobs run sandboxed");
         });
       }},
      {"members", 1,
       [](orgCall& s) {
         return s.table<memberJSON>(orgPath(s, {"members"}), "", [](const memberJSON& m) {
           return base::format("%s\t%s\n", m.user.username, m.role);
         });
       }},
      {"member set", 2,
       [](orgCall& s) {
         // --role defaults to "member", so "member set" without it asks for that role even when
         // the user is an owner now. Other words are refused before a request is made.
         if (s.role != "member" && s.role != "owner")
           return s.refuse(base::Error("--role must be member or owner"));
         Body body;
         body.text("role", s.role);
         // The format's "a" is finished by the role, giving "ann is an owner of acme" or "ann is a
         // member of acme".
         return s.line("PUT", orgPath(s, {"members", s.ops[1]}), body.json(),
                       base::format("%s is a%s of %s\n", s.ops[1], s.role == "owner" ? "n owner" : " member",
                                    s.ops[0]));
       }},
      {"member remove", 2,
       [](orgCall& s) {
         return s.line("DELETE", orgPath(s, {"members", s.ops[1]}), nullptr,
                       base::format("Removed %s from %s\n", s.ops[1], s.ops[0]));
       }},
      {"invite", 2,
       [](orgCall& s) {
         Body body;
         body.text("email", s.ops[1]);
         // Zero, the flag's default, and anything below it leave the key out, so the server
         // decides how long the invitation works.
         if (s.days > 0) body.integer("days", s.days);
         newInviteJSON inv;
         // A nonzero result is the exit code and ends the command, so the link is printed only
         // after the server has answered with one.
         if (int rc = s.send("POST", orgPath(s, {"invites"}), body.json(), &inv)) return rc;
         printSecret(
             s.out, s.err, inv.link,
             base::format("Invitation %d: send the link to %s. It works once, until %s, and is shown only "
                          "now; they join %s as a member.\n",
                          inv.id, s.ops[1], longTime(inv.expires_at), s.ops[0]));
         return 0;
       }},
      {"invites", 1,
       [](orgCall& s) {
         return s.table<inviteJSON>(
             orgPath(s, {"invites"}), "",
             [](const inviteJSON& i) {
               return base::format("%d\t%s\t%s\t%s\n", i.id, i.email, i.state, longTime(i.expires_at));
             },
             true);
       }},
      {"uninvite", 2,
       [](orgCall& s) {
         // The ID goes into the path as typed; it isn't parsed as a number here.
         return s.line("DELETE", orgPath(s, {"invites", s.ops[1]}), nullptr,
                       base::format("Revoked invitation %s\n", s.ops[1]));
       }},
      {"join", 1,
       [](orgCall& s) {
         // The one operand is a link, not an org, which is why this row doesn't use orgPath. Of
         // the link, only the token is sent; the org's name comes from the reply.
         auto link = inviteLink(s.ops[0], s.in, s.err);
         if (!link.ok()) return s.fail(link.error());
         Body body;
         body.text("token", inviteToken(*link));
         return s.fetch<orgJSON>("POST", "/user/invites/accept", body.json(), [](const orgJSON& o) {
           return base::format("You're a member of %s\n", o.name);
         });
       }},
  };
  return rows;
}

}  // namespace

int orgCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  // A copy, because the words are rewritten below.
  std::vector<std::string> a = argList(args);
  // "member set" and "member remove" are one subcommand word.
  if (!a.empty() && a[0] == "member") {
    if (a.size() == 1) {
      // "member" with nothing after it is emptied to fall into the usage error below.
      a.clear();
    } else {
      // {"member", "set", "acme", "ann"} becomes {"member set", "acme", "ann"}. The second word
      // has to be joined before the erase moves it to the front.
      a[1] = "member " + a[1];
      a.erase(a.begin());
    }
  }
  if (a.empty()) return usageError(err, kUsage);
  const std::string word = a[0];
  base::FlagSet fs("vorn org " + word, err);
  auto& role = fs.string("role", "member", "member or owner");
  auto& displayName = fs.string("display-name", "", "the org's name as people read it");
  auto& description = fs.string("description", "", "a line about the org (kept in its audit log)");
  auto& days = fs.integer("days", 0, "how many days the invitation works (default 7, at most 30)");
  // Every word accepts all four flags, so "members acme --days 3" parses and the flag goes unread.
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  // The login comes before the word is looked at.
  return runSubcommand(
      Family<orgCall>{orgRows(), kUsage, UsageCheck::afterLogin}, word, fs.args().size(), env, err,
      [&](const client& c, const Row<orgCall>*) -> std::variant<orgCall, int> {
        return orgCall{{{ctx, c, out, err, kUsage}, fs.args()}, role, displayName, description, days, in};
      });
}

}  // namespace vorn::cli
