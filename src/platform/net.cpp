#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/chan.h"
#include "base/format.h"

namespace vorn::platform {

base::Error netTimeoutError() { return base::Error::with(NetTimeout{}, "i/o timeout"); }
base::Error netClosedError() { return base::Error::with(NetClosed{}, "use of closed network connection"); }
base::Error eofError() { return base::Error::with(NetEOF{}, "EOF"); }
base::Error netOpError(std::string_view op, int errnum) {
  return base::Error::with(NetOpError{std::string(op), errnum},
                           std::string(op) + ": " + std::strerror(errnum));
}
bool NetOpError::reset() const { return Errno == ECONNRESET || Errno == EPIPE || Errno == ECONNABORTED; }

namespace {

// poll()'s timeout in milliseconds until t, rounded up so that we never wake early.
int pollTimeout(std::optional<base::SteadyTime> t) {
  if (!t) return -1;
  auto left = *t - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1 << 30 ? 1 << 30 : static_cast<int>(ms);
}

}  // namespace

base::SteadyTime deadlineIn(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

TcpConn::TcpConn(int fd) : fd_(fd) {
  int flags = fcntl(fd_.get(), F_GETFL);
  fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpConn::~TcpConn() = default;

base::Error TcpConn::waitFor(short events, std::optional<base::SteadyTime> deadline) {
  for (;;) {
    if (closed_) return netClosedError();
    pollfd fds[2] = {{fd_.get(), events, 0}, {wake_.fd(), POLLIN, 0}};
    int n = ::poll(fds, wake_.fd() >= 0 ? 2 : 1, pollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return netOpError("poll", errno);
    }
    if (closed_) return netClosedError();
    if (n == 0) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return netTimeoutError();
      continue;
    }
    // Errors and hang-ups count as ready: the next read or write reports them.
    if (fds[0].revents) return {};
  }
}

base::Result<size_t> TcpConn::read(char* buf, size_t n) {
  for (;;) {
    if (closed_) return netClosedError();
    ssize_t got = ::recv(fd_.get(), buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return netOpError("read", errno);
    VORN_TRY(waitFor(POLLIN, readDeadline()));
  }
}

base::Error TcpConn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (closed_) return netClosedError();
    ssize_t put = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put >= 0) {
      bytes.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return netOpError("write", errno);
    VORN_TRY(waitFor(POLLOUT, writeDeadline()));
  }
  return {};
}

void TcpConn::setReadDeadline(std::optional<base::SteadyTime> t) {
  std::lock_guard<std::mutex> lock(mu_);
  readDeadline_ = t;
}
void TcpConn::setWriteDeadline(std::optional<base::SteadyTime> t) {
  std::lock_guard<std::mutex> lock(mu_);
  writeDeadline_ = t;
}
std::optional<base::SteadyTime> TcpConn::readDeadline() {
  std::lock_guard<std::mutex> lock(mu_);
  return readDeadline_;
}
std::optional<base::SteadyTime> TcpConn::writeDeadline() {
  std::lock_guard<std::mutex> lock(mu_);
  return writeDeadline_;
}

base::Error TcpConn::close() {
  if (closed_.exchange(true)) return netClosedError();
  // The descriptor stays open until the destructor, so that a thread still polling it
  // never sees a number reused by another file; shutdown ends the stream now.
  ::shutdown(fd_.get(), SHUT_RDWR);
  wake_.wake();
  return {};
}

namespace {

base::Result<std::vector<TcpAddress>> systemResolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return base::errorf("lookup %s: %s", host, std::string(gai_strerror(rc)));
  std::vector<TcpAddress> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    TcpAddress t;
    std::memcpy(&t.addr, a->ai_addr, a->ai_addrlen);
    t.len = a->ai_addrlen;
    out.push_back(t);
  }
  freeaddrinfo(res);
  return out;
}

