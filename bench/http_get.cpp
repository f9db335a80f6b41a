// One GET through the API client against a loopback server, side by side with the curl
// program fetching the same URL. The server is a minimal keep-alive HTTP/1.1 responder of
// its own, so that the benchmark links nothing but the client.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"

// Times a small GET three ways: with a client that has already made a request, with a client built
// for each request, and with a curl process started for each. All go to one server inside this
// process, created at its first use, which accepts on one thread and answers each connection on a
// thread of its own. After the registered benchmarks, main measures the three again by their
// medians and prints how the client compares with curl.
extern char** environ;

namespace {

using namespace vorn;

struct userRecord {
  std::string login;
  std::int64_t id = 0;
  std::string name;
};

}  // namespace
namespace {
VORN_JSON(userRecord, (login, "login"), (id, "id"), (name, "name"))
}  // namespace

namespace {

// The id must stay the 42 that doGet checks for; email has no member in userRecord.
const std::string kBody = R"({"login":"ann","id":42,"name":"Ann Example","email":"ann@example.com"})";

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so bind lets the kernel pick a free one and getsockname reads
    // it back for url().
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and all members it uses exist.
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters: the accepting thread is woken and joined first, so that no connection is
  // added later. Shutting the connections down then ends the reads their workers block in. Joining
  // under the lock can't deadlock, as serve doesn't take it.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void acceptLoop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mu_);
      conns_.push_back(c);
      workers_.emplace_back([c] { serve(c); });
    }
  }
  static void serve(int c) {
    // The same reply for any method and path, as the request is not looked at. Content-Length
    // tells the client where the body ends while the connection stays open.
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(c, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t end;
      // One reply for each blank line that ends a header: two requests in one read get two
      // replies, and half a header waits in buf for the next read.
      while ((end = buf.find("\r\n\r\n")) != std::string::npos) {
        buf.erase(0, end + 4);
        if (::write(c, reply.data(), reply.size()) < 0) break;
      }
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

LoopbackServer& server() {
  // Never deleted, so the destructor does not run at exit and the threads end with the process.
  static LoopbackServer* s = new LoopbackServer();
  return *s;
}

bool doGet(const api::client& c) {
  userRecord u;
  // do_ returns a value that tests false on success. The id starts at 0, so 42 also shows that the
  // body was decoded.
  return !c.do_(base::Context::background(), "GET", "/user", nullptr, &u) && u.id == 42;
}

bool curlGet(const std::string& url) {
  const char* argv[] = {"curl",      "-s",   "-o", "/dev/null", "-H", "Authorization: Bearer t",
                        url.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status means something only if the process ended by itself, not by a signal.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DoGetWarmClient(benchmark::State& state) {
  auto c = *api::newClient(server().url(), "t");
  // The first request is made outside the timed loop, so its set-up costs are not counted.
  doGet(c);
  for (auto _ : state) {
    if (!doGet(c)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_DoGetWarmClient);

void BM_DoGetNewClient(benchmark::State& state) {
  for (auto _ : state) {
    auto c = *api::newClient(server().url(), "t");
    if (!doGet(c)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_DoGetNewClient);

// The work is done in a child process, so the wall time is the one to read; the CPU time leaves
// curl's own share out.
void BM_CurlProgram(benchmark::State& state) {
  std::string url = server().url() + "/api/v1/user";
  for (auto _ : state) {
    if (!curlGet(url)) state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond);

template <class F>
double medianMs(int n, F f) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto s = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
  }
  std::sort(t.begin(), t.end());
  // For 300 runs this is index 150, the upper of the two middle values. A few slow runs hardly
  // move it. n must be at least 1.
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The side-by-side figure: median time of one GET, each way, over the same URL.
  std::string url = server().url() + "/api/v1/user";
  // A client of its own, used once before the measuring, like the one in BM_DoGetWarmClient.
  auto warm = *api::newClient(server().url(), "t");
  doGet(warm);
  double w = medianMs(300, [&] { doGet(warm); });
  double n = medianMs(300, [&] { doGet(*api::newClient(server().url(), "t")); });
  double c = medianMs(100, [&] { curlGet(url); });
  // A ratio below 1 means the client was faster: 0.050 ms against 5.000 ms prints 0.010.
  std::printf(
      "one GET, median: do_ (warm client) %.3f ms, do_ (new client) %.3f ms, curl program %.3f ms; "
      "ratio do_/curl %.3f (warm), %.3f (new)\n",
      w, n, c, w / c, n / c);
  return 0;
}
