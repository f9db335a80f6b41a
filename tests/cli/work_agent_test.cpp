/*
 * Runs the agent commands of `vorn work` against a fake server and checks the exit code, both
 * output streams and the requests that arrived. A test registers replies, passes the server's
 * environment to runCli and then reads the recorded requests back. A path with no registered reply
 * answers 404, and several tests lean on that to play a missing state, candidate or attachment.
 * The item built by itemJSON and the text in kPrinted belong together, so a change to one needs
 * the same change in the other.
 */
#include "cli/work_agent.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"
#include "workstate/state_text.h"
#include "workstate/state_text_cohort.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;
using testing::TempDir;

constexpr const char* kItemPath = "/api/v1/repos/acme/app/work/5";

// An item with a branch, a candidate and the given sessions.
std::string itemJSON(const std::string& sessions) {
  // The candidate is 3.7 on purpose: it is printed as 3, so the fraction is cut off and not
  // rounded. The revision becomes "@2", and last_error appears in brackets after the state.
  return R"({"id":5,"key":"VORN-5","type":"task","title":"Fix it","state":"running",
    "data":{"last_error":"boom","branch":"vorn/5","target":"main","candidate":3.7,"revision":2},
    "actions":[{"name":"stop"},{"name":"discard"}],"sessions":)" +
         sessions + "}";
}

// Holds no session text, so it fits the item whatever sessions were put in it; show adds its
// session rows after it.
constexpr const char* kPrinted =
    "VORN-5 (#5) task: Fix it\n"
    "state: running (boom)\n"
    "branch: vorn/5, for main\n"
    "candidate: 3, @2\n"
    "actions: stop, discard\n";

// Completed and failed both count as over, so an item with these two has no session to attach to.
// The last of them, 2, is the one that resume names.
constexpr const char* kOver = R"([{"id":1,"action":"start_work","state":"completed"},
  {"id":2,"action":"revise","state":"failed"}])";

// The cases fix the order of the checks. --keep with --discard is refused first, even with no
// login and no operands; then comes the login, and after it the subcommand, the operands and the
// required flags. So "List" gives the login message without a login and the usage text with one.
TEST(WorkAgent, CommonStepsRefuseBeforeTheServer) {
  FakeServer srv;
  TempDir cfg;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
  };
  auto logged = srv.env();
  // Points the configuration at an empty folder, so a login stored on the machine that runs the
  // tests cannot change the result.
  std::map<std::string, std::string> none = {{"XDG_CONFIG_HOME", cfg.path()}};
  const Case cases[] = {
      {{"work", "resume", "acme/app", "5", "--keep", "--discard"},
       logged,
       2,
       "vorn: --keep or --discard, not both\n"},
      {{"work", "show", "--keep", "--discard"}, none, 2, "vorn: --keep or --discard, not both\n"},
      {{"work", "show", "acme", "76"}, logged, 2, workUsage()},
      {{"work", "show", "acme/app", "vorn76"},
       logged,
       2,
       "vorn: \"vorn76\" isn't a work item: a key (VORN-76) or a number (76)\n"},
      {{"work", "show", "acme/app", "#"},
       logged,
       2,
       "vorn: \"#\" isn't a work item: a key (VORN-76) or a number (76)\n"},
      {{"work", "show", "acme/app", "5"}, none, 1, testing::kNotLoggedIn},
      // No login: said before the clone is looked at, which would name no server.
      {{"work", "show", "VORN-76"}, none, 1, testing::kNotLoggedIn},
      // A name that is no subcommand: the login first, then the usage.
      {{"work", "List", "acme/app", "5"}, none, 1, testing::kNotLoggedIn},
      {{"work", "List", "acme/app", "5"}, logged, 2, workUsage()},
      {{"work", "import-report", "acme/app", "5", "--source", "x"},
       logged,
       2,
       "vorn: import-report needs --source and --file\n"},
      {{"work", "answer", "acme/app", "5"}, logged, 1, "vorn: --answer is required\n"},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args, "", c.env);
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  // Counted after the whole table: none of the refusals may have cost a request.
  EXPECT_EQ(srv.count(), 0u);
}

