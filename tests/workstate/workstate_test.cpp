/*
 * Checks the questions asked of a work item's State (its name, its stage, what comes next, which
 * findings count, whether an agent is asking) and the HTTP call that fetches one. The first group
 * builds States in memory. The second runs the client against a fake server through the Fetch
 * fixture, where a result can be a State, no State, or an error, and the tests keep these three
 * apart.
 */
#include "workstate/workstate.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"

namespace vorn::workstate {
namespace {

using workstate::State;

// Order and duplicates are kept, because the lookups under test depend on which stage comes first.
State withStages(std::vector<std::pair<std::string, std::string>> stages) {
  State s;
  for (auto& [name, state] : stages) s.Stages.push_back({name, state});
  return s;
}

TEST(WorkState, TablesHoldEveryStageAndLevel) {
  // Labels and titles are separate tables with the same eight stages: the strip says "Implement"
  // where the current stage reads "Implementation". A name that is not in a table yields an empty
  // string.
  EXPECT_EQ(stageLabels().size(), 8u);
  EXPECT_EQ(stageTitles().size(), 8u);
  EXPECT_EQ(lookup(stageLabels(), "implement"), "Implement");
  EXPECT_EQ(lookup(stageTitles(), "work"), "Not started");
  EXPECT_EQ(lookup(stageTitles(), "validate"), "Validation");
  EXPECT_EQ(lookup(attentionLevels(), "ACTION_REQUIRED"), "ACTION REQUIRED");
  EXPECT_EQ(lookup(attentionLevels(), "attention"), "");  // names compare exactly
  EXPECT_EQ(lookup(stageTitles(), "qa"), "");
}

TEST(WorkState, WorkNameFallsBackToTheNumber) {
  State s;
  s.Work.ID = 42;
  EXPECT_EQ(workName(s), "#42");
  s.Work.Key = "CORE-7";
  EXPECT_EQ(workName(s), "CORE-7");
}

TEST(WorkState, StageNow) {
  struct Case {
    const char* name;
    State s;
    const char* want;
  };
  State none;
  State discardedMerged;
  discardedMerged.Work.State = "discarded";
  discardedMerged.Integration.Merged = true;
  State merged = withStages({{"integrate", "current"}});
  merged.Integration.Merged = true;
  State unknown = withStages({{"work", "done"}, {"qa", "current"}});
  // The search stops at the first current stage even when its name is empty, so the later "review"
  // is not used and the answer is "Done".
  State emptyName = withStages({{"", "current"}, {"review", "current"}});
  // The cases follow the order of precedence: discarded, then merged, then the current stage, then
  // "Done". The merged case also has a current "integrate" stage, which must not win.
  std::vector<Case> cases = {
      {"no stages", none, "Done"},
      {"discarded wins over merged", discardedMerged, "Discarded"},
      {"merged", merged, "Integrated"},
      {"long label", withStages({{"work", "done"}, {"implement", "current"}}), "Implementation"},
      {"first current counts", withStages({{"review", "current"}, {"approve", "current"}}), "Review"},
      {"unknown stage reads its name", unknown, "qa"},
      {"current stage without a name", emptyName, "Done"},
  };
  for (const auto& c : cases) EXPECT_EQ(stageNow(c.s), c.want) << c.name;
  EXPECT_EQ(currentStage(unknown), "qa");
  EXPECT_EQ(stageLabel("qa"), "qa");
  EXPECT_EQ(stageLabel("approve"), "Approve");
}

TEST(WorkState, StageAfterSkipsDoneStages) {
  State s = withStages(
      {{"candidate", "done"}, {"review", "done"}, {"validate", "pending"}, {"approve", "pending"}});
  // "review" follows "candidate" but is already done, so the answer moves on to "validate".
  EXPECT_EQ(stageAfter(s, "candidate"), "validate");
  EXPECT_EQ(stageAfter(s, "approve"), "");
  EXPECT_EQ(stageAfter(s, "design"), "");
  // The search does not turn back: "implement" is unfinished but lies before "candidate", so
  // nothing comes after.
  EXPECT_EQ(stageAfter(withStages({{"implement", "current"}, {"candidate", "pending"}}), "candidate"), "");
  EXPECT_TRUE(stageDone(s, "review"));
  EXPECT_FALSE(stageDone(s, "validate"));
  EXPECT_FALSE(stageDone(s, "Review"));
}

TEST(WorkState, NextCommandsAreDistinctAndBounded) {
  State s;
  for (const char* c : {"/approve", "", "/approve", "/integrate", "/Approve"})
    s.NextActions.push_back({"", "", c, ""});
  // Blanks and repeats are dropped and the first appearance sets the order. The comparison is
  // exact, so "/Approve" counts as a different command.
  EXPECT_EQ(nextCommands(s, 4), (std::vector<std::string>{"/approve", "/integrate", "/Approve"}));
  // The limit applies to the commands kept, not the entries read: "/integrate" is the fourth entry
  // but the second result.
  EXPECT_EQ(nextCommands(s, 2), (std::vector<std::string>{"/approve", "/integrate"}));
  EXPECT_TRUE(nextCommands(s, 0).empty());
}

TEST(WorkState, FindingsCountOnlyFindings) {
  State s;
  workstate::Finding blocking;
  blocking.ID = 1;
  blocking.BlocksGate = true;
  blocking.State = "open";
  workstate::Finding closed;
  closed.ID = 2;
  closed.State = "closed";
  s.Findings = {blocking, closed};
  workstate::Finding proposal;
  proposal.BlocksGate = true;
  proposal.State = "open";
  // The proposal is open and blocking like the first finding, so counting it by mistake would turn
  // both results below into 2.
  s.Proposals = {proposal};
  ASSERT_EQ(blockingFindings(s).size(), 1u);
  EXPECT_EQ(blockingFindings(s)[0].ID, 1);
  EXPECT_EQ(openFindings(s), 1u);
}

TEST(WorkState, AskingAndRoleTitles) {
  State s;
  s.Sessions.resize(2);
  EXPECT_FALSE(asking(s));
  // The question sits on the second session, so a check of the first one alone would miss it.
  s.Sessions[1].Question = workstate::Question{};
  EXPECT_TRUE(asking(s));
  EXPECT_EQ(roleTitle("writer"), "Writing agent");
  EXPECT_EQ(roleTitle("designer"), "Design agent");
  EXPECT_EQ(roleTitle("reviewer"), "Review agent");
  EXPECT_EQ(roleTitle("implementer"), "Implementation agent");
  EXPECT_EQ(roleTitle("validator"), "The agent");
}

// The server is declared before the client because members are initialized in that order and the
// client needs its URL. Destruction runs in reverse, so the server outlives the client.
struct Fetch {
  vorn::testing::FakeServer srv;
  api::client c = api::newClient(srv.url(), "tok").value();
  base::Result<std::optional<State>> get(std::string_view org = "acme", std::string_view repo = "api",
                                         std::string_view work = "CORE-7") {
    return fetchWorkState(base::Context::background(), c, org, repo, work);
  }
};

TEST(FetchWorkState, DecodesTheReply) {
  Fetch f;
  f.srv.on("GET", "/api/v1/repos/acme/api/work/CORE-7/state")
      .json(200,
            R"({"work": {"id": 7, "key": "CORE-7"}, "stages": [{"name": "review", "state": "current"}]})");
  auto r = f.get();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->has_value());
  // The first star opens the Result and the second the optional inside it; both were asserted
  // above, as neither may be opened when empty.
  EXPECT_EQ(workName(**r), "CORE-7");
  EXPECT_EQ(stageNow(**r), "Review");
  ASSERT_EQ(f.srv.count(), 1u);
  EXPECT_EQ(f.srv.last().method, "GET");
  EXPECT_EQ(f.srv.last().header("Authorization"), "Bearer tok");
}

TEST(FetchWorkState, EscapesEverySegment) {
  Fetch f;
  // The route is given in escaped form, so it is met only if the slash in the owner is sent as %2F
  // and the blank as %20. An empty JSON object still counts as a State, with its defaults.
  f.srv.on("GET", "/api/v1/repos/a%2Fb/my%20repo/work/12/state").json(200, "{}");
  auto r = f.get("a/b", "my repo", "12");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->has_value());
  // A segment the server would read as a step in the path is refused before any request.
  auto dots = f.get("acme", "api", "..");
  EXPECT_FALSE(dots.ok());
  // Still one request, the one from the first call: ".." failed before anything was sent.
  EXPECT_EQ(f.srv.count(), 1u);
}

