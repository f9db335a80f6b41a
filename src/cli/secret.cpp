#include "cli/secret.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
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

// A secret or variable subcommand once its scope's path is made.
struct secretCall : SubCall {
  std::string_view kind;  // "secret" or "variable"
  Reader& in;
  const std::string& value;  // --value
  std::string collection;    // the scope's path and "/secrets" or "/variables"
  std::string scopeEnv;      // the environment's path, when the scope is one
  std::string path, shown;   // NAME's path below the collection, and NAME as shown
};

const Rows<secretCall>& secretRows() {
  static const Rows<secretCall> rows = {
      {"list", anyOperands,
       [](secretCall& s) {
         return s.table<secretEntry>(s.collection, "", [](const secretEntry& e) {
           std::string when = localFormat(e.UpdatedAt, "2006-01-02 15:04");
           if (e.Value) return base::format("%s\t%s\t%s\n", e.Name, *e.Value, when);
           return base::format("%s\t%s\n", e.Name, when);
         });
       }},
      {"delete", 1,
       [](secretCall& s) {
         return s.line("DELETE", s.path, nullptr, base::format("Deleted %s %s.\n", s.kind, s.shown));
       }},
      {"set", 1,
       [](secretCall& s) {
         std::string body;
         if (s.kind == "secret") {
           // A value on the command line would stay in the shell's history.
           if (!s.value.empty())
             return s.fail(base::Error(
                 "pass a secret on standard input, not --value, so it stays out of shell history"));
           auto read = readValue(s.in, s.err);
           if (!read.ok()) return s.fail(read.error());
           if (read->empty()) return s.fail(base::Error("no value on standard input"));
           body = std::move(read).value();
         } else {
           body = s.value;
         }
         if (!s.scopeEnv.empty()) {
           if (int rc = s.send("PUT", s.scopeEnv)) return rc;
         }
         return s.line("PUT", s.path, Body().text("value", std::move(body)).json(),
                       base::format("Set %s %s.\n", s.kind, s.shown));
       }},
  };
  return rows;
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
  // The scope's flags are held before the login whatever the word; the word only after it.
  if (repo.empty() == org.empty()) return usageError(err, usage);
  if (!repo.empty() && !splitRepo(repo)) return usageError(err, usage);
  if (!envName.empty() && repo.empty()) return usageError(err, usage);

  const auto& ops = fs.args();
  return runSubcommand(Family<secretCall>{secretRows(), usage, UsageCheck::afterLogin}, word, ops.size(), env,
                       err,
                       [&](const client& c, const Row<secretCall>* row) -> std::variant<secretCall, int> {
                         if (!row) return usageError(err, usage);
                         secretCall call{{{ctx, c, out, err, usage}, ops}, kind, in, value, "", "", "", ""};
                         auto scope = scopePath(repo, envName, org);
                         if (!scope.ok()) return call.fail(scope.error());
                         call.collection = scope->path + "/" + std::string(kind) + "s";
                         call.scopeEnv = scope->envPath;
                         if (row->operands == 1) {
                           const std::string& name = ops[0];
                           auto namePath = base::pathSegment(name);
                           if (!namePath.ok()) return call.fail(namePath.error());
                           call.path = call.collection + "/" + *namePath;
                           call.shown = base::toUpper(name);
                         }
                         return call;
                       });
}

}  // namespace vorn::cli
