// A command whose result comes behind a burst of events: the attach loop end to end over a
// loopback WebSocket peer that answers the command with 10,000 events and then its result.
// Timed is the span from the result's sending to the command's return in the loop (the
// events in front of it go to the screen meanwhile), with the process's peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/client.h"
#include "attach_bench.h"
#include "base/clock.h"
#include "sdk/attach.h"
#include "session/attach_loop.h"
#include "ws_peer.h"

namespace {

using namespace vorn;
using namespace std::chrono_literals;
using namespace vorn::benchpeer;
using steady = std::chrono::steady_clock;

// Measures how long a command waits when its result queues behind other traffic. Three threads
// take part: the benchmark types a line into a pipe, the attach loop hands that line to Timed,
// which sends it as a command and blocks, and the peer finds the command's id, writes the burst
// and then the result. The peer stamps the time before it writes the result and Timed stamps it
// once the command returns; the difference is the iteration's time. Those stamps and the flags
// cross threads, so they are atomics.
constexpr int kBurst = 10000;

// A read may bring fewer bytes than asked for, so it goes on until n have come. False means the
// stream ended or failed first, perhaps with part of p filled; n of 0 succeeds without reading.
bool readFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One frame from the client (masked), its payload unmasked; "" when the client is gone.
std::string readFrame(int fd) {
  unsigned char h[2];
  if (!readFull(fd, reinterpret_cast<char*>(h), 2)) return "";
  // The low seven bits hold the length itself up to 125; 126 means that two length bytes follow,
  // 127 that eight do.
  std::uint64_t n = h[1] & 0x7f;
  if (n >= 126) {
    unsigned char ext[8];
    size_t k = n == 126 ? 2 : 8;
    if (!readFull(fd, reinterpret_cast<char*>(ext), k)) return "";
    n = 0;
    // The highest byte comes first: 0x01 0x2c gives 1 * 256 + 44 = 300.
    for (size_t i = 0; i < k; ++i) n = n << 8 | ext[i];
  }
  // Stays zero for an unmasked frame, so that the XOR below leaves the payload as it is.
  unsigned char mask[4] = {0, 0, 0, 0};
  if ((h[1] & 0x80) && !readFull(fd, reinterpret_cast<char*>(mask), 4)) return "";
  std::string payload(n, '\0');
  if (!readFull(fd, payload.data(), n)) return "";
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return payload;
}

std::string events(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out +=
        frame(R"({"type":"event","seq":)" + std::to_string(i) +
              R"(,"kind":"agent.text","data":{"text":"The agent says something of a usual length, event )" +
              std::to_string(i) + "\"}}");
  }
  return out;
}

// Sends each typed line as guidance and notes when its result came.
class Timed : public session::steering {
 public:
  std::optional<session::loopEnd> line(session::loopControl& loop, const std::string& l) override {
    sdk::Command cmd;
    cmd.Op = "guide";
    cmd.Body = l;
    auto r = loop.command(cmd);
    ok = r.ok();
    handled = steady::now();
    // Set last: the benchmark polls done and then reads ok and handled, which must hold their
    // values by then.
    done = true;
    return std::nullopt;
  }
  std::optional<session::loopEnd> key(session::loopControl&, const devcli::keyAct&) override {
    return std::nullopt;
  }
  std::atomic<bool> done{false}, ok{false};
  std::atomic<steady::time_point> handled{};
};

void BM_ResultBehindABurst(benchmark::State& state) {
  // Built before the loop, so that the peer has only to write it when the command comes.
  const std::string burst = events(1, kBurst);
  double worst = 0;
  for (auto _ : state) {
    std::string url;
    int l = listenLoopback(url);
    std::atomic<steady::time_point> sent{};
    std::thread server([&] {
      int fd = acceptSession(l);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      writeAll(fd, frame(R"({"type":"ready","last_seq":0,"session":{"id":1,"state":"running"}})"));
      for (;;) {
        std::string f = readFrame(fd);
        if (f.empty()) break;
        size_t at = f.find(R"("id":")");
        if (f.find(R"("op":"guide")") == std::string::npos || at == std::string::npos) continue;
        // The marker is six characters long. In {"id":"7"} it is found at 1, the value starts at 7
        // and the closing quote is at 8, so the length is 8 - 1 - 6 = 1.
        std::string id = f.substr(at + 6, f.find('"', at + 6) - at - 6);
        writeAll(fd, burst);
        // Taken before the result is written, so the result can't be handled ahead of it.
        sent = steady::now();
        writeAll(fd, frame(R"({"type":"result","id":")" + id + R"(","result":{}})"));
        break;
      }
      drain(fd);
      ::close(fd);
    });

    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) std::abort();
    base::FdReader reader(in[0]);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    base::FdWriter out(devnull);
    base::StringWriter err;
    auto io = session::openAttachIO(reader, out, err, true, base::emptyEnv, base::systemClock());
    // The loop's thread uses this object through a bare pointer, so it must live until the join
    // below.
    Timed timed;
    session::loopHooks hooks;
    hooks.steer = &timed;
    std::thread loop = attachTo(url, *io, hooks);
    (void)!::write(in[1], "go\n", 3);
    while (!timed.done) std::this_thread::sleep_for(100us);
    // Marks the run as failed but doesn't leave the iteration, so the threads and descriptors
    // below are still cleaned up.
    if (!timed.ok) state.SkipWithError("the command failed");
    double ms = std::chrono::duration<double, std::milli>(timed.handled.load() - sent.load()).count();
    state.SetIterationTime(ms / 1000.0);
    worst = std::max(worst, ms);
    ::close(in[1]);
    // Closing the pipe's write end just above ends the loop's input. io and the read end are
    // closed only after this join, as the loop uses them until then.
    loop.join();
    io->close();
    ::close(in[0]);
    ::close(devnull);
    server.join();
    ::close(l);
  }
  state.counters["worst_ms"] = worst;
  // A high-water mark of the whole process: it covers all iterations so far and includes the peer
  // and its burst.
  state.counters["peak_KiB"] = static_cast<double>(peakKiB());
}
BENCHMARK(BM_ResultBehindABurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return vorn::benchpeer::runWithFreshConfig(argc, argv); }
