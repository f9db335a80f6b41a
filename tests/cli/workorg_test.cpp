/*
 * Checks the work subcommands that find, show and change items, by comparing the exact requests
 * they send and the exact text they print. The usual path is the same throughout: register answers
 * on a FakeServer, run the command with srv.env(), then compare the recorded requests, often as
 * one string built by targets(). Items may be named by number or by key, and a key costs one extra
 * GET that turns it into a number, so the expected request counts show which checks come before
 * any traffic. Two kinds of failure are kept apart: a wrong form ends with code 2, and a refused
 * or failed action with code 1 and a single line.
 */
#include "cli/workorg.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

// Its state is "running", so the default list keeps it, and its priority and owner give the third
// line of the detailed form.
constexpr const char* kItem7 =
    R"({"id":7,"key":"VORN-7","type":"task","title":"Fix","state":"running","status":"todo",)"
    R"("priority":"high","owner_name":"user1"})";

// Writes one line per request in the order received. The space before the body is written even
// when the body is empty, which is why the expected GET and DELETE lines end in a space before the
// newline.
std::string targets(const FakeServer& srv) {
  std::string s;
  for (const auto& r : srv.requests()) s += r.method + " " + r.target() + " " + r.body + "\n";
  return s;
}

TEST(WorkList, QueryFromFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  };
  // The query has its names in alphabetical order, whatever the order of the flags. --search is
  // sent as "q", the repository comes from "acme/app", a comma becomes %2C and a space becomes
  // "+". Without --limit the value is 100, but a given 0 is passed on as it is. Words such as "me"
  // and "none" are left for the server, and the operand "extra" is ignored.
  const Case cases[] = {
      {{"acme"}, "limit=100"},
      {{"acme/app", "--status", "todo,in_progress"}, "limit=100&repo=app&status=todo%2Cin_progress"},
      {{"acme/app", "--status=s", "--type=t", "--priority=p", "--label=l", "--owner=me", "--parent=4",
        "--ancestor=2", "--cycle=none", "--search=two words", "--sort=-created", "--limit=0", "extra"},
       "ancestor=2&cycle=none&label=l&limit=0&owner=me&parent=4&priority=p&q=two+words&repo=app&sort=-"
       "created&status=s&type=t"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work").json(200, "[]");
    std::vector<std::string> args = {"work", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Must hold before last() is read, so a failure here ends the test.
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().method, "GET");
    EXPECT_EQ(srv.last().target(), "/api/v1/orgs/acme/work?" + c.query);
  }
}

TEST(WorkList, RowsAndStateFilter) {
  FakeServer srv;
  // The same three items are returned whatever is asked, so the differences between the lists
  // below come from filtering in the command itself.
  srv.on("GET", "/api/v1/orgs/acme/work")
      .json(200,
            std::string("[") + kItem7 +
                R"(,{"id":8,"type":"bug","title":"Old","state":"done","status":"done","priority":"none",)"
                R"("repo":"app"},{"id":9,"type":"task","title":"Gone","state":"discarded"}])");
  // With no --state only open items are listed, which leaves out both the done and the discarded
  // one.
  auto open = runCli({"work", "list", "acme"}, "", srv.env());
  EXPECT_EQ(open.code, 0);
  EXPECT_EQ(open.out, "VORN-7 (#7)  task  todo high @user1  -  Fix\n");
  auto done = runCli({"work", "list", "acme", "--state", "done"}, "", srv.env());
  // "done" covers discarded items too. Column widths come from the rows that are printed: here the
  // first column needs only two characters.
  EXPECT_EQ(done.out,
            "#8  bug   done  app  Old\n"
            "#9  task        -    Gone\n");
  auto all = runCli({"work", "list", "acme", "--state=all"}, "", srv.env());
  // With VORN-7 back in the list, "VORN-7 (#7)" widens the first column to 11 characters, and the
  // other rows are padded to match. An item without a repository shows "-".
  EXPECT_EQ(all.out,
            "VORN-7 (#7)  task  todo high @user1  -    Fix\n"
            "#8           bug   done              app  Old\n"
            "#9           task                    -    Gone\n");
}

