#include "platform/http.h"

// The checking macros of curl.h would stand in the way of the call table below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/dynlib.h"

// The library is opened on first use (see dynlib.h); every call goes through this table.
#define VORN_CURL_FUNCS(X)    \
  X(curl_easy_cleanup)        \
  X(curl_easy_getinfo)        \
  X(curl_easy_init)           \
  X(curl_easy_setopt)         \
  X(curl_easy_strerror)       \
  X(curl_global_init)         \
  X(curl_multi_add_handle)    \
  X(curl_multi_cleanup)       \
  X(curl_multi_info_read)     \
  X(curl_multi_init)          \
  X(curl_multi_perform)       \
  X(curl_multi_poll)          \
  X(curl_multi_remove_handle) \
  X(curl_multi_strerror)      \
  X(curl_multi_wakeup)        \
  X(curl_share_cleanup)       \
  X(curl_share_init)          \
  X(curl_share_setopt)        \
  X(curl_slist_append)        \
  X(curl_slist_free_all)

namespace vorn::platform {
namespace {
VORN_DYNLIB_TABLE(CurlApi, curlApi, VORN_CURL_SONAME, VORN_CURL_FUNCS)
}  // namespace
}  // namespace vorn::platform

#undef curl_easy_cleanup
#define curl_easy_cleanup curlApi().curl_easy_cleanup
#undef curl_easy_getinfo
#define curl_easy_getinfo curlApi().curl_easy_getinfo
#undef curl_easy_init
#define curl_easy_init curlApi().curl_easy_init
#undef curl_easy_setopt
#define curl_easy_setopt curlApi().curl_easy_setopt
#undef curl_easy_strerror
#define curl_easy_strerror curlApi().curl_easy_strerror
#undef curl_global_init
#define curl_global_init curlApi().curl_global_init
#undef curl_multi_add_handle
#define curl_multi_add_handle curlApi().curl_multi_add_handle
#undef curl_multi_cleanup
#define curl_multi_cleanup curlApi().curl_multi_cleanup
#undef curl_multi_info_read
#define curl_multi_info_read curlApi().curl_multi_info_read
#undef curl_multi_init
#define curl_multi_init curlApi().curl_multi_init
#undef curl_multi_perform
#define curl_multi_perform curlApi().curl_multi_perform
#undef curl_multi_poll
#define curl_multi_poll curlApi().curl_multi_poll
#undef curl_multi_remove_handle
#define curl_multi_remove_handle curlApi().curl_multi_remove_handle
#undef curl_multi_strerror
#define curl_multi_strerror curlApi().curl_multi_strerror
#undef curl_multi_wakeup
#define curl_multi_wakeup curlApi().curl_multi_wakeup
#undef curl_share_cleanup
#define curl_share_cleanup curlApi().curl_share_cleanup
#undef curl_share_init
#define curl_share_init curlApi().curl_share_init
#undef curl_share_setopt
#define curl_share_setopt curlApi().curl_share_setopt
#undef curl_slist_append
#define curl_slist_append curlApi().curl_slist_append
#undef curl_slist_free_all
#define curl_slist_free_all curlApi().curl_slist_free_all

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "base/text.h"

namespace vorn::platform {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::equalFold(k, name)) return v;
  }
  return "";
}

// One libcurl share handle per family of copies: connections, DNS answers and TLS
// sessions are reused by every request of the client and of its copies.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    if (!curlApi().error.empty()) return;
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    if (share) curl_share_cleanup(share);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks[data].unlock();
  }
};

HttpClient::HttpClient() : pool_(std::make_shared<Pool>()) {}

namespace {

struct Exchange {
  CURL* easy = nullptr;
  const std::function<base::Error(int)>* onStatus = nullptr;
  const std::function<base::Error(std::string_view)>* onData = nullptr;
  HttpResponse* resp = nullptr;  // when the body is kept
  size_t limit = SIZE_MAX;
  bool statusGiven = false;
  bool truncated = false;
  base::Error sinkErr;  // why a callback stopped the exchange

