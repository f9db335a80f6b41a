#include "cli/repo.h"

#include "cli/access_repo.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/auth.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/git.h"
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
VORN_JSON(createBody, (name, "name"), (description, "description"), (default_branch, "default_branch"),
          (template_, "template", omitempty))

// A flag set for create, list and clone: its usage is the subcommand's one line.
struct SubFlags {
  base::FlagSet fs;
  SubFlags(const std::string& sub, std::string usageLine, Writer& err) : fs("vorn repo " + sub, err) {
    fs.setUsage([&err, line = std::move(usageLine)] { (void)err.write(line); });
  }
  // Parses; false (after the parser's message and the usage line) on an error.
  bool parse(const StrList& args) { return !base::parseFlags(fs, args); }
  int usage() {
    fs.usage();
    return 2;
  }
};

int repoCreate(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  SubFlags f("create", "Usage: vorn repo create ORG/NAME [--description TEXT] [--default-branch NAME] [--template web-app]\n",
             err);
  std::string& description = f.fs.string("description", "", "repository description");
  std::string& branch = f.fs.string("default-branch", "main", "default branch");
  std::string& tmpl = f.fs.string(
      "template", "", "start it from a Vorn Dev starter template (web-app): its first commit holds the template's files");
  if (!f.parse(args)) return 2;
  const auto& ops = f.fs.args();
  auto ref = ops.size() == 1 ? splitRepo(ops[0]) : std::nullopt;
  if (!ref) return f.usage();
  auto org = base::pathSegment(ref->org);
  if (!org.ok()) return repoFail(err, org.error());
  createBody body{ref->repo, description, branch, tmpl};
  repoResponse repo;
  if (auto e = c.do_(ctx, "POST", "/orgs/" + *org + "/repos", body, &repo)) return repoFail(err, e);
  (void)base::fprintf(out, "Created %s\n  HTTP: %s\n  SSH:  %s\n", repo.FullName, repo.CloneURL, repo.SSHURL);
  if (!tmpl.empty()) {
    (void)base::fprintf(out, "  Its first commit on %s holds the %s starter template's files.\n", repo.DefaultBranch,
                        tmpl);
  }
  if (repo.Core && repo.Core->held) (void)out.write("  Vorn Core holds it: work items can target it.\n");
  if (repo.CorePending) {
    (void)base::fprintf(out, "  It goes onto Vorn Core with its first push to %s: work items can target it then.\n",
                        repo.DefaultBranch);
  }
  if (!repo.CoreNote.empty()) (void)base::fprintf(err, "Note: %s %s\n", repo.FullName, repo.CoreNote);
  return 0;
}

int repoList(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  SubFlags f("list", "Usage: vorn repo list ORG\n", err);
  if (!f.parse(args)) return 2;
  if (f.fs.args().size() != 1) return f.usage();
  auto org = base::pathSegment(f.fs.args()[0]);
  if (!org.ok()) return repoFail(err, org.error());
  std::vector<repoResponse> repos;
  if (auto e = c.do_(ctx, "GET", "/orgs/" + *org + "/repos", nullptr, &repos)) return repoFail(err, e);
  base::TabWriter tw(out);
  for (const auto& r : repos) (void)base::fprintf(tw, "%s\t%s\t%s\n", r.FullName, r.Permission, r.Description);
  (void)tw.flush();
  return 0;
}

// A folder name taken from the server must stay one plain step inside the working folder.
bool plainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int repoClone(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  SubFlags f("clone", "Usage: vorn repo clone ORG/NAME [DIR] [--ssh]\n", err);
  bool& ssh = f.fs.boolean("ssh", false, "clone over SSH instead of HTTP");
  if (!f.parse(args)) return 2;
  const auto& ops = f.fs.args();
  auto ref = ops.size() == 1 || ops.size() == 2 ? splitRepo(ops[0]) : std::nullopt;
  if (!ref) return f.usage();
  auto path = repoPath(*ref);
  if (!path.ok()) return repoFail(err, path.error());
  repoResponse repo;
  if (auto e = c.do_(ctx, "GET", *path, nullptr, &repo)) return repoFail(err, e);
  std::string dir = ops.size() == 2 ? ops[1] : "";
  if (dir.empty()) {
    if (!plainFolderName(repo.Name)) {
      return repoFail(err, base::errorf("the server names the repository %q, which is no folder name; give DIR",
                                        repo.Name));
    }
    dir = repo.Name;
  }
  const std::string& url = ssh ? repo.SSHURL : repo.CloneURL;
  // A URL from the server that begins with "-" would reach git as an option.
  if (!url.empty() && url[0] == '-') {
    return repoFail(err, base::errorf("the server's clone URL %q can't be used", url));
  }
  if (ssh) return runGit(ctx, out, err, {"clone", "--", url, dir});
  auto helper = credentialHelper();
  if (!helper.ok()) return repoFail(err, helper.error());
  int code = runGit(ctx, out, err,
                    {"-c", "credential.helper=", "-c", "credential.helper=" + *helper, "clone", "--", url, dir});
  if (code != 0) return code;
  code = runGit(ctx, out, err, {"-C", dir, "config", "credential.helper", ""});
  if (code != 0) return code;
  return runGit(ctx, out, err, {"-C", dir, "config", "--add", "credential.helper", *helper});
}

}  // namespace

int repoFail(Writer& err, const base::Error& e) { return reportError(err, e); }

base::Result<std::string> readTokenLine(Reader& in) {
  std::string line;
  auto got = platform::readSecretLine(in, line);
  if (!got.ok()) return got.error();
  return std::string(base::trimSpace(line));
}

int repoCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (list.empty()) {
    (void)err.write(kRepoUsage);
    return 2;
  }
  auto c = loggedIn(env, err);
  if (!c) return 1;
  const std::string& sub = list[0];
  StrList rest(list.begin() + 1, list.end());
  if (sub == "deploy-key") return deployKeyCommand(ctx, *c, rest, out, err);
  if (sub == "import") return importCommand(ctx, *c, rest, in, out, err);
  if (sub == "import-status") return importStatus(ctx, *c, rest, out, err);
  if (sub == "access") return accessCommand(ctx, *c, rest, out, err);
  if (sub == "mirror") return mirrorCommand(ctx, *c, rest, in, out, err);
  if (sub == "core") return coreCommand(ctx, *c, rest, out, err);
  if (sub == "template") return templateCommand(ctx, *c, rest, out, err);
  if (sub == "create") return repoCreate(ctx, *c, rest, out, err);
  if (sub == "list") return repoList(ctx, *c, rest, out, err);
  if (sub == "clone") return repoClone(ctx, *c, rest, out, err);
  (void)base::fprintf(err, "vorn: unknown repo command %q\n", sub);
  return 2;
}

}  // namespace vorn::cli
