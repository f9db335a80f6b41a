// The work item's slash commands on the fake loop against the fake server, with a pager and
// a confirm that record; what only the loop does on an attach loop of its own (plain
// console, no attachment); and end to end through the session command.
#include "session/slash_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/text.h"
#include "devcli/sanitize.h"
#include "platform/http.h"
#include "sdk/attach.h"
#include "sdk/ws.h"
#include "session/attached.h"
#include "session/commands.h"
#include "session/fake_loop.h"
#include "session/panels.h"
#include "session/review_view.h"
#include "session/slash.h"
#include "session/stream_peer.h"
#include "session/work_views.h"
#include "support/fake_server.h"
#include "support/pty.h"
#include "workstate/decide_fixture.h"
#include "workstate/gate.h"
#include "workstate/state_text_cohort.h"

namespace vorn::session {
namespace {

using testing::FakeServer;
using workstate::testing::clientOf;
using workstate::testing::grantOf;
using workstate::testing::kStatePath;
using workstate::testing::recordedConfirm;
using workstate::testing::seen;

constexpr const char* kBase = "/api/v1/repos/acme/app/work/7";

constexpr const char* kState = R"({
  "work": {"id": 7, "key": "CORE-7", "title": "Login"},
  "candidate": {"number": 9, "position": 2, "head": 20},
  "gate": {"state": "blocked", "conditions": [{"kind": "check", "name": "build", "state": "failed", "reason": "build failed"}]},
  "validation": {"required": 1, "checks": [{"name": "build", "state": "failure", "required": true}]},
  "proposals": [{"id": 3, "severity": "minor", "title": "Rename x", "state": "proposed"}]
})";

constexpr const char* kNoState = R"({"error":{"code":"not_found","message":"no state"}})";

// What the two fixtures share: the fake server, and commands run as typed on the loop
// control with a pager and a confirm that record.
class slashRunner : public ::testing::Test {
 protected:
  virtual loopControl& control() = 0;

  // Runs one command as typed, with the recording pager and prompt; false when there is
  // no such command.
  bool slash(std::string_view name, std::string_view arg = "") {
    if (!slashRowOf(name)) return false;
    std::string line = "/" + std::string(name);
    if (!arg.empty()) line += " " + std::string(arg);
    runLine(line);
    return true;
  }
  // A typed line, whatever its word, with the recording pager and prompt.
  void runLine(const std::string& line) {
    slashTools tools;
    tools.page = [this](std::string_view text) { paged.emplace_back(text); };
    tools.confirm = confirm.fn();
    EXPECT_FALSE(slashCommand(control(), line, &tools));
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& r : srv.requests())
      if (r.method == "POST") out.push_back(r.path + " " + r.body);
    return out;
  }

  FakeServer srv;
  recordedConfirm confirm{true};
  std::vector<std::string> paged;
};

// The work commands on the fake loop of a work item's session that may act, against the
// fake server, with a pager and a confirm that record.
class WorkSlash : public slashRunner {
 protected:
  loopControl& control() override { return loop; }
  WorkSlash() {
    loop.grant = grantOf();
    loop.setMayAct(true);
  }

  bool waited(const char* kind) const {
    return std::find(loop.log.begin(), loop.log.end(), kind) != loop.log.end();
  }

  testing::fakeLoop loop{clientOf(srv)};
  std::optional<sdk::attachGrant>& grant = loop.grant;
  base::StringWriter& out = loop.out;
  base::StringWriter& err = loop.err;
};

constexpr const char* kNotWork = "vorn: this session isn't a work item's\n";
constexpr const char* kNoAccess =
    "vorn: you can follow this session, not act on it: that needs write access to its repository\n";