// A key loses its "#" and is put in upper case, so "#vorn-76" and "VORN-76" reach the same path. A
// number goes into the path as typed: "+7" stays "+7" and does not become "7". Another spelling
// would meet no registered reply and fail the exit code check.
TEST(WorkAgent, ReferencesGiveOnePath) {
  FakeServer srv;
  srv.on("POST", "/api/v1/repos/acme/app/work/VORN-76/actions/stop").json(200, itemJSON("[]"));
  srv.on("POST", "/api/v1/repos/acme/app/work/+7/actions/stop").json(200, itemJSON("[]"));
  for (auto ref : {"#vorn-76", "VORN-76", "+7"}) {
    auto r = runCli({"work", "stop", "acme/app", ref}, "", srv.env());
    EXPECT_EQ(r.code, 0) << ref << r.err;
  }
  auto reqs = srv.requests();
  // The loop's order gives the indexes below their meaning, and the assertion keeps them within
  // the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, reqs[1].path);
  EXPECT_EQ(reqs[2].path, "/api/v1/repos/acme/app/work/+7/actions/stop");
}

// Start and revise send a note even when none was given, as an empty string; discard sends its
// reason; stop sends nothing. --no-attach makes the first two end after the item is printed.
TEST(WorkAgent, ActionsSendTheirBodiesAndPrintTheItem) {
  FakeServer srv;
  for (auto a : {"start_work", "revise", "stop", "discard"}) {
    srv.on("POST", std::string(kItemPath) + "/actions/" + a).json(200, itemJSON(kOver));
  }
  struct Case {
    std::vector<std::string> args;
    std::string action;
    std::string body;
  };
  const Case cases[] = {
      {{"work", "start", "acme/app", "5", "--no-attach", "--note", "go"}, "start_work", R"({"note":"go"})"},
      {{"work", "revise", "acme/app", "5", "--no-attach"}, "revise", R"({"note":""})"},
      {{"work", "stop", "acme/app", "5"}, "stop", ""},
      {{"work", "discard", "acme/app", "5", "--reason", "dup"}, "discard", R"({"reason":"dup"})"},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args, "", srv.env());
    EXPECT_EQ(r.code, 0) << c.action << r.err;
    EXPECT_EQ(r.out, kPrinted) << c.action;
    EXPECT_EQ(r.err, "");
    auto req = srv.last();
    EXPECT_EQ(req.path, std::string(kItemPath) + "/actions/" + c.action);
    EXPECT_EQ(req.body, c.body) << c.action;
    // An action without a body must not announce a content type either.
    if (c.body.empty()) {
      EXPECT_FALSE(req.hasHeader("Content-Type"));
    }
  }
}

