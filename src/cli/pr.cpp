/*
 * Runs the pull request subcommands and holds the texts and flags they share. prCommand sends the
 * thread words to threadCommand; for the rest it parses the flags, makes the repository's path,
 * and gives runSubcommand a function that completes a prCall after the login. That function reads
 * the body file, checks the row and parses the number, so the row's function finds its paths and
 * f.body ready. Functions that change a pull request print the state the server answers with.
 */
#include "cli/pr.h"

#include <charconv>
#include <variant>

#include "base/format.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr_frame.h"
#include "cli/subcommand.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

struct mergeStatus {
  bool Mergeable = false;
  std::vector<std::string> Reasons;
};
VORN_JSON(mergeStatus, (Mergeable, "mergeable"), (Reasons, "reasons"))

// A command part and its note, the note starting in column 54.
std::string noted(std::string_view cmd, std::string_view note) {
  // The checkout part is 50 characters long, so it gets three spaces before its note. An empty
  // part gives a line with just the note, as under the merge --queue form.
  return base::padRight(cmd, 53) + std::string(note) + "\n";
}

int usageExit(Writer& err) {
  (void)err.write(prUsage());
  return 2;
}

// The PATCH of the edit family and its answer line.
int patchPull(const prCall& p, const base::JsonAny& body) {
  // Filled from the reply, so the line printed is the state after the change. A nonzero send is
  // the exit code, and nothing more is printed.
  pullResponse pr;
  if (int rc = p.send("PATCH", p.pullPath, body, &pr)) return rc;
  // Draft counts only while the pull request is open: a closed draft prints "closed".
  std::string state = pr.Draft && pr.State == "open" ? "a draft" : pr.State;
  (void)base::fprintf(p.out, "#%d is %s.\n", pr.Number, state);
  return 0;
}

int prCreate(const prCall& p) {
  // An empty base is let through and sent as "", unlike an empty head or title, which ends the
  // command before a request.
  if (p.f.head.empty() || p.f.title.empty()) return p.fail(base::Error("--head and --title are required"));
  auto body = base::JsonAny::object();
  body.set("head", base::JsonAny::string(p.f.head));
  body.set("base", base::JsonAny::string(p.f.base));
  body.set("title", base::JsonAny::string(p.f.title));
  // This is the --body-file text when that flag was given, since prCommand has put it in f.body by
  // now.
  body.set("body", base::JsonAny::string(p.f.body));
  body.set("draft", base::JsonAny::boolean(p.f.draft));
  pullResponse pr;
  if (int rc = p.send("POST", p.pullsPath, body, &pr)) return rc;
  (void)base::fprintf(p.out, "Opened #%d %s (%s into %s), %s\n", pr.Number, pr.Title, pr.Head.Ref,
                      pr.Base.Ref, mergeabilityText(pr));
  return 0;
}

int prList(const prCall& p) {
  std::vector<pullResponse> list;
  // --state is sent as typed, or as "open" when it isn't given; no value is refused here.
  std::string path = p.pullsPath + base::Query().set("state", p.f.state).suffix();
  if (int rc = p.send("GET", path, nullptr, &list)) return rc;
  // The tabs in the format below mark the columns. Their widths depend on all the rows, so the
  // flush after the loop is needed to get the output out.
  base::TabWriter tw(p.out);
  for (const auto& pr : list) {
    (void)base::fprintf(tw, "#%d\t%s\t%s\t%s → %s\t%s\n", pr.Number, stateWord(pr), pr.Title, pr.Head.Ref,
                        pr.Base.Ref, pr.Author);
  }
  (void)tw.flush();
  return 0;
}

