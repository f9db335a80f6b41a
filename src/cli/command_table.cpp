/*
 * Binds each top-level command word to a one-line summary and the function that runs it. The
 * functions come from the headers included here, one per command family in most cases, and take
 * the same six parameters: context, arguments, input, output, error output and environment.
 * Nothing runs while the table is built; a handler acts only when a caller picks its row and calls
 * it. Two rows share one implementation through small adapters.
 */
#include "base/format.h"
#include "cli/assistant.h"
#include "cli/audit.h"
#include "cli/auth.h"
#include "cli/autonomy.h"
#include "cli/branch.h"
#include "cli/cache.h"
#include "cli/cycle.h"
#include "cli/deploy.h"
#include "cli/environment.h"
#include "cli/ext_access.h"
#include "cli/frame.h"
#include "cli/hook.h"
#include "cli/knowledge.h"
#include "cli/label.h"
#include "cli/notify.h"
#include "cli/oidc.h"
#include "cli/org.h"
#include "cli/pr.h"
#include "cli/qa.h"
#include "cli/refs.h"
#include "cli/repo.h"
#include "cli/run.h"
#include "cli/runner.h"
#include "cli/secret.h"
#include "cli/ssh_key.h"
#include "cli/team.h"
#include "cli/token.h"
#include "cli/update.h"
#include "cli/work.h"
#include "cli/workflow.h"
#include "session/session_command.h"

namespace vorn::cli {

// Adding a command takes the header that declares its handler and a row here. A summary split over
// several lines is joined by the compiler with nothing in between, so each part but the last must
// end in its own blank, as "agents: start, revise, " does.
const std::vector<commandEntry>& commandTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost no rebuilding. The language guarantees a single initialization even when
  // threads race to it. Rows keep the order written here, which groups related commands rather
  // than sorting them by name.
  static const std::vector<commandEntry> table = {
      {"auth", "log in with a token, see who you are, log out", authEntry},
      {"repo", "create, list and clone repositories; who may use them; deploy keys; push mirror",
       repoCommand},
      {"pr", "pull requests: create, view, diff, review, threads, checks, merge", prCommand},
      {"work",
       "an org's work: list, create, edit, move, label, comment, link, triage; agents: start, revise, "
       "answer, diff, pr",
       workCommand},
      {"autonomy",
       "how much work Vorn Core carries on without a person: show and set an org's or a repository's policy",
       autonomyCommand},
      {"notify", "pushes to your phone (ntfy) for work that needs you", notifyCommand},
      {"session", "agents' work sessions: list, view, and attach from your terminal to follow and guide one",
       session::sessionCommand},
      {"assistant", "an org's assistant: your conversations, writing and chatting in them, inviting people",
       assistantCommand},
      {"cycle", "an org's cycles and milestones", cycleCommand},
      {"label", "an org's labels for work", labelCommand},
      {"qa", "an org's native QA: the bugs QA reported and their triage, campaigns, the qa policy",
       qaCommand},
      {"access",
       "an org's external access: profiles to propose and approve, your local connections, binding a "
       "session's run",
       extAccessCommand},
      {"branch", "list branches; protect them", branchCommand},
      {"tag", "list tags", tagCommand},
      {"run", "workflow runs: list, view, logs, cancel, rerun, download artifacts", runCommand},
      {"deploy",
       "deploys, derived from jobs with an environment: each environment's status, an environment's history",
       deployCommand},
      {"workflow", "check workflow files; list, run and schedule workflows", workflowCommand},
      {"secret", "repository, environment and org secrets",
       [](const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
         // secretCommand takes the command word as an extra argument, so it can't stand in the row
         // directly; this lambda supplies the word. It captures nothing and passes the rest
         // through unchanged. The word is separate from the row's name, so renaming the command
         // means changing both.
         return secretCommand(ctx, "secret", args, in, out, err, env);
       }},
      {"variable", "repository, environment and org variables",
       [](const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
         // Same implementation as the secret row; only this word tells secretCommand which of the
         // two commands was typed.
         return secretCommand(ctx, "variable", args, in, out, err, env);
       }},
      {"env", "a repository's deployment environments", envCommand},
      {"cache", "dependency caches", cacheCommand},
      {"runner", "register, list and remove runners", runnerCommand},
      {"org", "create an org (site admins); an org's members", orgCommand},
      {"knowledge", "documents uploaded to an org's knowledge: upload, list, remove", knowledgeCommand},
      {"team", "teams, their members and repositories", teamCommand},
      {"audit", "an org's audit log", auditCommand},
      {"hook", "webhooks of a repository or an org", hookCommand},
      {"oidc", "the OIDC issuer for cloud roles, and an AWS trust policy", oidcCommand},
      {"ssh-key", "your SSH keys", sshKeyCommand},
      {"token", "your personal access tokens", tokenCommand},
      {"update", "install the latest vorn, and the VS Code extension, checked against Vorn's release key",
       updateCommand},
  };
  return table;
}

}  // namespace vorn::cli