// The configuration folder points to a path that does not exist, so a command that looked for a
// login first would fail with a different message.
TEST(WorkList, BadStateBeforeLogin) {
  // No login at all: the state is still checked first.
  auto r = runCli({"work", "list", "acme", "--state", "closed"}, "", {{"XDG_CONFIG_HOME", "/nonexistent"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vorn: --state must be open, done or all, not \"closed\"\n");
}

TEST(WorkView, PrintsItemAndItsParts) {
  FakeServer srv;
  // Answers with the number alone, so everything printed below has to come from the second
  // request, the one made by number.
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-7").json(200, R"({"id":7})");
  // Gathers one example of each printed part. The relationships cover the known kinds of target,
  // one that is gone, and one whose kind is a number and not a word. The comments cover an empty
  // author and a reply.
  srv.on("GET", "/api/v1/orgs/acme/work/7")
      .json(200,
            R"({"id":7,"key":"VORN-7","type":"task","title":"Fix it","state":"failed","status":"in_progress",
        "data":{"last_error":"boom","target":"main"},"repo":"app","priority":"low","owner_name":"ann",
        "parent":3,"cycle":2,"target_date":"2026-01-31","labels":["a","b"],"open_blockers":2,
        "actions":[{"name":"start"},{"name":"revise"}],
        "children":[{"id":8,"type":"subtask","title":"Part","status":"todo"}],
        "relationships":[
          {"id":11,"kind":"relates_to","target":{"kind":"work_item","id":1234567,"title":"Other","status":"done"}},
          {"id":12,"kind":"blocks","gone":true,"target":{"kind":"candidate_revision","candidate":3,"position":2,
            "commit":"0123456789abcdef"}},
          {"id":13,"kind":"x","target":{"kind":"check","name":"ci","candidate":3,"state":"passed"}},
          {"id":14,"kind":"x","target":{"kind":"integration","candidate":3,"commit":"fedcba9876543210"}},
          {"id":15,"kind":"x","target":{"kind":7,"id":1000000}}],
        "sessions":[{"id":21,"action":"implement","state":"failed"}],
        "comments":[{"id":31,"body":"first\nmore","author_name":""},
                    {"id":32,"parent":31,"body":"reply","author_name":"bob"}]})");
  // The item's repository is just "app", so the organisation from the command line completes the
  // address.
  srv.on("GET", "/api/v1/repos/acme/app/work/7/candidate")
      .json(200, R"({"history":[{"position":1,"commit":"abcdef0123456789","summary":"one\ntwo"}]})");
  // The "#" is dropped and the key is put in upper case, so this asks for VORN-7.
  auto r = runCli({"work", "view", "acme", "#vorn-7"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  // Commits are cut to 12 characters, and summaries and comments to their first line. A comment
  // without an author name is shown as by vorn. The number of a linked work item is printed in
  // full, 1234567, while the target of unknown kind falls back to a general number form, so
  // 1000000 becomes 1e+06. Underscores in the kind of a link become spaces.
  EXPECT_EQ(r.out,
            "VORN-7 (#7) task: Fix it\n"
            "status: in_progress (state failed) (boom)\n"
            "repository: app, for main\n"
            "priority low; owner ann; parent #3; cycle 2; target 2026-01-31; labels a, b\n"
            "blocked by 2 open item(s)\n"
            "actions: start, revise\n"
            "  @1 abcdef012345 one\n"
            "child #8 subtask (todo): Part\n"
            "relates to #1234567 Other (done) [11]\n"
            "blocks candidate 3 @2 (0123456789ab), gone [12]\n"
            "x check ci on candidate 3 (passed) [13]\n"
            "x integration of candidate 3 (fedcba987654) [14]\n"
            "x 7 1e+06 [15]\n"
            "session 21: implement, failed\n"
            "comment 31 by vorn: first\n"
            "comment 32 by bob (reply to 31): reply\n");
  // The order matters: the key must be turned into a number first, and the candidate can be asked
  // for only once the item has told its repository.
  EXPECT_EQ(targets(srv),
            "GET /api/v1/orgs/acme/work/VORN-7 \n"
            "GET /api/v1/orgs/acme/work/7 \n"
            "GET /api/v1/repos/acme/app/work/7/candidate \n");
}

TEST(WorkView, CandidateFailureIsNoError) {
  // No answer is registered for the candidate, so that request fails with 404. The item is still
  // printed and the code stays 0.
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/7").json(200, R"({"id":7,"type":"task","title":"T","repo":"a/b"})");
  auto r = runCli({"work", "view", "acme", "7"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  // Missing status and state leave empty places, while a missing target is printed as "<nil>".
  EXPECT_EQ(r.out, "#7 task: T\nstatus:  (state )\nrepository: a/b, for <nil>\n");
  // The slash in "a/b" is sent as %2F, so the repository name stays a single part of the path.
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/a%2Fb/work/7/candidate");
}

TEST(WorkTracker, UsageErrorsOfFixedCounts) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/VORN-9")
      .json(404, R"({"error":{"code":"not_found","message":"no"}})");
  struct Case {
    std::vector<std::string> args;
    size_t requests;
  };
  // The number of operands is checked before any lookup, so a wrong count costs no request. "vorn"
  // has no number and so is no key either. A well-formed key that the server does not know costs
  // one request and then gives the usage. link looks up both of its items even when the first
  // fails, hence 2. Comments and links are named by number only, so VORN-3 is refused there
  // without being looked up.
  const Case cases[] = {
      {{"view", "acme"}, 0},
      {{"view", "acme", "VORN-9"}, 1},
      {{"view", "acme", "7", "8"}, 0},
      {{"view", "acme", "vorn"}, 0},
      {{"comment", "acme", "7", "8", "--body", "x"}, 0},
      {{"resolve", "acme", "7"}, 0},
      {{"resolve", "acme", "7", "VORN-3"}, 0},
      {{"link", "acme", "VORN-9", "blocks", "VORN-9"}, 2},
      {{"link", "acme", "7", "blocks"}, 0},
      {{"unlink", "acme", "7", "VORN-3"}, 0},
      {{"create", "acme/app", "x", "--title", "T"}, 0},
      {{"flow", "acme", "extra"}, 0},
      {{"accept", "acme", "7", "8"}, 0},
      {{"decline", "acme", "7", "8"}, 0},
      {{"set-repo", "acme", "7"}, 0},
      {{"list"}, 0},
  };
  for (const auto& c : cases) {
    // The server is shared by all rows, so it is cleared to start the count at zero, and the
    // answer is registered again afterwards.
    srv.clear();
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-9")
        .json(404, R"({"error":{"code":"not_found","message":"no"}})");
    std::vector<std::string> args = {"work"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    // args[1] is the subcommand, added to the message to tell the rows apart when one fails.
    EXPECT_EQ(r.code, 2) << args[1] << " " << args.size();
    EXPECT_EQ(r.err, workUsage()) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(srv.count(), c.requests) << args[1];
  }
}

TEST(WorkEdit, OneItemPatchesSeveralPostBulk) {
  struct Case {
    std::vector<std::string> args;
    std::string requests;
    std::string out;
  };
  // The form for a single item. Edits of several items print table rows instead.
  const std::string printed7 =
      "VORN-7 (#7) task: Fix\nstatus: todo (state running)\npriority high; owner user1\n";
  // Only the fields named by flags are sent. "none" becomes null, and "--title=" sends an empty
  // title instead of leaving it out. The item is looked up before the parent, and a cycle is read
  // as a number. Two items or more go to the bulk address in one request. For move, the last
  // operand is the status. Label lists are split at commas, trimmed and rid of empty entries, so "
  // a, b,,\" gives a and b; the other list is sent empty.
  const Case cases[] = {
      {{"edit", "acme", "7", "--owner", "none"},
       "PATCH /api/v1/orgs/acme/work/7 {\"owner\":null}\n",
       printed7},
      {{"edit", "acme", "7", "--title=", "--target-date", "2026-02-01", "--description", "d"},
       "PATCH /api/v1/orgs/acme/work/7 "
       "{\"description\":\"d\",\"target_date\":\"2026-02-01\",\"title\":\"\"}\n",
       printed7},
      {{"edit", "acme", "VORN-7", "--cycle", "none", "--parent", "#VORN-3"},
       "GET /api/v1/orgs/acme/work/VORN-7 \nGET /api/v1/orgs/acme/work/VORN-3 \n"
       "PATCH /api/v1/orgs/acme/work/7 {\"cycle\":null,\"parent\":3}\n",
       printed7},
      {{"edit", "acme", "7", "--cycle", "#12", "--parent", "none"},
       "PATCH /api/v1/orgs/acme/work/7 {\"cycle\":12,\"parent\":null}\n",
       printed7},
      {{"edit", "acme", "7", "8", "--priority", "high"},
       "POST /api/v1/orgs/acme/work/bulk {\"fields\":{\"priority\":\"high\"},\"items\":[7,8]}\n",
       "VORN-7 (#7)  task  todo high @user1  -  Fix\n#8           bug   done              -  B\n"},
      {{"move", "acme", "7", "done"}, "PATCH /api/v1/orgs/acme/work/7 {\"status\":\"done\"}\n", printed7},
      {{"label", "acme", "7", "--add", " a, b,,"},
       "PATCH /api/v1/orgs/acme/work/7 {\"add_labels\":[\"a\",\"b\"],\"remove_labels\":[]}\n",
       printed7},
      {{"label", "acme", "7", "8", "--remove", "x"},
       "POST /api/v1/orgs/acme/work/bulk {\"fields\":{\"add_labels\":[],\"remove_labels\":[\"x\"]},"
       "\"items\":[7,8]}\n",
       "VORN-7 (#7)  task  todo high @user1  -  Fix\n#8           bug   done              -  B\n"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-7").json(200, R"({"id":7})");
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-3").json(200, R"({"id":3})");
    srv.on("PATCH", "/api/v1/orgs/acme/work/7").json(200, kItem7);
    // Returns the two items in the order they were named, and the table below keeps it.
    srv.on("POST", "/api/v1/orgs/acme/work/bulk")
        .json(200, std::string("[") + kItem7 + R"(,{"id":8,"type":"bug","title":"B","status":"done"}])");
    std::vector<std::string> args = {"work"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    // Comparing the whole log also proves that no request was sent beyond the expected ones.
    EXPECT_EQ(targets(srv), c.requests);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(WorkEdit, ErrorLines) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    size_t requests;
  };
  // "move acme 7" takes 7 as the status, which leaves no item to move. A parent that cannot be
  // read and one that the server does not know give the same line, but the second costs a request.
  // Lookups stop at the first failure: "VORN-9 8" and the doubled VORN-9 both end after one
  // request. In the third row from the end, 7 is fine and "x" is not, and nothing is sent for
  // either.
  const Case cases[] = {
      {{"edit", "acme", "7"},
       "say what to change: --title, --description, --priority, --owner, --parent, --cycle or --target-date",
       0},
      {{"edit", "acme"}, "name a work item", 0},
      {{"move", "acme", "7"}, "name a work item", 0},
      {{"label", "acme"}, "name a work item", 0},
      {{"label", "acme", "7"}, "--add or --remove labels", 0},
      {{"edit", "acme", "7", "--parent", "nope"}, "--parent: a work item, or none", 0},
      {{"edit", "acme", "7", "--parent", "VORN-9"}, "--parent: a work item, or none", 1},
      // A cycle is named by its number: a key is refused, not looked up as a work item.
      {{"edit", "acme", "7", "--cycle", "VORN-3"}, "--cycle: a work item, or none", 0},
      {{"edit", "acme", "7", "x", "--title", "t"},
       "\"X\" isn't a work item: a key (VORN-76) or a number (76)",
       0},
      {{"move", "acme", "VORN-9", "8", "done"}, "no (HTTP 404)", 1},
      {{"label", "acme", "7", "VORN-9", "VORN-9", "--add", "a"}, "no (HTTP 404)", 1},
      {{"edit", "acme", "7", "--title", "t", "--bogus"}, "", 0},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-9")
        .json(404, R"({"error":{"code":"not_found","message":"no"}})");
    std::vector<std::string> args = {"work"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    // The row with an unknown flag is a misuse and ends with code 2; the others are refusals with
    // code 1.
    if (c.err.empty()) {
      EXPECT_EQ(r.code, 2);
      // A search backwards from position 0 can match only at the very start, so this tests the
      // beginning of the text and leaves the rest open. The flag is reported with one dash
      // although it was typed with two.
      EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\n", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.code, 1) << args[1];
      EXPECT_EQ(r.err, "vorn: " + c.err + "\n");
    }
    EXPECT_EQ(srv.count(), c.requests) << c.err;
  }
}

TEST(WorkCreate, Bodies) {
  // Declared outside the loop because the path of the file below is used by a row of the table.
  testing::TempDir dir;
  std::string file = dir.write("d.md", "from a file\n");
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string body;
  };
  // The fixed keys are sent even when empty, while priority and parent go under "fields" and only
  // when given. --type wins over --bug, and --description-file wins over --description. The file
  // name "-" reads standard input. The newline at the end of a file is kept in the description,
  // and a parent of "none" is sent as null.
  const Case cases[] = {
      {{"acme", "--title", "T"},
       "",
       R"({"description":"","fields":{},"repo":"","target":"","title":"T","type":"task"})"},
      {{"acme/app", "--title", "T", "--type", "story", "--bug", "--description", "d", "--target", "main",
        "--priority", "high", "--parent", "4"},
       "",
       R"({"description":"d","fields":{"parent":4,"priority":"high"},"repo":"app","target":"main","title":"T","type":"story"})"},
      {{"acme", "--title", "T", "--bug", "--description", "lost", "--description-file", "-"},
       "from stdin",
       R"({"description":"from stdin","fields":{},"repo":"","target":"","title":"T","type":"bug"})"},
      {{"acme", "--title", "T", "--description-file", file, "--parent", "none"},
       "",
       R"({"description":"from a file\n","fields":{"parent":null},"repo":"","target":"","title":"T","type":"task"})"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    // Answers with a fixed item whatever was sent, so the printed text is the same for every row
    // and only the body differs.
    srv.on("POST", "/api/v1/orgs/acme/work").json(201, kItem7);
    std::vector<std::string> args = {"work", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, c.stdinText, srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().body, c.body);
    EXPECT_EQ(r.out, "VORN-7 (#7) task: Fix\nstatus: todo (state running)\npriority high; owner user1\n");
  }
  // Has no answers registered. Both mistakes must be caught before anything is sent, which the
  // count of 0 at the end confirms.
  FakeServer srv;
  auto noTitle = runCli({"work", "create", "acme"}, "", srv.env());
  EXPECT_EQ(noTitle.code, 1);
  EXPECT_EQ(noTitle.err, "vorn: --title is required\n");
  auto noFile = runCli({"work", "create", "acme", "--title", "T", "--description-file", dir.file("none")}, "",
                       srv.env());
  EXPECT_EQ(noFile.code, 1);
  // Only the start is compared, so the wording of the reason for the failed read is left open.
  EXPECT_EQ(noFile.err.rfind("vorn: ", 0), 0u);
  EXPECT_EQ(srv.count(), 0u);
}

TEST(WorkComments, CommentResolveLinkUnlink) {
  struct Case {
    std::vector<std::string> args;
    std::string request;
    std::string out;
  };
  // A comment that is not a reply sends parent 0. --reopen uses the same address as resolve, with
  // false in place of true. link looks up only the item given as a key, and prints its line from
  // the operands with the new number, 41, from the answer. Numbers of comments and links may carry
  // a "#".
  const Case cases[] = {
      {{"comment", "acme", "7", "--body", "hi"},
       "POST /api/v1/orgs/acme/work/7/comments {\"body\":\"hi\",\"parent\":0}\n",
       "Commented (41)\n"},
      {{"comment", "acme", "VORN-7", "--body", "hi", "--reply", "40"},
       "GET /api/v1/orgs/acme/work/VORN-7 \nPOST /api/v1/orgs/acme/work/7/comments "
       "{\"body\":\"hi\",\"parent\":40}\n",
       "Commented (41)\n"},
      {{"resolve", "acme", "7", "#12"},
       "POST /api/v1/orgs/acme/work/7/comments/12/resolve {\"resolved\":true}\n",
       "Resolved\n"},
      {{"resolve", "acme", "7", "12", "--reopen"},
       "POST /api/v1/orgs/acme/work/7/comments/12/resolve {\"resolved\":false}\n",
       "Reopened\n"},
      {{"link", "acme", "7", "relates_to", "VORN-7"},
       "GET /api/v1/orgs/acme/work/VORN-7 \n"
       "POST /api/v1/orgs/acme/work/7/relationships {\"kind\":\"relates_to\",\"target\":7}\n",
       "#7 relates to #7 [41]\n"},
      {{"unlink", "acme", "7", "#5"}, "DELETE /api/v1/orgs/acme/work/7/relationships/5 \n", "Unlinked\n"},
  };
  for (const auto& c : cases) {
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work/VORN-7").json(200, R"({"id":7})");
    srv.on("POST", "/api/v1/orgs/acme/work/7/comments").json(201, R"({"id":41})");
    srv.on("POST", "/api/v1/orgs/acme/work/7/relationships").json(201, R"({"id":41})");
    // The command still reports success on this text, so it goes by the status and does not need
    // the answer to be JSON.
    srv.on("POST", "/api/v1/orgs/acme/work/7/comments/12/resolve").json(200, "not json");
    // A 204 has no body, so unlink has to manage without one.
    srv.on("DELETE", "/api/v1/orgs/acme/work/7/relationships/5").status(204);
    std::vector<std::string> args = {"work"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(srv), c.request);
    EXPECT_EQ(r.out, c.out);
  }
  // With no answers registered, the missing body must be refused before sending, while unlink does
  // reach the server and gets its 404.
  FakeServer srv;
  auto noBody = runCli({"work", "comment", "acme", "7"}, "", srv.env());
  EXPECT_EQ(noBody.code, 1);
  EXPECT_EQ(noBody.err, "vorn: --body is required\n");
  auto refused = runCli({"work", "unlink", "acme", "7", "5"}, "", srv.env());
  EXPECT_EQ(refused.code, 1);
  // The server's message is passed on with the status after it, and the code is 1, not the 2 of a
  // usage mistake.
  EXPECT_EQ(refused.err,
            "vorn: fake server: no answer for DELETE /api/v1/orgs/acme/work/7/relationships/5 (HTTP 404)\n");
}

}  // namespace
}  // namespace vorn::cli