  base::Error giveStatus() {
    if (statusGiven) return base::Error();
    statusGiven = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (resp) resp->status = static_cast<int>(code);
    if (onStatus && *onStatus) return (*onStatus)(static_cast<int>(code));
    return base::Error();
  }
};

size_t onBody(char* ptr, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (auto err = x->giveStatus()) {
    x->sinkErr = err;
    return 0;
  }
  if (x->resp) {
    size_t room = x->limit - x->resp->body.size();
    if (len > room) {
      x->resp->body.append(ptr, room);
      x->truncated = true;
      return 0;  // stop reading: the rest is never read
    }
    x->resp->body.append(ptr, len);
  }
  if (x->onData && *x->onData) {
    if (auto err = (*x->onData)(std::string_view(ptr, len))) {
      x->sinkErr = err;
      return 0;
    }
  }
  return len;
}

size_t onHeader(char* ptr, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (!x->resp) return len;
  std::string_view line(ptr, len);
  if (base::hasPrefix(line, "HTTP/")) {
    x->resp->headers.clear();  // a new reply: after a redirect or an interim 1xx
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  x->resp->headers.emplace_back(std::string(base::trimSpace(line.substr(0, colon))),
                                std::string(base::trimSpace(line.substr(colon + 1))));
  return len;
}

// Wakes the transfer's poll from the thread that ends the context, for as long as the
// transfer is there to wake.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

HttpFailure::Kind kindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::Refused;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailure::Dropped;
    default:
      return HttpFailure::Other;
  }
}

// The hosts that bypass a proxy: no_proxy (or NO_PROXY) and, as a default HTTP client
// does, the loopback addresses, which a proxy elsewhere could not reach.
std::string noProxy() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string v = env ? env : "";
  if (v == "*") return v;
  if (!v.empty()) v += ",";
  return v + "localhost,127.0.0.0/8,::1";
}

}  // namespace

// A missing libcurl fails each request, not the start of every command.
base::Error unavailable() {
  const std::string& why = curlApi().error;
  return why.empty() ? base::Error() : base::Error("HTTP is not available: " + why);
}

static base::Error perform(CURLSH* share, std::chrono::milliseconds timeout, const base::Context& ctx,
                           const HttpRequest& req, Exchange& x) {
  std::string what = base::format("%s %q", req.method, req.url);
  if (ctx.done()) return base::Error::wrap(ctx.err(), what);
  // libcurl would guess a scheme for a URL without one; a login without its scheme must
  // not send the token anywhere.
  size_t sep = req.url.find("://");
  std::string scheme =
      base::toLower(sep == std::string::npos ? "" : std::string_view(req.url).substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    return base::errorf("%s: unsupported protocol scheme %q", what, scheme);
  }

  CURL* e = curl_easy_init();
  if (!e) return base::errorf("%s: cannot start a transfer", what);
  x.easy = e;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  std::string noproxy = noProxy();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noproxy.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  if (timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);

  bool hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    if (base::equalFold(k, "Content-Type")) hasContentType = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    headers = curl_slist_append(headers, (v.empty() ? k + ";" : k + ": " + v).c_str());
  }
  // No "Expect: 100-continue" round trip before a large body.
  headers = curl_slist_append(headers, "Expect:");

  const std::string& m = req.method;
  bool sendsBody = req.body.has_value() || m == "POST" || m == "PUT" || m == "PATCH";
  if (sendsBody) {
    // libcurl reads the body from the request itself, which outlives the transfer.
    std::string_view body = req.body ? std::string_view(*req.body) : std::string_view("");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    // libcurl would otherwise claim a form.
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
  }
  if (m == "GET") {
    if (!sendsBody)
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m != "POST") {
    // POST stays libcurl's own so that a 301, 302 or 303 turns it into a GET.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, e);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  auto id = ctx.onDone([waker] { waker->wake(); });

  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  for (;;) {
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      }
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  waker->detach();
  ctx.removeOnDone(id);
  curl_multi_remove_handle(multi, e);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  base::Error err;
  if (cancelled) {
    err = base::Error::wrap(ctx.err(), what);
  } else if (rc == CURLE_WRITE_ERROR && x.sinkErr) {
    err = x.sinkErr;
  } else if (rc == CURLE_WRITE_ERROR && x.truncated) {
    // The body was cut at the limit on purpose.
  } else if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    err = base::Error::with(HttpFailure{kindOf(rc)}, base::format("%s: %s", what, reason));
  } else {
    err = x.giveStatus();  // a reply without a body has not been given its status yet
  }
  curl_easy_cleanup(e);
  return err;
}

base::Result<HttpResponse> HttpClient::send(const base::Context& ctx, const HttpRequest& req,
                                            size_t limit) const {
  HttpResponse resp;
  Exchange x;
  x.resp = &resp;
  x.limit = limit;
  VORN_TRY(unavailable());
  VORN_TRY(perform(pool_->share, timeout, ctx, req, x));
  resp.truncated = x.truncated;
  return resp;
}

base::Error HttpClient::stream(const base::Context& ctx, const HttpRequest& req,
                               const std::function<base::Error(int status)>& onStatus,
                               const std::function<base::Error(std::string_view piece)>& onData) const {
  Exchange x;
  x.onStatus = &onStatus;
  x.onData = &onData;
  VORN_TRY(unavailable());
  return perform(pool_->share, timeout, ctx, req, x);
}

}  // namespace vorn::platform
