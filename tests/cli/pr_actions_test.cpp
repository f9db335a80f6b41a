// Merging, the queue, checks, diffs, reviews, comments, work links and review threads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/pr.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/instant_clock.h"

namespace vorn::cli {
namespace {

using testing::CliResult;
using testing::FakeServer;
using testing::runCli;

// The pull request's path as the fake server sees it, with the /api/v1 prefix. Both 7 and #7 on a
// command line lead here.
const std::string kPull = "/api/v1/repos/acme/web/pulls/7";

// Googletest builds a new fixture for each test, so routes and recorded requests in srv don't
// carry over from one test to the next.
class PrActions : public ::testing::Test {
 protected:
  // Runs a pr subcommand against srv. The vector is taken by value because "pr" is put in front of
  // it. A test that has to control waiting passes its own context, as the watch test does with its
  // clock.
  CliResult pr(std::vector<std::string> args, const std::string& in = "",
               const base::Context& ctx = base::Context::background()) {
    args.insert(args.begin(), "pr");
    return runCli(args, in, srv.env(), ctx);
  }
  FakeServer srv;
};

// One command line, its exit code and output, and the one request it makes (none when
// target is empty).
struct Exchange {
  std::vector<std::string> args;
  int code;
  std::string out, err;
  // These default to empty, so a row for a refused command can stop after its error text; the
  // empty target then tells expectExchanges that no request is allowed.
  std::string method = "", target = "", body = "";
};

// Runs each row as its own command line against freshly set routes, then compares exit code, both
// outputs and the request. The replies are the same for every row, whatever flags it uses, so a
// row's expected text shows which words come from the reply and which from the command line. The
// input text is shared by all rows of one call.
void expectExchanges(PrActions& t, FakeServer& srv, const std::vector<Exchange>& cases,
                     const std::string& in = "") {
  for (const auto& c : cases) {
    // The counts checked below are per row, so requests recorded for earlier rows have to be gone
    // before this one runs.
    srv.clear();
    srv.on("POST", kPull + "/merge").json(200, R"({"sha":"9f8e7d6c5b4a"})");
    srv.on("POST", kPull + "/queue")
        .json(200, R"({"state":"queued","target":"main","merge_method":"squash","summary":"2nd in line"})");
    srv.on("DELETE", kPull + "/queue").json(200, R"({"state":"removed","target":"release"})");
    srv.on("POST", kPull + "/revalidate")
        .json(200, R"({"test_merge_sha":"1111111aaaa","base_sha":"2222222bbbb"})");
    // The key is in capitals on purpose of the check below: the review rows expect its value in
    // their output, so the key has to be matched without regard to case.
    srv.on("POST", kPull + "/reviews").json(200, R"({"STATE":"changes_requested"})");
    srv.on("POST", kPull + "/comments").json(201, "{}");
    srv.on("POST", kPull + "/implements").json(201, "{}");
    srv.on("PUT", kPull + "/threads/31/resolution").status(204);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "pr");
    auto r = runCli(args, in, srv.env());
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // A refused command must fail before it talks to the server, so a single request here is an
    // error even if the printed message is right.
    if (c.target.empty()) {
      EXPECT_EQ(srv.count(), 0u) << what;
      continue;
    }
    // The lines below read the last request, so one must exist. A failed ASSERT returns from this
    // helper, which skips the remaining rows but not the rest of the calling test.
    ASSERT_EQ(srv.count(), 1u) << what;
    EXPECT_EQ(srv.last().method, c.method) << what;
    EXPECT_EQ(srv.last().target(), c.target) << what;
    EXPECT_EQ(srv.last().body, c.body) << what;
  }
  (void)t;
}

// Flags that contradict each other give code 1 and no request. The second row breaks two rules at
// once and expects the message about the methods, so that check comes before the one on
// --delete-branch. With no method flag, merge sends an empty merge_method and prints "the
// repository's method", while the queue prints the method from the reply, squash. The position
// field is sent only with --front. Hashes are cut to seven characters: 9f8e7d6c5b4a prints as
// 9f8e7d6.
TEST_F(PrActions, MergeAndQueue) {
  const std::string two = "vorn: choose one of --merge, --squash and --rebase\n";
  expectExchanges(
      *this, srv,
      {
          {{"merge", "acme/web", "7", "--squash", "--merge"}, 1, "", two},
          {{"merge", "acme/web", "7", "--rebase", "--squash", "--queue", "--delete-branch"}, 1, "", two},
          {{"merge", "acme/web", "7", "--front"}, 1, "", "vorn: --front goes with --queue\n"},
          {{"merge", "acme/web", "7", "--queue", "--delete-branch"},
           1,
           "",
           "vorn: --delete-branch doesn't go with --queue: the queue merges it later\n"},
          {{"merge", "acme/web", "#7"},
           0,
           "Merged #7 (the repository's method) as 9f8e7d6.\n",
           "",
           "POST",
           kPull + "/merge",
           R"({"merge_method":"","sha":"","delete_branch":false})"},
          {{"merge", "acme/web", "7", "--rebase", "--delete-branch", "--sha", "abc"},
           0,
           "Merged #7 (rebase) as 9f8e7d6.\n",
           "",
           "POST",
           kPull + "/merge",
           R"({"merge_method":"rebase","sha":"abc","delete_branch":true})"},
          {{"merge", "acme/web", "7", "--queue"},
           0,
           "Queued #7 to merge when ready (squash): 2nd in line.\n",
           "",
           "POST",
           kPull + "/queue",
           R"({"merge_method":"","sha":""})"},
          {{"merge", "acme/web", "7", "--queue", "--front", "--squash"},
           0,
           "Queued #7 to merge when ready (squash): 2nd in line.\n",
           "",
           "POST",
           kPull + "/queue",
           R"({"merge_method":"squash","sha":"","position":"front"})"},
          {{"unqueue", "acme/web", "7"},
           0,
           "Removed #7 from the queue for release.\n",
           "",
           "DELETE",
           kPull + "/queue",
           ""},
          {{"revalidate", "acme/web", "7"},
           0,
           "Revalidating #7: its CI runs on 1111111, its base at 2222222.\n",
           "",
           "POST",
           kPull + "/revalidate",
           ""},
      });
}

TEST_F(PrActions, ReviewCommentImplements) {
  expectExchanges(
      *this, srv,
      {
          {{"review", "acme/web", "7"},
           1,
           "",
           "vorn: choose one of --approve, --request-changes and --comment\n"},
          {{"review", "acme/web", "7", "--approve", "--comment"},
           1,
           "",
           "vorn: choose one of --approve, --request-changes and --comment\n"},
          {{"review", "acme/web", "7", "--approve"},
           0,
           "Reviewed #7: changes requested.\n",
           "",
           "POST",
           kPull + "/reviews",
           R"({"event":"APPROVE","body":""})"},
          {{"review", "acme/web", "7", "--request-changes", "--body", "no", "--commit", "abc"},
           0,
           "Reviewed #7: changes requested.\n",
           "",
           "POST",
           kPull + "/reviews",
           R"({"event":"REQUEST_CHANGES","body":"no","commit_id":"abc"})"},
          {{"comment", "acme/web", "7", "--path", "a.go"}, 1, "", "vorn: --body is required\n"},
          {{"comment", "acme/web", "7", "--body", " ", "--path", "a.go"},
           0,
           "Commented on #7.\n",
           "",
           "POST",
           kPull + "/comments",
           R"({"body":" ","path":"a.go","line":0})"},
          {{"comment", "acme/web", "7", "--body", "hm", "--path", "a.go", "--line", "12"},
           0,
           "Commented on #7.\n",
           "",
           "POST",
           kPull + "/comments",
           R"({"body":"hm","path":"a.go","line":12})"},
          {{"implements", "acme/web", "7"}, 1, "", "vorn: --work is required: the work item's key or id\n"},
          {{"implements", "acme/web", "7", "--work", "WEB-12"},
           0,
           "#7 implements WEB-12: its approved design and confirmed criteria count at the gate.\n",
           "",
           "POST",
           kPull + "/implements",
           R"({"work":"WEB-12"})"},
      });
  // An empty description file leaves the comment without a body.
  expectExchanges(*this, srv,
                  {{{"comment", "acme/web", "7", "--body", "x", "--body-file", "-"},
                    1,
                    "",
                    "vorn: --body is required\n"}},
                  "");
}

TEST_F(PrActions, Diff) {
  // Each entry exercises one display rule. The rename takes its old name from PreviousFilename,
  // not from previous_filename, and Filename is accepted for filename. A binary file shows a note
  // instead of its patch. A truncated file shows the patch it has followed by the cut note, or
  // just "too large to show" when it has none. Counts that are absent print as 0.
  srv.on("GET", kPull + "/files").json(200, R"([
        {"filename":"src/new.go","PreviousFilename":"src/old.go","status":"renamed","patch":"@@ -1 +1 @@\n-a\n+b\n",
         "additions":1,"deletions":1,"previous_filename":"ignored"},
        {"Filename":"logo.png","status":"added","patch":"binary junk","binary":true,"additions":0},
        {"filename":"big.sql","status":"modified","patch":"@@ -1 +1 @@\n-x","truncated":true,"additions":123456,
         "deletions":7},
        {"filename":"huge.bin","status":"modified","truncated":true},
        {"filename":"tail.txt","status":"modified","patch":"no newline"},
        {"filename":"last.txt","status":"deleted","deletions":2,"patch":"-1\n-2\n"}])");
  auto r = pr({"diff", "acme/web", "7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "=== src/old.go → src/new.go (renamed, +1 -1)\n@@ -1 +1 @@\n-a\n+b\n"
            "=== logo.png (added, +0 -0)\n(binary file)\n"
            "=== big.sql (modified, +123456 -7)\n@@ -1 +1 @@\n-x(cut: too large to show in full)\n"
            "=== huge.bin (modified, +0 -0)\n(too large to show)\n"
            "=== tail.txt (modified, +0 -0)\nno newline"
            "=== last.txt (deleted, +0 -2)\n-1\n-2\n");
  EXPECT_EQ(srv.last().target(), kPull + "/files");

  // With --stat there is one line per file and no patch text. The counts are padded to a fixed
  // width that a long number may exceed: +123456 pushes the -7 after it one column to the right
  // instead of being cut. The commit is escaped as a query value, so the space in "a b" becomes a
  // plus sign, unlike the %20 used in paths.
  r = pr({"diff", "acme/web", "7", "--stat", "--commit", "a b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "renamed   +1     -1     src/old.go → src/new.go\n"
            "added     +0     -0     logo.png\n"
            "modified  +123456 -7     big.sql\n"
            "modified  +0     -0     huge.bin\n"
            "modified  +0     -0     tail.txt\n"
            "deleted   +0     -2     last.txt\n");
  EXPECT_EQ(srv.last().target(), kPull + "/files?commit=a+b");
}

TEST_F(PrActions, Checks) {
  // The marks depend on each check's state: success, pending and skipped have their own, while
  // error and a missing state both get the cross. Columns are padded to their widest entry, so the
  // description column is eight wide here because of "2 failed". A check without a run leaves the
  // last column empty but keeps the padding before it. The final line gives the hash cut to seven
  // characters and the overall state.
  srv.on("GET", kPull + "/checks").json(200, R"({"sha":"abcdef0123","state":"failure","checks":[
        {"context":"build","state":"success","description":"ok","run":41},
        {"context":"lint","state":"pending","description":"waiting"},
        {"context":"docs","state":"skipped","description":""},
        {"context":"test","state":"error","description":"2 failed","run":42},
        {"context":"odd","description":"no state"}]})");
  auto r = pr({"checks", "acme/web", "7"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "✓  build  ok        run #41\n"
            "•  lint   waiting   \n"
            "-  docs             \n"
            "✗  test   2 failed  run #42\n"
            "✗  odd    no state  \n"
            "abcdef0: failure\n");

  // An empty state is worded as "no checks". None of these three states is pending, so --watch has
  // nothing to wait for: it ends after one pass and prints no blank line after the summary.
  for (auto [state, line, code] : {std::tuple{"", "abcdef0: no checks\n", 0},
                                   {"success", "abcdef0: success\n", 0},
                                   {"error", "abcdef0: error\n", 0}}) {
    srv.clear();
    srv.on("GET", kPull + "/checks")
        .json(200, std::string(R"({"sha":"abcdef0123","state":")") + state + R"("})");
    r = pr({"checks", "acme/web", "7", "--watch"});
    EXPECT_EQ(r.code, code) << state;
    EXPECT_EQ(r.out, line) << state;
  }
}

TEST_F(PrActions, ChecksWatchUntilDone) {
  // Lets the waits between passes go by without real time passing; the context carries this clock
  // into the command.
  testing::InstantClock clock;
  auto ctx = base::withClock(base::Context::background(), clock);
  // Replies registered for the same route are served in order, one for each pass: pending twice,
  // then success. The blank line comes only between passes, so the output ends right after the
  // last summary, and the count of three shows that polling stops once the state is no longer
  // pending.
  srv.on("GET", kPull + "/checks")
      .json(200, R"({"sha":"abc","state":"pending","checks":[{"context":"ci","state":"pending"}]})");
  srv.on("GET", kPull + "/checks")
      .json(200, R"({"sha":"abc","state":"pending","checks":[{"context":"ci","state":"pending"}]})");
  srv.on("GET", kPull + "/checks")
      .json(200, R"({"sha":"abc","state":"success","checks":[{"context":"ci","state":"success","run":3}]})");
  auto r = pr({"checks", "acme/web", "7", "--watch"}, "", ctx);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "•  ci    \nabc: pending\n\n"
            "•  ci    \nabc: pending\n\n"
            "✓  ci    run #3\nabc: success\n");
  EXPECT_EQ(srv.count(), 3u);

  // A failing request in a later pass keeps what was printed.
  srv.clear();
  srv.on("GET", kPull + "/checks").json(200, R"({"sha":"abc","state":"pending"})");
  srv.on("GET", kPull + "/checks").json(502, R"({"error":{"message":"bad gateway"}})");
  r = pr({"checks", "acme/web", "7", "--watch"}, "", ctx);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "abc: pending\n\n");
  EXPECT_EQ(r.err, "vorn: bad gateway (HTTP 502)\n");
}