// The instruction becomes the note, or follows the person's own note after a blank line. " mine "
// loses its leading space but keeps the one before the blank line, so it is the joined text whose
// ends are trimmed. In the raw strings \n is the JSON escape as sent, not a line break.
TEST(WorkAgent, AskBeforePublishAddsItsInstruction) {
  FakeServer srv;
  srv.on("POST", std::string(kItemPath) + "/actions/start_work").json(200, itemJSON("[]"));
  auto r = runCli({"work", "start", "acme/app", "5", "--no-attach", "--ask-before-publish"}, "", srv.env());
  ASSERT_EQ(r.code, 0) << r.err;
  auto body = srv.last().body;
  EXPECT_EQ(body.rfind(R"({"note":"Before you publish (candidate_publish), ask the person)", 0), 0u) << body;
  auto r2 =
      runCli({"work", "start", "acme/app", "5", "--no-attach", "--ask-before-publish", "--note", " mine "},
             "", srv.env());
  ASSERT_EQ(r2.code, 0);
  EXPECT_EQ(srv.last().body.rfind(R"({"note":"mine \n\nBefore you publish)", 0), 0u) << srv.last().body;
}

// The action itself succeeded, so the item and a blank line are printed before the command fails
// for want of a session to follow. The single request shows that it tried no attachment.
TEST(WorkAgent, StartWithEverySessionOverSaysSoAfterTheItem) {
  FakeServer srv;
  srv.on("POST", std::string(kItemPath) + "/actions/start_work").json(200, itemJSON(kOver));
  auto r = runCli({"work", "start", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, std::string(kPrinted) + "\n");
  EXPECT_EQ(r.err, "vorn: it has no session going on\n");
  EXPECT_EQ(srv.count(), 1u);
}

// What resume does here depends on its flags and on the sessions. With both sessions over, --keep
// is refused, no choice gives advice, and a note starts a revision; with no sessions at all it
// revises even without a note.
TEST(WorkAgent, ResumeWithEverySessionOver) {
  FakeServer srv;
  srv.on("GET", kItemPath).json(200, itemJSON(kOver));
  srv.on("GET", std::string(kItemPath) + "/state").status(404);
  srv.on("POST", std::string(kItemPath) + "/actions/revise").json(200, itemJSON("[]"));

  // --keep speaks about the working copy of a held run, and with no session going on there is no
  // such run, so this is an error and not advice.
  auto keep = runCli({"work", "resume", "acme/app", "5", "--keep"}, "", srv.env());
  EXPECT_EQ(keep.code, 1);
  EXPECT_EQ(keep.err, "vorn: it has no session going on: nothing is held to resume\n");
  EXPECT_EQ(keep.out, "");

  auto plain = runCli({"work", "resume", "acme/app", "5", "--no-attach"}, "", srv.env());
  EXPECT_EQ(plain.code, 0) << plain.err;
  // The advice counts as success and takes the place of the item. It names session 2 and its
  // state, the last entry of kOver.
  EXPECT_EQ(plain.out,
            "Its last session, 2, is over (failed). To have the agent go on: vorn work revise acme/app 5\n");

  // A note acts as revise.
  srv.clear();
  srv.on("GET", kItemPath).json(200, itemJSON(kOver));
  srv.on("POST", std::string(kItemPath) + "/actions/revise").json(200, itemJSON("[]"));
  auto note = runCli({"work", "resume", "acme/app", "5", "--note", "again", "--no-attach"}, "", srv.env());
  EXPECT_EQ(note.code, 0) << note.err;
  EXPECT_EQ(note.out, kPrinted);
  EXPECT_EQ(srv.last().path, std::string(kItemPath) + "/actions/revise");
  EXPECT_EQ(srv.last().body, R"({"note":"again"})");

  // No session at all: revise too.
  srv.clear();
  srv.on("GET", kItemPath).json(200, itemJSON("[]"));
  srv.on("POST", std::string(kItemPath) + "/actions/revise").json(200, itemJSON("[]"));
  auto fresh = runCli({"work", "resume", "acme/app", "5", "--no-attach"}, "", srv.env());
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  // The body is the same as that of a plain revise, with the empty note included.
  EXPECT_EQ(srv.last().body, R"({"note":""})");
}

// No attach reply is registered for session 9, so looking for a held run fails. The item is still
// printed, and the failure goes to the error stream with exit code 1. The check stops at the
// "vorn: " prefix and leaves the rest of the message open.
TEST(WorkAgent, ResumeNoAttachReportsAnAttachmentThatFails) {
  FakeServer srv;
  srv.on("GET", kItemPath).json(200, itemJSON(R"([{"id":9,"action":"start_work","state":"running"}])"));
  auto r = runCli({"work", "resume", "acme/app", "5", "--no-attach"}, "", srv.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kPrinted);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.err.rfind("vorn: ", 0), 0u);
}

// The role "odd" stands for one the command does not know, which it prints as "the agent". The
// state waiting_for_human shows that underscores are printed as spaces.
constexpr const char* kState = R"({"work":{"id":5,"key":"VORN-5","title":"Fix it"},
  "stages":[{"name":"work","state":"done"},{"name":"implement","state":"current"}],
  "sessions":[{"id":1,"role":"writer","state":"completed"},{"id":2,"role":"reviewer","state":"waiting_for_human"},
    {"id":3,"role":"odd","state":"running"}]})";