int prView(const prCall& p) {
  pullResponse pr;
  if (int rc = p.send("GET", p.pullPath, nullptr, &pr)) return rc;
  // Each state has its own sentence: merged names who merged it, while closed names the author and
  // leaves out the commit. The last branch takes open pull requests, drafts among them, and is the
  // only one where mergeability still matters.
  if (pr.State == "closed") {
    (void)base::fprintf(p.out, "#%d %s\nclosed · %s from %s into %s\n", pr.Number, pr.Title, pr.Author,
                        pr.Head.Ref, pr.Base.Ref);
  } else if (pr.State == "merged") {
    (void)base::fprintf(p.out, "#%d %s\nmerged · %s merged %s (%s) into %s\n", pr.Number, pr.Title,
                        pr.MergedBy, pr.Head.Ref, shortSHA(pr.Head.SHA), pr.Base.Ref);
  } else {
    (void)base::fprintf(p.out, "#%d %s\n%s · %s wants to merge %s (%s) into %s · %s\n", pr.Number, pr.Title,
                        stateWord(pr), pr.Author, pr.Head.Ref, shortSHA(pr.Head.SHA), pr.Base.Ref,
                        mergeabilityText(pr));
  }
  // A draft's State is "open" as well, so drafts are asked about too.
  if (pr.State == "open") {
    mergeStatus ms;
    // The merge status is a courtesy: the pull request itself has been shown.
    if (!p.request("GET", p.pullPath + "/merge-status", nullptr, &ms)) {
      // Reached only when the request gave no error. Otherwise the block is skipped and prView
      // still returns 0, unlike the first request, whose failure ends the command.
      if (ms.Mergeable) {
        (void)p.out.write("Ready to merge.\n");
      } else {
        (void)base::fprintf(p.out, "Can't merge yet: %s\n", join(ms.Reasons, "; "));
      }
    }
  }
  // Trimmed first, so a description of nothing but white space adds no blank lines to the output.
  auto body = base::trimSpace(pr.Body);
  if (!body.empty()) (void)base::fprintf(p.out, "\n%s\n", body);
  return 0;
}

int prEdit(const prCall& p) {
  auto body = base::JsonAny::object();
  // Only what was named on the command line changes, an empty value included.
  if (p.f.fs.isSet("title")) body.set("title", base::JsonAny::string(p.f.title));
  // Either flag counts, because a body file's text has already replaced f.body. With both given,
  // the file's text is what gets sent.
  if (p.f.fs.isSet("body") || p.f.fs.isSet("body-file")) body.set("body", base::JsonAny::string(p.f.body));
  if (p.f.fs.isSet("base")) body.set("base", base::JsonAny::string(p.f.base));
  // Testing the size instead of the values lets --body "" through as a real change, while a
  // command with none of the three flags stops before the request.
  if (body.size() == 0) return p.fail(base::Error("nothing to change; use --title, --body or --base"));
  return patchPull(p, body);
}

// An object of one key.
base::JsonAny only(std::string_view key, base::JsonAny value) {
  // The keys left out of a PATCH are the ones not being changed, so closing sends {"state":
  // "closed"} and nothing about the title or draft.
  auto o = base::JsonAny::object();
  o.set(key, std::move(value));
  return o;
}

int prSetState(const prCall& p, std::string_view state) {
  return patchPull(p, only("state", base::JsonAny::string(std::string(state))));
}

// A pull request's subcommands take ORG/REPO and NUMBER, but for create and list.
const Rows<const prCall>& subcommands() {
  // The operand count also decides what prCommand prepares: only a row with 2 gets a number and a
  // pullPath. A function in a row with 1 must keep to pullsPath, as prCreate and prList do. The
  // thread words have no row because prCommand sends them off before this table is used.
  static const Rows<const prCall> table = {
      {"create", 1, prCreate},
      {"list", 1, prList},
      {"view", 2, prView},
      {"edit", 2, prEdit},
      {"close", 2, [](const prCall& p) { return prSetState(p, "closed"); }},
      {"reopen", 2, [](const prCall& p) { return prSetState(p, "open"); }},
      {"ready", 2,
       [](const prCall& p) { return patchPull(p, only("draft", base::JsonAny::boolean(false))); }},
      {"merge", 2, prMerge},
      {"unqueue", 2, prUnqueue},
      {"revalidate", 2, prRevalidate},
      {"checks", 2, prChecksCmd},
      {"diff", 2, prDiff},
      {"review", 2, prReview},
      {"comment", 2, prComment},
      {"implements", 2, prImplements},
      {"checkout", 2, prCheckout},
  };
  return table;
}

}  // namespace

