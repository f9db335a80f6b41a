// The attach loop on the live console: a flood of events replayed over a loopback WebSocket
// peer onto a pseudo-terminal whose other side is read as fast as a terminal would. It
// prints how long the events took to show, the longest time the peer's socket stayed full
// and within that the longest time the client read nothing (sendWaits), and how often the
// live area was drawn (each draw has one top edge of the input box). The goals: 50,000
// events within 1 s, the socket never unread for more than 100 ms, the area drawn at most
// 30 times a second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

std::string event(std::int64_t seq) {
  return frame(R"({"type":"event","seq":)" + std::to_string(seq) +
               R"(,"kind":"agent.text","data":{"text":"The agent says something of a usual length, event )" +
               std::to_string(seq) + "\"}}");
}

// A tool call, each on a file of its own: the console groups them rather than print each.
std::string toolEvent(std::int64_t seq) {
  return frame(R"({"type":"event","seq":)" + std::to_string(seq) +
               R"(,"kind":"agent.tool_use","data":{"id":"t)" + std::to_string(seq) +
               R"(","tool":"Read","input":{"file_path":"/w/src/f)" + std::to_string(seq) + ".c\"}}}");
}

// How long the socket stayed full at its longest, and how long within that the client read
// nothing at its longest. The second is the goal's: once full, the socket takes more only
// when a good part of its buffer is free again (some megabytes on loopback), so the first
// grows with the buffer however steadily the client reads; the bytes it holds unsent fall
// at each read of the client's.
struct sendWaits {
  double full = 0;
  double unread = 0;
};

int unsentBytes(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// Writes without blocking, waiting for room when the socket is full.
sendWaits sendWatched(int fd, const std::string& bytes) {
  using ms = std::chrono::duration<double, std::milli>;
  sendWaits waits;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return waits;
    const auto start = steady::now();
    auto lastRead = start;
    int unsent = unsentBytes(fd);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 1);
      const auto now = steady::now();
      if (const int left = unsentBytes(fd); left < unsent) {
        unsent = left;
        lastRead = now;
      }
      waits.unread = std::max(waits.unread, ms(now - lastRead).count());
      if (ready > 0) break;
      if (ready < 0 || now - start > 10s) return waits;
    }
    waits.full = std::max(waits.full, ms(steady::now() - start).count());
  }
  return waits;
}

// The person's side of the pseudo-terminal: read at once, counting the area's draws until
// the watched text shows.
class Screen {
 public:
  Screen() {
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::abort();
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    t_ = std::thread([this] { read(); });
  }
  ~Screen() {
    ::close(slave_);
    t_.join();
    ::close(master_);
  }
  int slave() const { return slave_; }
  void type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  }
  // From now on, counts draws and watches for want.
  void watch(std::string want) {
    std::lock_guard<std::mutex> lock(mu_);
    want_ = std::move(want);
    seenAt_.reset();
    draws_ = 0;
    bytes_ = 0;
  }
  // Waits for the watched text, at most 60 s; false when it never showed.
  bool waitSeen() {
    std::unique_lock<std::mutex> lock(mu_);
    return seen_.wait_for(lock, 60s, [&] { return seenAt_.has_value(); });
  }
  steady::time_point seenAt() {
    std::lock_guard<std::mutex> lock(mu_);
    return *seenAt_;
  }
  long draws() {
    std::lock_guard<std::mutex> lock(mu_);
    return draws_;
  }
  long bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  void read() {
    static constexpr std::string_view kEdge = "╭";
    char buf[65536];
    std::string tail;
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;  // EIO once the slave is closed
      std::lock_guard<std::mutex> lock(mu_);
      bytes_ += n;
      const size_t old = tail.size();
      tail.append(buf, static_cast<size_t>(n));
      // Each edge counted once: the search starts where one begun in the last read could.
      size_t from = old >= kEdge.size() ? old - (kEdge.size() - 1) : 0;
      for (size_t at = tail.find(kEdge, from); at != std::string::npos; at = tail.find(kEdge, at + 1))
        draws_++;
      if (!want_.empty() && !seenAt_ &&
          tail.find(want_, old >= want_.size() ? old - want_.size() : 0) != std::string::npos) {
        seenAt_ = steady::now();
        seen_.notify_all();
      }
      const size_t keep = std::max(want_.size(), kEdge.size());
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
  }
  int master_ = -1, slave_ = -1;
  std::thread t_;
  std::mutex mu_;
  std::condition_variable seen_;
  std::string want_;
  std::optional<steady::time_point> seenAt_;
  long draws_ = 0;
  long bytes_ = 0;
};

