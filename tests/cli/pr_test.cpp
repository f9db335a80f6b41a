/*
 * Runs the pr subcommands in-process style through runCli and checks their exit codes, printed
 * text and HTTP requests against a fake server. A test registers replies by method and path, runs
 * a command with the server's environment, then compares the output with literal text and reads
 * the request back through srv.last() and srv.count(). Recorded requests add up until srv.clear(),
 * so loops that count requests per case clear the server first. Exit code 0 means success, 1 a
 * failed command and 2 a usage error.
 */
#include "cli/pr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/frame.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::CliResult;
using testing::FakeServer;
using testing::runCli;

// A fake server; runCli gives each command an empty configuration folder, so no saved login
// is found.
class PrTest : public ::testing::Test {
 protected:
  // Takes args by value because it puts "pr" in front of them; in becomes the command's standard
  // input.
  CliResult pr(std::vector<std::string> args, const std::string& in = "") {
    args.insert(args.begin(), "pr");
    return runCli(args, in, srv.env());
  }
  FakeServer srv;
};

// Bare "pr" is a usage error, so the text goes to stderr with code 2; asking for help prints the
// same text to stdout with code 0.
TEST_F(PrTest, UsageText) {
  auto r = runCli({"pr"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prUsage());
  auto h = runCli({"help", "pr"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out, prUsage());

  const std::string& u = prUsage();
  EXPECT_EQ(u.substr(0, 7), "Usage:\n");
  // 53 spaces bring the parenthesis under those of the other lines: "  vorn pr implements ORG/REPO
  // NUMBER --work KEY" is 47 characters, and 6 spaces follow it.
  EXPECT_NE(u.find("\n" + std::string(53, ' ') + "(merge when ready: into the base branch's merge queue)\n"),
            std::string::npos);
  EXPECT_NE(
      u.find("\n  vorn pr unqueue ORG/REPO NUMBER                    (remove it from the merge queue)\n"),
      std::string::npos);
  EXPECT_NE(u.find("\n  vorn pr implements ORG/REPO NUMBER --work KEY      (a PR opened by hand"),
            std::string::npos);
  // The thread lines close it, without their own "Usage:" line.
  std::string tail = threadUsage().substr(7);
  // The 7 dropped above is the length of "Usage:\n", newline included.
  EXPECT_EQ(u.substr(u.size() - tail.size()), tail);
  // The search starts at 1 to pass over the heading at position 0, so a second heading anywhere
  // would be found.
  EXPECT_EQ(u.find("Usage:", 1), std::string::npos);
}

// The frame's checks, in their order: ORG/REPO before the login, the login, the body file,
// the operand count, the number, the subcommand.
TEST_F(PrTest, FrameOrder) {
  struct Case {
    std::vector<std::string> args;
    bool login;
    int code;
    std::string err;  // "USAGE" for the usage text; a prefix otherwise
  };
  // Pairs of rows fix the order. "view acme/web" lacks its number, yet without a login it reports
  // the login and with one the usage text; "bogus" behaves the same way. The 20-digit number is
  // too large for 64 bits and is refused like "12x". list has no use for a body, but its
  // unreadable --body-file still fails the command. A flag placed before the subcommand gives the
  // usage text.
  const Case cases[] = {
      {{"view", "noslash", "1"}, false, 2, "USAGE"},
      {{"view"}, false, 2, "USAGE"},
      {{"view", "acme/web"}, false, 1, testing::kNotLoggedIn},
      {{"view", "acme/web"}, true, 2, "USAGE"},
      {{"create", "acme/web", "x", "--head", "h", "--title", "t"}, true, 2, "USAGE"},
      {{"list", "acme/web", "7"}, true, 2, "USAGE"},
      {{"view", "acme/web", "12x"}, true, 2, "USAGE"},
      {{"view", "acme/web", "##5"}, true, 2, "USAGE"},
      {{"view", "acme/web", "99999999999999999999"}, true, 2, "USAGE"},
      {{"bogus", "acme/web", "1"}, true, 2, "USAGE"},
      {{"bogus", "acme/web", "1"}, false, 1, testing::kNotLoggedIn},
      {{"--state", "x", "list", "acme/web"}, true, 2, "USAGE"},
      {{"list", "acme/web", "--body-file", "/nonexistent/desc.md"}, true, 1, "vorn: "},
      {{"view", "acme/web", "1", "--nosuch"}, true, 2, "flag provided but not defined: -nosuch\n"},
  };
  for (const auto& c : cases) {
    srv.clear();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "pr");
    // An empty environment map is what makes a case run without a login.
    auto r = runCli(args, "", c.login ? srv.env() : std::map<std::string, std::string>{});
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out, "") << what;
    if (c.err == "USAGE") {
      EXPECT_EQ(r.err, prUsage()) << what;
    } else {
      // Compares just the start, since the text after "vorn: " for the unreadable file is not
      // fixed here.
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what << r.err;
    }
    // All these checks come before the first request, even in the cases with a login.
    EXPECT_EQ(srv.count(), 0u) << what;
  }
}

