/*
 * Checks the WebSocket client over TLS against an in-process peer that echoes text frames. The
 * fixture makes a certificate set and names its authority in SSL_CERT_FILE, which the client's
 * verification depends on. The tests then dial the peer by name, by address and with a configured
 * name, provoke two verification failures, and use one connection from two threads at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/chan.h"
#include "sdk/peer.h"
#include "sdk/ws.h"
#include "support/harness.h"
#include "support/wait.h"

namespace vorn::sdk {
namespace {

using testing::Frame;
using testing::Peer;
using testing::PeerConn;
using testing::TestCerts;

// Trusts the test's own authority for the length of a test.
class WssTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certs = TestCerts::make(dir.path());
    trust.set(certs.caFile);
  }
  testing::TempDir dir;
  TestCerts certs;
  testing::ScopedEnv trust{"SSL_CERT_FILE", std::nullopt};
};

// `sni` may be null when a test doesn't care about the name. Otherwise the script keeps the bare
// pointer, so the channel must outlive the peer.
Peer::Script echo(base::Chan<std::string>* sni) {
  return [sni](PeerConn& c) {
    if (sni) sni->offer(c.sni());
    if (c.readRequest().empty()) return;
    c.accept();
    Frame f;
    while (c.readFrame(f)) {
      if (f.opcode == opClose) return;
      if (f.opcode == opText) c.writeFrame(opText, f.payload);
    }
  };
}

TEST_F(WssTest, VerifiesTheNameAndSendsIt) {
  struct Case {
    const char* name;
    std::string host;
    platform::TlsConfig config;
    std::string sni;
  };
  for (auto& tc : {Case{"name", "localhost", {}, "localhost"}, Case{"address", "127.0.0.1", {}, ""},
                   Case{"configured name", "127.0.0.1", {"localhost"}, "localhost"}}) {
    SCOPED_TRACE(tc.name);
    base::Chan<std::string> sni(1);
    Peer peer(echo(&sni), &certs);
    auto conn = dialWS(base::Context::background(),
                       "wss://" + tc.host + ":" + std::to_string(peer.port()) + "/a", &tc.config);
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(testing::received(sni, "the name the peer was offered"), tc.sni);
    ASSERT_FALSE((*conn)->writeFrame(opText, "over tls"));
    auto m = (*conn)->readMessage();
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(*m, "over tls");
    (void)(*conn)->close(1000, "");
  }
}

TEST_F(WssTest, RefusesWhatItCannotVerify) {
  Peer peer(echo(nullptr), &certs);
  std::string port = std::to_string(peer.port());
  // The authority is still the trusted one here, so the name alone can fail.
  platform::TlsConfig other{"other.example"};
  auto conn = dialWS(base::Context::background(), "wss://localhost:" + port + "/", &other);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "tls: failed to verify certificate: hostname mismatch");

  TestCerts stranger = TestCerts::make(dir.file(""), {"localhost"});
  // The peer goes on serving the first certificate, and "localhost" matches it, so now only the
  // issuer can fail.
  trust.set(stranger.caFile);  // a different authority
  conn = dialWS(base::Context::background(), "wss://localhost:" + port + "/");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "tls: failed to verify certificate: unable to get local issuer certificate");
}

TEST_F(WssTest, ReadsAndWritesFromTwoThreads) {
  Peer peer(echo(nullptr), &certs);
  auto conn = dialWS(base::Context::background(), "wss://localhost:" + std::to_string(peer.port()) + "/");
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  // The number in front makes each payload distinct, from "0" to "299" before 2000 filler bytes,
  // so a lost or reordered message fails the comparison.
  constexpr int kMessages = 300;
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i)
      ASSERT_FALSE((*conn)->writeFrame(opText, std::to_string(i) + std::string(2000, 'w')));
  });
  for (int i = 0; i < kMessages; ++i) {
    auto m = (*conn)->readMessage();
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(*m, std::to_string(i) + std::string(2000, 'w'));
  }
  writer.join();
  // A reader blocked in TLS wakes on close from another thread: it sees the closed
  // connection, or, when it comes first, the end of the stream: the echo peer hangs up on
  // our close frame.
  std::thread reader([&] {
    base::Error e = (*conn)->readMessage().error();
    EXPECT_TRUE(e.is<platform::NetClosed>() || e.is<CloseError>() || e.is<platform::NetEOF>()) << e.text();
  });
  // Gives the reader time to block in its read before the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)(*conn)->close(1000, "");
  // Returns only if the close woke the reader.
  reader.join();
}

}  // namespace
}  // namespace vorn::sdk