TEST_F(WorkSlash, DecisionsNeedAWorkItemFirstThenWriteAccess) {
  struct Case {
    const char* what;
    bool grant;
    std::int64_t work;
    bool mayAct;
    const char* err;
  };
  const Case cases[] = {
      {"no grant", false, 0, true, kNotWork},
      {"no work item, may act", true, 0, true, kNotWork},
      {"no work item, may not act", true, 0, false, kNotWork},
      {"work item, may not act", true, 7, false, kNoAccess},
  };
  const std::pair<const char*, const char*> commands[] = {
      {"approve", ""},
      {"reject", "no"},
      {"pr", ""},
      {"integrate", ""},
      {"merge", ""},
      {"criteria", "confirm 1"},
      {"design", "approve"},
      {"finding", "P-3 accept"},
  };
  for (const auto& tc : cases) {
    for (const auto& [name, arg] : commands) {
      SCOPED_TRACE(std::string(tc.what) + " /" + name);
      if (tc.grant) {
        grant = grantOf();
        grant->Work = tc.work;
      } else {
        grant.reset();
      }
      loop.setMayAct(tc.mayAct);
      err.clear();
      EXPECT_TRUE(slash(name, arg));
      EXPECT_EQ(err.str(), tc.err);
    }
  }
  EXPECT_EQ(srv.count(), 0u);
  EXPECT_TRUE(confirm.asked.empty());
  EXPECT_EQ(out.str(), "");
}

// A check whose name opens a sequence and never ends it hides nothing of the panel after it.
TEST_F(WorkSlash, AChecksNameLeftOpenHidesNothing) {
  std::string state = kState;
  state.replace(state.find(R"("name": "build", "state": "failure")"), 15, R"("name": "bu\u001b]0;ild")");
  srv.on("GET", kStatePath).json(200, state);
  EXPECT_TRUE(slash("checks"));
  ASSERT_EQ(paged.size(), 1u);
  EXPECT_EQ(paged[0].find("\x1b]"), std::string::npos) << paged[0];
  EXPECT_NE(paged[0].find("bu"), std::string::npos) << paged[0];
}

TEST_F(WorkSlash, ViewsNeedAWorkItemButNotWriteAccess) {
  grant->Work = 0;
  for (const char* name : {"work", "diff", "gates", "finding", "checks", "findings", "synthesis"}) {
    err.clear();
    EXPECT_TRUE(slash(name));
    EXPECT_EQ(err.str(), kNotWork) << name;
  }
  EXPECT_EQ(srv.count(), 0u);

  grant = grantOf();
  loop.setMayAct(false);
  srv.on("GET", kStatePath).json(200, kState);
  err.clear();
  EXPECT_TRUE(slash("gates"));
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(paged.size(), 1u);
}

TEST_F(WorkSlash, AProposalsTriageGoesThroughTheConfirmAndIsPrinted) {
  srv.on("GET", kStatePath).json(200, kState);
  srv.on("GET", std::string(kBase) + "/review").json(200, R"({"proposals":[{"id":3}]})");
  srv.on("POST", std::string(kBase) + "/review/proposals/3/triage")
      .json(200, R"({"state":"needs_evidence"})");
  EXPECT_TRUE(slash("finding", "P-3 Needs-Evidence"));
  ASSERT_EQ(confirm.asked.size(), 1u);
  EXPECT_TRUE(base::hasSuffix(confirm.asked[0], "Send P-3 back to its reviewer for evidence?"));
  EXPECT_EQ(
      posted(),
      (std::vector<std::string>{std::string(kBase) +
                                R"(/review/proposals/3/triage {"decision":"needs_evidence","note":""})"}));
  EXPECT_EQ(out.str(), "Proposal 3: needs evidence, by you.\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(paged.empty());
}

// A decision whose request lost its connection was refused by nobody: its error says what
// happened, in its own words.
TEST_F(WorkSlash, ADecisionLostWithItsConnectionIsNoRefusal) {
  srv.on("GET", kStatePath).json(200, kState);
  srv.on("GET", std::string(kBase) + "/review").json(200, R"({"proposals":[{"id":3}]})");
  srv.on("POST", std::string(kBase) + "/review/proposals/3/triage")
      .json(200, R"({"state":"needs_evidence"})")
      .dropAfter(0);
  EXPECT_TRUE(slash("finding", "P-3 needs-evidence"));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), base::format("vorn: POST %q: the reply ended after 0 of its 26 bytes\n",
                                    srv.url() + kBase + "/review/proposals/3/triage"));
}