// Cancels the context once the pass's summary line has been written, so the interrupt
// falls in the wait.
class CancelOnSummary : public base::Writer {
 public:
  // Takes the cancel function by value and moves it into the member, so the writer keeps its own
  // copy for as long as it lives.
  explicit CancelOnSummary(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  base::Error write(std::string_view b) override {
    text.append(b);
    // The search covers everything written so far, since a summary may arrive in several pieces.
    // It stays true for later writes, so cancel_ may be called more than once.
    if (text.find(": pending\n") != std::string::npos) cancel_();
    return {};
  }
  std::string text;

 private:
  std::function<void()> cancel_;
};

TEST_F(PrActions, InterruptedWatchExitsOne) {
  srv.on("GET", kPull + "/checks").json(200, R"({"sha":"abc","state":"pending"})");
  // This test calls prChecks directly instead of through runCli, because it has to supply its own
  // output writer and the time to wait between passes.
  auto c = newClient(srv.url(), "tok");
  ASSERT_TRUE(c.ok());
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  CancelOnSummary out(cancel);
  base::StringWriter err;
  // The wait is one hour on the ordinary clock, so the test finishes promptly only if the cancel
  // ends the wait. The output stops at the summary, without the blank line that otherwise follows
  // a pending pass, and nothing is reported on standard error; only the code of 1 tells that the
  // watch didn't finish.
  int code = prChecks(ctx, *c, "/repos/acme/web/pulls/7/checks", true, out, err, std::chrono::hours(1));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.text, "abc: pending\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(srv.count(), 1u);
}

TEST_F(PrActions, Threads) {
  srv.on("GET", kPull + "/threads").json(200, R"([
        {"id":31,"path":"a.go","line":10,"current_line":14,"comments":[
          {"author":"ann","body":"  Why this?\nAnd this?  "},{"author":"bo","body":"later","pending":true}]},
        {"id":32,"path":"b.go","line":10,"current_line":10,"outdated":true,"resolved":true,"comments":[]},
        {"id":33,"path":"c.go","line":0,"outdated":true,"comments":[{"author":"cy","body":"x"}]},
        {"id":34,"path":"","resolved":true,"resolved_by":"dee","comments":[]},
        {"id":35,"path":"d.go","line":5,"current_line":0}])");
  auto r = pr({"threads", "acme/web", "#7"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Resolved threads 32 and 34 are left out without --all. Comment bodies are trimmed at both
  // ends, and their further lines are indented by four spaces to set them apart from the author
  // lines. A blank line separates threads, with none after the last.
  EXPECT_EQ(r.out,
            "Thread 31  a.go:10 (now line 14)\n"
            "  ann: Why this?\n    And this?\n"
            "  bo (pending): later\n"
            "\n"
            "Thread 33  c.go — outdated\n"
            "  cy: x\n"
            "\n"
            "Thread 35  d.go:5\n");
  EXPECT_EQ(srv.last().target(), kPull + "/threads");

  // Now the resolved threads appear in their place in the list. Thread 32 has no resolved_by, so
  // it reads "resolved by someone".
  r = pr({"threads", "acme/web", "7", "--all"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n\nThread 32  b.go:10 — resolved by someone\n\nThread 33"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n\nThread 34  conversation — resolved by dee\n\n"), std::string::npos) << r.out;

  // The two messages tell an empty list from a filtered one: without --all the reply does hold a
  // thread, but it is resolved, so "No unresolved threads." is printed.
  for (auto [all, line] : {std::pair{false, "No unresolved threads.\n"}, {true, "No threads.\n"}}) {
    srv.clear();
    srv.on("GET", kPull + "/threads").json(200, all ? "[]" : R"([{"id":1,"resolved":true}])");
    r = pr(all ? std::vector<std::string>{"threads", "acme/web", "7", "--all"}
               : std::vector<std::string>{"threads", "acme/web", "7"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, line);
  }
}

// A reply is a comment with in_reply_to and keeps its surrounding spaces, yet a body of only
// blanks is refused. Resolving and unresolving use the same PUT with a different flag, answered by
// a 204 without a body. The pull request may be written #7, but the thread must be a plain number,
// so #31 and 3x are refused. A wrong number of operands, a repository without a slash or a bad
// pull number gives the usage text. Refusals here exit with 2, not with 1 as for merge and review.
TEST_F(PrActions, ThreadActions) {
  const std::string threadNo = "vorn: give the thread's number, from vorn pr threads\n";
  expectExchanges(
      *this, srv,
      {
          {{"reply", "acme/web", "#7", "31", "--body", "  ok  "},
           0,
           "Replied in thread 31\n",
           "",
           "POST",
           kPull + "/comments",
           R"({"body":"  ok  ","in_reply_to":31})"},
          {{"resolve", "acme/web", "7", "31"},
           0,
           "Thread 31 resolved\n",
           "",
           "PUT",
           kPull + "/threads/31/resolution",
           R"({"resolved":true})"},
          {{"unresolve", "acme/web", "7", "31"},
           0,
           "Thread 31 unresolved\n",
           "",
           "PUT",
           kPull + "/threads/31/resolution",
           R"({"resolved":false})"},
          {{"reply", "acme/web", "7", "#31", "--body", "ok"}, 2, "", threadNo},
          {{"resolve", "acme/web", "7", "3x"}, 2, "", threadNo},
          {{"reply", "acme/web", "7", "31", "--body", " \t"}, 2, "", "vorn: give the reply with --body\n"},
          {{"threads", "acme/web", "7", "31"}, 2, "", threadUsage()},
          {{"resolve", "acme/web", "7"}, 2, "", threadUsage()},
          {{"threads", "acmeweb", "7"}, 2, "", threadUsage()},
          {{"threads", "acme/web", "x7"}, 2, "", threadUsage()},
      });
  // Unlike comment, reply has no --body-file flag. The 46 characters compared are the whole error
  // line, its newline and the first four letters of the usage text.
  auto r = pr({"reply", "acme/web", "7", "31", "--body-file", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, 46), "flag provided but not defined: -body-file\nUsag");
  // Operands are checked before the login; the login before the reply's body.
  r = runCli({"pr", "reply", "acme/web", "7", "31"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  r = runCli({"pr", "reply", "acme/web", "7", "#31"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace vorn::cli
