#include "cli/secret.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "platform/console.h"
#include "platform/secret_input.h"

namespace vorn::cli {

namespace {

// One secret or variable of a list; secrets come without a value.
struct secretEntry {
  std::string Name;
  std::optional<std::string> Value;
  base::Time UpdatedAt;
};
VORN_JSON(secretEntry, (Name, "name"), (Value, "value"), (UpdatedAt, "updated_at"))

std::string usageText(std::string_view kind) {
  std::string_view note = kind == "secret" ? "      (the value is read from stdin)" : " --value VALUE";
  return base::format(
      "Usage:\n"
      "  vorn %s set NAME (--repo ORG/REPO [--env ENV] | --org ORG)%s\n"
      "  vorn %s list (--repo ORG/REPO [--env ENV] | --org ORG)\n"
      "  vorn %s delete NAME (--repo ORG/REPO [--env ENV] | --org ORG)\n"
      "      --env ENV: the repository's environment ENV (set creates it if needed)\n",
      kind, note, kind, kind);
}

// Reads in to its end; a terminal gets a prompt and no echo. A value over kMaxSecretValue
// is refused whole rather than cut: a cut secret would be stored as if it were the one given.
base::Result<std::string> readValue(Reader& in, Writer& err) {
  if (platform::isConsole(in.fd())) (void)err.write("Secret value (then Enter and Ctrl-D): ");
  auto value = VORN_TRY_VALUE(platform::readSecretAll(in, kMaxSecretValue));
  if (value.size() > kMaxSecretValue)
    return base::errorf("the value on standard input is longer than %d bytes; nothing was set",
                        kMaxSecretValue);
  // One line ending goes, so `echo VALUE |` gives VALUE; anything else is the value's own.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

// The scope's path: a repository, one of its environments, or an org.
struct Scope {
  std::string path;
  std::string envPath;  // the environment itself, when there is one
};

base::Result<Scope> scopePath(const std::string& repo, const std::string& env, const std::string& org) {
  if (!org.empty()) return Scope{"/orgs/" + VORN_TRY_VALUE(base::pathSegment(org)), ""};
  auto path = VORN_TRY_VALUE(repoPath(*splitRepo(repo)));
  if (env.empty()) return Scope{path, ""};
  path += "/environments/" + VORN_TRY_VALUE(base::pathSegment(env));
  return Scope{path, path};
}

}  // namespace

int secretCommand(const Context& ctx, std::string_view kind, const Args& args, Reader& in, Writer& out,
                  Writer& err, const Env& env) {
  const auto& a = argList(args);
  const std::string usage = usageText(kind);
  if (a.empty()) return usageError(err, usage);
  const std::string& word = a[0];

  base::FlagSet fs(base::format("vorn %s %s", kind, word), err);
  auto& repo = fs.string("repo", "", "the repository, as ORG/REPO");
  auto& org = fs.string("org", "", "the org (for org-level values, seen by all its repositories)");
  auto& value = fs.string("value", "", "the variable's value");
  auto& envName = fs.string("env", "", "an environment of the repository");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  if (repo.empty() == org.empty()) return usageError(err, usage);
  if (!repo.empty() && !splitRepo(repo)) return usageError(err, usage);
  if (!envName.empty() && repo.empty()) return usageError(err, usage);

  auto c = login(env, err);
  if (!c) return 1;

  const auto& ops = fs.args();
  std::string collection;   // the scope's path and "/secrets" or "/variables"
  std::string path, shown;  // NAME's path below the collection, and NAME as shown
  std::string scopeEnv;     // the environment's path, when the scope is one
  const std::vector<Subcommand> subs = {
      {"list", anyOperands,
       [&](SubCall& s) {
         return s.table<secretEntry>(collection, "", [](const secretEntry& e) {
           std::string when = localFormat(e.UpdatedAt, "2006-01-02 15:04");
           if (e.Value) return base::format("%s\t%s\t%s\n", e.Name, *e.Value, when);
           return base::format("%s\t%s\n", e.Name, when);
         });
       }},
      {"delete", 1,
       [&](SubCall& s) {
         return s.line("DELETE", path, nullptr, base::format("Deleted %s %s.\n", kind, shown));
       }},
      {"set", 1,
       [&](SubCall& s) {
         std::string body;
         if (kind == "secret") {
           // A value on the command line would stay in the shell's history.
           if (!value.empty())
             return s.fail(base::Error(
                 "pass a secret on standard input, not --value, so it stays out of shell history"));
           auto read = readValue(in, err);
           if (!read.ok()) return s.fail(read.error());
           if (read->empty()) return s.fail(base::Error("no value on standard input"));
           body = std::move(read).value();
         } else {
           body = value;
         }
         if (!scopeEnv.empty()) {
           if (int rc = s.send("PUT", scopeEnv)) return rc;
         }
         return s.line("PUT", path, Body().text("value", std::move(body)).json(),
                       base::format("Set %s %s.\n", kind, shown));
       }},
  };
  const auto* row = findRow(subs, word);
  if (!row || !row->takes(ops.size())) return usageError(err, usage);

  auto scope = scopePath(repo, envName, org);
  if (!scope.ok()) return reportError(err, scope.error());
  collection = scope->path + "/" + std::string(kind) + "s";
  scopeEnv = scope->envPath;
  SubCall call{{ctx, *c, out, err, usage}, ops};
  if (row->operands == 1) {
    const std::string& name = ops[0];
    auto namePath = base::pathSegment(name);
    if (!namePath.ok()) return call.fail(namePath.error());
    path = collection + "/" + *namePath;
    shown = base::toUpper(name);
  }
  return row->run(call);
}

}  // namespace vorn::cli