TEST_F(WorkSlash, AFailedDecisionIsACommandError) {
  EXPECT_TRUE(slash("criteria", "confirm 0"));
  EXPECT_FALSE(slash("frobnicate"));
  EXPECT_EQ(err.str(), "vorn: refused: /criteria confirm N: N as /work numbers them\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(WorkSlash, AnInterruptCutsADecisionsRequestShort) {
  // The person may think over a question for as long as they like; only an interrupt
  // ends the wait on the server early.
  srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, "[]");
  srv.on("POST", std::string(kBase) + "/pull").hang();
  std::thread presser([&] {
    if (srv.waitForRequests(2, std::chrono::seconds(10))) {
      EXPECT_TRUE(loop.interrupt());
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slash("pr"));
  presser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, api::kRequestTimeout / 2);
  EXPECT_EQ(confirm.asked.size(), 1u);
  // The person said yes: the request may have reached the server before the interrupt.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "vorn: interrupted: Vorn may have recorded it already; /status (or vorn work show CORE-7) shows "
            "whether it did\n");
  // A decision's wait: the interrupt that ends it is its own (WorkSlashOnTheLoop).
  EXPECT_TRUE(waited("decided wait"));
  EXPECT_FALSE(waited("bounded wait"));
}

TEST_F(WorkSlash, AnInterruptBeforeTheQuestionSendsNothing) {
  srv.on("GET", "/api/v1/repos/acme/app/pulls").hang();
  std::thread presser([&] {
    if (srv.waitForRequests(1, std::chrono::seconds(10))) {
      EXPECT_TRUE(loop.interrupt());
    }
  });
  EXPECT_TRUE(slash("pr"));
  presser.join();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "vorn: interrupted: nothing was sent\n");
  EXPECT_TRUE(waited("decided wait"));
}

// The loop's context ends during a decision: that says nothing, the loop is ending.
TEST_F(WorkSlash, TheLoopsEndDuringADecisionSaysNothing) {
  srv.on("GET", "/api/v1/repos/acme/app/pulls").hang();
  std::thread ender([&] {
    if (srv.waitForRequests(1, std::chrono::seconds(10))) loop.end();
  });
  EXPECT_TRUE(slash("pr"));
  ender.join();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// A request to the server's API that outlives the loop's wait on the server is no
// attachment command: it does not reconnect by itself, and its error is its own.
TEST_F(WorkSlash, AFailedRequestIsToldByItsOwnError) {
  srv.on("GET", std::string(kBase) + "/review").hang();
  std::thread mover([&] {
    if (srv.waitForRequests(1, std::chrono::seconds(10))) loop.clock.advance(kServerWait);
  });
  EXPECT_TRUE(slash("reviews"));
  mover.join();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            base::format("vorn: GET %q: context deadline exceeded\n", srv.url() + kBase + "/review"));
  EXPECT_TRUE(paged.empty());
}

