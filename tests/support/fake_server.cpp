#include "support/fake_server.h"

#include <httplib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "support/loopback.h"
#include "support/wait.h"

namespace vorn::testing {

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

// The server's threads read an answer under the server's lock, also while a test is still
// filling it in (or adds a setter later): every setter takes that lock too.
template <class F>
Answer& Answer::set(F&& f) {
  std::unique_lock<std::mutex> lock;
  if (mu_) lock = std::unique_lock<std::mutex>(*mu_);
  f();
  return *this;
}

Answer& Answer::status(int code) {
  return set([&] { status_ = code; });
}
Answer& Answer::json(int code, std::string body) {
  return this->body(code, std::move(body), "application/json");
}
Answer& Answer::text(int code, std::string body) {
  return this->body(code, std::move(body), "text/plain; charset=utf-8");
}
Answer& Answer::body(int code, std::string body, std::string contentType) {
  return set([&] {
    status_ = code;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
  });
}
Answer& Answer::header(std::string name, std::string value) {
  return set([&] { headers_.emplace_back(std::move(name), std::move(value)); });
}
Answer& Answer::delay(std::chrono::milliseconds d) {
  return set([&] { delay_ = d; });
}
Answer& Answer::chunks(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  return set([&] {
    chunked_ = true;
    chunks_ = std::move(pieces);
    gap_ = gap;
  });
}
Answer& Answer::holdAfterFirst() {
  return set([&] { holdAfterFirst_ = true; });
}
Answer& Answer::dropAfter(size_t bytes) {
  return set([&] { dropAfter_ = static_cast<long>(bytes); });
}
Answer& Answer::redirect(int code, std::string location) {
  return set([&] {
    status_ = code;
    headers_.emplace_back("Location", std::move(location));
  });
}
Answer& Answer::hang() {
  return set([&] { hang_ = true; });
}
Answer& Answer::then(std::function<void(const Request&)> f) {
  return set([&] { then_ = std::move(f); });
}

struct FakeServer::Impl {
  httplib::Server svr;
  boundedThread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<Answer> answers;
  std::vector<Request> requests;
  bool stopping = false;
  size_t releases = 0;

