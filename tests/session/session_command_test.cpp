// `vorn session`: the list, the lookup and the one-shot view.
#include "session/session_command.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/clock.h"
#include "base/format.h"
#include "base/text.h"
#include "session/stream_peer.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::runCli;
using testing::StreamPeer;
using testing::TempDir;

// A row has four fields parted by tabs: ORG/ID, the repository with its work, the state and the
// age. The repository is followed by a blank even when there is no work to name, so such a field
// ends in a space.
TEST(SessionCommand, List) {
  TempDir cfg;
  FakeServer srv;
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  auto r = runCli({"session", "list"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "No active sessions.\n");

  // Ages are rounded down to whole units, so 90 minutes gives "1h ago" and leaves half an hour
  // before a slow run could change the text.
  std::string now = base::timeOf(base::systemClock()).add(-90min).format();
  srv.clear();
  // The rows differ in how the work is named: a key wins over the number, a number without a key
  // gets a "#", and work 0 gives nothing. The last two have no update time, which is shown as "-".
  srv.on("GET", "/api/v1/user/work-sessions")
      .json(200,
            base::format(
                R"([{"org":"acme","session":42,"repository":"app","work":12,"state":"waiting_for_human",)"
                R"("updated_at":"%s"},{"org":"acme","session":7,"repository":"lib","work":3,"key":"LIB-3",)"
                R"("state":"running"},{"org":"beta","session":8,"repository":"ops","work":0,"state":"x"}])",
                now));
  r = runCli({"session", "list"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "acme/42\tapp #12\twaiting for human\t1h ago\n"
            "acme/7\tlib LIB-3\trunning\t-\n"
            "beta/8\tops \tx\t-\n");
  EXPECT_EQ(runCli({"session", "list", "extra"}, "", srv.env()).code, 2);

  // Times centuries away from now.
  srv.clear();
  srv.on("GET", "/api/v1/user/work-sessions")
      .json(
          200,
          R"([{"org":"acme","session":1,"repository":"app","state":"s","updated_at":"9999-12-31T23:59:59Z"},)"
          R"({"org":"acme","session":2,"repository":"app","state":"s","updated_at":"1700-01-01T00:00:00Z"}])");
  auto old = *base::Time::parse("1700-01-01T00:00:00Z");
  // The difference is taken in seconds because a 64-bit count of nanoseconds spans about 292
  // years, less than the distance to 1700.
  auto days = [&] { return base::timeOf(base::systemClock()).subSeconds(old) / std::chrono::hours(24); };
  auto first = days();
  r = runCli({"session", "list"}, "", srv.env());
  auto last = days();  // a day may turn while it runs
  EXPECT_EQ(r.code, 0);
  // The time in the year 9999 lies ahead of now and reads "just now"; the one in 1700 is counted
  // in days, so the expected number has to be worked out at run time.
  auto want = [](std::int64_t d) {
    return base::format("acme/1\tapp \ts\tjust now\nacme/2\tapp \ts\t%dd ago\n", d);
  };
  EXPECT_TRUE(r.out == want(first) || r.out == want(last)) << r.out;
}

TEST(SessionCommand, UsageAndLogin) {
  TempDir cfg;
  auto r = runCli({"session"});
  EXPECT_EQ(r.code, 2);
  // With a start position of 0, rfind() can match only at the beginning, so this tests for a
  // prefix.
  EXPECT_EQ(r.err.rfind("Usage:\n  vorn session list ", 0), 0u) << r.err;
  EXPECT_TRUE(base::hasSuffix(r.err, "ID alone works when it's unambiguous among your sessions.\n"));
  r = runCli({"session", "foo"});
  EXPECT_EQ(r.code, 1) << "the login comes before the subcommand";
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
  // From here on a login is present, and the same unknown subcommand that ended with 1 above now
  // ends with 2, the code for wrong usage.
  FakeServer srv;
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  EXPECT_EQ(runCli({"session", "foo"}, "", srv.env()).code, 2);
  EXPECT_EQ(runCli({"session", "attach"}, "", srv.env()).code, 2);
  EXPECT_EQ(runCli({"session", "view", "a/1", "b/2"}, "", srv.env()).code, 2);
  EXPECT_EQ(runCli({"session", "list", "--bogus"}, "", srv.env()).code, 2);
}

// ORG/ID is taken as written. A bare ID has to match exactly one session in the list; with two
// matches the error names their orgs in the order of the list.
TEST(SessionCommand, ResolveSession) {
  std::vector<sessionRef> list(3);
  list[0].Org = "acme", list[0].Session = 7;
  list[1].Org = "beta", list[1].Session = 7;
  list[2].Org = "beta", list[2].Session = 9;
  struct Case {
    const char* text;
    const char* org;  // nullptr: an error
    std::int64_t n;
    const char* err;
  };
  // IDs are read as decimal whatever zeros stand in front, so "010" is looked up and reported as
  // 10, and "0x7" is no number at all. An empty org, as in "/7", is refused too.
  const Case cases[] = {
      {"acme/7", "acme", 7, ""},
      {"zeta/70", "zeta", 70, ""},  // not checked against the list
      {"9", "beta", 9, ""},
      {"010", nullptr, 0, "none of your active sessions is 10: say ORG/10"},
      {"7", nullptr, 0, "sessions 7 in acme, beta: say which, ORG/7"},
      {"8", nullptr, 0, "none of your active sessions is 8: say ORG/8"},
      {"acme/x", nullptr, 0, "a session is ORG/ID: \"acme/x\""},
      {"/7", nullptr, 0, "a session is ORG/ID: \"/7\""},
      {"acme/0x7", nullptr, 0, "a session is ORG/ID: \"acme/0x7\""},
      {"x", nullptr, 0, "a session is ORG/ID or ID: \"x\""},
      {"", nullptr, 0, "a session is ORG/ID or ID: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = resolveSession(c.text, list);
    if (c.org) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->org, c.org);
      EXPECT_EQ(r->session, c.n);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

// Units are cut and not rounded: 61 minutes is one hour and 47 hours is one day. Less than a
// minute and times in the future both read "just now".
TEST(SessionCommand, Ago) {
  auto now = base::Time::fromUnix(1'000'000);
  auto before = [&](std::chrono::seconds d) { return now.add(-d); };
  EXPECT_EQ(ago(before(59s), now), "just now");
  EXPECT_EQ(ago(now.add(1h), now), "just now");
  EXPECT_EQ(ago(before(61min), now), "1h ago");
  EXPECT_EQ(ago(before(59min), now), "59m ago");
  EXPECT_EQ(ago(before(24h), now), "1d ago");
  EXPECT_EQ(ago(before(47h), now), "1d ago");
  EXPECT_EQ(ago(base::Time(), now), "-") << "a missing time is no age";

  // Centuries away, past the span nanoseconds hold: still counted, either way.
  auto at = [](const char* text) { return *base::Time::parse(text); };
  // Both ends are fixed, so the number of days is too: 119069 days from 1700 to the start of 2026
  // and 349 more to 16 December make 119418, and the half day left over is dropped.
  auto today = at("2026-12-16T12:00:00Z");
  EXPECT_EQ(ago(at("1700-01-01T00:00:00Z"), today), "119418d ago");
  EXPECT_EQ(ago(at("9999-12-31T23:59:59Z"), today), "just now");
}

// `session view` against the peer: the status, then the last 20 events.
TEST(SessionCommand, ViewShowsTheLastTwentyEvents) {
  TempDir cfg;
  // The peer announces 50 as its last event and replays them all. The last 20 are 31 to 50, so
  // event 31 has to be there and event 30 must not.
  StreamPeer peer(
      R"([{"session":{"id":42,"state":"running"},"steps":[{"ready":{"last_seq":50}},{"replay":[1,50]}]}])");
  FakeServer srv;
  // The user's list is empty, yet the view goes ahead, because an ID given with its org is not
  // checked against it.
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  // The attach answer carries the peer's address, so the command goes from the fake HTTP server to
  // the scripted stream by way of this grant.
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(200,
            base::format(
                R"({"grant":"g","session":42,"url":"%s","org":"acme","expires_at":"2099-01-01T00:00:00Z"})",
                peer.url()));
  auto r = runCli({"session", "view", "acme/42"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(base::hasPrefix(r.out, "State: RUNNING\n\n")) << r.out;
  EXPECT_NE(r.out.find("event 31\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 50\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("event 30\n"), std::string::npos) << r.out;
  // The view asks for the events from the start, so it is the command and not the server that cuts
  // them to 20.
  EXPECT_NE(peer.log().find(R"("after": 0)"), std::string::npos) << peer.log();
  EXPECT_TRUE(peer.waitLog("close 1000"));

  // A session without events: its status alone.
  StreamPeer empty(R"([{"session":{"id":42,"state":"running"},"steps":[{"ready":{"last_seq":0}}]}])");
  srv.clear();
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(200,
            base::format(
                R"({"grant":"g","session":42,"url":"%s","org":"acme","expires_at":"2099-01-01T00:00:00Z"})",
                empty.url()));
  r = runCli({"session", "view", "acme/42"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "State: RUNNING\n") << r.out;
}

// The org is part of the file's name, so the characters that would split or end a path are written
// as % and two hex digits. ".." needs no change, since the ID behind it makes "..-1" an ordinary
// name.
TEST(SessionCommand, TheMarkerStaysInItsFolder) {
  TempDir cfg;
  EXPECT_EQ(lastSeqFile(cfg.path(), "acme", 42), cfg.path() + "/vorn/sessions/acme-42");
  EXPECT_EQ(lastSeqFile(cfg.path(), "../x", 1), cfg.path() + "/vorn/sessions/..%2Fx-1");
  EXPECT_EQ(lastSeqFile(cfg.path(), "a\\b", 1), cfg.path() + "/vorn/sessions/a%5Cb-1");
  // The length is given because a string made from the literal alone would stop at the zero byte
  // and hold just "a".
  EXPECT_EQ(lastSeqFile(cfg.path(), std::string("a\0b", 3), 1), cfg.path() + "/vorn/sessions/a%00b-1");
  EXPECT_EQ(lastSeqFile(cfg.path(), "..", 1), cfg.path() + "/vorn/sessions/..-1");
  // The percent sign is escaped as well, so an org that contains "%2F" as text does not get the
  // same file as one with a slash.
  EXPECT_EQ(lastSeqFile(cfg.path(), "50%", 1), cfg.path() + "/vorn/sessions/50%25-1");
}

}  // namespace
}  // namespace vorn::session
