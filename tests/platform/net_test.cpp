#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/clock.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "support/loopback.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 whose connections the test accepts by hand.
struct Listener {
  Listener() {
    int n = 0;
    fd = testing::listenLoopback(4, n);
    port = std::to_string(n);
  }
  ~Listener() { ::close(fd); }
  int fd;
  std::string port;
};

TcpAddress loopback(int port) {
  TcpAddress t;
  auto* a = reinterpret_cast<sockaddr_in*>(&t.addr);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(static_cast<uint16_t>(port));
  t.len = sizeof *a;
  return t;
}

// A loopback address that never answers a connection attempt, as one behind a broken
// route: a listener whose accept queue is full, so that the kernel drops every further SYN.
struct Blackhole {
  Blackhole() {
    ::listen(l.fd, 0);
    // A kernel that never reports the queue full leaves full false, and the test skips.
    for (auto giveUp = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < giveUp;) {
      tcp_info info{};
      socklen_t len = sizeof info;
      getsockopt(l.fd, IPPROTO_TCP, TCP_INFO, &info, &len);
      // For a listener the kernel reports its queue's length and limit in these two.
      if (info.tcpi_unacked > info.tcpi_sacked) {
        full = true;
        break;
      }
      if (fillers.size() <= info.tcpi_unacked) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        TcpAddress a = address();
        (void)::connect(f, reinterpret_cast<sockaddr*>(&a.addr), a.len);
        fillers.push_back(f);
      }
      std::this_thread::yield();
    }
  }
  ~Blackhole() {
    for (int f : fillers) ::close(f);
  }
  TcpAddress address() const { return loopback(std::stoi(l.port)); }
  Listener l;
  std::vector<int> fillers;
  bool full = false;
};

// Binds every name to the given addresses.
Resolver bind(std::vector<TcpAddress> addrs) {
  return [addrs](const std::string&, const std::string&) -> base::Result<std::vector<TcpAddress>> {
    return addrs;
  };
}

TEST(Tcp, ReadsWritesAndEnds) {
  Listener l;
  auto conn = dialTcp(base::Context::background(), "127.0.0.1", l.port);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  int peer = ::accept(l.fd, nullptr, nullptr);
  ASSERT_FALSE((*conn)->write("ping"));
  char buf[8];
  ASSERT_EQ(::read(peer, buf, sizeof buf), 4);
  ASSERT_EQ(::write(peer, "pong", 4), 4);
  ::close(peer);
  std::string got;
  for (;;) {
    auto n = (*conn)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "pong");
}

