/*
 * Tests the WebSocket client against the in-process Peer, from URL parsing through the handshake
 * to framing and closing. Each script plays the server: it sends chosen bytes, or passes the
 * frames it reads through a channel to the test's thread, which compares them. The dial tests
 * drive the handshake themselves, while the connection tests use Pair, which has already upgraded.
 * A script has to stay in a read for as long as the connection should live, because Peer shuts the
 * socket down when the script returns. Channels are declared before the peer, so they outlive its
 * threads.
 */
#include "sdk/ws.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/chan.h"
#include "base/version.h"
#include "sdk/peer.h"
#include "support/harness.h"

namespace vorn::sdk {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::Peer;
using testing::PeerConn;

base::Context bg() { return base::Context::background(); }

TEST(WsURL, Parts) {
  struct Case {
    const char* url;
    const char* host;
    const char* hostname;
    const char* port;
    const char* uri;
  };
  // Together the rows show that a missing port stays empty, a missing path becomes "/", also in
  // front of a query, brackets leave the hostname but not the host, the fragment and the user info
  // are dropped, and the scheme's case doesn't matter.
  for (auto c : {Case{"wss://vorn.example/s/1?x=2", "vorn.example", "vorn.example", "", "/s/1?x=2"},
                 Case{"ws://h:8080", "h:8080", "h", "8080", "/"},
                 Case{"ws://[::1]:9/a#frag", "[::1]:9", "::1", "9", "/a"},
                 Case{"WS://u:p@h?q", "h", "h", "", "/?q"}}) {
    SCOPED_TRACE(c.url);
    auto u = parseWsURL(c.url);
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->hostname, c.hostname);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->requestURI, c.uri);
  }
  EXPECT_EQ(parseWsURL("ws://h:x/").error().text(), "parse \"ws://h:x/\": invalid port \":x\" after host");
  // An error never shows a password.
  EXPECT_EQ(parseWsURL("ws://u:hunter2@h:x/").error().text(),
            "parse \"ws://u:***@h:x/\": invalid port \":x\" after host");
}

TEST(WsDial, RequestAndAnswer) {
  base::Chan<std::string> requests(1);
  Peer peer([&](PeerConn& c) {
    requests.offer(c.readRequest());
    // The frame follows the 101 in the same write, so the client may read both at once. Bytes past
    // the head must be kept for readMessage, or this message would be lost.
    c.accept(PeerConn::frame(opText, "right behind the answer"));
    Frame f;
    c.readFrame(f);  // waits for the client's close
  });
  auto conn = dialWS(bg(), "ws://127.0.0.1:" + std::to_string(peer.port()));
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  auto req = requests.recv(bg());
  std::string r = **req;
  // The key differs per connection, so it is cut out of the request and put into the expected
  // text. "Sec-WebSocket-Key: " has 19 characters, and 16 bytes in base64 take 24.
  std::string key = r.substr(r.find("Sec-WebSocket-Key: ") + 19, 24);
  // Comparing the whole head fixes the order of the headers as well as their values. The URL has
  // no path, so the request is for "/".
  EXPECT_EQ(r, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\nUser-Agent: vorn/" +
                   std::string(base::kVersion) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                   "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(key.size(), 24u);
  auto m = (*conn)->readMessage();
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(*m, "right behind the answer");
  (void)(*conn)->close(1000, "");
}

TEST(WsDial, Refusals) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
    // The status the typed Error must carry; 0 means that the failure must not be an Error at all.
    int status;
  };
  // An HTTP answer other than 101 becomes an Error whose text ends in the trimmed body: the 12
  // bytes " forbidden \n" give "forbidden", and chunks of 3 and 7 bytes join to "no session". A
  // body of 5000 bytes is cut to 4096. Answers that break the protocol give a plain error instead,
  // even where their status line says 403.
  std::vector<Case> cases = {
      {"403 with a body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\n\r\n forbidden \n",
       "vorn-core: HTTP 403: forbidden", 403},
      {"chunked body",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nno \r\n7\r\nsession\r\n0\r\n\r\n",
       "vorn-core: HTTP 404: no session", 404},
      {"body to the end", "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\nbroken",
       "vorn-core: HTTP 500: broken", 500},
      {"long body cut at 4096", "HTTP/1.1 502 Bad\r\n\r\n" + std::string(5000, 'x'),
       "vorn-core: HTTP 502: " + std::string(4096, 'x'), 502},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: nope\r\n\r\n",
       "the server's WebSocket handshake didn't match", 0},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "a malformed reply: \"SSH-2.0-OpenSSH\"", 0},
      // The HTTP client's own rules hold for the handshake's answer.
      {"an unknown version", "HTTP/1.9 403 Forbidden\r\nContent-Length: 2\r\n\r\nno",
       "a malformed reply: \"HTTP/1.9 403 Forbidden\"", 0},
      {"a status below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nno",
       "a reply with the invalid status 099", 0},
      {"a negative length", "HTTP/1.1 403 Forbidden\r\nContent-Length: -1\r\n\r\nno",
       "a malformed Content-Length \"-1\"", 0},
      {"a signed length", "HTTP/1.1 403 Forbidden\r\nContent-Length: +2\r\n\r\nno",
       "a malformed Content-Length \"+2\"", 0},
      {"two lengths", "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nnoo",
       "conflicting Content-Length values", 0},
      {"closed before answering", "", "unexpected EOF", 0},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Returning right after the write ends the stream, which is what delimits a body without a
    // length. An empty answer writes nothing, so the client meets the end before any reply.
    Peer peer([&](PeerConn& c) {
      c.readRequest();
      c.writeRaw(tc.answer);
    });
    auto conn = dialWS(bg(), peer.url("/x"));
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), tc.want);
    auto* e = conn.error().as<Error>();
    if (tc.status) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Status, tc.status);
      EXPECT_EQ(e->Code, "upgrade_refused");
    } else {
      EXPECT_EQ(e, nullptr);
    }
  }
}