std::string stateWord(const pullResponse& p) { return p.Draft && p.State == "open" ? "draft" : p.State; }

std::string mergeabilityText(const pullResponse& p) {
  if (p.Mergeable == "clean") return "can merge";
  if (p.Mergeable == "conflict") return "conflicts in " + join(p.ConflictFiles, ", ");
  return "mergeability unknown";
}

// The text must begin with "Usage:" and a line break, because prUsage cuts off that many
// characters to append the rest to its own.
const std::string& threadUsage() {
  static const std::string text =
      "Usage:\n"
      "  vorn pr threads ORG/REPO NUMBER [--all]           review threads (unresolved ones unless --all)\n"
      "  vorn pr reply ORG/REPO NUMBER THREAD --body TEXT  reply in a thread\n"
      "  vorn pr resolve|unresolve ORG/REPO NUMBER THREAD  resolve a thread, or open it again\n";
  return text;
}

// Built by the lambda on the first call and kept until the process ends, so callers can hold on to
// the reference.
const std::string& prUsage() {
  static const std::string text = [] {
    std::string s =
        "Usage:\n"
        "  vorn pr create ORG/REPO --head BRANCH [--base BRANCH] --title TEXT [--body TEXT | --body-file "
        "FILE] "
        "[--draft]\n"
        "  vorn pr list ORG/REPO [--state open|closed|merged|all]\n"
        "  vorn pr view ORG/REPO NUMBER\n"
        "  vorn pr edit ORG/REPO NUMBER [--title TEXT] [--body TEXT] [--base BRANCH]\n"
        "  vorn pr close|reopen|ready ORG/REPO NUMBER\n"
        "  vorn pr merge ORG/REPO NUMBER [--squash | --rebase] [--delete-branch] [--sha SHA]\n"
        "  vorn pr merge ORG/REPO NUMBER --queue [--squash | --rebase] [--sha SHA] [--front]\n";
    s += noted("", "(merge when ready: into the base branch's merge queue)");
    s += noted("  vorn pr unqueue ORG/REPO NUMBER", "(remove it from the merge queue)");
    s += noted("  vorn pr revalidate ORG/REPO NUMBER", "(its CI again on its base as it is now)");
    s += noted("  vorn pr checkout ORG/REPO NUMBER [--remote NAME]",
               "(in a clone: fetches the PR into branch pr-NUMBER)");
    s += noted("  vorn pr checks ORG/REPO NUMBER [--watch]", "(exits 1 if a check failed)");
    s += "  vorn pr diff ORG/REPO NUMBER [--commit SHA] [--stat]\n"
         "  vorn pr review ORG/REPO NUMBER (--approve | --request-changes | --comment) [--body TEXT] "
         "[--commit SHA]\n"
         "  vorn pr comment ORG/REPO NUMBER --body TEXT [--path FILE [--line N]]\n";
    s += noted("  vorn pr implements ORG/REPO NUMBER --work KEY",
               "(a PR opened by hand implements a work item: its design counts at the gate)");
    // "Usage:\n" is seven characters long; skipping them leaves the thread lines to continue the
    // list without a second heading.
    s += threadUsage().substr(std::string_view("Usage:\n").size());
    return s;
  }();
  return text;
}

