/*
 * Asks the server where a repository is held, or has it moved to Vorn Core or back, and prints the
 * state that results. The three words share one path: the arguments are checked, the endpoint is
 * put together from the word, a single request is sent, and the same answer type is printed
 * whichever word was given. Wrong arguments return 2 before a request is made.
 */
#include "base/format.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/repo.h"

namespace vorn::cli {

namespace {

struct coreResponse {
  bool held = false;
  std::string slug, moved_at, git_url;
};
VORN_JSON(coreResponse, (held, "held"), (slug, "slug"), (moved_at, "moved_at"), (git_url, "git_url"))

const char* const kCoreUsage =
    "Usage:\n"
    "  vorn repo core status ORG/REPO    where the repository is held: here, or in Vorn Core\n"
    "  vorn repo core move ORG/REPO      copy it to Vorn Core, verify and switch (site admins; writes wait "
    "meanwhile)\n"
    "  vorn repo core release ORG/REPO [--force]   the way back: hold it here again (site admins);\n"
    "                                              --force skips the last sync, when Vorn Core can't be "
    "reached\n";

// The server moves the repository before it answers.
constexpr std::chrono::minutes kCoreTimeout{30};

}  // namespace

int coreCommand(const Context& ctx, const client& c, const StrList& argsIn, Writer& out, Writer& err) {
  StrList args = argsIn;
  bool force = false;
  // --force is taken only as the third argument of release, and is dropped so that the check below
  // sees two arguments. After move it stays, and three arguments end in the usage text.
  if (args.size() == 3 && args[0] == "release" && args[2] == "--force") {
    force = true;
    args.pop_back();
  }
  auto ref = args.size() == 2 ? splitRepo(args[1]) : std::nullopt;
  const std::string sub = args.empty() ? "" : args[0];
  if (!ref || (sub != "status" && sub != "move" && sub != "release")) {
    (void)err.write(kCoreUsage);
    return 2;
  }
  auto repo = repoPath(*ref);
  if (!repo.ok()) return reportError(err, repo.error());
  std::string path = *repo + "/core";
  // status reads /core itself; release --force on acme/app posts to
  // /repos/acme/app/core/release?force=true.
  if (sub != "status") path += "/" + sub;
  if (force) path += "?force=true";
  // c is const, so the long timeout is set on a copy used for this one request.
  client slow = c;
  slow.http.timeout = kCoreTimeout;
  coreResponse r;
  if (auto e = slow.do_(ctx, sub == "status" ? "GET" : "POST", path, nullptr, &r)) return reportError(err, e);
  const std::string& operand = args[1];
  // held decides first; when it is false, a slug that isn't empty tells of a copy left in Vorn
  // Core.
  if (r.held) {
    (void)base::fprintf(out, "%s is held by Vorn Core (%s) since %s; this copy is its replica.\n", operand,
                        r.git_url, r.moved_at);
  } else if (!r.slug.empty()) {
    (void)base::fprintf(out, "%s is held here; Vorn Core has an unused copy (%s).\n", operand, r.git_url);
  } else {
    (void)base::fprintf(out, "%s is held here.\n", operand);
  }
  return 0;
}

}  // namespace vorn::cli
