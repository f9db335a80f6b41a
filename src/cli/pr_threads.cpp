// The review-thread subcommands of `pr`: threads, reply, resolve and unresolve. They have
// a flag set and usage of their own and never see the `pr` flags.
#include <optional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr.h"

namespace vorn::cli {

namespace {

struct threadComment {
  std::string Author;
  std::string Body;
  bool Pending = false;
};
VORN_JSON(threadComment, (Author, "author"), (Body, "body"), (Pending, "pending"))

struct reviewThread {
  std::int64_t ID = 0;
  std::string Path;
  std::int64_t Line = 0;
  // Compared with Line in place(): a positive value that differs is shown as the line's present
  // position.
  std::int64_t CurrentLine = 0;
  bool Outdated = false;
  bool Resolved = false;
  std::string ResolvedBy;
  std::vector<threadComment> Comments;
};
VORN_JSON(reviewThread, (ID, "id"), (Path, "path"), (Line, "line"), (CurrentLine, "current_line"),
          (Outdated, "outdated"), (Resolved, "resolved"), (ResolvedBy, "resolved_by"), (Comments, "comments"))

struct replyRequest {
  std::string body;
  // Carries the thread's number, the same one the listing prints after "Thread".
  std::int64_t in_reply_to = 0;
};
VORN_JSON(replyRequest, (body), (in_reply_to))

struct resolutionRequest {
  bool resolved = false;
};
VORN_JSON(resolutionRequest, (resolved))

std::string place(const reviewThread& t) {
  if (t.Path.empty()) return "conversation";
  if (t.Line <= 0) return t.Path;
  std::string s = base::format("%s:%d", t.Path, t.Line);
  if (t.CurrentLine > 0 && t.CurrentLine != t.Line) s += base::format(" (now line %d)", t.CurrentLine);
  return s;
}

// Later lines of a comment indented under its first.
std::string indentedBody(std::string_view body) {
  std::string s;
  // Trimming first keeps a trailing newline from leaving an empty indented line. "one\ntwo\n"
  // becomes "one", then "two" after four spaces.
  for (char ch : base::trimSpace(body)) {
    s += ch;
    if (ch == '\n') s += "    ";
  }
  return s;
}

void printThreads(const std::vector<reviewThread>& threads, bool all, Writer& out) {
  // Counts the threads printed, not those received, so it drives both the blank lines and the
  // closing message.
  size_t shown = 0;
  for (const auto& t : threads) {
    if (t.Resolved && !all) continue;
    // The old value is tested: 0 for the first thread printed, so blank lines fall between threads
    // and not before the first.
    if (shown++) (void)out.write("\n");
    std::string status;
    // Resolved is tested before Outdated, so a thread that is both shows only who resolved it.
    if (t.Resolved) {
      status = " — resolved by " + (t.ResolvedBy.empty() ? std::string("someone") : t.ResolvedBy);
    } else if (t.Outdated) {
      status = " — outdated";
    }
    (void)base::fprintf(out, "Thread %d  %s%s\n", t.ID, place(t), status);
    for (const auto& c : t.Comments) {
      (void)base::fprintf(out, "  %s%s: %s\n", c.Author, c.Pending ? " (pending)" : "", indentedBody(c.Body));
    }
  }
  // Without --all the list may have held resolved threads that were skipped, hence the narrower
  // wording.
  if (shown == 0) (void)out.write(all ? "No threads.\n" : "No unresolved threads.\n");
}

}  // namespace

// Flags are parsed first, then runSubcommand is given the table of handlers, a function that
// checks the operands and one that builds the Call. These share the locals below by reference, so
// the operands must be checked before the Call is built, and both must be done before a handler
// runs.
int threadCommand(const Context& ctx, const std::vector<std::string>& args, Writer& out, Writer& err,
                  const Env& env) {
  // at() throws on an empty list, so the caller must pass the subcommand's word.
  const std::string& word = args.at(0);
  base::FlagSet fs("vorn pr " + word, err);
  bool& all = fs.boolean("all", false, "include resolved threads");
  std::string& body = fs.string("body", "", "the reply");
  if (base::parseFlags(fs, std::vector<std::string>(args.begin() + 1, args.end()))) return 2;

  const auto& ops = fs.args();
  // Stays 0 for `threads`, whose handler doesn't use it; the three-operand words set it from
  // ops[2].
  std::int64_t thread = 0;
  std::string basePath;  // "/repos/ORG/REPO/pulls/NUMBER"
  auto resolution = [&](bool resolved) {
    // The flag is captured by copy because the outer lambda's parameter is gone by the time the
    // handler runs; basePath and thread are captured by reference because they are filled in
    // later.
    return [&, resolved](Call& s) {
      std::string path = base::format("%s/threads/%d/resolution", basePath, thread);
      // The format adds the final "d", giving "resolved" or "unresolved".
      return s.line("PUT", path, resolutionRequest{resolved},
                    base::format("Thread %d %sd\n", thread, resolved ? "resolve" : "unresolve"));
    };
  };
  // The number in each row is its operand count: repository and pull request, plus the thread
  // where it is 3.
  const Rows<Call> subs = {
      {"threads", 2,
       [&](Call& s) {
         std::vector<reviewThread> threads;
         if (int rc = s.send("GET", basePath + "/threads", nullptr, &threads)) return rc;
         printThreads(threads, all, s.out);
         return 0;
       }},
      {"reply", 3,
       [&](Call& s) {
         // Only the test is trimmed; the body is sent as given.
         if (base::trimSpace(body).empty()) {
           return s.refuse(base::Error("give the reply with --body"));
         }
         // A reply is posted to the pull request's comments, and in_reply_to is what ties it to
         // the thread.
         return s.line("POST", basePath + "/comments", replyRequest{body, thread},
                       base::format("Replied in thread %d\n", thread));
       }},
      {"resolve", 3, resolution(true)},
      {"unresolve", 3, resolution(false)},
  };
  // The pull request's frame hands over these words only.
  std::optional<RepoRef> ref;
  std::int64_t number = 0;
  return runSubcommand(
      Family<Call>{subs, threadUsage()}, word, ops.size(), env, err,
      [&](const client& c, const Row<Call>*) -> std::variant<Call, int> {
        // Relies on the operand check having set ref: dereferencing an empty optional is
        // undefined.
        auto repo = repoPath(*ref);
        if (!repo.ok()) return reportError(err, repo.error());
        basePath = base::format("%s/pulls/%d", *repo, number);
        return Call{ctx, c, out, err, threadUsage()};
      },
      [&](const Row<Call>& row) {
        // Indexing ops relies on the count having been matched with the row first; the smallest
        // row has two operands.
        ref = splitRepo(ops[0]);
        if (!ref) return usageError(err, threadUsage());
        auto n = parseNumberRef(ops[1]);
        if (!n) return usageError(err, threadUsage());
        number = *n;
        // A bad thread number gets a message saying where to find it, while a bad repository or
        // pull request gets the usage text.
        if (row.operands == 3) {
          auto t = parseDecimal(ops[2]);
          if (!t) return refuse(err, base::Error("give the thread's number, from vorn pr threads"));
          thread = *t;
        }
        return 0;
      });
}

}  // namespace vorn::cli