TEST_F(WorkSlash, GatesAndChecksComeFromTheStateAndFallBackToTheReview) {
  srv.on("GET", kStatePath).json(200, kState);
  EXPECT_TRUE(slash("gates"));
  EXPECT_TRUE(slash("checks"));
  ASSERT_NE(loop.view().workState(), nullptr);
  EXPECT_EQ(loop.view().workState()->Work.Key, "CORE-7");
  ASSERT_EQ(paged.size(), 2u);
  EXPECT_EQ(paged[0], workstate::gateBlock(*loop.view().workState()));
  EXPECT_EQ(paged[1], viewText(checksPanel(*loop.view().workState())));

  srv.clear();
  paged.clear();
  srv.on("GET", kStatePath).json(404, kNoState);
  srv.on("GET", std::string(kBase) + "/review")
      .json(
          200,
          R"({"candidate":9,"head":20,"reasons":["1 finding open"],"proposals":[{"id":3,"state":"proposed"}]})");
  const char* views[][2] = {{"gates", ""}, {"checks", ""}, {"finding", "P-3"}};
  for (const auto& v : views) EXPECT_TRUE(slash(v[0], v[1]));
  ASSERT_EQ(paged.size(), 3u);
  auto ctx = base::Context::background();
  EXPECT_EQ(paged[0], *gatesPage(ctx, loop.view().client(), *grant));
  EXPECT_EQ(paged[1], *checksPage(ctx, loop.view().client(), *grant));
  EXPECT_EQ(paged[2], *findingPage(ctx, loop.view().client(), *grant, "P-3"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(WorkSlash, ReviewViewsTakeTheirNameAndArgument) {
  srv.on("GET", kStatePath).json(200, kState);
  srv.on("GET", std::string(kBase) + "/review")
      .json(200, R"({"candidate":9,"head":20,"checks":[{"name":"build","state":"failure","summary":"red"}],
                     "proposals":[{"id":3,"state":"proposed","body":"Rename x"}]})");
  using page =
      base::Result<std::string> (*)(const base::Context&, const api::client&, const sdk::attachGrant&);
  const struct {
    const char* name;
    const char* arg;
    page view;
  } views[] = {
      {"evidence", "", checksPage}, {"evidence", "build", checksPage}, {"checks", "build", checksPage},
      {"reviews", "", reviewsPage}, {"findings", "", findingsPage},
  };
  auto ctx = base::Context::background();
  for (const auto& v : views) {
    SCOPED_TRACE(std::string(v.name) + " " + v.arg);
    paged.clear();
    EXPECT_TRUE(slash(v.name, v.arg));
    ASSERT_EQ(paged.size(), 1u);
    EXPECT_EQ(paged[0], *v.view(ctx, loop.view().client(), *grant));
  }
  // One word is the finding's view from the state; two are a decision.
  paged.clear();
  EXPECT_TRUE(slash("finding", "P-3"));
  ASSERT_EQ(paged.size(), 1u);
  EXPECT_TRUE(base::hasPrefix(paged[0], "P-3 · MINOR · a reviewer's proposal\n")) << paged[0];
  EXPECT_TRUE(confirm.asked.empty());
  EXPECT_EQ(err.str(), "");

  // A failed view is a command error and nothing is paged.
  srv.clear();
  srv.on("GET", std::string(kBase) + "/review")
      .json(500, R"({"error":{"code":"internal","message":"down"}})");
  paged.clear();
  EXPECT_TRUE(slash("reviews"));
  EXPECT_TRUE(paged.empty());
  EXPECT_EQ(err.str(), "vorn: refused: down (HTTP 500)\n");
}

TEST_F(WorkSlash, WorkViewsAreShownWithThePager) {
  srv.on("GET", "/api/v1/orgs/acme/work/7/design")
      .json(200, R"({"title":"Keys","state":"draft","candidate":2,"revision":1})");
  srv.on("GET", std::string(kBase) + "/compare")
      .json(200, R"({"to":2,"files":[{"filename":"src/x.c","additions":1,"patch":"@@ -1 +1 @@\n+new"},
                                      {"filename":"y.c","patch":"@@ -2 +2 @@\n-old"}]})");
  auto ctx = base::Context::background();
  EXPECT_TRUE(slash("design"));
  EXPECT_TRUE(slash("diff", "x.c"));
  ASSERT_EQ(paged.size(), 2u);
  auto design = designPage(ctx, loop.view().client(), *grant);
  ASSERT_TRUE(design.ok()) << design.error().text();
  EXPECT_EQ(paged[0], *design);
  EXPECT_EQ(paged[1], "── src/x.c  +1 −0\n@@ -1 +1 @@\n+new\n");
  EXPECT_TRUE(confirm.asked.empty());
}

TEST_F(WorkSlash, Synthesis) {
  // Without write access, a request is refused; the view is not.
  loop.setMayAct(false);
  EXPECT_TRUE(slash("synthesis", "request"));
  EXPECT_EQ(err.str(), kNoAccess);
  EXPECT_EQ(srv.count(), 0u);

  srv.on("GET", kStatePath).json(200, kState);
  EXPECT_TRUE(slash("synthesis"));
  EXPECT_EQ(out.str(), "No review cohort on its candidate's head.\n");

  srv.clear();
  srv.on("GET", kStatePath).json(404, kNoState);
  out.clear();
  EXPECT_TRUE(slash("synthesis", "now"));
  EXPECT_EQ(out.str(), "No review cohort on its candidate's head.\n");

  srv.clear();
  srv.on("GET", kStatePath)
      .json(200, R"({"cohort":{"id":4,"completion":"partial","completed":1,"total":2}})");
  EXPECT_TRUE(slash("synthesis"));
  ASSERT_EQ(paged.size(), 1u);
  EXPECT_TRUE(base::hasPrefix(paged[0], "Review cohort 4: 1/2 completed · partial\n")) << paged[0];

  loop.setMayAct(true);
  out.clear();
  err.clear();
  srv.on("POST", std::string(kBase) + "/review/synthesis").json(202, R"({"session":77})");
  EXPECT_TRUE(slash("synthesis", "request"));
  EXPECT_EQ(out.str(),
            "The synthesizer started (session 77). Its synthesis is evidence; it passes nothing.\n");
  EXPECT_EQ(posted(), (std::vector<std::string>{std::string(kBase) + "/review/synthesis "}));

  srv.on("POST", std::string(kBase) + "/review/synthesis")
      .json(409, R"({"error":{"code":"busy","message":"one runs"}})");
  EXPECT_TRUE(slash("synthesis", "request"));
  EXPECT_EQ(err.str(), "vorn: refused: one runs (HTTP 409)\n");
}

