/*
 * Starts the import of a GitHub repository on the server and follows it to its end, or reports how
 * an import stands. importCommand reads the token, makes sure the target repository exists, posts
 * the start and then polls the same endpoint into one importJSON until its state is no longer
 * "running". importStatus reads that endpoint once. Prompt and progress go to err, so out gets
 * just the result.
 */
#include "base/clock.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/repo.h"

namespace vorn::cli {

namespace {

// The answer both to the POST that starts an import and to the GETs that follow it. The code here
// tells "running", "done" and "failed" apart.
struct importJSON {
  std::string source, state, error;
  std::int64_t branches = 0, tags = 0;
};
VORN_JSON(importJSON, (source, "source"), (state, "state"), (error, "error"), (branches, "branches"),
          (tags, "tags"))

struct importStart {
  std::string url;
  // Left out of the JSON when unset, so an import without --token-stdin sends the url alone.
  std::optional<std::string> token;
};
VORN_JSON(importStart, (url, "url"), (token, "token", omitempty))

struct createName {
  std::string name;
};
VORN_JSON(createName, (name, "name"))

const char* const kImportUsage =
    "Usage:\n"
    "  vorn repo import ORG/NAME --from https://github.com/OWNER/REPO [--token-stdin] [--no-wait]\n"
    "      Creates ORG/NAME if it doesn't exist (it must be empty if it does) and brings in every\n"
    "      branch and tag. For a private repository, pipe a GitHub token that can read it into\n"
    "      --token-stdin; it's used for this import only and never stored. Branches and tags arrive\n"
    "      as history: they start no workflows.\n";

}  // namespace

int importCommand(const Context& ctx, const client& c, const StrList& args, Reader& in, Writer& out,
                  Writer& err) {
  base::FlagSet fs("vorn repo import", err);
  std::string& from = fs.string("from", "", "the GitHub repository's URL");
  bool& tokenStdin = fs.boolean("token-stdin", false, "read a GitHub token from stdin");
  bool& noWait = fs.boolean("no-wait", false, "start the import and return");
  if (base::parseFlags(fs, args)) return 2;
  const auto& ops = fs.args();
  auto ref = ops.size() == 1 ? splitRepo(ops[0]) : std::nullopt;
  if (!ref || from.empty()) {
    (void)err.write(kImportUsage);
    return 2;
  }
  const std::string& operand = ops[0];
  importStart start{from, std::nullopt};
  // The token is read before the first request, so an empty standard input stops the command
  // before a repository has been created.
  if (tokenStdin) {
    auto token = readTokenLine(in, err, "GitHub token: ");
    if (!token.ok()) return reportError(err, token.error());
    if (token->empty()) return reportError(err, base::Error("--token-stdin: nothing on stdin"));
    start.token = *token;
  }
  auto path = repoPath(*ref);
  if (!path.ok()) return reportError(err, path.error());
  auto org = base::pathSegment(ref->org);
  if (!org.ok()) return reportError(err, org.error());
  // Only a 404 leads to creating the repository. Another status, or an error that holds no
  // apiError, doesn't show that the name is free and ends the command. A repository that is found
  // goes straight on to the import; whether it is empty isn't checked here.
  if (auto e = c.do_(ctx, "GET", *path)) {
    auto api = e.as<apiError>();
    if (!api || api->Status != 404) return reportError(err, e);
    repoResponse created;
    // The organization goes into the path and the bare name into the body: acme/app is posted to
    // /orgs/acme/repos with the name app.
    if (auto ce = c.do_(ctx, "POST", "/orgs/" + *org + "/repos", createName{ref->repo}, &created)) {
      return reportError(err, ce);
    }
    (void)base::fprintf(err, "Created %s\n", operand);
    if (!created.CoreNote.empty())
      (void)base::fprintf(err, "Note: %s %s\n", created.FullName, created.CoreNote);
  }
  importJSON state;
  if (auto e = c.do_(ctx, "POST", *path + "/import", start, &state)) return reportError(err, e);
  // The progress stops with its first failed write: nobody reads the dots that would follow.
  base::watchedWriter progress(err);
  (void)base::fprintf(progress, "Importing %s into %s", state.source, operand);
  // Finishes the line begun above. The 0 returned says that the import was started, not that it
  // succeeded.
  if (noWait) {
    (void)base::fprintf(err, " (vorn repo import-status %s to follow)\n", operand);
    return 0;
  }
  // The answer to the POST may already be final, and then no poll is made. Any state but "running"
  // ends the loop, and only "done" counts as success after it.
  while (state.state == "running") {
    // Looked at before each sleep, so a failed write, that of the opening line included, ends the
    // wait before the next poll. Only the wait ends: no request to stop the import is sent.
    if (auto e = progress.firstError()) return reportError(err, e);
    // The message opens with a newline because the progress line is still unfinished at this
    // point.
    if (auto e = ctx.clock().sleep(ctx, kImportPoll)) {
      (void)base::fprintf(err, "\nvorn: %s\n", e.text());
      return 1;
    }
    (void)progress.write(".");
    if (auto e = c.do_(ctx, "GET", *path + "/import", nullptr, &state)) {
      (void)base::fprintf(err, "\nvorn: %s\n", e.text());
      return 1;
    }
  }
  (void)err.write("\n");
  if (state.state == "done") {
    (void)base::fprintf(out, "Imported %d branches and %d tags into %s\n", state.branches, state.tags,
                        operand);
    return 0;
  }
  return reportError(err, base::errorf("the import failed: %s", state.error));
}

// Prints one line, such as "running from URL: 3 branches, 2 tags", and the error on a line of its
// own when there is one. Only "failed" returns 1 once the state has been read; an import still
// running returns 0, so a script has to read the state to know that it is done.
int importStatus(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  auto ref = args.size() == 1 ? splitRepo(args[0]) : std::nullopt;
  if (!ref) {
    (void)err.write("Usage: vorn repo import-status ORG/NAME\n");
    return 2;
  }
  auto path = repoPath(*ref);
  if (!path.ok()) return reportError(err, path.error());
  importJSON state;
  if (auto e = c.do_(ctx, "GET", *path + "/import", nullptr, &state)) return reportError(err, e);
  (void)base::fprintf(out, "%s from %s: %d branches, %d tags", state.state, state.source, state.branches,
                      state.tags);
  if (!state.error.empty()) (void)base::fprintf(out, "\n%s", state.error);
  (void)out.write("\n");
  return state.state == "failed" ? 1 : 0;
}

}  // namespace vorn::cli
