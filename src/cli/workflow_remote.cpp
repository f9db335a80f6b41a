/*
 * Talks to the server about a repository's workflows, schedules and stored pipelines.
 * workflowRemote parses the flags, then describes its subcommands as lambdas that share local
 * variables by reference. Two callbacks given to runSubcommand fill those variables: one splits
 * ORG/REPO, the other reads the inputs and builds the escaped paths. A subcommand's lambda must
 * therefore not run before both callbacks have succeeded. Each lambda then sends its request and
 * prints a line or a table.
 */
#include "cli/workflow_remote.h"

#include <cstdint>
#include <optional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/string_list.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

struct workflowInput {
  std::string Name;
  std::string Type;
};
VORN_JSON(workflowInput, (Name), (Type))

struct workflowInfo {
  std::string File;
  std::string Name;
  bool Dispatch = false;
  std::vector<workflowInput> Inputs;
  std::vector<std::string> Schedules;
  // When this is set, describe shows it alone and leaves out the triggers.
  std::string Error;
};
VORN_JSON(workflowInfo, (File), (Name), (Dispatch), (Inputs), (Schedules), (Error))

struct scheduleInfo {
  std::string file;
  std::string cron;
  base::Time next_at;
};
VORN_JSON(scheduleInfo, (file, "file"), (cron, "cron"), (next_at, "next_at"))

struct pipelineInfo {
  std::string name;
  // Printed as "v3" for 3; zero, which is also the value when the reply has none, prints as "-".
  std::int64_t version = 0;
  std::string workflow;
  std::string state;
  std::string error;
};
VORN_JSON(pipelineInfo, (name, "name"), (version, "version"), (workflow, "workflow"), (state, "state"),
          (error, "error"))

struct dispatchBody {
  base::JsonMap<std::string> inputs;
  // Left out of the JSON when empty, so that the server falls back to the default branch, as the
  // flag's help promises.
  std::string ref;
};
VORN_JSON(dispatchBody, (inputs, "inputs"), (ref, "ref", omitempty))

struct fireBody {
  std::string cron;
};
VORN_JSON(fireBody, (cron, "cron"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn workflow list ORG/REPO [--ref REF]\n"
    "  vorn workflow run ORG/REPO FILE [--ref REF] [-f name=value ...]\n"
    "      Start a workflow that has a workflow_dispatch trigger, e.g.\n"
    "      vorn workflow run acme/app deploy.yml --ref main -f env=staging -f dry=false\n"
    "  vorn workflow schedules ORG/REPO\n"
    "      The schedules in effect (workflows on the default branch) and when each fires next\n"
    "  vorn workflow fire ORG/REPO FILE [--cron EXPR]\n"
    "      Start a workflow's scheduled run now instead of at its next slot\n"
    "  vorn workflow pipelines ORG/REPO\n"
    "      Its stored (regression and QA) pipelines on Vorn Core and their state: a pipeline whose\n"
    "      workflow was removed (orphaned) or no longer compiles (failing) keeps its last version\n";

// Joins the ways a workflow can start. One with dispatch, an input env of type string and one cron
// line gives "run by hand (env:string); schedule 0 3 * * *". A workflow with neither trigger gives
// an empty text.
std::string describe(const workflowInfo& w) {
  if (!w.Error.empty()) return "invalid: " + w.Error;
  std::vector<std::string> parts;
  if (w.Dispatch) {
    std::string s = "run by hand";
    if (!w.Inputs.empty()) {
      s += " (";
      for (size_t i = 0; i < w.Inputs.size(); i++) {
        if (i) s += ", ";
        s += w.Inputs[i].Name + ":" + w.Inputs[i].Type;
      }
      s += ")";
    }
    parts.push_back(std::move(s));
  }
  for (const auto& cron : w.Schedules) parts.push_back("schedule " + cron);
  std::string d;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) d += "; ";
    d += parts[i];
  }
  return d;
}

// "2006-01-02 15:04 MST" in the local zone.
std::string localWithZone(const base::Time& t) {
  // The zone name is looked up for the moment itself and not for now, so a time on the other side
  // of a daylight-saving change gets the right name.
  return localFormat(t, "2006-01-02 15:04 ") + base::localZoneAt(t).name;
}

