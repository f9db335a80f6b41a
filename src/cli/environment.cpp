/*
 * Runs `vorn env`: listing, creating and deleting a repository's environments, and reading,
 * setting and removing their protection. envCommand checks ORG/REPO, then its builder fills an
 * envCall with the paths that the row's function sends to. Flags aren't parsed there: protect
 * alone has any, and it reads them itself from the raw arguments. This is why the call keeps the
 * whole argument list, and why protect's row accepts any number of operands.
 */
#include "cli/environment.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/url.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/string_list.h"
#include "cli/subcommand.h"
#include "workstate/workstate.h"

namespace vorn::cli {

namespace {

// One line of `vorn env list`: it carries how many secrets and variables there are, not their
// names or values.
struct environmentJSON {
  std::string Name;
  std::int64_t Secrets = 0;
  std::int64_t Variables = 0;
};
VORN_JSON(environmentJSON, (Name, "name"), (Secrets, "secrets"), (Variables, "variables"))

struct protectionJSON {
  std::vector<std::string> Refs;
  std::vector<std::string> Approvers;
  // 0 means refs only: jobs don't wait for an approval, but still run just for Refs.
  std::int64_t RequiredApprovals = 0;
};
VORN_JSON(protectionJSON, (Refs, "refs"), (Approvers, "approvers"), (RequiredApprovals, "required_approvals"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn env list ORG/REPO          a repository's environments\n"
    "  vorn env create ORG/REPO NAME   create an environment (admin)\n"
    "  vorn env delete ORG/REPO NAME   delete one, with its secrets and variables (admin)\n"
    "  vorn env protection ORG/REPO NAME\n"
    "                                  an environment's protection on Vorn Core\n"
    "  vorn env protect ORG/REPO NAME [--ref REF]... [--approver USER]... [--approvals N]\n"
    "                                  protect it, or change its protection (admin): its jobs wait for\n"
    "                                  approvals and run only for the refs (default refs/heads/main,\n"
    "                                  the org's owners, 1 approval); --approvals 0 is refs only: its\n"
    "                                  jobs don't wait, and run only for the refs\n"
    "  vorn env unprotect ORG/REPO NAME\n"
    "                                  remove its protection (admin)\n"
    "Loosening a protection (fewer approvals, down to 0; a ref added; an approver taken away; removing it; "
    "deleting\n"
    "a protected environment) needs a passkey: do it in the repository's settings on the web.\n"
    "Set an environment's secrets and variables with vorn secret|variable set NAME --repo ORG/REPO --env "
    "ENV.\n";

// Keeps the order and any duplicates. An empty vector would give an empty list, which is not the
// same as a key left out, so protect calls this only for flags that were given.
base::JsonAny textList(const std::vector<std::string>& items) {
  auto list = base::JsonAny::list();
  for (const auto& it : items) list.push(base::JsonAny::string(it));
  return list;
}

// An env subcommand: ORG/REPO and, but for list, NAME.
struct envCall : Call {
  // This and repo refer to the command's own arguments, so an envCall must not outlive them.
  const std::vector<std::string>& args;  // the arguments, the word first
  const std::string& repo;               // ORG/REPO as typed
  std::string base;                      // "/repos/ORG/REPO/environments"
  std::string name;                      // NAME as typed
  std::string path;                      // base + "/" + NAME, escaped
};

// protect: the flags follow NAME and nothing follows them.
int protect(envCall& c) {
  // Parsing starts at the fourth argument, past the word, ORG/REPO and NAME. The builder in
  // envCommand has already refused a line with fewer than two operands, so that position exists or
  // is the end of the list.
  base::FlagSet fs("vorn env protect", c.err);
  stringList refs, approvers;
  fs.var(refs, "ref", "a ref whose runs may use it (repeatable; default refs/heads/main)");
  fs.var(approvers, "approver", "a member who may approve its jobs (repeatable; default the org's owners)");
  // The default -1 stands for "not given". It can't be 0, because --approvals 0 is a real request
  // for refs only.
  auto& approvals =
      fs.integer("approvals", -1, "how many approvals a job needs (default 1; 0: refs only, no wait)");
  // An operand left over after the flags is refused too, so a stray word can't pass unnoticed
  // while the protection is changed.
  if (fs.parse({c.args.begin() + 3, c.args.end()}) || !fs.args().empty()) return c.usage();

  // Only what was given: the server settles the rest.
  auto body = base::JsonAny::object();
  if (!refs.values.empty()) body.set("refs", textList(refs.values));
  if (!approvers.values.empty()) body.set("approvers", textList(approvers.values));
  // 0 is sent like any other count; with the default -1 the key stays out of the body.
  if (approvals >= 0) body.set("required_approvals", base::JsonAny::integer(approvals));
  // The line is made from the server's answer, not from the flags, so values the server filled in
  // are shown as well. Two approvals from approvers a, b and c print "2 of a, b, c approve, for
  // refs/heads/main".
  return c.fetch<protectionJSON>("PUT", c.path + "/protection", body, [&](const protectionJSON& p) {
    if (p.RequiredApprovals != 0)
      return base::format("Protected environment %s of %s: %d of %s approve, for %s\n", c.name, c.repo,
                          p.RequiredApprovals, join(p.Approvers, ", "), join(p.Refs, ", "));
    return base::format("Protected environment %s of %s: refs only, no approvals, for %s\n", c.name, c.repo,
                        join(p.Refs, ", "));
  });
}

// protect takes NAME and its flags after it: at least two operands.
const Rows<envCall>& subcommands() {
  // The fixed counts work because those subcommands have no flags: whatever follows the word
  // counts as an operand.
  static const Rows<envCall> table = {
      {"list", 1,
       [](envCall& c) {
         return c.table<environmentJSON>(c.base, "", [](const environmentJSON& e) {
           return base::format("%s\t%d secrets\t%d variables\n", e.Name, e.Secrets, e.Variables);
         });
       }},
      {"create", 2,
       [](envCall& c) {
         return c.line("PUT", c.path, nullptr, base::format("Environment %s is in %s\n", c.name, c.repo));
       }},
      {"delete", 2,
       [](envCall& c) {
         return c.line("DELETE", c.path, nullptr,
                       base::format("Deleted environment %s from %s\n", c.name, c.repo));
       }},
      {"protection", 2,
       [](envCall& c) {
         return c.fetch<protectionJSON>("GET", c.path + "/protection", nullptr, [](const protectionJSON& p) {
           return base::format("refs: %s\napprovers: %s\nrequired approvals: %d\n", join(p.Refs, ", "),
                               join(p.Approvers, ", "), p.RequiredApprovals);
         });
       }},
      {"protect", anyOperands, protect},
      {"unprotect", 2,
       [](envCall& c) {
         // The path ends in "/protection", so this removes the protection and not the environment,
         // whose own path delete uses.
         return c.line("DELETE", c.path + "/protection", nullptr,
                       base::format("Environment %s of %s isn't protected\n", c.name, c.repo));
       }},
  };
  return table;
}

}  // namespace

int envCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // A line without ORG/REPO is refused before the login, the word only after it.
  if (a.size() < 2 || !splitRepo(a[1])) return usageError(err, kUsage);
  // Counts everything after the word, flags included: "protect ORG/REPO prod --approvals 2" gives
  // 4.
  size_t n = a.size() - 1;
  return runSubcommand(Family<envCall>{subcommands(), kUsage, UsageCheck::afterLogin}, a[0], n, env, err,
                       [&](const client& c, const Row<envCall>* row) -> std::variant<envCall, int> {
                         // With the usage check set to come after the login, row can be null here
                         // and must be tested before it is read.
                         if (!row) return usageError(err, kUsage);
                         envCall call{{ctx, c, out, err, kUsage}, a, a[1], "", "", ""};
                         // protect takes NAME and then its flags.
                         if (row->operands == anyOperands && n < 2) return call.usage();
                         // The dereference relies on the same text having passed splitRepo at the
                         // top of the command.
                         auto envs = repoPath(*splitRepo(call.repo));
                         if (!envs.ok()) return call.fail(envs.error());
                         call.base = *envs + "/environments";
                         // list has a single operand, so its name and path stay empty and it uses
                         // base alone.
                         if (n >= 2) {
                           call.name = a[2];
                           // The escaped form goes into the path, while name stays as typed for
                           // the messages.
                           auto seg = base::pathSegment(call.name);
                           if (!seg.ok()) return call.fail(seg.error());
                           call.path = call.base + "/" + *seg;
                         }
                         return call;
                       });
}

}  // namespace vorn::cli