TEST(WsDial, SchemeIsCheckedAfterConnecting) {
  Peer peer([](PeerConn&) {});
  auto conn = dialWS(bg(), "http://127.0.0.1:" + std::to_string(peer.port()) + "/");
  EXPECT_EQ(conn.error().text(), "a WebSocket URL is ws:// or wss://, not \"http\"");
  // The peer counts the connection on its own thread, perhaps after dialWS has returned, so this
  // waits up to 100 times 5 ms for it.
  for (int i = 0; i < 100 && peer.accepted() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(peer.accepted(), 1);
}

TEST(WsDial, AServerThatNeverAnswersEndsWithTheContext) {
  // Reading the request first means that the client has connected and is waiting for the answer
  // when its context ends.
  Peer peer([](PeerConn& c) {
    c.readRequest();
    Frame f;
    c.readFrame(f);  // holds the connection open until the client gives up
  });
  auto [ctx, cancel] = base::withTimeout(bg(), 100ms);
  auto conn = dialWS(ctx, peer.url());
  EXPECT_TRUE(conn.error().is<base::DeadlineExceeded>()) << conn.error().text();
  // The first dial ran out of time; this one is cancelled from another thread while it waits. The
  // two endings must stay distinguishable by type.
  auto [ctx2, cancel2] = base::withCancel(bg());
  // The init-capture copies the cancel function; C++17 doesn't let a lambda capture a structured
  // binding by name.
  std::thread t([c = cancel2] {
    std::this_thread::sleep_for(30ms);
    c();
  });
  conn = dialWS(ctx2, peer.url());
  t.join();
  EXPECT_TRUE(conn.error().is<base::Cancelled>()) << conn.error().text();
}

TEST(WsDial, ConnectRefused) {
  int port;
  {
    // Destroying this peer closes its listening socket, which leaves a port number that nothing
    // listens on.
    Peer gone([](PeerConn&) {});
    port = gone.port();
  }
  auto conn = dialWS(bg(), "ws://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(conn.error().text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

// A connected pair: the script runs on the peer's side after the upgrade.
struct Pair {
  // Takes the script by value, since it runs on the peer's thread. The peer is already listening
  // when the body dials. A constructor can't use ASSERT, so a failed dial is recorded as a test
  // failure and leaves conn null.
  explicit Pair(std::function<void(PeerConn&)> script)
      : peer([script](PeerConn& c) {
          c.readRequest();
          c.accept();
          script(c);
        }) {
    auto r = dialWS(base::Context::background(), peer.url());
    EXPECT_TRUE(r.ok()) << r.error().text();
    if (r.ok()) conn = *r;
  }
  // Declared before conn and so destroyed after it: the client's side is released first, then the
  // peer joins its threads.
  Peer peer;
  std::shared_ptr<wsConn> conn;
};

TEST(WsConn, FrameHeaderLengths) {
  base::Chan<Frame> frames(8);
  Pair p([&](PeerConn& c) {
    Frame f;
    while (c.readFrame(f)) frames.offer(f);
  });
  struct Case {
    size_t len;
    size_t header;
  };
  // Lengths on both sides of each change of form: up to 125 the length fits the second byte, from
  // 126 it takes two more bytes, and from 65536 eight more, giving headers of 2, 4 and 10 bytes
  // without the masking key.
  for (auto tc : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
    SCOPED_TRACE(tc.len);
    std::string payload(tc.len, 'a');
    // Changing letters reveal bytes that were lost or moved, which a run of one letter would hide.
    for (size_t i = 0; i < tc.len; ++i) payload[i] = static_cast<char>('a' + i % 26);
    // Masking alters bytes, so this copy shows whether writeFrame did it in the caller's string.
    std::string copy = payload;
    ASSERT_FALSE(p.conn->writeFrame(opText, payload));
    EXPECT_EQ(payload, copy) << "the caller's bytes stay as they are";
    auto f = frames.recv(bg());
    ASSERT_TRUE(f.ok());
    const Frame& got = **f;
    EXPECT_TRUE(got.fin);
    EXPECT_TRUE(got.masked);
    EXPECT_EQ(got.opcode, opText);
    EXPECT_EQ(got.headerLen, tc.header);
    EXPECT_EQ(got.payload, payload);
  }
  (void)p.conn->close(1000, "");
}

TEST(WsConn, Reading) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // written by the server
    std::string want;                 // message, or error text
    bool error;
    std::vector<std::pair<int, std::string>> replies;  // frames the client must answer with
  };
  using F = PeerConn;
  // 65536 is the smallest length that needs the eight-byte form.
  std::string big(65536, 'b');
  // Strings holding zero bytes are given an explicit length, as a C string would end at the first
  // one. Literals are split after \xe8 because the "b" of "bye" would be read as another hex
  // digit. The bytes 03 e8 are 1000, and the close reply repeats the code without the reason. The
  // oversized header declares 0x01000001 bytes, 16 MiB plus one, and sends none, so it has to be
  // refused from the header alone. The gathered case likewise passes the limit by one declared
  // byte.
  std::vector<Case> cases = {
      {"one text frame", {F::frame(opText, "hello")}, "hello", false, {}},
      {"64 KiB", {F::frame(opText, big)}, big, false, {}},
      {"fragments with a ping between",
       {F::frame(opText, "frag", false), F::frame(opPing, "p!"), F::frame(opContinuation, "ment")},
       "fragment",
       false,
       {{opPong, "p!"}}},
      {"a pong is ignored", {F::frame(opPong, "x"), F::frame(opText, "after")}, "after", false, {}},
      {"close with a code and reason",
       {F::frame(opClose, std::string("\x03\xe8"
                                      "bye",
                                      5))},
       "closed: 1000 bye",
       true,
       {{opClose, "\x03\xe8"}}},
      {"empty close", {F::frame(opClose, "")}, "closed: 1005 ", true, {{opClose, ""}}},
      {"one-byte close is echoed empty", {F::frame(opClose, "\x03")}, "closed: 1005 ", true, {{opClose, ""}}},
      {"binary", {F::frame(opBinary, "\x01\x02")}, "a message that isn't text", true, {}},
      {"continuation without a first frame",
       {F::frame(opContinuation, "x")},
       "a message that isn't text",
       true,
       {}},
      {"unknown opcode", {F::frame(3, "")}, "an unknown frame opcode 3", true, {}},
      {"masked frame",
       {std::string("\x81\x81\x00\x00\x00\x00"
                    "a",
                    7)},
       "a server's frame is never masked",
       true,
       {}},
      {"declared length past 16 MiB",
       {std::string("\x81\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10)},
       "a message larger than 16 MiB",
       true,
       {}},
      {"gathered fragments past 16 MiB",
       {F::frame(opText, std::string(16 << 20, 'x'), false), std::string("\x80\x01", 2)},
       "a message larger than 16 MiB",
       true,
       {}},
      {"end of stream", {}, "EOF", true, {}},
      {"end inside a frame", {std::string("\x81\x05he", 4)}, "unexpected EOF", true, {}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Chan<Frame> replies(8);
    Pair p([&](PeerConn& c) {
      for (auto& f : tc.frames) c.writeRaw(f);
      // Cases that expect an EOF text return here, which shuts the connection down. The others
      // keep reading, so that the client's replies are recorded and the stream doesn't end early.
      if (tc.want.find("EOF") != std::string::npos) return;  // the peer hangs up
      Frame f;
      while (c.readFrame(f)) replies.offer(f);
    });
    auto m = p.conn->readMessage();
    if (tc.error) {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().text(), tc.want);
      // An end between frames has its own type, while an end inside a frame, with 2 of 5 bytes
      // sent, is a different error.
      EXPECT_EQ(m.error().is<platform::NetEOF>(), tc.want == "EOF")
          << "only the end of the stream is typed so";
    } else {
      ASSERT_TRUE(m.ok()) << m.error().text();
      EXPECT_EQ(*m, tc.want);
    }
    for (auto& [op, payload] : tc.replies) {
      auto f = replies.recv(bg());
      ASSERT_TRUE(f.ok());
      EXPECT_EQ((*f)->opcode, op);
      EXPECT_EQ((*f)->payload, payload);
    }
    // Closes without a usable code, whether empty or a single byte, report 1005, the protocol's
    // number for no status received.
    if (auto* ce = m.error().as<CloseError>()) {
      EXPECT_EQ(ce->Code, m.error().text() == "closed: 1000 bye" ? 1000 : 1005);
    }
    (void)p.conn->abort();
    // Stopping joins the script's thread, so nothing can be added to replies while the count is
    // checked.
    p.peer.stop();
    EXPECT_EQ(replies.size(), 0u) << "no other frame was sent";
  }
}

TEST(WsConn, ExactlySixteenMiBPasses) {
  std::string full(16 << 20, 'z');
  Pair p([&](PeerConn& c) {
    // One MiB and then fifteen: the limit applies to the sum of the fragments, and exactly 16 MiB
    // is still allowed.
    c.writeFrame(opText, full.substr(0, 1 << 20), false);
    c.writeFrame(opContinuation, full.substr(1 << 20));
    // Holds the connection open until the client aborts.
    Frame f;
    c.readFrame(f);
  });
  auto m = p.conn->readMessage();
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->size(), full.size());
  (void)p.conn->abort();
}

TEST(WsConn, CloseSendsCodeAndReasonAndWakesABlockedReader) {
  base::Chan<Frame> frames(2);
  Pair p([&](PeerConn& c) {
    Frame f;
    while (c.readFrame(f)) frames.offer(f);
  });
  base::Chan<base::Error> readErr(1);
  std::thread reader([&] { readErr.offer(p.conn->readMessage().error()); });
  // Gives the reader time to block in readMessage, so that close has a waiting thread to wake.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(p.conn->close(1000, "detached"));
  // The local close must reach the reader as NetClosed, not as the end of the stream, even though
  // close itself reported no error.
  auto e = readErr.recv(bg());
  reader.join();
  EXPECT_TRUE((*e)->is<platform::NetClosed>()) << (*e)->text();
  auto f = frames.recv(bg());
  EXPECT_EQ((*f)->opcode, opClose);
  // Two bytes of code, 0x03e8 for 1000, and eight of reason make ten. Here too the literal is
  // split, because "d" is a hex digit.
  EXPECT_EQ((*f)->payload, std::string("\x03\xe8"
                                       "detached",
                                       10));
  // Closing twice is allowed, but the second call reports that the connection is already closed.
  EXPECT_TRUE(p.conn->close(1000, "again").is<platform::NetClosed>());
}

TEST(WsConn, ConcurrentWritersNeverInterleave) {
  // Larger than the 200 frames sent, as the test reads them only after the writers have finished.
  base::Chan<Frame> frames(1024);
  Pair p([&](PeerConn& c) {
    Frame f;
    while (c.readFrame(f)) frames.offer(f);
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Each writer has its own letter and length: writer 2 sends 1002 times "c". The length of a
      // received frame therefore tells which letter must fill it.
      for (int i = 0; i < 50; ++i)
        ASSERT_FALSE(p.conn->writeFrame(opText, std::string(1000 + w, char('a' + w))));
    });
  for (auto& t : writers) t.join();
  // Four writers with 50 frames each; a missing frame would leave this loop waiting.
  for (int i = 0; i < 200; ++i) {
    auto f = frames.recv(bg());
    const std::string& pl = (*f)->payload;
    // Fatal, because the next line subtracts 1000 from an unsigned size, which would wrap for a
    // shorter payload.
    ASSERT_GE(pl.size(), 1000u);
    // A single foreign byte inside a payload breaks the equality, and bytes mixed into a header
    // would upset the peer's framing.
    EXPECT_EQ(pl, std::string(pl.size(), char('a' + pl.size() - 1000)));
  }
  (void)p.conn->close(1000, "");
}

}  // namespace
}  // namespace vorn::sdk
