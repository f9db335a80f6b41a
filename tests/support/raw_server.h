// A loopback server answering each connection, one at a time, with raw bytes from a
// script: the replies a well-behaved server never sends (a cut chunk, a reply that never
// ends, bytes behind a reply, a request read and never answered).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "support/wait.h"

namespace vorn::testing {

class RawServer {
 public:
  // The script writes the reply to fd; the connection's first request (head and body) has
  // been read, and request() gives it.
  using Script = std::function<void(RawServer&, int fd)>;
  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // For a script: the request the server read last on the connection.
  const std::string& request() const { return request_; }
  // For a script: reads the next request on the connection (its head, and as many bytes of
  // body as its Content-Length gives), keeps it as request() and returns it; "" when the
  // client ended the connection first.
  const std::string& readRequest(int fd);
  // For a script: waits until the server ends.
  void waitForEnd();
  // Writes every byte, or as many as the client takes.
  static void write(int fd, const std::string& bytes);

 private:
  void loop();
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::string request_;
  int conn_ = -1;  // the connection a script has, under mu_
  boundedThread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// Whether a request (as request() gives it) begins with this request line's method and target.
bool isRequest(const std::string& request, const std::string& method, const std::string& target);

}  // namespace vorn::testing
