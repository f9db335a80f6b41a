// The API client: every REST call of a command goes through client::do_, which fixes the
// URL form, the headers, the body encoding, the reply limit, the decoding rules and the
// error shape. loggedIn is the shared "load the login, build the client" step.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "platform/http.h"

namespace vorn::api {

// The most of a reply that do_ reads: 10 MiB.
inline constexpr size_t kMaxReply = 10 * 1024 * 1024;
// The limit of one whole exchange made through do_.
inline constexpr std::chrono::seconds kRequestTimeout{30};

// A body sent as it is, with its own content type.
struct rawBody {
  std::string contentType;
  std::string data;
};

// A reply the server refused (status 300 or above), as the payload of the base::Error that
// do_ returns: err.as<apiError>()->Status. It is the attachment's refusal too (sdk::Error).
using apiError = base::Refusal;
// "MESSAGE (HTTP STATUS)"
std::string apiErrorText(const apiError& e);
// The error do_ returns for a refusal: that payload and that text.
base::Error refusedError(apiError e);

struct client {
  std::string server;  // without trailing slashes
  std::string token;
  // 30 seconds for the whole exchange; copy the client to have another limit.
  platform::HttpClient http;

  // One request to the server's API. path follows "/api/v1", begins with "/", and has its
  // segments taken from the user already escaped (base::pathSegment) and any query added;
  // it is used as it is. body: nullptr for none, a rawBody, or any value with a JSON field
  // table, sent as JSON. result: nullptr, or where a reply below 300 is decoded. Any reply
  // from 300 on is an error with an apiError payload; transport failures, a cancelled
  // context and decoding errors are returned as they are.
  template <class B = std::nullptr_t, class R = std::nullptr_t>
  base::Error do_(const base::Context& ctx, std::string_view method, std::string_view path,
                  const B& body = nullptr, R* result = nullptr) const {
    std::optional<rawBody> raw;
    if constexpr (std::is_same_v<B, rawBody>) {
      raw = body;
    } else if constexpr (!std::is_same_v<B, std::nullptr_t>) {
      auto json = base::jsonEncode(body);
      if (!json.ok()) return json.error();
      raw = rawBody{"application/json", std::move(json).value()};
    }
    std::function<base::Error(std::string_view)> decode;
    if constexpr (!std::is_same_v<R, std::nullptr_t>) {
      if (result) decode = [result](std::string_view bytes) { return base::jsonDecode(bytes, *result); };
    }
    return send(ctx, method, path, raw, decode);
  }

  // The untyped core of do_: decode (when set) receives the bytes of a reply below 300.
  base::Error send(const base::Context& ctx, std::string_view method, std::string_view path,
                   const std::optional<rawBody>& body,
                   const std::function<base::Error(std::string_view)>& decode) const;

  // GET of path (escaped by the caller) on a client of its own with no time limit and no
  // size limit, copying the reply body to out as it arrives. A status other than 200 is
  // "log: HTTP %d". When the context ends during the copy the copy simply stops and no
  // error is returned, so no error means out holds the whole log only if the context
  // goes on.
  base::Error streamLog(const base::Context& ctx, std::string_view path, base::Writer& out) const;

  // The full URL of an API path: server, "/api/v1", path.
  std::string url(std::string_view path) const;
  // The request of an API path with the token and the process's trace value.
  platform::HttpRequest request(std::string_view method, std::string_view path) const;
};

// The client, or "not logged in; run `vorn auth login --server URL`" when the server or
// the token is empty. Trailing slashes of the server are dropped.
base::Result<client> newClient(const std::string& server, const std::string& token);

// Loads the login and builds the client. Prints nothing: the caller reports the error (and
// then exits 1).
base::Result<client> loggedIn(const base::Env& env);

}  // namespace vorn::api
