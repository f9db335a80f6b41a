/*
 * Checks how an attach grant is asked for, kept and read back, against a fake server with scripted
 * replies. A request function and a getter share one grantCell: a successful request stores the
 * decoded reply there, and the getter sees it from then on. A refused or undecodable reply is
 * returned as an error and leaves the cell as it was. The other tests cover the byte limit on the
 * client's instance name, the cell under several threads, and the list of a work item's sessions,
 * which is looked up with a grant's organization and work number.
 */
#include "session/grant.h"

#include <gtest/gtest.h>

#include <thread>

#include "sdk/ws.h"
#include "support/fake_server.h"

namespace vorn::session {
namespace {

using testing::FakeServer;

// The "x" among the people is not a numeric id, so decoding must drop that entry without failing
// the whole grant.
constexpr const char* kGrant = R"({"grant":"g-1","session":7,"person":42,"url":"ws://127.0.0.1:1/s",
  "org":"acme","repository":"app","work":12,"people":{"42":"Ada","x":"skipped"},"key":"CORE-12"})";

api::client grantClientOf(const FakeServer& srv) { return api::newClient(srv.url(), "tok").value(); }

// The limit counts bytes, not characters, so a result may come out shorter than 100.
TEST(ClientInstance, CutsAtOneHundredBytesNeverInsideACharacter) {
  EXPECT_EQ(clientInstance(""), "");
  EXPECT_EQ(clientInstance("build-01"), "build-01");
  EXPECT_EQ(clientInstance(std::string(150, 'h')), std::string(100, 'h'));
  // 50 three-byte characters: 33 of them fit in 100 bytes, the 34th would end at 102.
  std::string wide;
  for (int i = 0; i < 50; ++i) wide += "機";
  EXPECT_EQ(wide.size(), 150u);
  std::string cut = clientInstance(wide);
  EXPECT_EQ(cut.size(), 99u);
  EXPECT_EQ(cut, wide.substr(0, 99));
  // A two-byte character straddling byte 100 is left out whole.
  std::string straddle = std::string(99, 'a') + "é";
  EXPECT_EQ(clientInstance(straddle), std::string(99, 'a'));
}

TEST(GrantRequest, PostsTheClientAndHostAndStoresTheGrant) {
  FakeServer srv;
  // The slash in "ac/me" has to arrive escaped; left bare, it would split the organization into
  // two path segments.
  srv.on("POST", "/api/v1/orgs/ac%2Fme/work-sessions/7/attach").json(200, kGrant);
  auto cell = std::make_shared<grantCell>();
  std::string host;
  for (int i = 0; i < 50; ++i) host += "機";
  auto request = newGrantRequest(grantClientOf(srv), "ac/me", 7, host, cell);
  auto getter = newGrantGetter(cell);
  // The getter can be made before any grant exists and then returns nothing.
  EXPECT_FALSE(getter().has_value());

  auto grant = request(base::Context::background());
  ASSERT_TRUE(grant.ok()) << grant.error().text();
  EXPECT_EQ(grant->Grant, "g-1");
  EXPECT_EQ(grant->Session, 7);
  ASSERT_EQ(srv.count(), 1u);
  // The host is 150 bytes long and goes out cut to 99, which is 33 whole characters. The
  // comparison is exact, so the order of the members counts too.
  EXPECT_EQ(srv.last().body, R"({"client":"cli","client_instance":")" + host.substr(0, 99) + R"("})");
  EXPECT_EQ(srv.last().header("Content-Type"), "application/json");

  auto stored = getter();
  ASSERT_TRUE(stored.has_value());
  // The organization comes from the reply, not from the "ac/me" the request was made with.
  EXPECT_EQ(stored->Org, "acme");
  EXPECT_EQ(stored->Repository, "app");
  EXPECT_EQ(stored->Work, 12);
  EXPECT_EQ(stored->Key, "CORE-12");
  EXPECT_EQ(stored->People, (std::map<std::int64_t, std::string>{{42, "Ada"}}));
  EXPECT_EQ(stored->Grant.Grant, "g-1");

  // The getter looks into the cell at each call, so clearing the cell empties it as well.
  cell->clear();
  EXPECT_FALSE(getter().has_value());
}

