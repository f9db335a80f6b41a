// The HTTP/1.1 client, over the TCP and TLS connections of net.h and tls.h (so one
// OpenSSL serves it and the WebSocket transport, and no shared library is opened). At the
// defaults of a browser-like client: proxies from http_proxy/https_proxy/all_proxy and
// no_proxy (loopback is never proxied; https goes through CONNECT), gzip and deflate
// replies accepted (a reply in any other content coding refused), redirects followed (at most 10, only for
// requests without a body, only to http and https and never from https to http; an Authorization header never
// follows one to another scheme, host or port). Every request names vorn's User-Agent. Paths are sent exactly
// as given; a Location is resolved against the URL it came from, dot segments removed. A header holding a
// control character is refused before anything is sent. Every exchange ends at once when its context ends.
// Copies share one pool of kept-alive connections; one that became readable while idle is never used again. A
// request goes again on a new connection only when a kept-alive one failed before any
// byte of the reply and the request is a GET or HEAD or none of it was written. Replies
// are read by the reader of http_reply.h. A client is safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vorn::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. A header with an empty value is sent empty.
  std::vector<std::pair<std::string, std::string>> headers;
  // No body: nothing is sent and no Content-Type is added (POST, PUT and PATCH still
  // say Content-Length: 0).
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  // Header names as the server wrote them, of the final reply.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body was longer than the limit and was cut there.
  bool truncated = false;
  // The value of the first header of that name, compared without case.
  std::string header(std::string_view name) const;
};

// Payload of a transport failure, so that callers can tell the cases apart. A cancelled
// context's error is returned wrapped instead, with the context's own payload.
struct HttpFailure {
  enum Kind { Refused, Timeout, Dropped, Other } kind = Other;
  // The request may have reached the server and been acted on, though no reply came: a
  // request that changes something is then neither known to have failed nor sent again.
  bool mayHaveActed = false;
};

class HttpClient {
 public:
  HttpClient();

  // Limit of the whole exchange: connect, send, reply headers and the reading of the body.
  // Zero means none. Copy the client to have another limit.
  std::chrono::milliseconds timeout{0};

  // Sends the request and reads the reply body, at most limit bytes (anything beyond is
  // not read). Errors read "GET \"URL\": reason", the URL's password written as "***".
  base::Result<HttpResponse> send(const base::Context& ctx, const HttpRequest& req,
                                  size_t limit = SIZE_MAX) const;

  // Sends the request and hands over the reply as it arrives: first onStatus with the
  // final status (its error stops the exchange and is returned), then the body in pieces
  // to onData (its error stops the exchange and is returned).
  base::Error stream(const base::Context& ctx, const HttpRequest& req,
                     const std::function<base::Error(int status)>& onStatus,
                     const std::function<base::Error(std::string_view piece)>& onData) const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace vorn::platform
