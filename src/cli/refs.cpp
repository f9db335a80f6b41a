/*
 * Fetches a repository's branches or tags and prints one row for each: the name, the shortened
 * commit and the first line of the message. The operand is checked before the login, so a wrong
 * command line returns 2 without one.
 */
#include "cli/refs.h"

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct refResponse {
  std::string Name;
  std::string Commit;
  bool Annotated = false;
  std::string Message;
};
VORN_JSON(refResponse, (Name, "name"), (Commit, "commit"), (Annotated, "annotated"), (Message, "message"))

constexpr std::string_view kTagUsage =
    "Usage:\n"
    "  vorn tag list ORG/REPO   the repository's tags, with their commits\n";

}  // namespace

int refsCommand(const Context& ctx, std::string_view kind, const std::vector<std::string>& operands,
                Writer& out, Writer& err, const Env& env) {
  std::optional<RepoRef> repo;
  // repo stays empty for a wrong operand count as well as for an operand that splitRepo turns
  // down, so the one test below covers both.
  if (operands.size() == 1) repo = splitRepo(operands[0]);
  if (!repo) {
    (void)base::fprintf(err, "Usage: vorn %s list ORG/REPO\n", kind == "tags" ? "tag" : "branch");
    return 2;
  }
  auto c = login(env, err);
  if (!c) return 1;
  auto path = repoPath(*repo);
  if (path.ok()) *path += "/" + std::string(kind);
  SubCall call{{ctx, *c, out, err, kTagUsage}, operands};
  return call.table<refResponse>(path, "", [](const refResponse& r) {
    return base::format("%s\t%s\t%s\n", r.Name, shortSHA(r.Commit), base::firstLine(r.Message));
  });
}

int tagCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // The empty test has to come first: a bare `vorn tag` has no a[0] to compare.
  if (a.empty() || a[0] != "list") return usageError(err, kTagUsage);
  return refsCommand(ctx, "tags", {a.begin() + 1, a.end()}, out, err, env);
}

}  // namespace vorn::cli