TEST_F(PrTest, NumberAndRepoInThePath) {
  srv.on("GET", "/api/v1/repos/acme/web/pulls/5").json(200, R"({"number":5,"title":"T","state":"closed"})");
  srv.on("GET", "/api/v1/repos/acme/a%2Fb/pulls/5").json(200, R"({"number":5,"title":"T","state":"closed"})");
  // The number is parsed and written out again, so all four spellings ask for pulls/5. view
  // accepts --state but sends nothing for it, as the target has no query.
  for (std::string n : {"5", "#5", "005", "+5"}) {
    auto r = pr({"view", "acme/web", n, "--state", "all"});
    EXPECT_EQ(r.code, 0) << n << r.err;
    EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/web/pulls/5") << n;
  }
  // ORG/REPO splits at its first slash: acme is the organisation and a/b the repository, whose own
  // slash is sent as %2F to stay within one path segment.
  auto r = pr({"view", "acme/a/b", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/a%2Fb/pulls/5");
}

// A draft is named as such just while it is open: both pulls have draft set, but #12 shows
// "merged". Columns are padded to their widest cell, so "login → main" gets three spaces more than
// the two that part the columns... from "fix-it → main".
TEST_F(PrTest, List) {
  srv.on("GET", "/api/v1/repos/acme/web/pulls")
      .json(200, R"([{"number":3,"title":"Add login","state":"open","draft":true,"author":"ann",
                      "head":{"ref":"login"},"base":{"ref":"main"}},
                     {"number":12,"title":"Fix","state":"merged","draft":true,"author":"bo",
                      "head":{"ref":"fix-it"},"base":{"ref":"main"}}])");
  auto r = pr({"list", "acme/web"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "#3   draft   Add login  login → main   ann\n"
            "#12  merged  Fix        fix-it → main  bo\n");
  // Without --state the command asks for open pulls.
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/web/pulls?state=open");

  srv.clear();
  srv.on("GET", "/api/v1/repos/acme/web/pulls").json(200, "[]");
  // The state goes to the server without a check of its value; in the query a space becomes "+".
  r = pr({"list", "acme/web", "--state", "not merged"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/web/pulls?state=not+merged");
}

// The second line of the output depends on the state, and the merge status is asked for just when
// the state is "open". That second request is optional: when it fails, view still exits with 0,
// prints no error and leaves the merge line out.
TEST_F(PrTest, View) {
  struct Case {
    std::string name, pull, status;  // status: the merge-status answer, "" for a failing one
    std::string out;
    bool asksStatus;
  };
  // Commits are cut to 7 characters, so "abcdef123" shows as abcdef1 while "abc" stays whole and a
  // missing one leaves "()". The body is trimmed, and one of nothing but white space prints no
  // blank line either. An unfamiliar state such as "locked" is shown as it is, even with draft
  // set, and a missing mergeable or "checking" reads "mergeability unknown".
  const Case cases[] = {
      {"closed",
       R"({"number":4,"title":"Old","state":"closed","author":"ann","head":{"ref":"h","sha":"abcdef123"},
           "base":{"ref":"main"},"body":"  \n\t\n"})",
       "", "#4 Old\nclosed · ann from h into main\n", false},
      {"merged",
       R"({"number":4,"title":"Old","state":"merged","merged_by":"bo","head":{"ref":"h","sha":"abcdef123"},
           "base":{"ref":"main"},"body":"  Done.\n"})",
       "", "#4 Old\nmerged · bo merged h (abcdef1) into main\n\nDone.\n", false},
      {"open draft, ready",
       R"({"number":4,"title":"New","state":"open","draft":true,"author":"ann","mergeable":"clean",
           "head":{"ref":"h","sha":"abc"},"base":{"ref":"main"}})",
       R"({"mergeable":true})",
       "#4 New\ndraft · ann wants to merge h (abc) into main · can merge\nReady to merge.\n", true},
      {"open with conflicts, not mergeable",
       R"({"number":4,"title":"New","state":"open","author":"ann","mergeable":"conflict",
           "conflict_files":["a.go","b/c.go"],"head":{"ref":"h","sha":"0123456789"},"base":{"ref":"main"},
           "body":"Why.\n\nHow."})",
       R"({"mergeable":false,"reasons":["checks pending","needs review"]})",
       "#4 New\nopen · ann wants to merge h (0123456) into main · conflicts in a.go, b/c.go\n"
       "Can't merge yet: checks pending; needs review\n\nWhy.\n\nHow.\n",
       true},
      {"open, merge status failing",
       R"({"number":4,"title":"New","state":"open","author":"ann","head":{"ref":"h"},"base":{"ref":"main"}})",
       "", "#4 New\nopen · ann wants to merge h () into main · mergeability unknown\n", true},
      {"other state",
       R"({"number":4,"title":"New","state":"locked","draft":true,"author":"ann","mergeable":"checking",
           "head":{"ref":"h"},"base":{"ref":"main"}})",
       "", "#4 New\nlocked · ann wants to merge h () into main · mergeability unknown\n", false},
  };
  for (const auto& c : cases) {
    srv.clear();
    srv.on("GET", "/api/v1/repos/acme/web/pulls/4").json(200, c.pull);
    if (c.status.empty()) {
      srv.on("GET", "/api/v1/repos/acme/web/pulls/4/merge-status")
          .json(500, R"({"error":{"message":"boom"}})");
    } else {
      srv.on("GET", "/api/v1/repos/acme/web/pulls/4/merge-status").json(200, c.status);
    }
    auto r = pr({"view", "acme/web", "4"});
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    // One request for the pull and one for its merge status; the count of 2 also shows that the
    // 500 answer is not retried.
    EXPECT_EQ(srv.count(), c.asksStatus ? 2u : 1u) << c.name;
  }
}

