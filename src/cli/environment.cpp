#include "cli/environment.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/string_list.h"
#include "workstate/workstate.h"

namespace vorn::cli {

namespace {

struct environmentJSON {
  std::string Name;
  std::int64_t Secrets = 0;
  std::int64_t Variables = 0;
};
VORN_JSON(environmentJSON, (Name, "name"), (Secrets, "secrets"), (Variables, "variables"))

struct protectionJSON {
  std::vector<std::string> Refs;
  std::vector<std::string> Approvers;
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

base::JsonAny textList(const std::vector<std::string>& items) {
  auto list = base::JsonAny::list();
  for (const auto& it : items) list.push(base::JsonAny::string(it));
  return list;
}

}  // namespace

int envCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.size() < 2 || !splitRepo(a[1])) return usageError(err, kUsage);
  auto c = loggedIn(env, err);
  if (!c) return 1;

  const std::string& word = a[0];
  const std::string& repo = a[1];
  bool named = word == "create" || word == "delete" || word == "protection" || word == "unprotect";
  if (!((word == "list" && a.size() == 2) || (named && a.size() == 3) ||
        (word == "protect" && a.size() >= 3)))
    return usageError(err, kUsage);

  auto envs = repoPath(*splitRepo(repo));
  if (!envs.ok()) return reportError(err, envs.error());
  const std::string base = *envs + "/environments";
  std::vector<std::string> ops(a.begin() + 1, a.end());
  SubCall call{ctx, *c, ops, out, err};
  if (word == "list") {
    return call.table<environmentJSON>(base, "", [](const environmentJSON& e) {
      return base::format("%s\t%d secrets\t%d variables\n", e.Name, e.Secrets, e.Variables);
    });
  }

  const std::string& name = a[2];
  auto seg = base::pathSegment(name);
  if (!seg.ok()) return reportError(err, seg.error());
  const std::string path = base + "/" + *seg;

  if (word == "create")
    return call.line("PUT", path, nullptr, base::format("Environment %s is in %s\n", name, repo));
  if (word == "delete")
    return call.line("DELETE", path, nullptr, base::format("Deleted environment %s from %s\n", name, repo));
  if (word == "unprotect")
    return call.line("DELETE", path + "/protection", nullptr,
                     base::format("Environment %s of %s isn't protected\n", name, repo));
  if (word == "protection") {
    return call.fetch<protectionJSON>("GET", path + "/protection", nullptr, [](const protectionJSON& p) {
      return base::format("refs: %s\napprovers: %s\nrequired approvals: %d\n", join(p.Refs, ", "),
                          join(p.Approvers, ", "), p.RequiredApprovals);
    });
  }

  // protect: the flags follow NAME and nothing follows them.
  base::FlagSet fs("vorn env protect", err);
  stringList refs, approvers;
  fs.var(refs, "ref", "a ref whose runs may use it (repeatable; default refs/heads/main)");
  fs.var(approvers, "approver", "a member who may approve its jobs (repeatable; default the org's owners)");
  auto& approvals =
      fs.integer("approvals", -1, "how many approvals a job needs (default 1; 0: refs only, no wait)");
  if (fs.parse({a.begin() + 3, a.end()}) || !fs.args().empty()) return usageError(err, kUsage);

  // Only what was given: the server settles the rest.
  auto body = base::JsonAny::object();
  if (!refs.values.empty()) body.set("refs", textList(refs.values));
  if (!approvers.values.empty()) body.set("approvers", textList(approvers.values));
  if (approvals >= 0) body.set("required_approvals", base::JsonAny::integer(approvals));
  return call.fetch<protectionJSON>("PUT", path + "/protection", body, [&](const protectionJSON& p) {
    if (p.RequiredApprovals != 0)
      return base::format("Protected environment %s of %s: %d of %s approve, for %s\n", name, repo,
                          p.RequiredApprovals, join(p.Approvers, ", "), join(p.Refs, ", "));
    return base::format("Protected environment %s of %s: refs only, no approvals, for %s\n", name, repo,
                        join(p.Refs, ", "));
  });
}

}  // namespace vorn::cli
