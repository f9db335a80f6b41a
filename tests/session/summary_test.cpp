/*
 * Checks the closing text printed once an agent's session is over. The tests register canned REST
 * answers on a fake server, call `completion` through the fixture's `run`, then compare what the
 * writer collected and whether a work state came back. There are two main paths: when the work
 * state can be read, the summary is drawn from it and the state is returned; when that request
 * fails, a shorter text is pieced together from the candidate, the compare and the pull requests,
 * and nothing is returned. Routes must be registered before `run`, and the output cleared between
 * two runs in one test. The last tests call the helpers directly.
 */
#include "session/summary.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "support/fake_server.h"

namespace vorn::session {
namespace {

using testing::FakeServer;

// Collects the output in a plain string and reports success for each write. Text from successive
// runs piles up until a test clears it.
struct stringWriter : base::Writer {
  std::string text;
  base::Error write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
};

// Session 4 points at review 9, whose role is where the word "Security" in its heading comes from;
// session 3 has no review. The two `remaining` entries give "2 stages left", and position 5 is
// printed as "@5".
constexpr const char* kSummaryState = R"({
  "work": {"id": 12, "key": "CORE-12", "title": "Fix the login"},
  "stages": [{"name": "implement", "state": "done"}, {"name": "review", "state": "current"}],
  "remaining": ["review", "approve"],
  "sessions": [
    {"id": 3, "role": "implementer", "state": "completed"},
    {"id": 4, "role": "reviewer", "state": "completed", "review": 9}],
  "candidate": {"number": 3, "position": 5},
  "reviews": {"list": [{"id": 9, "role": "security", "state": "approved"}]},
  "gate": {"state": "pending"}
})";

// The server is declared before the client because members are initialised in that order and the
// client needs the server's address.
class Completion : public ::testing::Test {
 protected:
  FakeServer srv;
  api::client c = api::newClient(srv.url(), "tok").value();
  base::FakeClock clock;  // its time of day is 1767225600
  // The number 12 goes into the request paths, while the key is used for display and in the
  // suggested commands.
  sdk::attachGrant grant = [] {
    sdk::attachGrant g;
    g.Org = "acme";
    g.Repository = "app";
    g.Work = 12;
    g.Key = "CORE-12";
    return g;
  }();
  stringWriter out;

  // Leaves `EndedAt` unset, so the session is measured up to the clock's time: 3605 gives 1h0m5s.
  sdk::Session session(std::int64_t id, std::int64_t ranSeconds) {
    sdk::Session s;
    s.ID = id;
    s.CreatedAt = base::Time::fromUnix(1767225600 - ranSeconds);
    return s;
  }

  // Two files with 10 + 1 additions and 2 + 1 deletions, which the summary shows as "2 files · +11
  // −3".
  void compare() {
    srv.on("GET", "/api/v1/repos/acme/app/work/12/compare")
        .json(200, R"({"files":[{"additions":10,"deletions":2},{"additions":1,"deletions":1}]})");
  }
  // The result has a value when the work state was read; the text in `out` is written either way.
  std::optional<workstate::State> run(const sdk::Session* s, std::string_view final,
                                      const std::vector<std::string>& published = {}) {
    return completion(base::Context::background(), c, &grant, s, final, out, published, clock);
  }
};

// Session 3 is looked up by its id in the state's sessions, and its role "implementer" becomes
// "Implementation agent".
TEST_F(Completion, FromTheWorkState) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, kSummaryState);
  compare();
  sdk::Session s = session(3, 3605);
  auto state = run(&s, "completed", {"@4", "@5"});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Work.Key, "CORE-12");
  EXPECT_EQ(out.text,
            "Implementation agent · session completed · 1h0m5s\n"
            "  Published  @4, @5\n"
            "  Candidate  #3 @5 · 2 files · +11 −3\n"
            "  Reviews    1 done complete\n"
            "  Findings   none open\n"
            "  Gate       PENDING\n"
            "  Remaining  review · approve\n"
            "  Next       required reviews are starting\n"
            "The agent's session is over; the work isn't: 2 stages left.\n");
}