bool isIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Name lookup cannot be cancelled, so a name is looked up on a thread of its own that
// the context's end leaves behind to finish alone; an address literal needs none.
base::Result<std::vector<TcpAddress>> resolve(const base::Context& ctx, const std::string& host,
                                              const std::string& port, const Resolver& resolver) {
  if (!resolver && isIpLiteral(host)) return systemResolve(host, port);
  using Found = base::Result<std::vector<TcpAddress>>;
  base::Chan<Found> out(1);
  Resolver lookup = resolver ? resolver : Resolver(systemResolve);
  std::thread([out, lookup, host, port] { out.offer(lookup(host, port)); }).detach();
  auto r = out.recv(ctx);
  if (!r.ok()) return r.error();
  return std::move(**r);
}

base::Error connectError(const std::string& address, int e) {
  std::string text = base::format("dial tcp %s: connect: %s", address, std::string(std::strerror(e)));
  return e == ECONNREFUSED ? base::Error::with(NetRefused{}, std::move(text)) : base::Error(std::move(text));
}

// How long an attempt has to connect before the next address is tried beside it, as
// RFC 8305 recommends.
constexpr std::chrono::milliseconds kAttemptDelay{250};

// The addresses with the families alternating, starting with the system's first
// choice, so that a broken route for one family costs one delay, not one per address.
std::vector<TcpAddress> interleave(const std::vector<TcpAddress>& addrs) {
  if (addrs.empty()) return addrs;
  std::vector<TcpAddress> first, other;
  for (const TcpAddress& a : addrs)
    (a.addr.ss_family == addrs[0].addr.ss_family ? first : other).push_back(a);
  std::vector<TcpAddress> out;
  for (size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

// The attempts under way; whatever is left when the dial ends is closed.
struct Attempts {
  std::vector<Fd> fds;
  // Hands the attempt on fd over to its new owner.
  Fd take(int fd) {
    auto it = std::find_if(fds.begin(), fds.end(), [fd](const Fd& f) { return f.get() == fd; });
    Fd taken = std::move(*it);
    fds.erase(it);
    return taken;
  }
};

}  // namespace

// The addresses are raced: each attempt that has not connected within the delay gets the
// next address started beside it, a failed one gets it at once, and the first to connect
// wins.
base::Result<std::shared_ptr<TcpConn>> dialTcp(const base::Context& ctx, const std::string& host,
                                               const std::string& port, const Resolver& resolver) {
  if (ctx.done()) return ctx.err();
  auto res = resolve(ctx, host, port, resolver);
  if (!res.ok()) return res.error();
  std::vector<TcpAddress> addrs = interleave(*res);
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  base::Error last = base::errorf("dial tcp %s: no address", address);
  // The context's end (its deadline too) wakes the poll.
  contextWake waker(ctx);
  if (waker.fd() < 0) return netOpError("eventfd", errno);
  Attempts pending;
  size_t next = 0;
  base::SteadyTime nextAt{};
  for (;;) {
    if (ctx.done()) return ctx.err();
    auto now = std::chrono::steady_clock::now();
    if (next < addrs.size() && (pending.fds.empty() || now >= nextAt)) {
      const TcpAddress& a = addrs[next++];
      Fd fd(::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!fd.valid()) {
        last = netOpError("socket", errno);
        continue;
      }
      int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.len);
      if (rc == 0) return std::make_shared<TcpConn>(fd.release());
      if (errno != EINPROGRESS) {
        last = connectError(address, errno);
        continue;
      }
      pending.fds.push_back(std::move(fd));
      nextAt = now + kAttemptDelay;
      continue;
    }
    if (pending.fds.empty()) return last;

    std::vector<pollfd> fds;
    for (const Fd& fd : pending.fds) fds.push_back({fd.get(), POLLOUT, 0});
    fds.push_back({waker.fd(), POLLIN, 0});
    int n =
        ::poll(fds.data(), fds.size(), next < addrs.size() ? pollTimeout(nextAt) : pollTimeout(std::nullopt));
    if (n < 0) {
      if (errno == EINTR) continue;
      return netOpError("poll", errno);
    }
    if (ctx.done()) return ctx.err();
    // In the addresses' order, so that of two connected at once the preferred one wins.
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      int soErr = 0;
      socklen_t len = sizeof soErr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      Fd done = pending.take(fd);
      if (soErr == 0) return std::make_shared<TcpConn>(done.release());
      last = connectError(address, soErr);
    }
  }
}

}  // namespace vorn::platform
