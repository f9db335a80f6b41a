#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

base::Error errnoError(std::string_view op, int e) {
  return base::Error(std::string(op) + ": " + std::strerror(e));
}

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

TcpConn::TcpConn(int fd) : fd_(fd), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpConn::~TcpConn() {
  ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

base::Error TcpConn::waitFor(short events, std::optional<base::SteadyTime> deadline) {
  for (;;) {
    if (closed_) return netClosedError();
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, wake_ >= 0 ? 2 : 1, pollTimeout(deadline));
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
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return netOpError("read", errno);
    VORN_TRY(waitFor(POLLIN, readDeadline()));
  }
}

base::Error TcpConn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (closed_) return netClosedError();
    ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
  ::shutdown(fd_, SHUT_RDWR);
  if (wake_ >= 0) {
    uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }
  return {};
}

namespace {

struct Resolved {
  base::Error err;
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lens;
};

Resolved resolveNow(const std::string& host, const std::string& port) {
  Resolved r;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    r.err = base::errorf("lookup %s: %s", host, std::string(gai_strerror(rc)));
    return r;
  }
  for (addrinfo* a = res; a; a = a->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
    r.addrs.push_back(ss);
    r.lens.push_back(a->ai_addrlen);
  }
  freeaddrinfo(res);
  return r;
}

bool isIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Name lookup cannot be cancelled, so a name is looked up on a thread of its own that
// the context's end leaves behind to finish alone; an address literal needs none.
base::Result<Resolved> resolve(const base::Context& ctx, const std::string& host, const std::string& port) {
  if (isIpLiteral(host)) return resolveNow(host, port);
  base::Chan<Resolved> out(1);
  std::thread([out, host, port] { out.offer(resolveNow(host, port)); }).detach();
  auto r = out.recv(ctx);
  if (!r.ok()) return r.error();
  return std::move(**r);
}

base::Error connectError(const std::string& address, int e) {
  std::string text = base::format("dial tcp %s: connect: %s", address, std::string(std::strerror(e)));
  return e == ECONNREFUSED ? base::Error::with(NetRefused{}, std::move(text)) : base::Error(std::move(text));
}

}  // namespace

base::Result<std::shared_ptr<TcpConn>> dialTcp(const base::Context& ctx, const std::string& host,
                                               const std::string& port) {
  if (ctx.done()) return ctx.err();
  auto res = resolve(ctx, host, port);
  if (!res.ok()) return res.error();
  if (res->err) return res->err;
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  base::Error last = base::errorf("dial tcp %s: no address", address);
  for (size_t i = 0; i < res->addrs.size(); ++i) {
    int fd = ::socket(res->addrs[i].ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errnoError("socket", errno);
      continue;
    }
    auto conn = std::make_shared<TcpConn>(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&res->addrs[i]), res->lens[i]);
    if (rc != 0 && errno != EINPROGRESS) {
      last = connectError(address, errno);
      continue;
    }
    if (rc != 0) {
      auto id = ctx.onDone([conn] { (void)conn->close(); });
      base::Error waited = conn->waitFor(POLLOUT, ctx.deadline());
      ctx.removeOnDone(id);
      if (ctx.done()) return ctx.err();
      if (waited) return base::errorf("dial tcp %s: %s", address, waited);
      int soErr = 0;
      socklen_t len = sizeof soErr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr != 0) {
        last = connectError(address, soErr);
        continue;
      }
    }
    return conn;
  }
  return last;
}

}  // namespace vorn::platform
