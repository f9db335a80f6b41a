// The work follower against the fake server, on a clock the test moves.
#include "session/follower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/client.h"
#include "session/stream_peer.h"
#include "support/fake_server.h"
#include "support/wait.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

// Moves a fake clock to its next timer whenever a task waits on one, until stopped.
class AutoClock {
 public:
  // The thread sleeps in waitForTimers until some task has a timer pending, then moves the clock
  // onto it. Cancelling the context makes the wait report an error, which ends the loop.
  AutoClock() {
    auto [ctx, stop] = base::withCancel(base::Context::background());
    stop_ = stop;
    t_ = std::thread([this, ctx = ctx] {
      while (!clock.waitForTimers(1, ctx)) {
        // The timer may be gone by the time it is looked up, hence the optional. Advancing by the
        // exact distance lands on the timer: with the clock at 6 s and a timer due at 14 s it
        // moves 8 s.
        if (auto next = clock.nextTimer()) clock.advance(*next - clock.now());
      }
    });
  }
  // The cancel has to come before the join, or the thread would wait on for another timer and the
  // join would never return.
  ~AutoClock() {
    stop_();
    t_.join();
  }
  base::FakeClock clock;

 private:
  std::function<void()> stop_;
  std::thread t_;
};

// The names and numbers here must match the paths the tests script on the server: acme, app and
// work item 12. Session 42 is the one being followed.
workFollow followerOf(const FakeServer& srv) {
  workFollow f;
  f.c = *api::newClient(srv.url(), "t");
  f.g.Org = "acme";
  f.g.Repository = "app";
  f.g.Work = 12;
  f.following = 42;
  return f;
}

// Measures real time even in tests that run on a fake clock, since it waits for other threads to
// get there. It looks every 10 ms and gives up with false after the limit.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds within = 5s) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(WorkFollow, AnnouncesOnlyChangesAfterTheFirstReading) {
  FakeServer srv;
  // The change request never gets a reply, so no change signal triggers a reading and only the
  // clock moved by hand brings the next one.
  srv.on("GET", "/api/v1/orgs/acme/work/changes").hang();
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state")
      .status(500);  // a failed first reading records nothing
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state")
      .json(200,
            R"({"sessions":[{"id":42,"state":"running"},{"id":9,"role":"reviewer","state":"running"}]})");
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state")
      .json(200, R"({"sessions":[{"id":42,"state":"failed"},{"id":9,"role":"reviewer","state":"completed"},)"
                 R"({"id":3,"role":"validator","state":"running"}]})");
  base::FakeClock clock;
  auto f = followerOf(srv);
  base::Chan<std::string> notices(8);
  // With room for one update, a newer reading has to replace one nobody took.
  base::Chan<workUpdate> updates(1);
  auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), clock));
  std::thread t([&, ctx = ctx] { f.run(ctx, notices, updates); });
  // Counts the state readings alone; the hanging change request is in the same list.
  auto reads = [&] {
    size_t n = 0;
    for (const auto& r : srv.requests()) n += r.path.find("/state") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return reads() == 1; }));
  // The timer must be set before the clock moves. An advance made earlier would be lost, as the
  // timer would then count from the later time and not fire.
  ASSERT_TRUE(clock.waitForTimers(1, testing::bounded()).ok());
  clock.advance(120s);
  ASSERT_TRUE(eventually([&] { return updates.size() == 1; }));
  EXPECT_EQ(notices.size(), 0u) << "the first good reading only records";
  ASSERT_TRUE(clock.waitForTimers(1, testing::bounded()).ok());
  clock.advance(120s);
  // All three sessions differ from the first good reading: 9 completed, 3 is new and 42 failed.
  // Only two notices are expected, since 42 is the followed session itself.
  ASSERT_TRUE(eventually([&] { return notices.size() == 2; }));
  stop();
  t.join();
  workUpdate u;
  // The update left must be that of the second good reading, the only one with three rows.
  ASSERT_EQ(updates.tryRecv(u), base::Chan<workUpdate>::Poll::Value);
  ASSERT_TRUE(u.state);
  ASSERT_EQ(u.rows.size(), 3u);
  EXPECT_EQ(u.rows[0].ID, 3) << "rows sorted by id";
  EXPECT_EQ(u.rows[2].ID, 42);
  EXPECT_EQ(updates.size(), 0u) << "the newer reading replaced the older";
  std::string n1, n2;
  notices.tryRecv(n1);
  notices.tryRecv(n2);
  EXPECT_NE(n1, "");
  EXPECT_NE(n2, "");
}

// A 404 for the state is not an error to the caller: read turns to the work item and leaves the
// state unset.
TEST(WorkFollow, WithoutAStateTheRowsComeFromTheWorkItem) {
  FakeServer srv;
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state").status(404);
  srv.on("GET", "/api/v1/orgs/acme/work/12")
      .json(200, R"({"sessions":[{"id":5,"action":"implement","state":"x"}]})");
  auto f = followerOf(srv);
  auto u = f.read(testing::bounded());
  ASSERT_TRUE(u.ok()) << u.error().text();
  EXPECT_FALSE(u->state);
  ASSERT_EQ(u->rows.size(), 1u);
  EXPECT_EQ(u->rows[0].Action, "implement");
  f.g.Repository.clear();
  // Drops the earlier replies and the request count too, so that the count of 1 below covers the
  // second read alone.
  srv.clear();
  srv.on("GET", "/api/v1/orgs/acme/work/12").json(200, R"({})");
  u = f.read(testing::bounded());
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->rows.empty());
  EXPECT_EQ(srv.count(), 1u) << "no state is asked for without a repository";
}