// A finished reviewer gets a text about its review. Its length runs from creation to `EndedAt`,
// 120 − 60 = 60 seconds, not up to the clock.
TEST_F(Completion, AReviewerThatCompletedOrFailed) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, kSummaryState);
  compare();
  sdk::Session s = session(4, 120);
  s.EndedAt = base::Time::fromUnix(1767225600 - 60);  // ended a minute ago
  ASSERT_TRUE(run(&s, "completed").has_value());
  EXPECT_EQ(out.text,
            "Security review complete · session 4 · 1m0s\n"
            "  Review     security · review 9 · approved\n"
            "  Found      nothing to change\n"
            "Back to the work: CORE-12 · Review\n"
            "  Reviews    1 done\n"
            "  Findings   none open\n"
            "  Gate       PENDING\n"
            "  Next       required reviews are starting\n"
            "A review doesn't approve the change: the gate and its approvals decide.\n");

  // The same reviewer, when failed, gets the general summary with the candidate row. The first
  // line is cut out at the newline and compared alone.
  out.text.clear();
  ASSERT_TRUE(run(&s, "failed").has_value());
  EXPECT_EQ(out.text.substr(0, out.text.find('\n')), "Review agent · session failed · 1m0s");
  EXPECT_NE(out.text.find("  Candidate  #3 @5 · 2 files · +11 −3\n"), std::string::npos);
}

TEST_F(Completion, NoRoleWithoutARecordAndNoDurationWithoutACreationTime) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, kSummaryState);
  // Id 99 is not among the state's sessions, so the heading falls back to "The agent"; without a
  // creation time it has no duration.
  sdk::Session unknown;
  unknown.ID = 99;
  ASSERT_TRUE(run(&unknown, "cancelled").has_value());
  EXPECT_EQ(out.text.substr(0, out.text.find('\n')), "The agent · session cancelled");
  // The compare failed: the candidate row has no note.
  EXPECT_NE(out.text.find("  Candidate  #3 @5\n"), std::string::npos);
}

TEST_F(Completion, ASessionOfNoWorkItem) {
  // Work 0 means no work item: the heading and the published positions are printed and no request
  // is sent, as the count of zero at the end confirms.
  grant.Work = 0;
  sdk::Session s = session(3, 45);
  EXPECT_FALSE(run(&s, "completed", {"@1"}).has_value());
  EXPECT_EQ(out.text, "Session completed · 45s\n  Published  @1\n");
  out.text.clear();
  // Neither a grant nor a session is required, and underscores in the state name are printed as
  // spaces.
  EXPECT_FALSE(
      completion(base::Context::background(), c, nullptr, nullptr, "waiting_for_human", out, {}, clock));
  EXPECT_EQ(out.text, "Session waiting for human\n");
  EXPECT_EQ(srv.count(), 0u);
}

TEST_F(Completion, PiecedTogetherWithTheWorksPullRequest) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state")
      .json(404, R"({"error":{"code":"not_found","message":"no"}})");
  // The candidate's position is taken from the last entry of its history, here 2, giving "#3 @2".
  srv.on("GET", "/api/v1/repos/acme/app/work/12/candidate")
      .json(200, R"({"number":3,"status":"ready_for_review","history":[{"position":1},{"position":2}]})");
  compare();
  // The branch must match whole: "vorn/work/120" merely begins like "vorn/work/12". Of the two
  // pull requests that do match, the first, 41, is used.
  srv.on("GET", "/api/v1/repos/acme/app/pulls?state=open")
      .json(200, R"([{"number":40,"head":{"ref":"vorn/work/120"}},{"number":41,"head":{"ref":"vorn/work/12"}},
                     {"number":42,"head":{"ref":"vorn/work/12"}}])");
  // One of two findings is open. The running check is neither passed nor failed, yet counts in the
  // total of 3.
  srv.on("GET", "/api/v1/repos/acme/app/pulls/41/core-review")
      .json(200, R"({"findings":[{"state":"open"},{"state":"resolved"}],
                     "checks":[{"state":"success"},{"state":"failure"},{"state":"running"}]})");
  sdk::Session s = session(3, 120);
  EXPECT_FALSE(run(&s, "completed", {"@1", "@2"}).has_value());
  EXPECT_EQ(out.text,
            "Session completed · 2m0s\n"
            "  Published  @1, @2\n"
            "  Candidate  #3 @2, ready for review\n"
            "  Changes    2 files · +11 −3\n"
            "  Review     pull request #41 · 1 open findings\n"
            "  Checks     1 passed, 1 failed, 3 in all\n"
            "  Next       vorn pr view acme/app 41 · vorn work diff acme/app CORE-12\n");
}