// The -f values as inputs, a later value of a name replacing the earlier; the first value
// that is not name=value is returned as the error's text.
std::optional<std::string> readInputs(const stringList& fields, base::JsonMap<std::string>& inputs) {
  inputs.makeEmpty();
  for (const auto& v : fields.values) {
    // Splits at the first "=", so a value may contain more of them: "opts=a=b" sets opts to "a=b".
    // "env=" sets an empty value, while "env" and "=x" are handed back as bad.
    auto eq = v.find('=');
    if (eq == std::string::npos || eq == 0) return v;
    inputs[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

int workflowRemote(const Context& ctx, const std::vector<std::string>& args, Writer& out, Writer& err,
                   const Env& env) {
  // Comes first because the code below reads args[0] and takes everything after it.
  if (args.empty()) return usageError(err, kUsage);
  const std::string& sub = args[0];
  base::FlagSet fs("vorn workflow " + sub, err);
  // These flags are declared for every subcommand alike. One that a subcommand does not use, such
  // as --cron with list, parses and has no effect.
  auto& ref = fs.string("ref", "", "branch or tag (default: the default branch)");
  auto& cron = fs.string("cron", "", "only this cron line, when the workflow has several");
  stringList fields;
  fs.var(fields, "f", "an input, as name=value (repeatable)");
  if (base::parseFlags(fs, {args.begin() + 1, args.end()})) return 2;

  const auto& ops = fs.args();
  base::JsonMap<std::string> inputs;
  // Both are still empty while the table below is built. The lambdas capture them by reference and
  // see the values the client callback stores later.
  std::string at, file;  // "/repos/ORG/REPO", and FILE escaped for run and fire
  const std::vector<Subcommand> subs = {
      {"list", 1,
       [&](SubCall& s) {
         std::string path = at + "/workflows";
         // The ref goes into a query string, so characters such as "&" or "#" in a branch name
         // have to be escaped.
         if (!ref.empty()) path += "?ref=" + base::escapeQueryComponent(ref);
         return s.table<workflowInfo>(path, "", [](const workflowInfo& w) {
           return base::format("%s\t%s\t%s\n", w.File, w.Name, describe(w));
         });
       }},
      {"run", 2,
       [&](SubCall& s) {
         // Moves the inputs out, which is fine because a command line runs a single row once; they
         // must not be read after this.
         dispatchBody body{std::move(inputs), ref};
         return s.line("POST", at + "/workflows/" + file + "/dispatches", body,
                       base::format("Started %s. Follow it with: vorn run list %s\n", ops[1], ops[0]));
       }},
      {"fire", 2,
       [&](SubCall& s) {
         std::string path = at + "/workflows/" + file + "/schedules/fire";
         std::string text = base::format(
             "Started the scheduled run of %s. Follow it with: vorn run list %s\n", ops[1], ops[0]);
         // Without --cron the request has no body at all, rather than one with an empty cron line.
         if (cron.empty()) return s.line("POST", path, nullptr, text);
         return s.line("POST", path, fireBody{cron}, text);
       }},
      {"schedules", 1,
       [&](SubCall& s) {
         std::vector<scheduleInfo> list;
         if (int rc = s.send("GET", at + "/schedules", nullptr, &list)) return rc;
         // An empty list gets a sentence of its own, so a table header never stands without rows.
         if (list.empty()) {
           (void)out.write("No schedules on the default branch.\n");
           return 0;
         }
         base::TabWriter tw(out);
         (void)tw.write("WORKFLOW\tCRON\tNEXT\n");
         for (const auto& each : list)
           (void)base::fprintf(tw, "%s\t%s\t%s\n", each.file, each.cron, localWithZone(each.next_at));
         (void)tw.flush();
         return 0;
       }},
      {"pipelines", 1,
       [&](SubCall& s) {
         std::vector<pipelineInfo> list;
         if (int rc = s.send("GET", at + "/pipelines", nullptr, &list)) return rc;
         if (list.empty()) {
           (void)out.write("No stored pipelines.\n");
           return 0;
         }
         base::TabWriter tw(out);
         for (const auto& p : list) {
           // The error is joined to the state in one column: "failing" with the error "no such
           // job" prints as "failing: no such job".
           std::string state = p.state;
           if (!p.error.empty()) state += ": " + p.error;
           (void)base::fprintf(tw, "%s\t%s\t%s\t%s\n", p.name,
                               p.version > 0 ? base::format("v%d", p.version) : "-",
                               p.workflow.empty() ? "-" : p.workflow, state);
         }
         (void)tw.flush();
         return 0;
       }},
  };
  // Set by the last callback below and dereferenced without a check in the one before it, so the
  // operand check has to run ahead of the client callback.
  std::optional<RepoRef> repo;
  return runSubcommand(
      Family<SubCall>{subs, kUsage}, sub, ops.size(), env, err,
      [&](const client& c, const Row<SubCall>* row) -> std::variant<SubCall, int> {
        // Only run reads the -f values; a malformed one ends the command here, before the dispatch
        // is sent.
        if (row->word == "run") {
          if (auto bad = readInputs(fields, inputs))
            return refuse(err, base::errorf("-f %q: want name=value", *bad));
        }
        auto repoAt = repoPath(*repo);
        if (!repoAt.ok()) return reportError(err, repoAt.error());
        at = *repoAt;
        // run and fire name the workflow's FILE.
        if (row->operands == 2) {
          // Turns FILE into a single path segment, so that it cannot add levels to the request
          // path. A name that cannot be one is reported and nothing is sent.
          auto seg = base::pathSegment(ops[1]);
          if (!seg.ok()) return reportError(err, seg.error());
          file = *seg;
        }
        return SubCall{{ctx, c, out, err, kUsage}, ops};
      },
      [&](const Row<SubCall>&) {
        // Zero lets the command go on; an operand that does not split into ORG and REPO ends it
        // with the usage text.
        repo = splitRepo(ops[0]);
        return repo ? 0 : usageError(err, kUsage);
      });
}

}  // namespace vorn::cli