// The replies are used in the order scripted: the first attach succeeds, the second is refused
// with 403. The caller gets the server's code and message, while the grant from the first stays in
// the cell.
TEST(GrantRequest, AFailureKeepsThePreviousGrantAndItsStatus) {
  FakeServer srv;
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/7/attach").json(200, kGrant);
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/7/attach")
      .json(403, R"({"error":{"code":"forbidden","message":"not yours"}})");
  auto cell = std::make_shared<grantCell>();
  auto request = newGrantRequest(grantClientOf(srv), "acme", 7, "box", cell);
  ASSERT_TRUE(request(base::Context::background()).ok());

  auto refused = request(base::Context::background());
  ASSERT_FALSE(refused.ok());
  const auto* refusal = refused.error().as<sdk::Error>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Status, 403);
  EXPECT_EQ(refusal->Code, "forbidden");
  EXPECT_EQ(refused.error().text(), "not yours (HTTP 403)");
  auto kept = newGrantGetter(cell)();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Grant.Grant, "g-1");
  EXPECT_EQ(kept->Work, 12);
}

TEST(GrantRequest, AnUndecodableReplyIsAnErrorAndStoresNothing) {
  FakeServer srv;
  // Wrong in two ways: the object is never closed, and work holds a string where a number belongs.
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/7/attach").json(200, R"({"work":"twelve")");
  auto cell = std::make_shared<grantCell>();
  auto request = newGrantRequest(grantClientOf(srv), "acme", 7, "box", cell);
  EXPECT_FALSE(request(base::Context::background()).ok());
  EXPECT_FALSE(cell->load().has_value());
}

// The reply names session 7 though 9 was asked for, and is accepted all the same. An empty host is
// still sent, as an empty client_instance.
TEST(GrantRequest, WithoutACellItStillAnswers) {
  FakeServer srv;
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/9/attach").json(200, kGrant);
  auto grant = requestAttachGrant(base::Context::background(), grantClientOf(srv), "acme", 9, "");
  ASSERT_TRUE(grant.ok());
  EXPECT_EQ(grant->Key, "CORE-12");
  EXPECT_EQ(srv.last().body, R"({"client":"cli","client_instance":""})");
}

TEST(GrantCell, WritersAndReadersOnSeveralTasks) {
  grantCell cell;
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&cell, t] {
      for (int i = 0; i < 200; ++i) {
        sdk::attachGrant g;
        // Work encodes the thread that wrote it, so a reader can tell whether both fields belong
        // to one store: 2057 / 1000 is 2, which must go with "org2". The index stays below 200 and
        // never spills into the next thousand.
        g.Work = t * 1000 + i;
        g.Org = "org" + std::to_string(t);
        cell.store(g);
        // This may be another thread's grant, so the check compares its fields with each other and
        // not with g. It cannot be empty, as this thread has stored and nobody clears.
        auto got = cell.load();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->Org, "org" + std::to_string(got->Work / 1000));
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(cell.load().has_value());
}

TEST(WorkSessions, ReadsOnlyTheSessions) {
  FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/work/12")
      .json(200, R"({"id":12,"title":"x","sessions":[{"id":3,"action":"code.implement","state":"running"},
                    {"id":5,"action":"code.review","state":"completed","extra":1}]})");
  srv.on("GET", "/api/v1/orgs/acme/work/13").json(200, R"({"id":13})");
  srv.on("GET", "/api/v1/orgs/acme/work/14").json(404, R"({"error":{"code":"not_found","message":"no"}})");
  // The organization and the work number are enough for the lookup; the rest of the grant stays
  // unset.
  sdk::attachGrant g;
  g.Org = "acme";
  g.Work = 12;
  auto rows = workSessions(base::Context::background(), grantClientOf(srv), g);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].ID, 3);
  EXPECT_EQ((*rows)[0].Action, "code.implement");
  EXPECT_EQ((*rows)[1].State, "completed");

  // A work item without a sessions member gives an empty list, not an error.
  g.Work = 13;
  auto none = workSessions(base::Context::background(), grantClientOf(srv), g);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  g.Work = 14;
  auto missing = workSessions(base::Context::background(), grantClientOf(srv), g);
  ASSERT_FALSE(missing.ok());
  // The failure here is an api::apiError, unlike the sdk::Error of a refused attach.
  EXPECT_EQ(missing.error().as<api::apiError>()->Status, 404);
}

}  // namespace
}  // namespace vorn::session
