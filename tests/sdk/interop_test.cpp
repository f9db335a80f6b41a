// The attachment against an independent WebSocket implementation: python3-websockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "sdk/attach.h"
#include "sdk/peer.h"
#include "support/harness.h"

namespace vorn::sdk {
namespace {

using namespace std::chrono_literals;

std::string peerScript() {
  // From the source folder, not __FILE__, which a compiler cache may have made relative.
  return VORN_SOURCE_DIR "/tests/sdk/peers/session_peer.py";
}

// The python peer, its output read line by line.
struct PythonPeer {
  explicit PythonPeer(const std::string& args) {
    out = popen(("exec /usr/bin/python3 " + peerScript() + " " + args).c_str(), "r");
  }
  ~PythonPeer() {
    if (out) pclose(out);
  }
  std::string line() {
    char buf[4096];
    if (!out || !fgets(buf, sizeof buf, out)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  FILE* out = nullptr;
};

void followThroughADrop(const std::string& scheme, const std::string& host, const std::string& peerArgs) {
  PythonPeer py(peerArgs);
  std::string port = py.line();
  ASSERT_EQ(port.rfind("port ", 0), 0u) << port;
  std::string url = scheme + "://" + host + ":" + port.substr(5) + "/sessions/3/attach";
  std::atomic<int> grants{0};  // the reader and the renewal both ask
  base::FakeClock clock;
  auto [guard, stop] = base::withTimeout(base::Context::background(), 15s);
  AttachOptions o;
  o.After = 0;
  o.Grant = [&](const base::Context&) -> base::Result<SessionGrant> {
    SessionGrant g;
    g.Grant = "g" + std::to_string(++grants);
    g.URL = url;
    // A short life, so that its renewal is due a second on.
    g.ExpiresAt = base::timeOf(clock).add(2s);
    return g;
  };
  auto a = Attach(base::withClock(base::Context::background(), clock), o);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(py.line(), R"(auth {"after": 0, "grant": "g1", "type": "auth"})");
  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    auto m = (*a)->Next(guard);
    ASSERT_TRUE(m.ok()) << m.error().text();
    seen.push_back(m->Type == "event" ? "event " + m->Data["text"].text() : m->Type);
    if (seen.back() == "disconnected") {
      // The reconnection's back-off and the renewal's wait, both a second.
      ASSERT_FALSE(clock.waitForTimers(2, guard));
      clock.advance(1s);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "event e1", "event e2", "disconnected", "ready",
                                            "reconnected", "event e3"}));
  // The grant's number depends on how many renewals came first.
  EXPECT_EQ(py.line().rfind(R"(auth {"after": 2, "grant": "g)", 0), 0u) << "resumes after the last event";
  EXPECT_EQ((*a)->LastSeq(), 3);

  Command status;
  status.Op = "status";
  auto r = (*a)->Command(guard, status);
  ASSERT_TRUE(r.ok()) << r.error().text();
  Session session;
  ASSERT_FALSE(base::jsonDecode(r->text(), session));
  EXPECT_EQ(session.State, "running");

  // A renewal that came while the connection was down sent nothing: the next one does.
  ASSERT_FALSE(clock.waitForTimers(1, guard));
  clock.advance(1s);
  bool command = false, renew = false;
  while (!(command && renew)) {
    std::string l = py.line();
    ASSERT_FALSE(l.empty());
    if (l == R"(command {"id": "1", "op": "status", "type": "command"})") command = true;
    if (l.rfind(R"(renew {"grant": "g)", 0) == 0) renew = true;
  }
  EXPECT_FALSE((*a)->Close());
  std::string l;
  do {
    l = py.line();
  } while (!l.empty() && l.rfind("close", 0) != 0);
  EXPECT_EQ(l, "close 1000 detached");
}

TEST(Interop, PlainWebSocket) { followThroughADrop("ws", "127.0.0.1", ""); }

TEST(Interop, TLSWithATestCertificate) {
  testing::TempDir dir;
  auto certs = testing::TestCerts::make(dir.path());
  testing::ScopedEnv trust("SSL_CERT_FILE", certs.caFile);
  followThroughADrop("wss", "localhost", certs.certFile + " " + certs.keyFile);
}

}  // namespace
}  // namespace vorn::sdk