// A 500 leads to the same fallback as a 404. No head is "vorn/work/12", so the text suggests
// opening a pull request, and with an empty key the commands name the work by its number.
TEST_F(Completion, PiecedTogetherWithoutAPullRequest) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state")
      .json(500, R"({"error":{"code":"x","message":"down"}})");
  srv.on("GET", "/api/v1/repos/acme/app/work/12/candidate").json(200, R"({"number":3,"status":"draft"})");
  srv.on("GET", "/api/v1/repos/acme/app/pulls?state=open")
      .json(200, R"([{"number":40,"head":{"ref":"vorn/work/120"}},{"number":43,"head":{"ref":"CORE-12"}}])");
  grant.Key = "";
  EXPECT_FALSE(run(nullptr, "failed").has_value());
  EXPECT_EQ(out.text,
            "Session failed\n"
            "  Candidate  #3, draft\n"
            "  Review     no pull request yet: its review and checks come with one\n"
            "  Next       vorn work pr acme/app 12 · vorn work diff acme/app 12\n");
}

// No route is registered, so the requests fail and the text stops at the missing candidate. A
// known length of zero still prints "0s".
TEST_F(Completion, PiecedTogetherWithoutACandidate) {
  sdk::Session s = session(3, 0);
  EXPECT_FALSE(run(&s, "completed").has_value());
  EXPECT_EQ(out.text, "Session completed · 0s\n  Candidate  none published\n");
}

TEST_F(Completion, AnOpenSessionIsMeasuredToNow) {
  sdk::Session s = session(3, 10);
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(durationPart(&s, clock), " · 12s");  // 11.5 s rounds away from zero
  EXPECT_EQ(durationPart(nullptr, clock), "");
  // Centuries apart: no overflow, a long duration.
  s.CreatedAt = base::Time::parse("1200-01-01T00:00:00Z").value();
  // The dates are some 7800 years apart, but the printed length is about 146 years: the difference
  // is capped instead of wrapping around.
  s.EndedAt = base::Time::parse("9000-01-01T00:00:00Z").value();
  EXPECT_EQ(durationPart(&s, clock), " · 1281023h53m38s");
  // Without a creation time there is no duration, even though an end time is still set.
  s.CreatedAt = {};
  EXPECT_EQ(durationPart(&s, clock), "");
}

TEST_F(Completion, CompareTextAndWorkPull) {
  srv.on("GET", "/api/v1/repos/acme/app/work/12/compare").json(200, R"({"files":[]})");
  EXPECT_EQ(compareText(base::Context::background(), c, grant), "0 files · +0 −0");
  // Drops the registered routes so that the same path can answer differently next. After the
  // second clear nothing answers, and the helpers return an empty text and 0.
  srv.clear();
  srv.on("GET", "/api/v1/repos/acme/app/work/12/compare")
      .json(200, R"({"files":[{"additions":3,"deletions":4}]})");
  EXPECT_EQ(compareText(base::Context::background(), c, grant), "1 file · +3 −4");
  srv.clear();
  EXPECT_EQ(compareText(base::Context::background(), c, grant), "");
  EXPECT_EQ(workPull(base::Context::background(), c, grant), 0);
  // "vorn/work/1" is a prefix of the wanted branch and must not match it.
  srv.on("GET", "/api/v1/repos/acme/app/pulls?state=open")
      .json(200, R"([{"number":7,"head":{"ref":"vorn/work/1"}}])");
  EXPECT_EQ(workPull(base::Context::background(), c, grant), 0);
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/app/pulls?state=open");
}

}  // namespace
}  // namespace vorn::session