// When the state can be had, its block replaces the plain item. The expected block is made by
// stateBlock itself, so this test pins the session rows and their indent, not the wording of the
// block.
TEST(WorkAgent, ShowPrintsTheStateBlockAndSessionRows) {
  FakeServer srv;
  srv.on("GET", kItemPath).json(200, itemJSON("[]"));
  srv.on("GET", std::string(kItemPath) + "/state").json(200, kState);
  auto r = runCli({"work", "show", "acme/app", "5"}, "", srv.env());
  ASSERT_EQ(r.code, 0) << r.err;
  workstate::State st;
  // jsonDecode gives back an error that is true on failure, so a false result means that st is
  // filled.
  ASSERT_FALSE(base::jsonDecode(kState, st));
  EXPECT_EQ(r.out, workstate::stateBlock(st, false) +
                       "Sessions   1 · writing agent · completed\n"
                       "           2 · review agent · waiting for human\n"
                       "           3 · the agent · running\n");
}

// A missing state (404) and a failing one (500) are treated alike: show prints the plain item,
// says nothing on the error stream and exits with 0. The candidate's history comes next, and the
// sessions last.
TEST(WorkAgent, ShowFallsBackOnThePlainItem) {
  for (int status : {404, 500}) {
    FakeServer srv;
    srv.on("GET", kItemPath).json(200, itemJSON(R"([{"id":1,"action":"start_work","state":"completed"},
                                {"id":2,"action":"revise","state":"running"}])"));
    srv.on("GET", std::string(kItemPath) + "/state").json(status, R"({"error":{"code":"x","message":"no"}})");
    // The first commit has 16 characters and is cut to 12, giving "0123456789ab"; "abc" is shorter
    // and stays whole. A summary gives its first line, so "first\nmore" prints as "first".
    srv.on("GET", std::string(kItemPath) + "/candidate")
        .json(200,
              R"({"number":3,"history":[{"position":1,"commit":"0123456789abcdef","summary":"first\nmore"},
                                             {"position":2,"commit":"abc","summary":"second"}]})");
    auto r = runCli({"work", "show", "acme/app", "5"}, "", srv.env());
    EXPECT_EQ(r.code, 0) << status;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kPrinted) +
                         "  @1 0123456789ab first\n"
                         "  @2 abc second\n"
                         "session 1: start_work, completed\n"
                         "session 2: revise, running\n")
        << status;
  }
  // A failed candidate prints nothing of it.
  FakeServer srv;
  // The state is unregistered here too, so both lookups fail, and with no sessions the plain item
  // is what remains.
  srv.on("GET", kItemPath).json(200, itemJSON("[]"));
  auto r = runCli({"work", "show", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kPrinted);
}

