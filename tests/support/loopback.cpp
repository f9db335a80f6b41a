/*
 * Binds an IPv4 stream socket to a loopback port and returns the descriptor, which the caller then
 * owns and must close; listening is a second step on the same socket.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace vorn::testing {

int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is still zero at bind, which lets the kernel choose; getsockname then fills in
  // the choice.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::fprintf(stderr, "bindLoopback: cannot bind a port on 127.0.0.1\n");
    std::abort();
  }
  port = ntohs(a.sin_port);
  return fd;
}

int listenLoopback(int backlog, int& port) {
  int fd = bindLoopback(port);
  if (::listen(fd, backlog) != 0) {
    std::fprintf(stderr, "listenLoopback: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  return fd;
}

}  // namespace vorn::testing
