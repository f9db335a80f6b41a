// Messages per second from a loopback peer through Attachment::Next, for 1 KiB events.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/crypto.h"
#include "sdk/attach.h"

namespace {

using namespace vorn;

std::string frame(const std::string& payload) {
  std::string f = "\x81";
  size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  }
  return f + payload;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += n;
  }
}

// Serves one connection: the upgrade, the ready message, then count events in batches.
void serve(int listenFd, int count) {
  int fd = ::accept(listenFd, nullptr, nullptr);
  std::string req;
  char c;
  while (req.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) req += c;
  size_t k = req.find("Sec-WebSocket-Key: ") + 19;
  std::string key = req.substr(k, 24);
  writeAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                   platform::base64Encode(platform::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")) + "\r\n\r\n");
  char buf[4096];
  ssize_t got = ::read(fd, buf, sizeof buf);  // the auth frame
  (void)got;
  writeAll(fd, frame(R"({"type":"ready"})"));
  std::string text(1000, 'x');
  std::string batch;
  for (int i = 1; i <= count; ++i) {
    batch += frame(R"({"type":"event","seq":)" + std::to_string(i) + R"(,"kind":"message","data":{"text":")" + text + "\"}}");
    if (batch.size() > 64 * 1024 || i == count) {
      writeAll(fd, batch);
      batch.clear();
    }
  }
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

void BM_NextOneKiBEvents(benchmark::State& state) {
  const int count = 20000;
  for (auto _ : state) {
    state.PauseTiming();
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 1);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    std::thread server(serve, l, count);
    sdk::AttachOptions o;
    o.Grant = [&](const base::Context&) -> base::Result<sdk::SessionGrant> {
      sdk::SessionGrant g;
      g.URL = url;
      g.ExpiresAt = base::Time::now().add(std::chrono::hours(1));
      return g;
    };
    auto att = sdk::Attach(base::Context::background(), o);
    if (!att.ok()) {
      state.SkipWithError(att.error().text().c_str());
      server.detach();
      return;
    }
    auto ready = (*att)->Next(base::Context::background());
    benchmark::DoNotOptimize(ready);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize((*att)->Next(base::Context::background()));
    state.PauseTiming();
    (*att)->Close();
    server.join();
    ::close(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NextOneKiBEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