TEST(Tcp, DeadlineAndCloseWakeAWaitingReader) {
  Listener l;
  auto conn = dialTcp(base::Context::background(), "localhost", l.port);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  int peer = ::accept(l.fd, nullptr, nullptr);
  char buf[8];
  (*conn)->setReadDeadline(std::chrono::steady_clock::now() + 20ms);
  EXPECT_TRUE((*conn)->read(buf, sizeof buf).error().is<NetTimeout>());
  (*conn)->setReadDeadline(std::nullopt);
  std::thread t([&] {
    auto r = (*conn)->read(buf, sizeof buf);
    EXPECT_TRUE(r.error().is<NetClosed>()) << r.error().text();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE((*conn)->close());
  t.join();
  EXPECT_TRUE((*conn)->close().is<NetClosed>());
  EXPECT_TRUE((*conn)->write("x").is<NetClosed>());
  ::close(peer);
}

TEST(Tcp, AResetIsTypedNotWorded) {
  Listener l;
  auto conn = dialTcp(base::Context::background(), "127.0.0.1", l.port);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  int peer = ::accept(l.fd, nullptr, nullptr);
  // A zero linger makes the close a reset.
  linger hard{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(peer);
  char buf[8];
  auto r = (*conn)->read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  const NetOpError* op = r.error().as<NetOpError>();
  ASSERT_TRUE(op) << r.error().text();
  EXPECT_TRUE(op->reset());
  EXPECT_EQ(r.error().text(), "read: Connection reset by peer");
  EXPECT_FALSE((NetOpError{"read", ETIMEDOUT}.reset()));
  EXPECT_TRUE(eofError().is<NetEOF>());
  EXPECT_EQ(eofError().text(), "EOF");
}

TEST(Tcp, DialFailures) {
  std::string port;
  {
    Listener gone;
    port = gone.port;
  }
  EXPECT_EQ(dialTcp(base::Context::background(), "127.0.0.1", port).error().text(),
            "dial tcp 127.0.0.1:" + port + ": connect: Connection refused");
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  cancel();
  EXPECT_TRUE(dialTcp(ctx, "127.0.0.1", port).error().is<base::Cancelled>());
  EXPECT_EQ(dialTcp(base::Context::background(), "no-such-host.invalid", "80")
                .error()
                .text()
                .rfind("lookup no-such-host.invalid: ", 0),
            0u);
}

TEST(Tcp, AnAddressThatNeverAnswersGivesWayToTheNext) {
  Blackhole hole;
  if (!hole.full) GTEST_SKIP() << "the kernel does not say when a listener's queue is full";
  Listener up;
  std::string gone;
  {
    Listener l;
    gone = l.port;
  }
  struct Case {
    const char* name;
    std::vector<TcpAddress> addrs;
  };
  for (const auto& tc : {Case{"first hangs", {hole.address(), loopback(std::stoi(up.port))}},
                         Case{"first refused", {loopback(std::stoi(gone)), loopback(std::stoi(up.port))}},
                         Case{"second hangs", {loopback(std::stoi(up.port)), hole.address()}}}) {
    SCOPED_TRACE(tc.name);
    // Far beyond the attempts' stagger: reaching it means the second address was never tried.
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), 20s);
    auto conn = dialTcp(ctx, "two.test", "443", bind(tc.addrs));
    cancel();
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    int peer = ::accept(up.fd, nullptr, nullptr);
    ASSERT_FALSE((*conn)->write("ping"));
    char buf[8];
    EXPECT_EQ(::read(peer, buf, sizeof buf), 4);
    ::close(peer);
  }
}

TEST(Tcp, AnAddressThatNeverAnswersEndsWithTheContext) {
  Blackhole hole;
  if (!hole.full) GTEST_SKIP() << "the kernel does not say when a listener's queue is full";
  // A deadline on a test's clock reaches the dial as the context's end, never as a poll's
  // time: an hour away, only its end on the moved clock can end the dial at once.
  base::FakeClock clock;
  auto [short_, release] = base::withTimeout(base::withClock(base::Context::background(), clock), 1h);
  std::thread later([&] { clock.advance(1h); });
  EXPECT_TRUE(
      dialTcp(short_, "one.test", "443", bind({hole.address()})).error().is<base::DeadlineExceeded>());
  later.join();
  release();

  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread interrupt([cancel = cancel] { cancel(); });
  EXPECT_TRUE(
      dialTcp(ctx, "one.test", "443", bind({hole.address(), hole.address()})).error().is<base::Cancelled>());
  interrupt.join();
}

TEST(Crypto, DigestsAndEncodings) {
  EXPECT_EQ(hexLower(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexLower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexLower(sha512("")).substr(0, 16), "cf83e1357eefb8bd");
  struct Case {
    std::string raw, b64;
  };
  for (auto& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                  Case{"foob", "Zm9vYg=="}, Case{std::string("\xff\x00\xfe", 3), "/wD+"}}) {
    EXPECT_EQ(base64Encode(c.raw), c.b64);
    auto d = base64Decode(c.b64);
    ASSERT_TRUE(d.ok()) << c.b64;
    EXPECT_EQ(*d, c.raw);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="}) EXPECT_FALSE(base64Decode(bad).ok()) << bad;
  EXPECT_EQ(*hexDecode("00fFa0"), std::string("\x00\xff\xa0", 3));
  EXPECT_FALSE(hexDecode("abc").ok());
  EXPECT_FALSE(hexDecode("zz").ok());
}

}  // namespace
}  // namespace vorn::platform
