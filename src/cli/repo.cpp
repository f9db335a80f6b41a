/*
 * Runs `vorn repo`: the first word picks a row from a table, and after the login that row's
 * function gets a repoCall with the client, the streams and the remaining arguments. Create, list
 * and clone are carried out here, each parsing its own flags before its request; the other rows
 * pass their arguments on to a command of their own. Clone first asks the server for the
 * repository, then runs git, up to three times when it goes over HTTP.
 */
#include "cli/repo.h"

#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/access_repo.h"
#include "cli/auth.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/git.h"
#include "cli/names.h"
#include "cli/subcommand.h"
#include "platform/secret_input.h"

namespace vorn::cli {

namespace {

const char* const kRepoUsage =
    "Usage:\n"
    "  vorn repo create ORG/NAME [--description TEXT] [--default-branch BRANCH] [--template web-app]\n"
    "  vorn repo list ORG\n"
    "  vorn repo clone ORG/NAME [DIR] [--ssh]\n"
    "  vorn repo import ORG/NAME --from https://github.com/OWNER/REPO [--token-stdin]   bring in a GitHub "
    "repository\n"
    "  vorn repo access list|grant|revoke ORG/REPO ...   who may do what (vorn repo access for more)\n"
    "  vorn repo deploy-key list|add|remove ORG/REPO ...\n"
    "  vorn repo mirror set|show|sync|remove ORG/REPO ...\n"
    "  vorn repo core status|move|release ORG/REPO   Vorn Core holding the repository (site admins)\n"
    "  vorn repo template list|show NAME [--file PATH]   Vorn Dev's starter templates and their files\n";

struct createBody {
  std::string name, description, default_branch, template_;
};
// template is a C++ keyword, hence the member's trailing underscore. omitempty leaves the field
// out of the body when no template was asked for.
VORN_JSON(createBody, (name, "name"), (description, "description"), (default_branch, "default_branch"),
          (template_, "template", omitempty))

// A repo subcommand: the arguments after its word, and the usage text of its row.
struct repoCall : Call {
  // Refers to the list that repoCommand holds, which has to outlive the call.
  const StrList& args;
  Reader& in;
};

// A flag set for create, list and clone: its usage is the subcommand's one line.
struct SubFlags {
  base::FlagSet fs;
  // The usage callback keeps a reference to r, so a SubFlags must not outlive the repoCall it was
  // made from.
  SubFlags(const std::string& sub, const repoCall& r) : fs("vorn repo " + sub, r.err) {
    fs.setUsage([&r] { (void)r.usage(); });
  }
  // Parses; false (after the parser's message and the usage line) on an error.
  bool parse(const StrList& args) { return !base::parseFlags(fs, args); }
  int usage() {
    fs.usage();
    return 2;
  }
};

int repoCreate(const repoCall& r) {
  SubFlags f("create", r);
  // These references are bound before parsing and hold the defaults until then; read them only
  // after parse has succeeded.
  std::string& description = f.fs.string("description", "", "repository description");
  std::string& branch = f.fs.string("default-branch", "main", "default branch");
  std::string& tmpl = f.fs.string(
      "template", "",
      "start it from a Vorn Dev starter template (web-app): its first commit holds the template's files");
  if (!f.parse(r.args)) return 2;
  const auto& ops = f.fs.args();
  auto ref = ops.size() == 1 ? splitRepo(ops[0]) : std::nullopt;
  if (!ref) return f.usage();
  // Only the org goes into the path and needs escaping; the new repository's name travels in the
  // body.
  auto org = base::pathSegment(ref->org);
  if (!org.ok()) return r.fail(org.error());
  createBody body{ref->repo, description, branch, tmpl};
  repoResponse repo;
  if (int rc = r.send("POST", "/orgs/" + *org + "/repos", body, &repo)) return rc;
  (void)base::fprintf(r.out, "Created %s\n  HTTP: %s\n  SSH:  %s\n", repo.FullName, repo.CloneURL,
                      repo.SSHURL);
  if (!tmpl.empty()) {
    (void)base::fprintf(r.out, "  Its first commit on %s holds the %s starter template's files.\n",
                        repo.DefaultBranch, tmpl);
  }
  if (repo.Core && repo.Core->held) (void)r.out.write("  Vorn Core holds it: work items can target it.\n");
  if (repo.CorePending) {
    (void)base::fprintf(
        r.out, "  It goes onto Vorn Core with its first push to %s: work items can target it then.\n",
        repo.DefaultBranch);
  }
  // Goes to err, so that the output holds only the result itself.
  if (!repo.CoreNote.empty()) (void)base::fprintf(r.err, "Note: %s %s\n", repo.FullName, repo.CoreNote);
  return 0;
}

int repoList(const repoCall& r) {
  SubFlags f("list", r);
  if (!f.parse(r.args)) return 2;
  if (f.fs.args().size() != 1) return f.usage();
  auto org = base::pathSegment(f.fs.args()[0]);
  if (!org.ok()) return r.fail(org.error());
  std::vector<repoResponse> repos;
  if (int rc = r.send("GET", "/orgs/" + *org + "/repos", nullptr, &repos)) return rc;
  base::TabWriter tw(r.out);
  for (const auto& each : repos) {
    (void)base::fprintf(tw, "%s\t%s\t%s\n", each.FullName, each.Permission, each.Description);
  }
  (void)tw.flush();
  return 0;
}

// A folder name taken from the server must stay one plain step inside the working folder.
bool plainFolderName(std::string_view name) {
  // Turns down names such as "..", "a/b" and "a\b", which would lead out of the working folder or
  // further down than one step. A NUL would cut the name short where it is passed on as a C
  // string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int repoClone(const repoCall& r) {
  SubFlags f("clone", r);
  bool& ssh = f.fs.boolean("ssh", false, "clone over SSH instead of HTTP");
  if (!f.parse(r.args)) return 2;
  const auto& ops = f.fs.args();
  // The count is tested first, so ops[0] is read only when there is one; a wrong count and a
  // malformed ORG/NAME both end in the usage line.
  auto ref = ops.size() == 1 || ops.size() == 2 ? splitRepo(ops[0]) : std::nullopt;
  if (!ref) return f.usage();
  auto path = repoPath(*ref);
  if (!path.ok()) return r.fail(path.error());
  repoResponse repo;
  if (int rc = r.send("GET", *path, nullptr, &repo)) return rc;
  std::string dir = ops.size() == 2 ? ops[1] : "";
  // An empty DIR operand counts as not given. Only the server's name is checked; a DIR the user
  // typed is used as it stands.
  if (dir.empty()) {
    if (!plainFolderName(repo.Name)) {
      return r.fail(
          base::errorf("the server names the repository %q, which is no folder name; give DIR", repo.Name));
    }
    dir = repo.Name;
  }
  const std::string& url = ssh ? repo.SSHURL : repo.CloneURL;
  // A URL from the server that begins with "-" would reach git as an option.
  if (!url.empty() && url[0] == '-') {
    return r.fail(base::errorf("the server's clone URL %q can't be used", url));
  }
  // Git's credential helpers serve HTTP, so an SSH clone needs none of the set-up below. The "--"
  // ends git's options, so url and dir are read as operands.
  if (ssh) return runGit(r.ctx, r.out, r.err, {"clone", "--", url, dir});
  auto helper = credentialHelper();
  if (!helper.ok()) return r.fail(helper.error());
  // Git adds up the credential.helper values from all its configuration, and an empty value clears
  // those before it. The empty one therefore comes first, and only this helper is asked. Both -c
  // options must stand before "clone" and hold for this one run.
  int code =
      runGit(r.ctx, r.out, r.err,
             {"-c", "credential.helper=", "-c", "credential.helper=" + *helper, "clone", "--", url, dir});
  if (code != 0) return code;
  // Stores the same pair in the new clone's own configuration, so that later fetches and pushes
  // use the helper too. The second command needs --add: a plain set would replace the empty value,
  // and helpers from the user's wider configuration would come back.
  code = runGit(r.ctx, r.out, r.err, {"-C", dir, "config", "credential.helper", ""});
  if (code != 0) return code;
  return runGit(r.ctx, r.out, r.err, {"-C", dir, "config", "--add", "credential.helper", *helper});
}

// The rows accept any operand count because each function parses its own arguments. A row without
// a usage text falls back to the whole kRepoUsage, which repoCommand fills in.
const Rows<repoCall>& subcommands() {
  static const Rows<repoCall> table = {
      {"deploy-key", anyOperands,
       [](repoCall& r) { return deployKeyCommand(r.ctx, r.api, r.args, r.out, r.err); }},
      {"import", anyOperands,
       [](repoCall& r) { return importCommand(r.ctx, r.api, r.args, r.in, r.out, r.err); }},
      {"import-status", anyOperands,
       [](repoCall& r) { return importStatus(r.ctx, r.api, r.args, r.out, r.err); }},
      {"access", anyOperands, [](repoCall& r) { return accessCommand(r.ctx, r.api, r.args, r.out, r.err); }},
      {"mirror", anyOperands,
       [](repoCall& r) { return mirrorCommand(r.ctx, r.api, r.args, r.in, r.out, r.err); }},
      {"core", anyOperands, [](repoCall& r) { return coreCommand(r.ctx, r.api, r.args, r.out, r.err); }},
      {"template", anyOperands,
       [](repoCall& r) { return templateCommand(r.ctx, r.api, r.args, r.out, r.err); }},
      {"create",
       anyOperands,
       repoCreate,
       {},
       "Usage: vorn repo create ORG/NAME [--description TEXT] [--default-branch NAME] [--template "
       "web-app]\n"},
      {"list", anyOperands, repoList, {}, "Usage: vorn repo list ORG\n"},
      {"clone", anyOperands, repoClone, {}, "Usage: vorn repo clone ORG/NAME [DIR] [--ssh]\n"},
  };
  return table;
}

}  // namespace

// An empty line comes back as an empty string and not as an error, so a caller that needs a token
// has to test for that.
base::Result<std::string> readTokenLine(Reader& in, Writer& err, std::string_view prompt) {
  std::string line;
  auto got = platform::promptSecretLine(in, err, prompt, line);
  if (!got.ok()) return got.error();
  return std::string(base::trimSpace(line));
}

int repoCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (list.empty()) {
    (void)err.write(kRepoUsage);
    return 2;
  }
  const std::string& sub = list[0];
  // Calls hold a reference to this copy, so it has to live until runSubcommand returns.
  StrList rest(list.begin() + 1, list.end());
  // The login comes before the word is looked at; each row reads its own arguments.
  return runSubcommand(
      Family<repoCall>{subcommands(), kRepoUsage, UsageCheck::afterLogin}, sub, rest.size(), env, err,
      [&](const client& c, const Row<repoCall>* row) -> std::variant<repoCall, int> {
        // No row means an unknown word; the int in the variant is then the exit code, and no
        // subcommand runs.
        if (!row) return unknownCommand(err, "repo", sub);
        return repoCall{{ctx, c, out, err, row->usage.empty() ? kRepoUsage : row->usage}, rest, in};
      });
}

}  // namespace vorn::cli