// The followed item is 12. A signal needs both a newer version and an item list that names 12 or
// is missing or null; an empty list or one with only 7 rules it out. The version is taken over in
// each case, signal or not.
TEST(WorkFollow, TheWatcherSignalsNewVersionsThatMayConcernTheItem) {
  struct Case {
    const char* second;
    bool signals;
    const char* since;  // of the request after it
  };
  const Case cases[] = {
      {R"({"version":1})", false, "since=1"},
      {R"({"version":2,"items":[]})", false, "since=2"},
      {R"({"version":2,"items":[7]})", false, "since=2"},
      {R"({"version":2})", true, "since=2"},
      {R"({"version":2,"items":null})", true, "since=2"},
      {R"({"version":2,"items":[7,12]})", true, "since=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    FakeServer srv;
    srv.on("GET", "/api/v1/orgs/acme/work/changes").json(200, R"({"version":1})");
    srv.on("GET", "/api/v1/orgs/acme/work/changes").json(200, c.second);
    // The watcher comes to a stop at its third request, so no later reply can add a signal.
    srv.on("GET", "/api/v1/orgs/acme/work/changes").hang();
    AutoClock ac;
    auto f = followerOf(srv);
    base::Chan<bool> changed(1);
    auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), ac.clock));
    std::thread t([&, ctx = ctx] { f.watch(ctx, changed); });
    // The third request carries the version from the second reply, so once it has arrived that
    // reply has been read.
    ASSERT_TRUE(srv.waitForRequests(3));
    stop();
    t.join();
    // The first reply, version 1, must give no signal either, or the cases that expect none would
    // find one.
    EXPECT_EQ(changed.size(), c.signals ? 1u : 0u);
    auto reqs = srv.requests();
    EXPECT_EQ(reqs[0].query, "") << "the first request knows no version";
    EXPECT_EQ(reqs[1].query, "since=1");
    EXPECT_EQ(reqs[2].query, c.since);
  }
}

TEST(WorkFollow, TheWatcherBacksOffAndKeepsASecondBetweenPolls) {
  std::vector<base::SteadyTime> at;
  std::mutex mu;
  AutoClock ac;
  // After what its handlers use: a request cut short can still be in its hands at the end.
  FakeServer srv;
  // Called from the server's side while the test reads the list, hence the lock.
  auto record = [&](const testing::Request&) {
    std::lock_guard<std::mutex> lock(mu);
    at.push_back(ac.clock.now());
  };
  for (int i = 0; i < 3; ++i) srv.on("GET", "/api/v1/orgs/acme/work/changes").status(500).then(record);
  srv.on("GET", "/api/v1/orgs/acme/work/changes").json(200, R"({"version":1})").then(record);
  srv.on("GET", "/api/v1/orgs/acme/work/changes").status(502).then(record);
  // Last of six scripted replies, though eight requests are awaited: it has to answer the
  // remaining ones as well.
  srv.on("GET", "/api/v1/orgs/acme/work/changes").json(200, R"({"version":1})").then(record);
  auto f = followerOf(srv);
  base::Chan<bool> changed(1);
  auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), ac.clock));
  std::thread t([&, ctx = ctx] { f.watch(ctx, changed); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return at.size() >= 8;
  }));
  stop();
  t.join();
  // A request cut short by the stop may still be recording: read the times under the lock.
  std::vector<base::SteadyTime> seen;
  {
    std::lock_guard<std::mutex> lock(mu);
    seen = at;
  }
  std::vector<long> gaps;
  // Eight times give seven gaps; further requests may have been recorded before the stop and are
  // ignored. Counted from the first request, they come at 0, 2, 6, 14, 15, 17, 18 and 19 s. The
  // answer at 14 s resets the backoff, so the failure at 15 s costs 2 s, not 16.
  for (size_t i = 1; i < 8; ++i)
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(seen[i] - seen[i - 1]).count());
  // 2, 4, 8 after failures; a second after the answer; 2 after the next failure; then at
  // least a second between answers that come at once.
  EXPECT_EQ(gaps, (std::vector<long>{2, 4, 8, 1, 2, 1, 1}));
}

TEST(WorkFollow, TheLongPollIsCancelledInFlight) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/changes").hang();
  srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, "{}");
  auto f = followerOf(srv);
  base::Chan<std::string> notices(8);
  base::Chan<workUpdate> updates(1);
  auto [ctx, stop] = base::withCancel(base::Context::background());
  std::thread t([&, ctx = ctx] { f.run(ctx, notices, updates); });
  // Both the long poll and the state reading must have reached the server, or the stop could come
  // before there is a request to cut short.
  ASSERT_TRUE(srv.waitForRequests(2));
  auto t0 = std::chrono::steady_clock::now();
  stop();
  t.join();
  // run has joined its watcher, whose request was in flight.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
}  // namespace vorn::session
