// Messages per second from a loopback peer through Attachment::Next, for 1 KiB events.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/clock.h"
#include "platform/crypto.h"
#include "sdk/attach.h"
#include "ws_peer.h"

namespace {

using namespace vorn;
using namespace vorn::benchpeer;

// Serves one connection: the upgrade, the ready message, then count events in batches.
void serve(int listenFd, int count) {
  int fd = acceptSession(listenFd);
  writeAll(fd, frame(R"({"type":"ready"})"));
  std::string text(1000, 'x');
  std::string batch;
  for (int i = 1; i <= count; ++i) {
    // The payload is 1,059 bytes plus the digits of seq, so 1,060 to 1,064. It must stay below
    // 65,536, since frame() writes a 16-bit length.
    batch += frame(R"({"type":"event","seq":)" + std::to_string(i) + R"(,"kind":"message","data":{"text":")" +
                   text + "\"}}");
    // The second condition sends the last, partly filled batch, which the client would otherwise
    // wait for in vain.
    if (batch.size() > 64 * 1024 || i == count) {
      writeAll(fd, batch);
      batch.clear();
    }
  }
  drain(fd);
  ::close(fd);
}

void BM_NextOneKiBEvents(benchmark::State& state) {
  const int count = 20000;
  for (auto _ : state) {
    state.PauseTiming();
    std::string url;
    int l = listenLoopback(url);
    std::thread server(serve, l, count);
    sdk::AttachOptions o;
    o.Grant = [&](const base::Context&) -> base::Result<sdk::SessionGrant> {
      sdk::SessionGrant g;
      g.URL = url;
      g.ExpiresAt = base::timeOf(base::systemClock()).add(std::chrono::hours(1));
      return g;
    };
    auto att = sdk::Attach(base::Context::background(), o);
    if (!att.ok()) {
      state.SkipWithError(att.error().text().c_str());
      // The server may still be blocked in accept, where join would hang, and destroying a
      // joinable std::thread ends the process.
      server.detach();
      return;
    }
    // The server sends count + 1 frames; this untimed call accounts for the ready frame.
    auto ready = (*att)->Next(base::Context::background());
    benchmark::DoNotOptimize(ready);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize((*att)->Next(base::Context::background()));
    state.PauseTiming();
    (void)(*att)->Close();
    // Close has to come first: serve() stays in drain() until the client closes.
    server.join();
    ::close(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// Wall time is used because this thread's CPU time leaves out waits on the socket and the server
// thread's work.
BENCHMARK(BM_NextOneKiBEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
