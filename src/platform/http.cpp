#include "platform/http.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/decimal.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url_parse.h"
#include "base/version.h"
#include "platform/crypto.h"
#include "platform/http_reply.h"
#include "platform/net.h"
#include "platform/tls.h"

namespace vorn::platform {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::equalFold(k, name)) return v;
  }
  return "";
}

namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxDrain = 64 * 1024;  // a redirect's body read to keep its connection
constexpr size_t kMaxIdlePerOrigin = 4;

using Headers = std::vector<std::pair<std::string, std::string>>;
using Sink = std::function<base::Error(std::string_view)>;

base::Error failure(HttpFailure::Kind kind, std::string text) {
  return base::Error::with(HttpFailure{kind}, std::move(text));
}

// One URL, split as the request line and the connection need it.
struct Target {
  std::string scheme;     // "http" or "https"
  std::string host;       // lower-cased, without IPv6 brackets
  std::string port;       // always set
  std::string authority;  // as the Host header says it: no default port, brackets kept
  std::string path;       // path and query exactly as given, "/" when empty

  bool tls() const { return scheme == "https"; }
  std::string origin() const { return scheme + "://" + authority; }
  bool sameOrigin(const Target& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Bytes a request line cannot hold: a control character or a blank ends the target
// early or adds a line of its own.
bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Bytes beyond ASCII are escaped, as a browser does; control characters and blanks are
// refused.
base::Result<std::string> requestTarget(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (isControlOrSpace(c)) return base::Error("the URL holds a blank or a control character");
    if (c >= 0x80) {
      out += base::format("%%%02X", static_cast<int>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() || out[0] == '?' ? "/" + out : out;
}

base::Result<Target> parseTarget(std::string_view url) {
  size_t sep = url.find("://");
  Target t;
  t.scheme = base::toLower(sep == std::string_view::npos ? "" : url.substr(0, sep));
  if (t.scheme != "http" && t.scheme != "https") {
    return base::errorf("unsupported protocol scheme %q", t.scheme);
  }
  // Credentials in the URL are not sent anywhere.
  auto userinfo = base::findUserinfo(url);
  std::string_view rest = url.substr(userinfo ? userinfo->at + 1 : sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? "" : rest.substr(end);
  tail = tail.substr(0, tail.find('#'));

  std::string_view host, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Error("the host's IPv6 address has no closing ]");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return base::errorf("bad host %q", std::string(authority));
    if (!after.empty()) port = after.substr(1);
    in6_addr a6;
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) {
      return base::errorf("bad IPv6 address %q", std::string(host));
    }
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : host) {
      if (!isHostChar(c)) return base::errorf("bad host %q", std::string(host));
    }
  }
  if (host.empty()) return base::Error("no host in the URL");
  std::string defaultPort = t.tls() ? "443" : "80";
  if (port.empty()) port = defaultPort;
  auto portNumber = port.size() > 5 ? std::nullopt : base::parseDigits(port);
  if (!portNumber || *portNumber == 0 || *portNumber > 65535) {
    return base::errorf("bad port %q", std::string(port));
  }
  t.host = base::toLower(host);
  t.port = std::string(port);
  bool v6 = t.host.find(':') != std::string::npos;
  t.authority = v6 ? "[" + t.host + "]" : t.host;
  if (t.port != defaultPort) t.authority += ":" + t.port;
  auto path = requestTarget(tail);
  if (!path.ok()) return path.error();
  t.path = std::move(*path);
  return t;
}

// The path without its "." and ".." segments, as RFC 3986 (section 5.2.4) takes them out.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  auto dropLast = [&] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (base::hasPrefix(in, "../")) {
      in.remove_prefix(3);
    } else if (base::hasPrefix(in, "./") || base::hasPrefix(in, "/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (base::hasPrefix(in, "/../")) {
      in.remove_prefix(3);
      dropLast();
    } else if (in == "/..") {
      in = "/";
      dropLast();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = std::min(in.find('/', 1), in.size());
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// A prefix ending where the path begins, then the path without its dot segments, then
// the query as it is.
std::string withPath(std::string_view prefix, std::string_view pathAndQuery) {
  size_t q = std::min(pathAndQuery.find('?'), pathAndQuery.size());
  return std::string(prefix) + removeDotSegments(pathAndQuery.substr(0, q)) +
         std::string(pathAndQuery.substr(q));
}

// The absolute URL a Location header names, resolved against the URL it came from as RFC
// 3986 (section 5.2) says, dot segments removed, so that a proxy in front of the server and
// the server read one path. Whatever begins with a scheme ("javascript:", "data:") is
// absolute, whatever the scheme.
std::string resolveLocation(const Target& from, std::string_view whole) {
  // Blanks in a Location are escaped, as a browser does; other control characters stay
  // and are refused with the URL.
  std::string escaped;
  for (char c : whole.substr(0, whole.find('#')))
    escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  if (base::hasPrefix(escaped, "//")) escaped = from.scheme + ":" + escaped;
  std::string_view loc = escaped;
  if (std::string scheme = base::urlScheme(loc); !scheme.empty()) {
    if (loc.substr(scheme.size() + 1, 2) != "//") return std::string(loc);
    auto userinfo = base::findUserinfo(loc);
    size_t end = loc.find_first_of("/?", userinfo ? userinfo->at + 1 : scheme.size() + 3);
    if (end == std::string_view::npos) return std::string(loc);
    return withPath(loc.substr(0, end), loc.substr(end));
  }
  if (base::hasPrefix(loc, "/")) return withPath(from.origin(), loc);
  // Only a fragment (gone by now): the same path and query, exactly as they were sent.
  if (loc.empty()) return from.origin() + from.path;
  std::string path = from.path.substr(0, from.path.find('?'));
  // Only the query changes: the path stays exactly as it was sent.
  if (base::hasPrefix(loc, "?")) return from.origin() + path + std::string(loc);
  return withPath(from.origin(), path.substr(0, path.rfind('/') + 1) + std::string(loc));
}

// ---- proxies

struct Proxy {
  std::string host, port;
  std::string authorization;  // the Proxy-Authorization value, when the proxy URL has credentials
  std::string key() const { return host + ":" + port; }
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool inCidr(const std::string& host, std::string_view entry) {
  size_t slash = entry.find('/');
  std::string net(entry.substr(0, slash));
  std::string_view bitsText = entry.substr(slash + 1);
  auto bitsNumber = bitsText.size() > 3 ? std::nullopt : base::parseDigits(bitsText);
  if (!bitsNumber) return false;
  int bits = static_cast<int>(*bitsNumber);
  unsigned char a[16], b[16];
  size_t len;
  if (inet_pton(AF_INET, host.c_str(), a) == 1 && inet_pton(AF_INET, net.c_str(), b) == 1) {
    len = 4;
  } else if (inet_pton(AF_INET6, host.c_str(), a) == 1 && inet_pton(AF_INET6, net.c_str(), b) == 1) {
    len = 16;
  } else {
    return false;
  }
  if (bits > static_cast<int>(len * 8)) return false;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// Whether a host bypasses the proxy: no_proxy (or NO_PROXY) names it, a domain above it
// or a network holding its address; "*" names every host. Loopback always bypasses it,
// since a proxy elsewhere could not reach it.
bool bypassesProxy(const std::string& host) {
  std::string list = env("no_proxy");
  if (list.empty()) list = env("NO_PROXY");
  list += ",localhost,127.0.0.0/8,::1";
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = base::toLower(base::trimSpace(std::string_view(list).substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry == "*") return true;
    while (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (entry.find('/') != std::string::npos) {
      if (inCidr(host, entry)) return true;
    } else if (host == entry || base::hasSuffix(host, "." + entry)) {
      return true;
    }
  }
  return false;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The proxy for a target from the environment, or none. As other clients do, the upper-case
// HTTP_PROXY is not read: a CGI program's environment carries the request's Proxy header
// under that name.
base::Result<std::optional<Proxy>> proxyFor(const Target& t) {
  std::string url = t.tls() ? env("https_proxy") : env("http_proxy");
  if (url.empty() && t.tls()) url = env("HTTPS_PROXY");
  if (url.empty()) url = env("all_proxy");
  if (url.empty()) url = env("ALL_PROXY");
  if (url.empty() || bypassesProxy(t.host)) return std::optional<Proxy>();
  std::string_view rest = url;
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::string scheme = base::toLower(rest.substr(0, sep));
    // The proxy's URL is not shown: it may hold a password.
    if (scheme != "http") return base::errorf("the proxy's scheme %q is not supported (only http)", scheme);
    rest.remove_prefix(sep + 3);
  }
  // A proxy's URL names nothing but the proxy, so its user information runs to the last
  // "@": a password may hold "/", "?" and "#" as it is.
  Proxy p;
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    p.authorization = "Basic " + base64Encode(percentDecode(rest.substr(0, at)));
    rest.remove_prefix(at + 1);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto parsed = parseTarget("http://" + std::string(rest));
  if (!parsed.ok()) return base::errorf("the proxy's address: %s", parsed.error());
  p.host = parsed->host;
  p.port = parsed->port == "80" && rest.find(':') == std::string_view::npos ? "1080" : parsed->port;
  return std::optional<Proxy>(std::move(p));
}

// ---- connections

struct Link {
  std::shared_ptr<TcpConn> tcp;
  std::shared_ptr<Conn> conn;  // tcp itself, or TLS over it
};

// Whether a kept-alive connection can carry another request: still open, and nothing
// arrived while it lay idle. Bytes written then (or the server's end of the stream, or a
// TLS alert) answer no request of ours, and read as the next request's reply they would
// hand it someone else's answer.
bool stillIdle(const Link& l) {
  if (l.tcp->isClosed()) return false;
  pollfd p{l.tcp->fd(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// A header name is a token; a value may not hold a control character, which could end
// the header and add others (a token read from a file, say).
base::Error checkHeaders(const Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (k.empty() || k.find_first_of(" \t:()<>@,;\\\"/[]?={}") != std::string::npos) {
      return base::errorf("the header name %q is not valid", k);
    }
    for (unsigned char c : k) {
      if (c <= 0x20 || c >= 0x7f) return base::errorf("the header name %q is not valid", k);
    }
    for (unsigned char c : v) {
      if (c < 0x20 || c == 0x7f) return base::errorf("the %s header's value holds a control character", k);
    }
  }
  return {};
}

}  // namespace

struct HttpClient::Pool {
  std::mutex mu;
  std::map<std::string, std::vector<Link>> idle;

  std::optional<Link> take(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = idle.find(key);
    while (it != idle.end() && !it->second.empty()) {
      Link l = std::move(it->second.back());
      it->second.pop_back();
      if (stillIdle(l)) return l;
      (void)l.tcp->close();
    }
    return std::nullopt;
  }
  void put(const std::string& key, Link l) {
    std::lock_guard<std::mutex> lock(mu);
    auto& v = idle[key];
    if (v.size() < kMaxIdlePerOrigin) v.push_back(std::move(l));
  }
};

HttpClient::HttpClient() : pool_(std::make_shared<Pool>()) {}

namespace {

struct Exchange {
  const base::Context& limited;  // the caller's, or a child ending at the time limit
  HttpClient::Pool& pool;
  const std::function<base::Error(int)>* onStatus = nullptr;
  Sink onData;
  base::Error callerErr;  // the caller's callback stopped the exchange with it

  // The caller's callbacks, whose errors are returned as they are.
  base::Error status(int code) {
    if (!onStatus || !*onStatus) return {};
    if (base::Error e = (*onStatus)(code)) callerErr = e;
    return callerErr ? base::Error::with(StopReading{}, "") : base::Error();
  }
  base::Error data(std::string_view piece) {
    base::Error e = onData(piece);
    if (e && !e.is<StopReading>()) {
      callerErr = e;
      return base::Error::with(StopReading{}, "");
    }
    return e;
  }
};

// Connects to the target, directly or through the proxy (a tunnel for https).
base::Result<Link> connect(const base::Context& ctx, const Target& t, const std::optional<Proxy>& proxy) {
  const std::string& host = proxy ? proxy->host : t.host;
  const std::string& port = proxy ? proxy->port : t.port;
  auto tcp = dialTcp(ctx, host, port);
  if (!tcp.ok()) {
    if (ctx.done()) return tcp.error();
    bool refused = tcp.error().is<NetRefused>();
    std::string text = proxy ? base::format("the proxy: %s", tcp.error()) : tcp.error().text();
    return failure(refused ? HttpFailure::Refused : HttpFailure::Other, text);
  }
  Link l{*tcp, *tcp};
  if (!t.tls()) return l;
  if (proxy) {
    auto id = ctx.onDone([tcp = l.tcp] { (void)tcp->close(); });
    std::string hostPort =
        (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
    std::string connect = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort +
                          "\r\nUser-Agent: " + base::userAgent() + "\r\n";
    if (!proxy->authorization.empty()) connect += "Proxy-Authorization: " + proxy->authorization + "\r\n";
    connect += "\r\n";
    base::Error err = l.tcp->write(connect);
    int status = 0;
    bool ahead = false;
    if (!err) {
      ReplyReader r(*l.tcp);
      auto head = r.head();
      if (!head.ok()) {
        err = head.error().is<NetEOF>() ? base::Error("the proxy closed the connection") : head.error();
      } else {
        status = head->status;
        ahead = r.buffered();
      }
    }
    ctx.removeOnDone(id);
    if (ctx.done()) return ctx.err();
    if (err) return failure(HttpFailure::Other, base::format("the proxy's tunnel: %s", err));
    // A refusal may well come with a page of its own: the status says what happened.
    if (status < 200 || status > 299) {
      (void)l.tcp->close();
      return failure(HttpFailure::Other, base::format("the proxy refused the tunnel (HTTP %d)", status));
    }
    if (ahead) {
      (void)l.tcp->close();
      return failure(HttpFailure::Other, "the proxy's tunnel: the proxy sent bytes ahead of the tunnel");
    }
  }
  auto tls = tlsClient(ctx, l.tcp, TlsConfig{t.host});
  if (!tls.ok()) {
    if (ctx.done()) return tls.error();
    return failure(HttpFailure::Other, tls.error().text());
  }
  l.conn = *tls;
  return l;
}

std::string requestHead(const std::string& method, const Target& t, const Headers& headers, bool absolute,
                        const std::optional<Proxy>& proxy, const std::optional<size_t>& length) {
  std::string out =
      method + " " + (absolute ? t.origin() + t.path : t.path) + " HTTP/1.1\r\nHost: " + t.authority + "\r\n";
  if (absolute && !proxy->authorization.empty())
    out += "Proxy-Authorization: " + proxy->authorization + "\r\n";
  bool accept = false, encoding = false, agent = false;
  for (const auto& [k, v] : headers) agent |= base::equalFold(k, "User-Agent");
  if (!agent) out += "User-Agent: " + base::userAgent() + "\r\n";
  for (const auto& [k, v] : headers) {
    accept |= base::equalFold(k, "Accept");
    encoding |= base::equalFold(k, "Accept-Encoding");
    out += k + ": " + v + "\r\n";
  }
  if (!accept) out += "Accept: */*\r\n";
  if (!encoding) out += "Accept-Encoding: gzip, deflate\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  out += "\r\n";
  return out;
}

// Writes the request. Where the server may have closed the connection meanwhile and the
// request must not reach it twice, its first byte goes alone: if that fails, none of the
// request left and it may go again elsewhere. anyWritten tells whether any byte may have.
base::Error writeRequest(Conn& c, std::string_view request, bool probe, bool& anyWritten) {
  anyWritten = false;
  if (probe && request.size() > 1) {
    VORN_TRY(c.write(request.substr(0, 1)));
    request.remove_prefix(1);
  }
  anyWritten = true;
  return c.write(request);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one round trip gave: a final reply handed over, or a redirect to follow.
struct Step {
  base::Error err;
  std::optional<std::string> location;
  int status = 0;
};
Step failed(base::Error err) {
  Step s;
  s.err = std::move(err);
  return s;
}

Step roundTrip(Exchange& x, const std::string& method, const Target& t, const Headers& headers,
               const std::optional<std::string>& body, bool bodyRequest, HttpResponse* resp) {
  auto proxy = proxyFor(t);
  if (!proxy.ok()) return failed(proxy.error());
  std::string key = t.origin() + (*proxy ? "|" + (*proxy)->key() : "");
  bool absolute = *proxy && !t.tls();
  std::optional<size_t> length;
  if (bodyRequest) length = body ? body->size() : 0;
  std::string request = requestHead(method, t, headers, absolute, *proxy, length);
  if (body) request += *body;
  bool idempotent = method == "GET" || method == "HEAD";

  for (int attempt = 0;; ++attempt) {
    std::optional<Link> reused = attempt == 0 ? x.pool.take(key) : std::nullopt;
    Link link;
    if (reused) {
      link = *reused;
    } else {
      auto fresh = connect(x.limited, t, *proxy);
      if (!fresh.ok()) return failed(fresh.error());
      link = *fresh;
    }
    auto id = x.limited.onDone([tcp = link.tcp] { (void)tcp->close(); });
    struct Unhook {
      const base::Context& ctx;
      base::Context::CallbackId id;
      ~Unhook() { ctx.removeOnDone(id); }
    } unhook{x.limited, id};

    ReplyReader r(*link.conn);
    bool anyWritten = false;
    base::Error err = writeRequest(*link.conn, request, reused.has_value() && !idempotent, anyWritten);
    if (err) err = failure(HttpFailure::Dropped, base::format("sending the request: %s", err));
    base::Result<ReplyHead> head = ReplyHead{};
    if (!err) {
      head = r.head();
      if (!head.ok()) err = head.error();
    }
    if (err) {
      (void)link.tcp->close();
      if (x.limited.done()) return failed(err);
      // A kept-alive connection may have been closed by the server just as the request
      // went out. It goes again on a new one only if that cannot make the server act
      // twice: no reply began, and the request changes nothing or never left.
      if (reused && r.received() == 0 && (idempotent || !anyWritten)) continue;
      if (err.is<NetEOF>()) {
        err = failure(HttpFailure::Dropped, r.received() == 0
                                                ? "the server closed the connection without a reply"
                                                : "the reply ended within its header");
      } else if (!err.is<HttpFailure>()) {
        err = readError(err);
      }
      if (!idempotent && anyWritten) {
        HttpFailure f = *err.as<HttpFailure>();
        f.mayHaveActed = true;
        err = base::Error::with(f,
                                base::format("%s; the server may or may not have acted on the request", err));
      }
      return failed(err);
    }
    if (absolute && head->status == 407) {
      (void)link.tcp->close();
      return failed(failure(HttpFailure::Other, "the proxy asked for a login (HTTP 407)"));
    }
    // Refused whatever the status, a redirect's too: a Location read from it could be one
    // that someone else on the path did not see.
    if (base::Error framing = framingError(*head, method == "HEAD")) {
      (void)link.tcp->close();
      return failed(framing);
    }

    Step step;
    step.status = head->status;
    std::string location = head->get("Location");
    bool clean = false;
    if (isRedirect(head->status) && !location.empty()) {
      step.location = location;
      if (bodyRequest) {
        (void)link.tcp->close();  // nothing more is read or sent
        return step;
      }
      size_t drained = 0;
      base::Error e = r.body(
          *head, method == "HEAD",
          [&](std::string_view p) -> base::Error {
            drained += p.size();
            return drained > kMaxDrain ? base::Error::with(StopReading{}, "") : base::Error();
          },
          clean);
      if (e || !clean) {
        (void)link.tcp->close();
      } else {
        x.pool.put(key, link);
      }
      return step;
    }

    // Its bytes are not the body: nothing of it is handed over, whatever its status.
    if (base::Error coding = codingError(*head, method == "HEAD")) {
      (void)link.tcp->close();
      return failed(coding);
    }
    if (resp) {
      resp->status = head->status;
      resp->headers = head->headers;
    }
    if (x.status(head->status)) {
      (void)link.tcp->close();
      return {};
    }
    base::Error e = r.body(
        *head, method == "HEAD", [&](std::string_view p) { return x.data(p); }, clean);
    if (e && e.is<StopReading>()) {
      e = base::Error();
    } else if (e && !e.is<HttpFailure>()) {
      e = readError(e);
    }
    if (e || !clean || link.tcp->isClosed()) {
      (void)link.tcp->close();
    } else {
      x.pool.put(key, link);
    }
    step.err = e;
    return step;
  }
}

base::Error perform(HttpClient::Pool& pool, std::chrono::milliseconds timeout, const base::Context& ctx,
                    const HttpRequest& req, const std::function<base::Error(int)>* onStatus, Sink onData,
                    HttpResponse* resp) {
  // The URL is shown without its password, in this and every error that follows.
  std::string what = base::format("%s %q", req.method, base::redactURL(req.url));
  if (ctx.done()) return base::Error::wrap(ctx.err(), what);
  if (auto err = checkHeaders(req.headers)) return base::errorf("%s: %s", what, err);
  auto first = parseTarget(req.url);
  if (!first.ok()) return base::errorf("%s: %s", what, first.error());

  std::optional<base::Context> child;
  std::function<void()> release;
  if (timeout.count() > 0) {
    // The limit times the network, so it runs on the system's clock whatever the caller's.
    auto [c, cancel] = base::withTimeout(base::withClock(ctx, base::systemClock()), timeout);
    child = c;
    release = cancel;
  }
  struct Release {
    std::function<void()>& f;
    ~Release() {
      if (f) f();
    }
  } releaseAtEnd{release};
  const base::Context& limited = child ? *child : ctx;
  Exchange x{limited, pool, onStatus, std::move(onData), {}};

  const std::string& m = req.method;
  bool bodyRequest = req.body.has_value() || m == "POST" || m == "PUT" || m == "PATCH";
  std::string method = m;
  Target target = *first;
  Headers headers = req.headers;
  for (int redirects = 0;; ++redirects) {
    Step step = roundTrip(x, method, target, headers, req.body, bodyRequest, resp);
    if (x.callerErr) return x.callerErr;
    base::Error err = step.err;
    if (!err && !step.location) return {};
    if (ctx.done()) return base::Error::wrap(ctx.err(), what);
    if (limited.done()) {
      return failure(HttpFailure::Timeout, base::format("%s: no complete reply within %d ms", what,
                                                        static_cast<long long>(timeout.count())));
    }
    if (err) {
      if (err.is<HttpFailure>())
        return base::Error::with(*err.as<HttpFailure>(), base::format("%s: %s", what, err));
      return base::errorf("%s: %s", what, err);
    }
    if (bodyRequest) {
      return base::errorf("%s: the server redirected it (HTTP %d); a request with a body is not sent again",
                          what, step.status);
    }
    if (redirects == kMaxRedirects)
      return base::errorf("%s: stopped after %d redirects", what, kMaxRedirects);
    std::string to = resolveLocation(target, *step.location);
    std::string scheme = base::urlScheme(to);
    if (scheme != "http" && scheme != "https") {
      return base::errorf("%s: the server redirected it to a %q URL; only http and https are followed", what,
                          scheme);
    }
    auto next = parseTarget(to);
    if (!next.ok()) return base::errorf("%s: the redirect's address: %s", what, next.error());
    // Anyone on the path could have written a plain-text reply, and it would pass for the
    // server's answer.
    if (target.tls() && !next->tls()) {
      return base::errorf("%s: the server redirected it to %q, which leaves https: not followed", what,
                          base::redactURL(to));
    }
    target = *next;
    if (step.status == 303 && method != "HEAD") method = "GET";
    // From here on an error names the URL that failed.
    what = base::format("%s %q", method, base::redactURL(to));
    if (!target.sameOrigin(*first)) {
      std::erase_if(headers, [](const auto& h) { return base::equalFold(h.first, "Authorization"); });
    } else {
      headers = req.headers;
    }
  }
}

}  // namespace

base::Result<HttpResponse> HttpClient::send(const base::Context& ctx, const HttpRequest& req,
                                            size_t limit) const {
  HttpResponse resp;
  auto keep = [&](std::string_view piece) -> base::Error {
    size_t room = limit - resp.body.size();
    if (piece.size() > room) {
      resp.body.append(piece.substr(0, room));
      resp.truncated = true;
      return base::Error::with(StopReading{}, "");
    }
    resp.body.append(piece);
    return {};
  };
  VORN_TRY(perform(*pool_, timeout, ctx, req, nullptr, keep, &resp));
  return resp;
}

base::Error HttpClient::stream(const base::Context& ctx, const HttpRequest& req,
                               const std::function<base::Error(int status)>& onStatus,
                               const std::function<base::Error(std::string_view piece)>& onData) const {
  auto give = [&](std::string_view piece) -> base::Error { return onData ? onData(piece) : base::Error(); };
  return perform(*pool_, timeout, ctx, req, &onStatus, give, nullptr);
}

}  // namespace vorn::platform
