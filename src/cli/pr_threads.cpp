// The review-thread subcommands of `pr`: threads, reply, resolve and unresolve. They have
// a flag set and usage of their own and never see the `pr` flags.
#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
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
  std::int64_t in_reply_to = 0;
};
VORN_JSON(replyRequest, (body), (in_reply_to))

struct resolutionRequest {
  bool resolved = false;
};
VORN_JSON(resolutionRequest, (resolved))

int fail(Writer& err, const base::Error& e) { return reportError(err, e); }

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
  for (char ch : base::trimSpace(body)) {
    s += ch;
    if (ch == '\n') s += "    ";
  }
  return s;
}

void printThreads(const std::vector<reviewThread>& threads, bool all, Writer& out) {
  size_t shown = 0;
  for (const auto& t : threads) {
    if (t.Resolved && !all) continue;
    if (shown++) (void)out.write("\n");
    std::string status;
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
  if (shown == 0) (void)out.write(all ? "No threads.\n" : "No unresolved threads.\n");
}

}  // namespace

int threadCommand(const Context& ctx, const std::vector<std::string>& args, Writer& out, Writer& err,
                  const Env& env) {
  const std::string& word = args.at(0);
  base::FlagSet fs("vorn pr " + word, err);
  bool& all = fs.boolean("all", false, "include resolved threads");
  std::string& body = fs.string("body", "", "the reply");
  if (base::parseFlags(fs, std::vector<std::string>(args.begin() + 1, args.end()))) return 2;

  auto usage = [&] {
    (void)err.write(threadUsage());
    return 2;
  };
  const auto& ops = fs.args();
  size_t want = word == "threads" ? 2 : 3;
  if (ops.size() != want) return usage();
  auto ref = splitRepo(ops[0]);
  if (!ref) return usage();
  std::string_view n = ops[1];
  if (!n.empty() && n[0] == '#') n.remove_prefix(1);
  auto number = parseDecimal(n);
  if (!number) return usage();
  std::int64_t thread = 0;
  if (want == 3) {
    auto t = parseDecimal(ops[2]);
    if (!t) {
      (void)err.write("vorn: give the thread's number, from vorn pr threads\n");
      return 2;
    }
    thread = *t;
  }

  auto c = loggedIn(env, err);
  if (!c) return 1;
  auto repo = repoPath(*ref);
  if (!repo.ok()) return fail(err, repo.error());
  std::string basePath = base::format("%s/pulls/%d", *repo, *number);

  if (word == "reply") {
    if (base::trimSpace(body).empty()) {
      (void)err.write("vorn: give the reply with --body\n");
      return 2;
    }
    if (auto e = c->do_(ctx, "POST", basePath + "/comments", replyRequest{body, thread})) return fail(err, e);
    (void)base::fprintf(out, "Replied in thread %d\n", thread);
    return 0;
  }
  if (word == "resolve" || word == "unresolve") {
    std::string path = base::format("%s/threads/%d/resolution", basePath, thread);
    if (auto e = c->do_(ctx, "PUT", path, resolutionRequest{word == "resolve"})) return fail(err, e);
    (void)base::fprintf(out, "Thread %d %sd\n", thread, word);
    return 0;
  }
  std::vector<reviewThread> threads;
  if (auto e = c->do_(ctx, "GET", basePath + "/threads", nullptr, &threads)) return fail(err, e);
  printThreads(threads, all, out);
  return 0;
}

}  // namespace vorn::cli