std::string benchEnv(std::string_view name) {
  if (name == "TERM") return "xterm-256color";
  if (name == "NO_COLOR") return "";
  return base::realEnv(name);
}

// count events of the kind made, then a text one, whose showing ends the measure.
void flood(benchmark::State& state, std::int64_t count, std::string (*made)(std::int64_t) = event) {
  double shownMs = 0, fullMs = 0, unreadMs = 0, drawsPerSecond = 0, draws = 0, kib = 0;
  for (auto _ : state) {
    std::string url;
    int l = listenLoopback(url);
    Screen screen;
    base::FdReader in(screen.slave());
    base::FdWriter out(screen.slave());
    base::StringWriter err;
    auto io = session::openAttachIO(in, out, err, false, benchEnv, base::systemClock());
    if (!io->rt) {
      state.SkipWithError("no live console on the pseudo-terminal");
      break;
    }
    steady::time_point sent;
    sendWaits waits;
    std::atomic<bool> started{false};
    std::thread server([&] {
      int fd = acceptSession(l);
      writeAll(fd, frame(R"({"type":"ready","last_seq":0,"session":{"id":1,"state":"running"}})"));
      std::string all;
      for (std::int64_t i = 1; i <= count; ++i) all += made(i);
      if (made != event) all += event(count + 1);
      sent = steady::now();
      started = true;
      waits = sendWatched(fd, all);
      drain(fd);
      ::close(fd);
    });
    screen.watch("event " + std::to_string(made == event ? count : count + 1));
    std::thread loop = attachTo(url, *io);
    const bool shown = screen.waitSeen();
    while (!started) std::this_thread::sleep_for(1ms);
    const double ms = std::chrono::duration<double, std::milli>(screen.seenAt() - sent).count();
    state.SetIterationTime(ms / 1000.0);
    // Ctrl+D on the empty line: the person leaves.
    screen.type("\x04");
    loop.join();
    io->close();
    io.reset();
    server.join();
    ::close(l);
    if (!shown) {
      state.SkipWithError("the last event never showed");
      break;
    }
    shownMs = std::max(shownMs, ms);
    fullMs = std::max(fullMs, waits.full);
    unreadMs = std::max(unreadMs, waits.unread);
    draws = static_cast<double>(screen.draws());
    drawsPerSecond = std::max(drawsPerSecond, draws / std::max(ms / 1000.0, 1.0));
    kib = static_cast<double>(screen.bytes()) / 1024.0;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["worst_shown_ms"] = shownMs;
  state.counters["worst_socket_full_ms"] = fullMs;
  state.counters["worst_unread_ms"] = unreadMs;
  state.counters["draws"] = draws;
  state.counters["draws_per_s"] = drawsPerSecond;
  state.counters["screen_KiB"] = kib;
}

void BM_Console10k(benchmark::State& state) { flood(state, 10000); }
void BM_Console50k(benchmark::State& state) { flood(state, 50000); }
BENCHMARK(BM_Console10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Console50k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ConsoleTools50k(benchmark::State& state) { flood(state, 50000, toolEvent); }
BENCHMARK(BM_ConsoleTools50k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return vorn::benchpeer::runWithFreshConfig(argc, argv); }
