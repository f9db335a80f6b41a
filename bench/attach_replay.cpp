// The attach loop end to end over a loopback WebSocket peer: a replay of many events
// printed to a pipe (events per second, and the peak memory after 10,000, 100,000 and
// 300,000 events, which should not grow with the count), and the time from a dropped
// connection to the first event after it, against the attachment's first back-off step.
// The peak is the process's: run one replay size at a time (--benchmark_filter) to read
// each size's own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "api/client.h"
#include "attach_bench.h"
#include "base/clock.h"
#include "platform/crypto.h"
#include "sdk/attach.h"
#include "session/attach_loop.h"
#include "ws_peer.h"

namespace {

using namespace vorn;
using namespace std::chrono_literals;
using namespace vorn::benchpeer;

std::string event(std::int64_t seq) {
  return frame(R"({"type":"event","seq":)" + std::to_string(seq) +
               R"(,"kind":"agent.text","data":{"text":"The agent says something of a usual length, event )" +
               std::to_string(seq) + "\"}}");
}

void sendEvents(int fd, std::int64_t from, std::int64_t to) {
  std::string batch;
  for (std::int64_t i = from; i <= to; ++i) {
    batch += event(i);
    if (batch.size() > 64 * 1024 || i == to) {
      writeAll(fd, batch);
      batch.clear();
    }
  }
}

// The loop's standard output: a pipe read by a thread that watches for one text.
class PipeOut {
 public:
  PipeOut() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    r_ = fds[0];
    w_ = std::make_unique<base::FdWriter>(fds[1]);
    wfd_ = fds[1];
    t_ = std::thread([this] {
      char buf[65536];
      std::string tail;
      for (;;) {
        ssize_t n = ::read(r_, buf, sizeof buf);
        if (n <= 0) return;
        tail.append(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mu_);
        if (!want_.empty() && tail.find(want_) != std::string::npos) {
          seenAt_ = std::chrono::steady_clock::now();
          want_.clear();
        }
        if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
      }
    });
  }
  ~PipeOut() {
    ::close(wfd_);
    t_.join();
    ::close(r_);
  }
  base::Writer& writer() { return *w_; }
  void watch(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    want_ = std::move(text);
    seenAt_.reset();
  }
  std::optional<std::chrono::steady_clock::time_point> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seenAt_;
  }
  void waitSeen() {
    while (!seen()) std::this_thread::sleep_for(1ms);
  }

 private:
  int r_, wfd_;
  std::unique_ptr<base::FdWriter> w_;
  std::thread t_;
  std::mutex mu_;
  std::string want_;
  std::optional<std::chrono::steady_clock::time_point> seenAt_;
};

// Runs one attach loop against url until input ends; stdin is a pipe the caller ends.
struct Loop {
  Loop(const std::string& url, base::Writer& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    inR = fds[0];
    inW = fds[1];
    reader = std::make_unique<base::FdReader>(inR);
    io = session::openAttachIO(*reader, out, err, true, base::emptyEnv, base::systemClock());
    t = attachTo(url, *io);
  }
  void end() {
    ::close(inW);
    t.join();
    io->close();
    ::close(inR);
  }
  int inR, inW;
  std::unique_ptr<base::FdReader> reader;
  base::StringWriter err;
  std::unique_ptr<session::attachIO> io;
  std::thread t;
};

void replay(benchmark::State& state, std::int64_t count) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string url;
    int l = listenLoopback(url);
    PipeOut out;
    std::thread server([&] {
      int fd = acceptSession(l);
      writeAll(fd, frame(R"({"type":"ready","last_seq":0,"session":{"id":1,"state":"running"}})"));
      sendEvents(fd, 1, count);
      drain(fd);
      ::close(fd);
    });
    out.watch("event " + std::to_string(count) + "\n");
    state.ResumeTiming();
    Loop loop(url, out.writer());
    out.waitSeen();
    state.PauseTiming();
    loop.end();
    server.join();
    ::close(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["peak_KiB"] = static_cast<double>(peakKiB());
}

void BM_Replay10k(benchmark::State& state) { replay(state, 10000); }
void BM_Replay100k(benchmark::State& state) { replay(state, 100000); }
void BM_Replay300k(benchmark::State& state) { replay(state, 300000); }
BENCHMARK(BM_Replay10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Replay100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Replay300k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A session socket of the peer that sends each frame at once: without it the event after
// a ready waits for the client's delayed acknowledgement (some 40 ms), which a server
// flushing its frames does not pay.
int acceptPrompt(int listenFd) {
  int fd = acceptSession(listenFd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// From the drop of the connection to the first event after it is printed, minus the
// attachment's first back-off step (1 s).
void BM_ReconnectOverBackoff(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    std::string url;
    int l = listenLoopback(url);
    PipeOut out;
    std::chrono::steady_clock::time_point dropped;
    std::thread server([&] {
      int fd = acceptPrompt(l);
      writeAll(fd, frame(R"({"type":"ready","last_seq":1,"session":{"id":1,"state":"running"}})"));
      sendEvents(fd, 1, 1);
      std::this_thread::sleep_for(100ms);
      dropped = std::chrono::steady_clock::now();
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      fd = acceptPrompt(l);
      writeAll(fd, frame(R"({"type":"ready","last_seq":1,"session":{"id":1,"state":"running"}})"));
      sendEvents(fd, 2, 2);
      drain(fd);
      ::close(fd);
    });
    out.watch("event 2\n");
    Loop loop(url, out.writer());
    out.waitSeen();
    double over = std::chrono::duration<double, std::milli>(*out.seen() - dropped).count() - 1000.0;
    state.SetIterationTime(over / 1000.0);
    worst = std::max(worst, over);
    loop.end();
    server.join();
    ::close(l);
  }
  state.counters["worst_ms_over_backoff"] = worst;
}
BENCHMARK(BM_ReconnectOverBackoff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return vorn::benchpeer::runWithFreshConfig(argc, argv); }
