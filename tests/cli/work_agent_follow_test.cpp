// The hand-over of the agent work into `session attach`, end to end against the fake
// server and the scripted session peer.
#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "cli/frame.h"
#include "session/stream_peer.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::PipeInput;
using testing::StreamPeer;
using testing::TempDir;

constexpr const char* kFollowItemPath = "/api/v1/repos/acme/app/work/5";

std::string itemWith(const std::string& sessions) {
  return R"({"id":5,"key":"VORN-5","type":"task","title":"Fix it","state":"running","sessions":)" + sessions +
         "}";
}

// The grant text is built from the session number, so session 42 gets "g42", which a test can look
// for in the peer's log. The url sends the command on to the scripted peer, so the peer must exist
// before this is called.
void grantTo(FakeServer& srv, const StreamPeer& peer, int n) {
  srv.on("POST", base::format("/api/v1/orgs/acme/work-sessions/%d/attach", n))
      .json(200, base::format(R"({"grant":"g%d","session":%d,"url":"%s","org":"acme",)"
                              R"("expires_at":"2099-01-01T00:00:00Z"})",
                              n, n, peer.url()));
}

// Runs one command on its own thread with a pipe as its input, so a test can watch the output
// while the command is still following a session. Declare it after the server, the peer and the
// folder: it is then destroyed first, and the command has ended before they go.
struct Running {
  PipeInput in;
  base::StringWriter out, err;
  // Written by the thread and read after the join in finish; -1 means that run has not returned.
  int code = -1;
  std::thread t;
  // env gets the test's configuration folder, where the resume marker goes.
  Running(std::vector<std::string> args, std::map<std::string, std::string> env, const TempDir& cfg) {
    env["XDG_CONFIG_HOME"] = cfg.path();
    // The lambda copies args and env because the constructor's parameters are gone while the
    // thread still runs. It also holds this, so the object must stay where it was built.
    t = std::thread([this, args, env] {
      code = run(base::Context::background(), args, in.reader(), out, err, testing::envOf(env));
    });
  }
  // A failed assertion leaves before finish: the command still ends, its input closed.
  ~Running() { finish(); }
  // Closing the input comes before the join, since a command that follows a session ends on end of
  // input and the join would otherwise wait for it. A second call, as from the destructor after a
  // test has called it, finds nothing to join and returns the same code.
  int finish() {
    in.end();
    if (t.joinable()) t.join();
    return code;
  }
};

TEST(WorkAgentFollow, StartLeadsIntoTheLiveSession) {
  TempDir cfg;
  StreamPeer peer(
      R"([{"session":{"id":42,"state":"running"},"steps":[{"ready":{"last_seq":3}},{"replay":[1,3]}]}])");
  FakeServer srv;
  // Session 41 is completed and 42 is running, so the attach has to go to 42.
  srv.on("POST", std::string(kFollowItemPath) + "/actions/start_work")
      .json(200, itemWith(R"([{"id":41,"state":"completed"},{"id":42,"state":"running"}])"));
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  grantTo(srv, peer, 42);
  Running r({"work", "start", "acme/app", "5", "--note", "go"}, srv.env(), cfg);
  ASSERT_TRUE(testing::waitFor(r.out, "event 3\n")) << r.out.str() << r.err.str();
  EXPECT_EQ(r.finish(), 0) << r.err.str();
  std::string out = r.out.str();
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // check; the session's events come after the text.
  EXPECT_EQ(out.rfind("VORN-5 (#5) task: Fix it\nstate: running\n\n"
                      "Following session 42 (vorn session attach acme/42); Ctrl+D leaves it running.\n\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(peer.waitLog("\"grant\": \"g42\"")) << peer.log();
  // The marker holds the number of the last event shown, 3 here. It is read after finish, when the
  // command can no longer be writing it.
  EXPECT_EQ(testing::readFile(cfg.file("vorn/sessions/acme-42")), "3");
}

// With --keep the held run 7 is settled first: the peer's script waits for the resume operation,
// whose workspace must be "keep". The single attach route answers for both connections.
TEST(WorkAgentFollow, ResumeSettlesAHeldRunThenFollows) {
  TempDir cfg;
  // The first connection is resume's own short attachment, the second the session command's.
  StreamPeer peer(R"([
    {"session":{"id":42,"state":"running","primary_run":7,
                "runs":[{"id":7,"state":"held","hold":"emergency_stop"}]},
     "replies":{"resume":{}},
     "steps":[{"ready":{"last_seq":0}},{"wait_op":"resume"}]},
    {"session":{"id":42,"state":"running"},"steps":[{"ready":{"last_seq":2}},{"replay":[1,2]}]}])");
  FakeServer srv;
  srv.on("GET", kFollowItemPath).json(200, itemWith(R"([{"id":42,"state":"running"}])"));
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  grantTo(srv, peer, 42);

  Running r({"work", "resume", "acme/app", "5", "--keep", "--note", "careful"}, srv.env(), cfg);
  ASSERT_TRUE(testing::waitFor(r.out, "event 2\n")) << r.out.str() << r.err.str();
  EXPECT_EQ(r.finish(), 0) << r.err.str();
  EXPECT_EQ(
      r.out.str().rfind("Resumed run 7: its working copy is kept; the agent goes on.\n\n"
                        "Following session 42 (vorn session attach acme/42); Ctrl+D leaves it running.\n\n",
                        0),
      0u)
      << r.out.str();
  std::string log = peer.log();
  EXPECT_NE(log.find("\"op\": \"resume\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"workspace\": \"keep\""), std::string::npos) << log;
}

// Without --keep or --discard nothing is decided for the held run: the item and the two choices go
// to standard output, the error stream stays empty and the exit code is 1. No wait for output is
// needed, because the command ends without following the session.
TEST(WorkAgentFollow, ResumeNoAttachOnAHeldRun) {
  TempDir cfg;
  StreamPeer peer(R"([{"session":{"id":42,"state":"running","primary_run":7,
                "runs":[{"id":7,"state":"held","hold":"emergency_stop"}]},
     "steps":[{"ready":{"last_seq":0}}]}])");
  FakeServer srv;
  srv.on("GET", kFollowItemPath).json(200, itemWith(R"([{"id":42,"state":"running"}])"));
  grantTo(srv, peer, 42);
  Running r({"work", "resume", "acme/app", "5", "--no-attach"}, srv.env(), cfg);
  EXPECT_EQ(r.finish(), 1) << r.err.str();
  EXPECT_EQ(
      r.out.str(),
      "VORN-5 (#5) task: Fix it\nstate: running\n"
      "Its run 7 is held: it was stopped at once. Say what happens to its working copy: vorn work resume "
      "acme/app 5 --keep, or --discard (attached: /resume keep, or /resume discard).\n");
  EXPECT_EQ(r.err.str(), "");
  EXPECT_TRUE(peer.waitLog("close 1000")) << peer.log();
}

}  // namespace
}  // namespace vorn::cli