// Sessions are searched from the newest back. Session 3 has just an answered request, so the
// search goes on to 2, which counts although it is completed. There request 7 is answered, and the
// first open one, 8, is taken before 9.
TEST(WorkAgent, AnswerGoesToTheNewestSessionWithAnOpenQuestion) {
  FakeServer srv;
  srv.on("GET", kItemPath)
      .json(200,
            itemJSON(
                R"([{"id":1,"state":"running"},{"id":2,"state":"completed"},{"id":3,"state":"running"}])"));
  srv.on("GET", std::string(kItemPath) + "/sessions/3")
      .json(200, R"({"requests":[{"id":1,"state":"answered"}]})");
  srv.on("GET", std::string(kItemPath) + "/sessions/2")
      .json(200, R"({"requests":[{"id":7,"question":"Which?","state":"answered"},
                                 {"id":8,"question":"Which one?","state":"open"},
                                 {"id":9,"question":"Later?","state":"open"}]})");
  srv.on("POST", std::string(kItemPath) + "/sessions/2/requests/8/answer").json(200, "{}");
  auto r = runCli({"work", "answer", "acme/app", "5", "--answer", "the red one"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Answered: Which one?\n");
  auto reqs = srv.requests();
  // The four are the item, session 3, session 2 and the answer; session 1 is not asked for once a
  // question is found.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].body, R"({"answer":"the red one"})");

  srv.clear();
  // The one session has no requests, so the search runs out and the command fails without posting
  // an answer.
  srv.on("GET", kItemPath).json(200, itemJSON(R"([{"id":1,"state":"running"}])"));
  srv.on("GET", std::string(kItemPath) + "/sessions/1").json(200, R"({"requests":[]})");
  auto none = runCli({"work", "answer", "acme/app", "5", "--answer", "x"}, "", srv.env());
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "vorn: the agent has no open question\n");
}

