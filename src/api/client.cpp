/*
 * Turns an API path into one HTTP exchange and its outcome into a base::Error. send gets the URL
 * and headers from request, caps the reply at kMaxReply, then hands the body to decode or packs a
 * refusal into an apiError. streamLog builds its request the same way but passes the body to a
 * writer piece by piece. Clients come from newClient, which loggedIn feeds with the loaded login.
 */
#include "api/client.h"

#include "api/config.h"
#include "api/trace.h"
#include "base/format.h"
#include "base/report.h"
#include "base/text.h"
#include "base/url_parse.h"

namespace vorn::api {

namespace {

struct errorDetail {
  std::string code;
  std::string message;
};
VORN_JSON(errorDetail, (code, "code"), (message, "message"))

struct errorEnvelope {
  errorDetail error;
};
VORN_JSON(errorEnvelope, (error, "error"))

}  // namespace

std::string apiErrorText(const apiError& e) { return base::format("%s (HTTP %d)", e.Message, e.Status); }
base::Error refusedError(apiError e) {
  // The text has to be made before e is moved into the error, as a moved-from e may have lost its
  // message.
  std::string text = apiErrorText(e);
  return base::Error::with(std::move(e), std::move(text));
}

std::string client::url(std::string_view path) const {
  std::string u = server;
  u += "/api/v1";
  u += path;
  return u;
}

platform::HttpRequest client::request(std::string_view method, std::string_view path) const {
  platform::HttpRequest req;
  req.method = std::string(method);
  req.url = url(path);
  // Without random bytes the trace value is an empty string, and the header is added all the same.
  req.headers = {{"Authorization", "Bearer " + token}, {"Traceparent", processTraceparent()}};
  return req;
}

base::Error client::send(const base::Context& ctx, std::string_view method, std::string_view path,
                         const std::optional<rawBody>& body,
                         const std::function<base::Error(std::string_view)>& decode) const {
  platform::HttpRequest req = request(method, path);
  if (body) {
    req.headers.emplace_back("Content-Type", body->contentType);
    req.body = body->data;
  }
  auto resp = http.send(ctx, req, kMaxReply);
  if (!resp.ok()) return resp.error();
  if (resp->status < 300) {
    // With no decode the body is not looked at, so even a truncated reply counts as success.
    if (!decode) return {};
    // Cut at the limit, the reply would only fail to decode, saying nothing of why.
    if (resp->truncated)
      return base::errorf("%s %q: the reply passed the 10 MiB limit", req.method, base::redactURL(req.url));
    return decode(resp->body);
  }

  apiError e;
  e.Status = resp->status;
  errorEnvelope env;
  bool decoded = !base::jsonDecode(resp->body, env);
  e.Code = env.error.code;  // whatever the envelope gave, also when the rest failed
  e.Message = decoded ? env.error.message : "";
  // A body that is not the envelope becomes the message itself: "bad gateway\n" with status 502
  // ends as "bad gateway (HTTP 502)".
  if (e.Message.empty()) e.Message = std::string(base::trimSpace(resp->body));
  return refusedError(std::move(e));
}

base::Error client::streamLog(const base::Context& ctx, std::string_view path, base::Writer& out) const {
  // Changing the timeout on a copy leaves the limit of this client in force for send.
  platform::HttpClient unlimited = http;
  unlimited.timeout = std::chrono::milliseconds(0);
  // Set once a 200 has arrived, so a context that ends before that is still reported as an error.
  bool copying = false;
  auto err = unlimited.stream(
      ctx, request("GET", path),
      [&](int status) {
        if (status != 200) return base::errorf("log: HTTP %d", status);
        copying = true;
        return base::Error();
      },
      [&](std::string_view piece) { return out.write(piece); });
  // An ended context stops the copy; what arrived until then stays in out.
  if (err && copying && ctx.done()) return base::Error();
  return err;
}

base::Result<client> newClient(const std::string& server, const std::string& token) {
  if (server.empty() || token.empty())
    return base::Error("not logged in; run `vorn auth login --server URL`");
  client c;
  c.server = server;
  while (!c.server.empty() && c.server.back() == '/') c.server.pop_back();
  c.token = token;
  c.http.timeout = kRequestTimeout;
  return c;
}

base::Result<client> loggedIn(const base::Env& env) {
  // A login that fails to load returns here with its own error; an empty one goes on to newClient.
  auto cfg = VORN_TRY_VALUE(loadCLIConfig(env));
  return newClient(cfg.Server, cfg.Token);
}

}  // namespace vorn::api