  // Waits until the time, the server's end or (when hung) a release; false when the server ends.
  bool waitUntil(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> lock(mu);
    return !cv.wait_until(lock, t, [&] { return stopping; });
  }
  bool waitRelease() {
    std::unique_lock<std::mutex> lock(mu);
    size_t seen = releases;
    cv.wait(lock, [&] { return stopping || releases != seen; });
    return !stopping;
  }
  // Waits for a release after the count seen; false when the server ends.
  bool waitReleaseAfter(size_t seen) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return stopping || releases != seen; });
    return !stopping;
  }

  // The answer for the request, or nullptr. Caller holds mu.
  Answer* pick(const Request& r) {
    Answer* withQuery = nullptr;
    Answer* anyQuery = nullptr;
    auto choose = [](Answer*& slot, Answer& a) {
      // The first unused one; else the last one stays.
      if (!slot || slot->uses_ > 0) slot = &a;
    };
    for (auto& a : answers) {
      if (a.method_ != r.method || a.path_ != r.path) continue;
      if (!a.anyQuery_ && a.query_ == r.query) {
        choose(withQuery, a);
      } else if (a.anyQuery_) {
        choose(anyQuery, a);
      }
    }
    return withQuery ? withQuery : anyQuery;
  }

  void handle(const httplib::Request& hreq, httplib::Response& res) {
    Request r;
    r.method = hreq.method;
    std::string target = hreq.target;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& [k, v] : hreq.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = hreq.body;

    Answer a;
    bool found = false;
    size_t releasedBefore = 0;  // a release from here on lets a held body go on
    {
      std::lock_guard<std::mutex> lock(mu);
      releasedBefore = releases;
      requests.push_back(r);
      if (Answer* p = pick(r)) {
        ++p->uses_;
        a = *p;
        found = true;
      }
    }
    cv.notify_all();
    if (!found) {
      res.status = 404;
      std::string msg = "fake server: no answer for " + r.method + " " + r.path;
      res.set_content(R"({"error":{"code":"not_found","message":")" + msg + R"("}})", "application/json");
      return;
    }
    if (a.then_) a.then_(r);
    if (a.hang_ && !waitRelease()) {
      res.status = 503;
      return;
    }
    if (a.delay_.count() > 0 && !waitUntil(std::chrono::steady_clock::now() + a.delay_)) {
      res.status = 503;
      return;
    }
    res.status = a.status_;
    for (const auto& [k, v] : a.headers_) res.set_header(k, v);
    // A chunked body is left uncompressed unless its type asks otherwise, so that its pieces
    // reach the client as they are sent.
    std::string type = !a.contentType_.empty() ? a.contentType_
                       : a.chunked_            ? "application/octet-stream"
                                               : "text/plain";
    if (a.chunked_) {
      auto pieces = std::make_shared<std::vector<std::string>>(a.chunks_);
      auto gap = a.gap_;
      bool held = a.holdAfterFirst_;
      res.set_chunked_content_provider(
          type, [this, pieces, gap, held, releasedBefore](size_t, httplib::DataSink& sink) {
            for (size_t i = 0; i < pieces->size(); ++i) {
              if (i == 1 && held && !waitReleaseAfter(releasedBefore)) return false;
              if (i > 0 && gap.count() > 0 && !waitUntil(std::chrono::steady_clock::now() + gap))
                return false;
              if (!sink.write((*pieces)[i].data(), (*pieces)[i].size())) return false;
            }
            sink.done();
            return true;
          });
    } else if (a.dropAfter_ >= 0) {
      auto body = std::make_shared<std::string>(a.body_);
      size_t cut = std::min(static_cast<size_t>(a.dropAfter_), body->size());
      res.set_content_provider(
          body->size(), type, [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body->data() + offset, cut - offset);
            return false;  // the connection is closed here, short of the announced length
          });
    } else if (!a.body_.empty() || !a.contentType_.empty()) {
      res.set_content(a.body_, type);
    }
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  auto& svr = impl_->svr;
  // Hung answers hold a worker each; leave room for them.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Replies are written in several small writes; without this each waits for a delayed ACK.
  svr.set_tcp_nodelay(true);
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  svr.Get(".*", h);
  svr.Post(".*", h);
  svr.Put(".*", h);
  svr.Patch(".*", h);
  svr.Delete(".*", h);
  svr.Options(".*", h);
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "fake server: cannot bind to 127.0.0.1\n");
    std::abort();
  }
  impl_->thread = boundedThread("the fake server's listener", [this] { impl_->svr.listen_after_bind(); });
  waitUntil([&] { return svr.is_running(); }, "the fake server to listen");
}

FakeServer::~FakeServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->svr.stop();
  impl_->thread.join();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Answer& FakeServer::on(std::string method, std::string target) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Answer& a = impl_->answers.emplace_back();
  a.mu_ = &impl_->mu;
  a.method_ = std::move(method);
  size_t q = target.find('?');
  a.path_ = target.substr(0, q);
  if (q != std::string::npos) {
    a.anyQuery_ = false;
    a.query_ = target.substr(q + 1);
  }
  return a;
}

std::vector<Request> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

Request FakeServer::last() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.empty() ? Request{} : impl_->requests.back();
}

size_t FakeServer::count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

bool FakeServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void FakeServer::clear() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
  impl_->answers.clear();
}

void FakeServer::release() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    ++impl_->releases;
  }
  impl_->cv.notify_all();
}

std::map<std::string, std::string> FakeServer::env(std::string token) const {
  return {{"VORN_SERVER", url()}, {"VORN_TOKEN", std::move(token)}};
}

int closedPort() {
  // The socket stays bound and never listens, for the whole process: a connection is
  // refused, and no server of a test running beside this one can be given the port.
  static const int port = [] {
    int p = 0;
    bindLoopback(p);
    return p;
  }();
  return port;
}

int freePort() {
  int port = 0;
  ::close(bindLoopback(port));
  return port;
}

}  // namespace vorn::testing