// Without flags the range is sent as from=0 and to=0. The reply mixes "PATCH" with "patch" because
// field names are matched without regard to case. Nothing is put between patches, so the last one,
// "x", ends the output without a line break.
TEST(WorkAgent, DiffPrintsPatchesBackToBack) {
  FakeServer srv;
  srv.on("GET", std::string(kItemPath) + "/compare?from=0&to=0")
      .json(200,
            R"({"FROM":0,"To":2,"Files":[{"path":"a","PATCH":"--- a\n+++ a\n"},{"path":"b","patch":"x"}]})");
  // An empty list of files is a success with no output, not an error.
  srv.on("GET", std::string(kItemPath) + "/compare?from=1&to=3").json(200, R"({"files":[]})");
  auto r = runCli({"work", "diff", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "--- a\n+++ a\nx");
  auto r2 = runCli({"work", "diff", "acme/app", "5", "--from", "1", "--to", "3"}, "", srv.env());
  EXPECT_EQ(r2.code, 0) << r2.err;
  EXPECT_EQ(r2.out, "");
}

// A sequence that one file's patch opens and never ends hides none of the lines after it.
TEST(WorkAgent, DiffHidesNothingBehindAnOpenSequence) {
  FakeServer srv;
  // The first patch opens a terminal title sequence and has no terminator for it. The text from
  // the escape to the end of that line is dropped, while the line break, "+after" and the next
  // file's patch are kept.
  srv.on("GET", std::string(kItemPath) + "/compare?from=0&to=0")
      .json(200,
            R"({"files":[{"path":"a","patch":"+ok \u001b]0;title\n+after\n"},{"path":"b","patch":"+b\n"}]})");
  auto r = runCli({"work", "diff", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "+ok \n+after\n+b\n");
}

// With --request the command posts an empty body and reports the session it started; without it,
// it reads the item's state and prints from that.
TEST(WorkAgent, Synthesis) {
  FakeServer srv;
  srv.on("POST", std::string(kItemPath) + "/review/synthesis").json(201, R"({"Session":41})");
  auto req = runCli({"work", "synthesis", "acme/app", "5", "--request"}, "", srv.env());
  EXPECT_EQ(req.code, 0) << req.err;
  EXPECT_EQ(req.out, "The synthesizer started (session 41). Its synthesis is evidence; it passes nothing.\n");
  EXPECT_EQ(srv.last().body, "");
  EXPECT_FALSE(srv.last().hasHeader("Content-Type"));

  // No state: only the line.
  auto none = runCli({"work", "synthesis", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No review cohort on its candidate's head.\n");

  const char* withReports = R"({"external":[{"id":3,"source":"skill","summary":"ok","body":"all good"}]})";
  // An external report is enough to add detail, but it makes no cohort, so the line about the
  // missing cohort still comes first.
  srv.on("GET", std::string(kItemPath) + "/state").json(200, withReports);
  auto reports = runCli({"work", "synthesis", "acme/app", "5"}, "", srv.env());
  workstate::State st;
  ASSERT_FALSE(base::jsonDecode(withReports, st));
  EXPECT_EQ(reports.code, 0);
  EXPECT_EQ(reports.out,
            "No review cohort on its candidate's head.\n" + workstate::externalDetail(st.External));

  // This reply takes the place of the earlier one on the same path. A state that fails with 500 is
  // an error here, unlike the 404 above, which counts as having no state, and unlike show, which
  // falls back on the item.
  srv.on("GET", std::string(kItemPath) + "/state").json(500, R"({"error":{"message":"down"}})");
  auto failed = runCli({"work", "synthesis", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "vorn: down (HTTP 500)\n");
}

// The report's text comes from the file, so the standard input passed to the first call is left
// alone.
TEST(WorkAgent, ImportReport) {
  FakeServer srv;
  TempDir dir;
  std::string file = dir.write("r.md", "# Report\n");
  srv.on("POST", std::string(kItemPath) + "/review/external-reports").json(201, R"({"id":12,"revision":2})");
  auto r = runCli(
      {"work", "import-report", "acme/app", "5", "--source", "skill", "--file", file, "--models", "a, b,"},
      "stdin is not read", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Imported report 12 about the candidate's latest revision: evidence, not a review; it passes "
            "nothing.\n");
  // --models is split at commas and nothing more: "a, b," gives "a", " b" with its space, and an
  // empty last name. The summary is sent empty although no flag set it.
  EXPECT_EQ(srv.last().body,
            R"({"body":"# Report\n","claimed_models":["a"," b",""],"source":"skill","summary":""})");

  auto noModels =
      runCli({"work", "import-report", "acme/app", "5", "--source", "s", "--file", file}, "", srv.env());
  EXPECT_EQ(noModels.code, 0);
  // Without --models the field is left out altogether, rather than sent as an empty list.
  EXPECT_EQ(srv.last().body.find("claimed_models"), std::string::npos);

  auto missing =
      runCli({"work", "import-report", "acme/app", "5", "--source", "s", "--file", dir.file("none.md")}, "",
             srv.env());
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("vorn: ", 0), 0u);
  // Still two, from the imports that worked: the file is read before anything is sent, so an
  // unreadable one costs no request.
  EXPECT_EQ(srv.count(), 2u);
}

// The printed line takes its branch names from the server's reply, head.ref and then base.ref, and
// the request carries no body.
TEST(WorkAgent, PullRequest) {
  FakeServer srv;
  srv.on("POST", std::string(kItemPath) + "/pull")
      .json(201, R"({"number":17,"title":"Fix it","head":{"ref":"vorn/5"},"base":{"ref":"main"}})");
  auto r = runCli({"work", "pr", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Opened #17 Fix it (vorn/5 into main)\n");
  EXPECT_EQ(srv.last().body, "");
  EXPECT_FALSE(srv.last().hasHeader("Content-Type"));

  // Replaces the reply registered above, so the same command now meets a refusal, and the server's
  // message is printed with the status after it.
  srv.on("POST", std::string(kItemPath) + "/pull").json(409, R"({"error":{"message":"no candidate"}})");
  auto refused = runCli({"work", "pr", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "vorn: no candidate (HTTP 409)\n");
}

// A StringWriter is not a console, so the output gets neither the rich form nor a styling
// function, here with an empty environment.
TEST(WorkAgent, OutputStyleIsPlainOffAConsole) {
  base::StringWriter w;
  auto k = outputStyle(w, testing::envOf({}));
  EXPECT_FALSE(k.rich);
  EXPECT_EQ(k.style.fn, nullptr);
}

}  // namespace
}  // namespace vorn::cli
