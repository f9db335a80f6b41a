// An in-process WebSocket peer for the transport and attachment tests: it listens on
// 127.0.0.1, optionally speaks TLS with a certificate made for the test, and runs a script
// per accepted connection on a thread of its own, with blocking helpers to read the
// client's frames and write raw bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.h"

namespace vorn::testing {

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made
// afresh and written as PEM files into dir.
struct TestCerts {
  std::string caFile, certFile, keyFile;
  // Makes them; the server certificate names the given DNS names and addresses.
  static TestCerts make(const std::string& dir, const std::vector<std::string>& dnsNames = {"localhost"},
                        const std::vector<std::string>& ips = {"127.0.0.1"});
};

struct Frame {
  bool fin = true;
  int opcode = 0;
  bool masked = false;
  std::string payload;   // unmasked
  size_t headerLen = 0;  // bytes before the masking key
};

// One accepted connection, seen from the peer's side.
class PeerConn {
 public:
  PeerConn(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
  ~PeerConn();
  // Reads the client's request head (through the empty line); "" on EOF.
  std::string readRequest();
  // The value of a header of the last request read.
  std::string header(const std::string& name) const;
  // Answers 101 with the right accept value for the last request.
  void accept(const std::string& extra = "");
  void writeRaw(const std::string& bytes);
  // A frame as a server writes it (unmasked).
  static std::string frame(int opcode, const std::string& payload, bool fin = true);
  void writeFrame(int opcode, const std::string& payload, bool fin = true) {
    writeRaw(frame(opcode, payload, fin));
  }
  // Reads one client frame; false on EOF or error.
  bool readFrame(Frame& f);
  // Reads frames until a text frame and returns its payload; "" on EOF.
  std::string readText();
  void close();
  // The SNI the client sent ("" for none).
  std::string sni() const;

  std::string request;

 private:
  bool readExact(char* p, size_t n);
  int fd_;
  void* ssl_;
  std::string pending_;
};

class Peer {
 public:
  using Script = std::function<void(PeerConn&)>;
  // Listens on 127.0.0.1 (port 0); with certs, every connection speaks TLS.
  explicit Peer(Script script, const TestCerts* certs = nullptr);
  ~Peer();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  // Stops accepting, closes connections and joins every thread.
  void stop();

 private:
  void loop();
  Script script_;
  void* sslCtx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
};

}  // namespace vorn::testing