// The same on the attach loop itself (plain console, no attachment), for what only the loop
// does: where an interrupt goes, and the reports of errors that the fake loop copies.
class WorkSlashOnTheLoop : public slashRunner {
 protected:
  loopControl& control() override { return *loop; }
  void SetUp() override {
    io = openAttachIO(in.reader(), out, err, true, testing::envOf({{"XDG_CONFIG_HOME", cfg.path()}}),
                      base::systemClock());
    loop = std::make_unique<attachLoop>(
        base::Context::background(), clientOf(srv), "acme", 42, false, false, [this] { return grant; }, *io,
        hooks);
    loop->setMayAct(true);
  }
  void TearDown() override {
    loop.reset();
    in.end();
    io.reset();
  }

  testing::TempDir cfg;
  testing::PipeInput in;
  base::StringWriter out, err;
  std::unique_ptr<attachIO> io;
  loopHooks hooks;
  std::optional<sdk::attachGrant> grant = grantOf();
  std::unique_ptr<attachLoop> loop;
};

// A second interrupt while the decision ends does reach the loop: two of them detach. The
// first alone stays with the decision, and asks for no pause.
TEST_F(WorkSlashOnTheLoop, ASecondInterruptDuringADecisionReachesTheLoop) {
  srv.on("GET", "/api/v1/repos/acme/app/pulls").json(200, "[]");
  srv.on("POST", std::string(kBase) + "/pull").hang();
  std::thread presser([&] {
    if (srv.waitForRequests(2, std::chrono::seconds(10))) {
      io->interrupt();
      io->interrupt();
    }
  });
  EXPECT_TRUE(slash("pr"));
  presser.join();
  bool pressed = false;
  EXPECT_EQ(io->sigc.tryRecv(pressed), base::Chan<bool>::Poll::Value);
  EXPECT_EQ(io->sigc.tryRecv(pressed), base::Chan<bool>::Poll::Empty);
}

// The fake loop reports a command's and a request's errors as the loop does.
TEST_F(WorkSlashOnTheLoop, TheFakeLoopReportsErrorsAsTheLoopDoes) {
  const base::Error errors[] = {
      base::Error("not now"),
      base::Error::with(base::Cancelled{}, "context canceled"),
      base::Error::with(base::DeadlineExceeded{}, "context deadline exceeded"),
      base::Error::with(commandStalled{}, "no answer came in time"),
      base::Error::with(platform::HttpFailure{}, "GET x: connection refused"),
      sdk::makeCloseError({4401, "expired"}),
      sdk::droppedError(sdk::makeCloseError({4401, "expired"}), true),
      sdk::makeCloseError({4000, "gone"}),
      sdk::makeCloseError({1000, ""}),
      sdk::droppedError(base::Error("reset"), true),
      sdk::droppedError(base::Error("down"), false),
      base::Error(),
  };
  testing::fakeLoop fake(clientOf(srv));
  for (const auto& e : errors) {
    SCOPED_TRACE(e ? e.text() : "no error");
    for (bool command : {true, false}) {
      out.clear();
      err.clear();
      fake.out.clear();
      fake.err.clear();
      if (command) {
        loop->commandError(e);
        fake.commandError(e);
      } else {
        loop->requestError(e);
        fake.requestError(e);
      }
      loop->flushTools();
      fake.flushTools();
      EXPECT_EQ(fake.out.str(), out.str()) << command;
      EXPECT_EQ(fake.err.str(), err.str()) << command;
    }
  }
}

sdk::Run runOf(std::string state, std::string execution = "", std::string hold = "") {
  sdk::Run r;
  r.State = std::move(state);
  r.Execution = std::move(execution);
  r.Hold = std::move(hold);
  return r;
}