TEST(FetchWorkState, NotFoundIsNoStateOtherStatusesAreErrors) {
  Fetch f;
  f.srv.on("GET", "/api/v1/repos/acme/api/work/CORE-7/state").text(404, "no such endpoint");
  // A 404 is a successful call with no State, even though its body is not JSON.
  auto none = f.get();
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // A JSON error body supplies its message; any other body is used as text with the surrounding
  // whitespace trimmed. Both get the status appended.
  for (const auto& c : std::vector<Case>{
           {409, R"({"error": {"code": "conflict", "message": "work is being moved"}})",
            "work is being moved (HTTP 409)"},
           {500, "  oops\n", "oops (HTTP 500)"},
       }) {
    f.srv.clear();
    f.srv.on("GET", "/api/v1/repos/acme/api/work/CORE-7/state").json(c.status, c.body);
    auto r = f.get();
    ASSERT_FALSE(r.ok()) << c.status;
    ASSERT_TRUE(r.error().as<api::apiError>()) << c.status;
    EXPECT_EQ(r.error().as<api::apiError>()->Status, c.status);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(FetchWorkState, AReplyThatDoesNotDecodeIsAnError) {
  Fetch f;
  f.srv.on("GET", "/api/v1/repos/acme/api/work/CORE-7/state")
      .json(200, R"({"work": {"id": 7}, "candidate": {"number": "five"}})");
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  // The server answered 200, so the failure must not look like an apiError, which carries an HTTP
  // status for callers to act on.
  EXPECT_FALSE(r.error().as<api::apiError>());
}

TEST(FetchWorkState, TransportFailureIsAnError) {
  // Building the client succeeds without a reachable server; the failure surfaces when the fetch
  // runs.
  api::client c =
      api::newClient("http://127.0.0.1:" + std::to_string(vorn::testing::closedPort()), "tok").value();
  auto r = fetchWorkState(base::Context::background(), c, "acme", "api", "1");
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace vorn::workstate
