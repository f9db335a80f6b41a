// FakeServer: an in-process HTTP server on 127.0.0.1 (a free port) for tests of anything
// that talks to the server. It answers from a script and records every request, so a test
// reads like the exchange it expects:
//
//   FakeServer srv;
//   srv.on("GET", "/api/v1/orgs/acme/work").json(200, R"([{"number":1,"title":"Fix"}])");
//   auto r = runCli({"work", "list", "acme"}, "", srv.env());
//   EXPECT_EQ(r.out, "...");
//   ASSERT_EQ(srv.count(), 1u);
//   EXPECT_EQ(srv.last().target(), "/api/v1/orgs/acme/work?limit=100");
//   EXPECT_EQ(srv.last().header("Authorization"), "Bearer test-token");
//
// Scripting
// - on(METHOD, TARGET) adds an answer and returns it to be filled in; an answer left as it
//   is replies 200 with an empty body. TARGET is the raw path as the client sends it
//   (escapes included, "/api/v1/repos/a%2Fb"). With a "?QUERY" it matches only that exact
//   raw query; without one it matches any query. Answers with a query win over those
//   without.
// - Several answers to the same METHOD and TARGET are given in the order they were added;
//   the last one then answers every further request (handy for polls: "pending", then
//   "done").
// - A request nothing answers gets 404 with the error envelope
//   {"error":{"code":"not_found","message":"fake server: no answer for GET /path"}}
//   and is recorded like any other.
//
// Answers (each setter returns the answer, so calls chain):
//   .json(201, R"({"id":7})")         status and a JSON body (Content-Type application/json)
//   .text(404, "page not found")      status and a plain-text body
//   .status(204)                      status only
//   .header("Retry-After", "3")       an extra reply header
//   .delay(200ms)                     waits before answering
//   .chunks({"a", "b"}, 50ms)         a chunked body, the pieces sent apart, waiting between
//   .holdAfterFirst()                 with chunks: the rest after the first piece waits for a
//                                     release() that comes after the request
//   .dropAfter(10)                    announces the whole body, sends its first 10 bytes, and
//                                     closes the connection
//   .redirect(302, url)               a redirect to url (absolute, or a path on this server)
//   .hang()                           never answers, until release() or the server's end
//   .then([](const Request&){...})    runs when the answer is given (on the server's thread)
//
// Inspecting: requests() (in arrival order), last(), count(), waitForRequests(n), clear().
// Each Request has method, path (raw, without the query), query (raw, without "?"),
// headers (as sent, in order; look up with header(name) without regard to case) and body.
//
// env() gives VORN_SERVER (this server's URL) and VORN_TOKEN for runCli, so no login file
// is needed. Every wait of the server (delay, hang, chunk gaps) ends when it is destroyed,
// so a failing test never hangs in its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::testing {

// One request as the server received it.
struct Request {
  std::string method;
  std::string path;   // raw, escapes as sent, without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // path, and "?" and the query when there is one.
  std::string target() const { return query.empty() ? path : path + "?" + query; }
  // The first header of that name, compared without case; "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class Answer {
 public:
  Answer& status(int code);
  Answer& json(int code, std::string body);
  Answer& text(int code, std::string body);
  // A body with its own content type.
  Answer& body(int code, std::string body, std::string contentType);
  Answer& header(std::string name, std::string value);
  Answer& delay(std::chrono::milliseconds d);
  Answer& chunks(std::vector<std::string> pieces,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  Answer& holdAfterFirst();
  Answer& dropAfter(size_t bytes);
  Answer& redirect(int code, std::string location);
  Answer& hang();
  Answer& then(std::function<void(const Request&)> f);

 private:
  friend class FakeServer;
  template <class F>
  Answer& set(F&& f);
  std::mutex* mu_ = nullptr;  // the server's, which guards every answer it holds
  std::string method_, path_, query_;
  bool anyQuery_ = true;
  int status_ = 200;
  std::string body_;
  std::string contentType_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::chrono::milliseconds delay_{0};
  bool chunked_ = false;
  std::vector<std::string> chunks_;
  std::chrono::milliseconds gap_{0};
  bool holdAfterFirst_ = false;
  long dropAfter_ = -1;
  bool hang_ = false;
  std::function<void(const Request&)> then_;
  size_t uses_ = 0;
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash.
  std::string url() const;
  int port() const { return port_; }

  // Adds an answer to METHOD TARGET (see above) and returns it to be filled in.
  Answer& on(std::string method, std::string target);

  // Every request so far, in arrival order.
  std::vector<Request> requests() const;
  // The last request (an empty one when there is none).
  Request last() const;
  size_t count() const;
  // Waits until at least n requests have arrived; false after the timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Forgets the requests and the answers.
  void clear();
  // Lets every hung answer go on (they then answer as scripted, 200 by default), and every
  // held body.
  void release();

  // VORN_SERVER (this server's URL) and VORN_TOKEN, for runCli.
  std::map<std::string, std::string> env(std::string token = "test-token") const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on, held so for the whole process.
int closedPort();

// A port on 127.0.0.1 that was free a moment ago, for a program of its own to listen on.
int freePort();

}  // namespace vorn::testing
