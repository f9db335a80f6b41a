// A bare WebSocket peer on loopback for the benchmarks: it answers the upgrade and the
// auth frame and writes server frames as fast as the socket takes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/crypto.h"

namespace vorn::benchpeer {

// One unmasked text frame.
inline std::string frame(const std::string& payload) {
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

inline void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A listening socket on 127.0.0.1; url gets its ws:// address.
inline int listenLoopback(std::string& url) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 4);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  return l;
}

// Accepts one connection and answers its upgrade and auth; returns the socket.
inline int acceptSession(int listenFd) {
  int fd = ::accept(listenFd, nullptr, nullptr);
  std::string req;
  char c;
  while (req.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) req += c;
  size_t k = req.find("Sec-WebSocket-Key: ") + 19;
  std::string key = req.substr(k, 24);
  writeAll(fd,
           "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
               platform::base64Encode(platform::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")) +
               "\r\n\r\n");
  char buf[4096];
  ssize_t got = ::read(fd, buf, sizeof buf);  // the auth frame
  (void)got;
  return fd;
}

// Reads until the client closes.
inline void drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace vorn::benchpeer