// The other members are bound to values that live inside fs, so the class must declare fs before
// them: members are initialised in the order of declaration, whatever the order here. One set
// serves all the words, so "create --squash" parses although prCreate doesn't read that flag.
prFlags::prFlags(const std::string& word, Writer& err)
    : fs("vorn pr " + word, err),
      head(fs.string("head", "", "the branch with the changes")),
      base(fs.string("base", "", "the branch to merge into")),
      title(fs.string("title", "", "title")),
      body(fs.string("body", "", "description")),
      bodyFile(fs.string("body-file", "", "read the description from a file (- for stdin)")),
      draft(fs.boolean("draft", false, "open as a draft")),
      state(fs.string("state", "open", "which PRs to list")),
      squash(fs.boolean("squash", false, "squash the commits into one")),
      rebase(fs.boolean("rebase", false, "rebase the commits onto the base")),
      merge(fs.boolean("merge", false, "make a merge commit")),
      deleteBranch(fs.boolean("delete-branch", false, "delete the head branch after merging")),
      queue(fs.boolean("queue", false, "merge when ready: put it in the base branch's merge queue")),
      front(fs.boolean("front", false, "with --queue: first in the queue (a repository admin's)")),
      sha(fs.string("sha", "", "merge only if the head is at this commit")),
      remote(fs.string("remote", "origin", "the git remote of the vorn repository")),
      work(fs.string("work", "", "the work item a pull request implements (its key or id)")),
      watch(fs.boolean("watch", false, "keep refreshing until no check is pending")),
      commit(fs.string(
          "commit", "",
          "diff: show one commit's changes; review: the head commit you reviewed (refused if the pull "
          "request has moved on)")),
      stat(fs.boolean("stat", false, "list files with line counts only")),
      approve(fs.boolean("approve", false, "approve")),
      requestChanges(fs.boolean("request-changes", false, "request changes")),
      comment(fs.boolean("comment", false, "comment without approving")),
      path(fs.string("path", "", "the file to comment on")),
      line(fs.integer("line", 0, "the line to comment on (in the PR's version of the file)")) {}

int prCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageExit(err);
  const std::string& word = a[0];
  // These go before prFlags is made because it doesn't declare their flags, such as --all. The
  // whole list is passed on, with the word still first.
  if (word == "reply" || word == "resolve" || word == "threads" || word == "unresolve") {
    return threadCommand(ctx, a, out, err, env);
  }

  // The calls made below work from this object, so it stays here until runSubcommand returns.
  prFlags f(word, err);
  if (base::parseFlags(f.fs, std::vector<std::string>(a.begin() + 1, a.end()))) return 2;
  const auto& ops = f.fs.args();
  if (ops.empty()) return usageExit(err);
  // An operand that can't be split into ORG/REPO gets the usage text and exit code 2, while one
  // that splits but makes no path gets that error's own line.
  auto ref = splitRepo(ops[0]);
  if (!ref) return usageExit(err);
  auto repo = repoPath(*ref);
  if (!repo.ok()) return reportError(err, repo.error());

  // ORG/REPO was read above for every word, before the login; the body file, the operand
  // count and the number after it.
  auto open = [&](const client& c, const Row<const prCall>* row) -> std::variant<const prCall, int> {
    // The file is read for any word that was given the flag, before the row is checked, and "-"
    // reads standard input to its end.
    if (!f.bodyFile.empty()) {
      base::Result<std::string> text = std::string();
      if (f.bodyFile == "-") {
        text = base::readAll(in);
      } else {
        text = platform::readFile(f.bodyFile);
      }
      if (!text.ok()) return reportError(err, text.error());
      // Replaces whatever --body gave. prCreate and prEdit then read f.body without asking where
      // it came from.
      f.body = std::move(text).value();
    }
    // A null row means that nothing in the table fits, and this test must come before
    // row->operands is read.
    if (!row) return usageExit(err);
    // Number 0 and an empty pullPath stand for "no number given", as create and list leave them.
    prCall p{{ctx, c, out, err, prUsage()}, f, *repo + "/pulls", 0, ""};
    if (row->operands == 2) {
      auto num = parseNumberRef(ops[1]);
      if (!num) return usageExit(err);
      p.number = *num;
      // Number 7 makes this pullsPath followed by "/7", the path that view, edit, close, reopen
      // and ready send to.
      p.pullPath = base::format("%s/%d", p.pullsPath, p.number);
    }
    return p;
  };
  return runSubcommand(Family<const prCall>{subcommands(), prUsage(), UsageCheck::afterLogin}, word,
                       ops.size(), env, err, open);
}

}  // namespace vorn::cli
