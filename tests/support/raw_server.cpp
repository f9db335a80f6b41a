/*
 * Accepts loopback connections on one thread, reads a request from each and hands the socket to
 * the script, closing it when the script returns. The destructor sets stopping_ and shuts down the
 * listening and current sockets, so that a blocked accept, recv or waitForEnd returns and the
 * thread can be joined. mu_ guards conn_ and stopping_.
 */
#include "support/raw_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/decimal.h"
#include "base/text.h"
#include "support/loopback.h"

namespace vorn::testing {

RawServer::RawServer(Script script) : script_(std::move(script)) {
  fd_ = listenLoopback(8, port_);
  thread_ = boundedThread("the raw server", [this] { loop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
  {
    // A script reading a request the client never sends ends with the connection.
    std::lock_guard<std::mutex> lock(mu_);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
  }
  thread_.join();
  ::close(fd_);
}

void RawServer::waitForEnd() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return stopping_; });
}

void RawServer::write(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

const std::string& RawServer::readRequest(int fd) {
  request_.clear();
  // The head is read a byte at a time, so that nothing of the body or a following request is taken
  // with it.
  char ch;
  while (request_.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) request_ += ch;
  size_t end = request_.find("\r\n\r\n");
  if (end == std::string::npos) {
    request_.clear();
    return request_;
  }
  std::int64_t length = 0;
  size_t pos = 0;
  // With "GET / HTTP/1.1" and "Content-Length: 5", the first line break is at 14, so the header is
  // read from 16; the next break, at 33, equals end and stops the loop.
  while ((pos = request_.find("\r\n", pos)) != std::string::npos && pos < end) {
    pos += 2;
    std::string_view line = std::string_view(request_).substr(pos, request_.find("\r\n", pos) - pos);
    if (base::hasPrefix(base::toLower(line), "content-length:"))
      length = base::parseDecimal(base::trimSpace(line.substr(15))).value_or(0);
  }
  for (std::int64_t i = 0; i < length && ::recv(fd, &ch, 1, 0) == 1; ++i) request_ += ch;
  return request_;
}

void RawServer::loop() {
  for (;;) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conn_ = c;
      // The destructor may have looked at conn_ before this connection was stored; it is then
      // ended here.
      if (stopping_) ::shutdown(c, SHUT_RDWR);
    }
    readRequest(c);
    script_(*this, c);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Cleared before the close, so that the destructor cannot shut down a reused descriptor
      // number.
      conn_ = -1;
    }
    ::close(c);
  }
}

bool isRequest(const std::string& request, const std::string& method, const std::string& target) {
  return base::hasPrefix(request, method + " " + target + " ");
}

}  // namespace vorn::testing