TEST(Unavailable, ByAccessRunAndWork) {
  const std::vector<std::string> noAccess = {
      "/pause /resume /takeover /return /cancel /stop, guidance, answers, /finding … /criteria /design "
      "approve "
      "/pr /approve /reject /integrate:",
      "    you can follow this session, not act on it: that needs write access to its repository"};
  const std::vector<std::string> notWork = {
      "/work /design /changes /diff /candidate /reviews /findings /checks /gates /pr /approve /reject "
      "/integrate:",
      "    this session isn't a work item's"};
  const std::string sandbox =
      "/takeover: its run is in Vorn Core's sandbox: only a run on a person's machine has a working copy to "
      "take over";

  struct Case {
    const char* what;
    bool mayAct;
    std::optional<sdk::Run> run;
    bool work;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no access hides the run's lines", false, runOf("completed"), true, noAccess},
      {"no access, no work item",
       false,
       runOf("running"),
       false,
       {noAccess[0], noAccess[1], notWork[0], notWork[1]}},
      {"no run", true, std::nullopt, true, {}},
      {"completed",
       true,
       runOf("completed"),
       true,
       {"/pause /resume /takeover /return /cancel /stop: its run has completed"}},
      {"failed locally",
       true,
       runOf("failed", "local"),
       true,
       {"/pause /resume /takeover /return /cancel /stop: its run has failed"}},
      {"cancelled",
       true,
       runOf("cancelled"),
       true,
       {"/pause /resume /takeover /return /cancel /stop: its run has cancelled"}},
      {"taken over",
       true,
       runOf("held", "local", "takeover"),
       true,
       {"/pause /resume: it's yours now: /return hands it back"}},
      {"held in the sandbox",
       true,
       runOf("held", "", "emergency_stop"),
       true,
       {"/pause: it's held already", "/return: you haven't taken it over", sandbox}},
      {"running locally",
       true,
       runOf("running", "local"),
       true,
       {"/resume: it's running, not held", "/return: you haven't taken it over"}},
      {"waiting in the sandbox",
       true,
       runOf("waiting_for_human"),
       true,
       {"/resume: it's waiting for human, not held", "/return: you haven't taken it over", sandbox,
        "/pause /takeover: it waits for your answer: answer first"}},
      {"not a work item",
       true,
       runOf("running", "local"),
       false,
       {"/resume: it's running, not held", "/return: you haven't taken it over", notWork[0], notWork[1]}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(unavailable(tc.mayAct, tc.run ? &*tc.run : nullptr, tc.work, nullptr), tc.lines);
  }
}

TEST(Unavailable, ByTheWorkState) {
  auto stateOf = [](const char* json) {
    workstate::State s;
    EXPECT_FALSE(base::jsonDecode(json, s));
    return s;
  };
  struct Case {
    const char* json;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {R"({})", {"/candidate /pr /approve /reject /integrate: there's no candidate yet"}},
      {R"({"candidate":{"number":1},"integration":{"merged":true,"pull_request":4}})",
       {"/pr /approve /reject /integrate: it's integrated"}},
      {R"({"candidate":{"number":1},"gate":{"state":"ready_for_decision"}})",
       {"/approve /reject /integrate: there's no pull request yet",
        "/integrate: its gate is READY FOR DECISION (/gates says why)"}},
      {R"({"candidate":{"number":1},"integration":{"pull_request":4},"gate":{"state":"satisfied"}})",
       {"/pr: it has pull request #4"}},
      {R"({"candidate":{"number":1},"integration":{"pull_request":4},"gate":{"state":"blocked","automatic":true}})",
       {"/pr: it has pull request #4",
        "/integrate: Vorn Core integrates it on its own once its gate is satisfied"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto s = stateOf(tc.json);
    EXPECT_EQ(unavailable(true, nullptr, true, &s), tc.lines);
    // Without write access the state says nothing.
    EXPECT_EQ(unavailable(false, nullptr, true, &s).size(), 2u);
  }
}

TEST(SlashHelp, NamesEveryCommandInColumns) {
  const std::string& help = slashHelp();
  ASSERT_TRUE(base::hasSuffix(help, "\n"));
  std::vector<std::string> lines;
  for (size_t at = 0; at < help.size();) {
    size_t end = help.find('\n', at);
    lines.push_back(help.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_GE(lines.size(), 35u);
  EXPECT_LE(lines.size(), 45u);
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    SCOPED_TRACE(l);
    ASSERT_GT(l.size(), 21u);
    if (base::hasPrefix(l, "  /")) {
      // The words start at column 21, or three blanks after a longer command.
      EXPECT_TRUE((l[20] == ' ' && l[21] != ' ') || l.find("   ", 21) != std::string::npos);
    } else {
      EXPECT_TRUE(base::hasPrefix(l, std::string(21, ' ')));
      EXPECT_NE(l[21], ' ');
    }
  }
  for (const auto& cmd : slashCommands()) {
    if (cmd.Name == "help" || cmd.Name == "synthesis") continue;
    bool named = false;
    for (size_t at = help.find("/" + cmd.Name); at != std::string::npos && !named;
         at = help.find("/" + cmd.Name, at + 1)) {
      char after = help[at + 1 + cmd.Name.size()];
      named = after == ' ' || after == '\n' || after == ';' || after == ',';
    }
    EXPECT_TRUE(named) << cmd.Name;
  }
  EXPECT_NE(help.find("/merge"), std::string::npos);
  EXPECT_LT(help.find("/ask QUESTION"), help.find("/guide TEXT"));
  EXPECT_LT(help.find("/stop"), help.find("/detach"));
}

// A role's first commands come in their ranks' order: two rows with one rank would come
// in the rows' order, whatever was meant.
TEST(SlashRows, EachRolesFirstCommandsHaveRanksOfTheirOwn) {
  std::map<std::pair<std::string_view, int>, std::string_view> taken;
  for (const auto& row : slashRows()) {
    for (const auto& f : row.first) {
      auto [at, fresh] = taken.emplace(std::make_pair(f.role, f.rank), row.word);
      EXPECT_TRUE(fresh) << row.word << " has the " << f.role << "'s rank of " << at->second;
    }
  }
}

// Each decision's row reaches its own decision: the decision's first refusal shows where
// it went. Names are matched exactly.
TEST_F(WorkSlash, EachDecisionRowReachesItsDecision) {
  const char* noState =
      "vorn: refused: this Vorn Dev doesn't give the work's state: update it, or decide from the web UI\n";
  struct Case {
    const char* name;
    const char* arg;
    std::string err;
    bool state = false;  // the server gives the state
  };
  const Case cases[] = {
      {"reject", "   ", "vorn: refused: /reject REASON: a rejection says why\n", true},
      {"approve", "", noState},
      {"integrate", "", noState},
      {"merge", "", noState},
      {"design", "reject",
       "vorn: refused: Vorn Dev has no route to reject a design: triage its reviewer's proposals, or leave "
       "it "
       "unapproved\n"},
      {"Approve", "", "vorn: no /Approve; /help lists the commands\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    srv.clear();
    err.clear();
    if (tc.state)
      srv.on("GET", kStatePath).json(200, kState);
    else
      srv.on("GET", kStatePath).json(404, kNoState);
    runLine("/" + std::string(tc.name) + " " + tc.arg);
    EXPECT_EQ(err.str(), tc.err);
  }
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vorn::session

namespace vorn::session {
namespace {

// Through `session attach` itself: the grant's work item and the ready's capabilities reach
// the view (the refusals by both are WorkSlash's), and the confirm reads the next typed line.
TEST(WorkSlashAttached, RefusalsAndATriageAnsweredYes) {
  struct Case {
    const char* what;
    std::int64_t work;
    bool mayAct;
    const char* want;
  };
  const Case cases[] = {
      {"no access", 7, false, kNoAccess},
  };
  const std::string session =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::Attached at("[" + testing::oneConnection(session, tc.mayAct) + "]", tc.work, tc.mayAct);
    at.srv.on("GET", kStatePath).json(200, kState);
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    at.type({"/approve"});
    EXPECT_TRUE(testing::waitFor(at.err, tc.want)) << at.err.str();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    // Only the attach grant is asked for.
    for (const auto& r : at.srv.requests())
      if (r.method == "POST") {
        EXPECT_EQ(r.path, "/api/v1/orgs/acme/work-sessions/42/attach");
      }
  }

  testing::Attached at("[" + testing::oneConnection(session) + "]", 7, true);
  at.srv.on("GET", kStatePath).json(200, kState);
  at.srv.on("GET", std::string(kBase) + "/review").json(200, R"({"proposals":[{"id":3}]})");
  at.srv.on("POST", std::string(kBase) + "/review/proposals/3/triage")
      .json(200, R"({"state":"needs_evidence"})");
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/finding P-3 Needs-Evidence", "y"});
  EXPECT_TRUE(testing::waitFor(at.out, "Proposal 3: needs evidence, by you.\n"))
      << at.out.str() << at.err.str();
  EXPECT_NE(at.out.str().find("Send P-3 back to its reviewer for evidence? [y/N] "), std::string::npos);
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  bool sent = false;
  for (const auto& r : at.srv.requests())
    sent = sent || (r.method == "POST" && r.body == R"({"decision":"needs_evidence","note":""})");
  EXPECT_TRUE(sent);
}

// A file name whose sequence never ends: it ends with the name, and what follows it in the
// view, and all printed after the view, still shows.
constexpr const char* kHostileCompare =
    R"({"to":2,"files":[{"filename":"src/\u001b]8;;http://x/evil.c","status":"modified","additions":1,)"
    R"("patch":"@@ -1 +1 @@\n+x \u001b]0;title"},)"
    R"({"filename":"b.c","status":"added","additions":2,"deletions":1,"patch":"+y"}]})";

TEST(WorkSlashAttached, AFileNameLeftOpenHidesNothingInPlainOutput) {
  const std::string session =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
  testing::Attached at("[" + testing::oneConnection(session) + "]", 7, true);
  at.srv.on("GET", kStatePath).json(404, kNoState);
  at.srv.on("GET", std::string(kBase) + "/compare").json(200, kHostileCompare);
  // Through the output's sanitiser, as the command's output always is.
  devcli::SafeWriter safe(at.out);
  at.consoleOut = &safe;
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/changes", "/diff", "/diff b.c"});
  ASSERT_TRUE(testing::waitFor(at.out, "── b.c  +2 −1\n+y\n── b.c")) << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_NE(o.find(" M src/  +1 −0\n A b.c  +2 −1\n2 files · +3 −1 · base to @2 · /diff PATH shows one\n"
                   "── src/  +1 −0\n@@ -1 +1 @@\n+x \n── b.c  +2 −1\n+y\n── b.c  +2 −1\n+y\n"),
            std::string::npos)
      << o;
  EXPECT_TRUE(base::hasSuffix(o, "Detached.\n")) << o;
}

// On the live console the views are paged through the Terminal, which cleans each write as
// a whole: the name's open sequence must not take the page's later lines with it.
TEST(WorkSlashAttached, AFileNameLeftOpenHidesNothingOnTheConsole) {
  testing::Pty pty(100, 30);
  testing::Console console(pty);
  const std::string session =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
  testing::Attached at("[" + testing::oneConnection(session) + "]", 7, true);
  at.srv.on("GET", kStatePath).json(404, kNoState);
  at.srv.on("GET", std::string(kBase) + "/compare").json(200, kHostileCompare);
  console.use(at);
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  ASSERT_TRUE(pty.shows("RUNNING")) << pty.output();
  // The console's own output processing makes each of the Terminal's line ends "\r\r\n".
  pty.type("/changes\r");
  ASSERT_TRUE(
      pty.shows(" M src/  +1 −0\r\r\n A b.c  +2 −1\r\r\n2 files · +3 −1 · base to @2 · /diff PATH shows one"))
      << pty.output();
  pty.type("/diff\r");
  // Painted, a line at a time.
  const std::string dim = "\x1b[2m", green = "\x1b[32m", reset = "\x1b[0m", end = reset + "\r\r\n";
  ASSERT_TRUE(pty.shows(dim + "── src/  +1 −0" + end + dim + "@@ -1 +1 @@" + end + green + "+x " + end + dim +
                        "── b.c  +2 −1" + end + green + "+y" + end))
      << pty.output();
  EXPECT_EQ(pty.output().find("evil"), std::string::npos);
  pty.type("\x04");  // Ctrl+D leaves
  EXPECT_EQ(at.finish(), 0);
}

}  // namespace
}  // namespace vorn::session