// Unlike the merge status, the pull itself is needed: its error message and HTTP status go to
// stderr and nothing is printed to stdout.
TEST_F(PrTest, ViewFailure) {
  srv.on("GET", "/api/v1/repos/acme/web/pulls/4")
      .json(404, R"({"error":{"code":"not_found","message":"no such pull"}})");
  auto r = pr({"view", "acme/web", "4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: no such pull (HTTP 404)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(PrTest, Create) {
  // An empty --title counts as missing, so both commands stop before a request is sent.
  for (auto args : std::vector<std::vector<std::string>>{
           {"create", "acme/web", "--title", "T"}, {"create", "acme/web", "--head", "h", "--title", ""}}) {
    auto r = pr(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorn: --head and --title are required\n");
  }
  EXPECT_EQ(srv.count(), 0u);

  srv.on("POST", "/api/v1/repos/acme/web/pulls")
      .json(201, R"({"number":9,"title":"T","head":{"ref":"h"},"base":{"ref":"main"},"mergeable":"clean"})");
  // Flags may stand between the subcommand and ORG/REPO.
  auto r = pr({"create", "--head", "h", "acme/web", "--title", "T"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Opened #9 T (h into main), can merge\n");
  // Fields left unset are sent as empty or false, not left out, so the server gets an empty base
  // here.
  EXPECT_EQ(srv.last().body, R"({"base":"","body":"","draft":false,"head":"h","title":"T"})");

  // --body-file wins over --body, and "-" reads standard input with its last newline kept.
  r = pr({"create", "acme/web", "--head", "h", "--title", "T", "--base", "dev", "--draft", "--body", "x",
          "--body-file", "-"},
         "from stdin\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(srv.last().body, R"({"base":"dev","body":"from stdin\n","draft":true,"head":"h","title":"T"})");
}

// edit sends just the fields whose flags were given, so an empty --title or an empty piped body
// still counts as a change. close, reopen and ready send one fixed field each and ignore the edit
// flags: close with --title T sends only the state.
TEST_F(PrTest, EditFamily) {
  struct Case {
    std::vector<std::string> args;
    std::string in;
    std::string body;
  };
  const Case cases[] = {
      {{"edit", "acme/web", "2", "--title", ""}, "", R"({"title":""})"},
      {{"edit", "acme/web", "2", "--base", "dev", "--title", "T"}, "", R"({"base":"dev","title":"T"})"},
      {{"edit", "acme/web", "2", "--body", "b", "--body-file", "-"}, "piped", R"({"body":"piped"})"},
      {{"edit", "acme/web", "2", "--body-file", "-"}, "", R"({"body":""})"},
      {{"close", "acme/web", "2", "--title", "T"}, "", R"({"state":"closed"})"},
      {{"reopen", "acme/web", "2"}, "", R"({"state":"open"})"},
      {{"ready", "acme/web", "2", "--base", "x"}, "", R"({"draft":false})"},
  };
  // The same reply serves all the cases, so even close prints "#2 is open.": the line comes from
  // the server's answer, not from what was asked.
  srv.on("PATCH", "/api/v1/repos/acme/web/pulls/2").json(200, R"({"number":2,"state":"open"})");
  for (const auto& c : cases) {
    auto r = pr(c.args, c.in);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 0) << what << r.err;
    EXPECT_EQ(r.out, "#2 is open.\n") << what;
    EXPECT_EQ(srv.last().method, "PATCH");
    EXPECT_EQ(srv.last().body, c.body) << what;
  }

  srv.clear();
  // --state is a known flag but not one that edit can change, so the command has nothing to send.
  auto r = pr({"edit", "acme/web", "2", "--state", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorn: nothing to change; use --title, --body or --base\n");
  EXPECT_EQ(srv.count(), 0u);

  // As in the list, draft replaces the state just for an open pull; a closed draft reads "closed".
  for (auto [answer, line] : {std::pair{R"({"number":2,"state":"open","draft":true})", "#2 is a draft.\n"},
                              {R"({"number":2,"state":"closed","draft":true})", "#2 is closed.\n"}}) {
    srv.clear();
    srv.on("PATCH", "/api/v1/repos/acme/web/pulls/2").json(200, answer);
    r = pr({"close", "acme/web", "2"});
    EXPECT_EQ(r.out, line);
  }
}

}  // namespace
}  // namespace vorn::cli
