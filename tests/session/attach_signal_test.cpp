// `vorn session attach --plain` as built, sent SIGINT: the interrupt a person's shell
// delivers asks the agent to pause, but one the program started with ignored (as a shell
// without job control starts a background job, so that Ctrl+C reaches the job in front
// alone) is no one's word to the agent and sends nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "session/stream_peer.h"
#include "support/harness.h"
#include "support/program.h"

namespace vorn::session {
namespace {

TEST(AttachAsBuilt, AnInterruptIgnoredAtStartSendsNothing) {
  struct Case {
    std::string name;
    std::vector<int> ignored;
    bool pauses;
  } cases[] = {
      {"from a person's shell", {}, true},
      {"a background job", {SIGINT, SIGQUIT}, false},
  };
  const std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StreamPeer peer(script);
    testing::FakeServer srv;
    testing::serveSession(srv, peer);
    testing::TempDir cfg;
    testing::Program p(VORN_TEST_BINARY, {"session", "attach", "acme/42", "--plain"},
                       {"XDG_CONFIG_HOME=" + cfg.path(), "HOME=" + cfg.path(), "VORN_SERVER=" + srv.url(),
                        "VORN_TOKEN=test-token", "TERM=xterm"},
                       c.ignored);
    ASSERT_NE(p.readUntil("Vorn · session 42").find("Vorn · session 42"), std::string::npos) << p.screen();
    kill(p.pid(), SIGINT);
    if (c.pauses) {
      ASSERT_TRUE(peer.waitLog(R"("op": "pause")")) << peer.log();
    }
    // A line typed after the interrupt, and seen by the agent, went after any pause it
    // asked for; the end of the input then detaches.
    p.type("look at b.c\n");
    ASSERT_TRUE(peer.waitLog(R"("body": "look at b.c")")) << peer.log() << p.screen();
    p.type("\x04");
    int status = p.wait();
    ASSERT_NE(status, -1) << p.screen();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.screen();
    EXPECT_EQ(peer.log().find(R"("op": "pause")") != std::string::npos, c.pauses) << peer.log();
    EXPECT_EQ(p.screen().find("Pause requested") != std::string::npos, c.pauses) << p.screen();
  }
}

}  // namespace
}  // namespace vorn::session
