#include "platform/http.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "base/url_parse.h"
#include "base/version.h"
#include "platform/crypto.h"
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
constexpr size_t kMaxHead = 256 * 1024;  // a reply's status line and headers
constexpr size_t kMaxDrain = 64 * 1024;  // a redirect's body read to keep its connection
constexpr size_t kReadSize = 16 * 1024;
constexpr size_t kMaxIdlePerOrigin = 4;

using Headers = std::vector<std::pair<std::string, std::string>>;
using Sink = std::function<base::Error(std::string_view)>;

base::Error failure(HttpFailure::Kind kind, std::string text) {
  return base::Error::with(HttpFailure{kind}, std::move(text));
}

// A sink's way to end the body early without an error (the reply limit was reached).
struct StopReading {};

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
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535) {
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

// The absolute URL a Location header names, seen from the URL it came from. Dot segments
// are left as they are, as the paths of the requests themselves are. Whatever begins with
// a scheme ("javascript:", "data:") is absolute, whatever the scheme.
std::string resolveLocation(const Target& from, std::string_view whole) {
  // Blanks in a Location are escaped, as a browser does; other control characters stay
  // and are refused with the URL.
  std::string escaped;
  for (char c : whole.substr(0, whole.find('#')))
    escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  std::string_view loc = escaped;
  if (!base::urlScheme(loc).empty()) return std::string(loc);
  if (base::hasPrefix(loc, "//")) return from.scheme + ":" + std::string(loc);
  if (base::hasPrefix(loc, "/")) return from.origin() + std::string(loc);
  std::string path = from.path.substr(0, from.path.find('?'));
  if (base::hasPrefix(loc, "?") || loc.empty()) return from.origin() + path + std::string(loc);
  return from.origin() + path.substr(0, path.rfind('/') + 1) + std::string(loc);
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
  if (bitsText.empty() || bitsText.size() > 3 ||
      bitsText.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int bits = std::stoi(std::string(bitsText));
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

// Reads lines and bytes from a connection through a buffer.
class Reader {
 public:
  explicit Reader(Conn& c) : c_(c) {}

  // Bytes taken from the connection so far.
  size_t received() const { return received_; }

  // More bytes into the buffer; false at the end of the stream.
  base::Result<bool> fill() {
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    size_t old = buf_.size();
    buf_.resize(old + kReadSize);
    auto got = c_.read(buf_.data() + old, kReadSize);
    if (!got.ok()) {
      buf_.resize(old);
      return got.error();
    }
    buf_.resize(old + *got);
    received_ += *got;
    return *got > 0;
  }

  // One line without its CRLF (or bare LF); an error at the end of the stream or past max.
  base::Result<std::string> line(size_t& budget) {
    for (;;) {
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        size_t len = nl - pos_ + 1;
        if (len > budget) return failure(HttpFailure::Other, "the reply's header is too large");
        budget -= len;
        std::string out = buf_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      if (buf_.size() - pos_ > budget) return failure(HttpFailure::Other, "the reply's header is too large");
      auto more = fill();
      if (!more.ok()) return more.error();
      if (!*more) return base::Error("EOF");
    }
  }

  // Up to n buffered or newly read bytes; empty at the end of the stream.
  base::Result<std::string_view> some(size_t n) {
    if (pos_ == buf_.size()) {
      auto more = fill();
      if (!more.ok()) return more.error();
      if (!*more) return std::string_view();
    }
    size_t k = std::min(n, buf_.size() - pos_);
    std::string_view out(buf_.data() + pos_, k);
    pos_ += k;
    return out;
  }

  bool buffered() const { return pos_ < buf_.size(); }
  // At the end of the stream: whether it may have been cut (see Conn::endError).
  bool cutOff() const { return c_.endError().is<TlsTruncated>(); }

 private:
  Conn& c_;
  std::string buf_;
  size_t pos_ = 0;
  size_t received_ = 0;
};

struct ReplyHead {
  int status = 0;
  bool http10 = false;
  Headers headers;

  std::string get(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (base::equalFold(k, name)) return v;
    }
    return "";
  }
  // Whether a comma-separated header lists the token.
  bool lists(std::string_view name, std::string_view token) const {
    for (const auto& [k, v] : headers) {
      if (!base::equalFold(k, name)) continue;
      size_t pos = 0;
      while (pos <= v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        if (base::equalFold(base::trimSpace(std::string_view(v).substr(pos, comma - pos)), token))
          return true;
        pos = comma + 1;
      }
    }
    return false;
  }
};

base::Result<ReplyHead> readHead(Reader& r) {
  size_t budget = kMaxHead;
  for (;;) {
    auto first = r.line(budget);
    if (!first.ok()) return first.error();
    const std::string& s = *first;
    ReplyHead h;
    if (!base::hasPrefix(s, "HTTP/1.") || s.size() < 12 || s[8] != ' ' ||
        s.find_first_not_of("0123456789", 9) < 12 || (s.size() > 12 && s[12] != ' ')) {
      return failure(HttpFailure::Other, base::format("a malformed reply: %q", base::cut(s, 80)));
    }
    h.http10 = s[7] == '0';
    h.status = std::stoi(s.substr(9, 3));
    for (;;) {
      auto line = r.line(budget);
      if (!line.ok()) return line.error();
      if (line->empty()) break;
      if (((*line)[0] == ' ' || (*line)[0] == '\t') && !h.headers.empty()) {
        h.headers.back().second += " " + std::string(base::trimSpace(*line));  // a folded line
        continue;
      }
      size_t colon = line->find(':');
      if (colon == std::string::npos || colon == 0) {
        return failure(HttpFailure::Other, base::format("a malformed header line: %q", base::cut(*line, 80)));
      }
      h.headers.emplace_back(std::string(base::trimSpace(std::string_view(*line).substr(0, colon))),
                             std::string(base::trimSpace(std::string_view(*line).substr(colon + 1))));
    }
    // An interim reply (100 Continue, 103 Early Hints) is followed by the real one.
    if (h.status >= 100 && h.status < 200 && h.status != 101) continue;
    return h;
  }
}

// Decodes a gzip or deflate body as it arrives.
class Inflater {
 public:
  explicit Inflater(bool gzip) : gzip_(gzip) { start(gzip ? 15 + 16 : 15); }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  base::Error feed(std::string_view in, const Sink& out) {
    unsigned char buf[16384];
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    while (zs_.avail_in > 0) {
      if (ended_) {
        if (!gzip_) return {};  // bytes after a deflate stream are ignored
        inflateReset(&zs_);     // another gzip member follows
        ended_ = false;
      }
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR && !gzip_ && !raw_ && !produced_) {
        // Some servers send deflate without its zlib wrapper.
        raw_ = true;
        inflateEnd(&zs_);
        std::string_view again = in;
        start(-15);
        return feed(again, out);
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return failure(HttpFailure::Dropped,
                       base::format("the reply's %s encoding is broken", gzip_ ? "gzip" : "deflate"));
      }
      size_t n = sizeof buf - zs_.avail_out;
      if (n > 0) {
        produced_ = true;
        VORN_TRY(out(std::string_view(reinterpret_cast<char*>(buf), n)));
      }
      if (rc == Z_STREAM_END) ended_ = true;
      if (rc == Z_BUF_ERROR) break;
    }
    return {};
  }

  base::Error finish() {
    if (!ended_) return failure(HttpFailure::Dropped, "the compressed reply ended early");
    return {};
  }

 private:
  void start(int windowBits) {
    zs_ = z_stream{};
    inflateInit2(&zs_, windowBits);
  }
  z_stream zs_{};
  bool gzip_;
  bool raw_ = false;
  bool ended_ = false;
  bool produced_ = false;
};

base::Error readError(const base::Error& e) {
  return failure(HttpFailure::Dropped, base::format("reading the reply: %s", e));
}

// Reads the body as the head frames it and hands it to out, decoded. clean tells whether
// the connection is left at the end of the reply, ready for the next request.
base::Error readBody(Reader& r, const ReplyHead& h, bool headRequest, const Sink& out, bool& clean) {
  clean = false;
  if (headRequest || h.status == 204 || h.status == 304) {
    clean = true;
    return {};
  }
  std::unique_ptr<Inflater> inflater;
  std::string encoding = base::toLower(base::trimSpace(h.get("Content-Encoding")));
  if (encoding == "gzip" || encoding == "x-gzip") inflater = std::make_unique<Inflater>(true);
  if (encoding == "deflate") inflater = std::make_unique<Inflater>(false);
  // Anything else is handed over as it came.
  auto give = [&](std::string_view piece) -> base::Error {
    if (piece.empty()) return {};
    return inflater ? inflater->feed(piece, out) : out(piece);
  };

  if (h.lists("Transfer-Encoding", "chunked")) {
    for (;;) {
      size_t budget = kMaxHead;
      auto sizeLine = r.line(budget);
      if (!sizeLine.ok()) {
        if (sizeLine.error().text() == "EOF")
          return failure(HttpFailure::Dropped, "the reply ended within its chunks");
        return readError(sizeLine.error());
      }
      std::string_view hex = base::trimSpace(std::string_view(*sizeLine).substr(0, sizeLine->find(';')));
      if (hex.empty() || hex.size() > 15 ||
          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return failure(HttpFailure::Dropped,
                       base::format("a malformed chunk size %q", base::cut(*sizeLine, 40)));
      }
      unsigned long long left = std::stoull(std::string(hex), nullptr, 16);
      if (left == 0) {
        for (;;) {  // trailers, up to the empty line
          auto trailer = r.line(budget);
          if (!trailer.ok()) return failure(HttpFailure::Dropped, "the reply ended within its trailers");
          if (trailer->empty()) break;
        }
        break;
      }
      while (left > 0) {
        auto piece = r.some(static_cast<size_t>(std::min<unsigned long long>(left, kReadSize)));
        if (!piece.ok()) return readError(piece.error());
        if (piece->empty()) return failure(HttpFailure::Dropped, "the reply ended within a chunk");
        left -= piece->size();
        VORN_TRY(give(*piece));
      }
      auto crlf = r.line(budget);
      if (!crlf.ok() || !crlf->empty()) return failure(HttpFailure::Dropped, "a chunk without its line end");
    }
  } else if (std::string length = h.get("Content-Length"); !length.empty()) {
    if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) {
      return failure(HttpFailure::Dropped, base::format("a malformed Content-Length %q", length));
    }
    unsigned long long total = std::stoull(length), left = total;
    while (left > 0) {
      auto piece = r.some(static_cast<size_t>(std::min<unsigned long long>(left, kReadSize)));
      if (!piece.ok()) return readError(piece.error());
      if (piece->empty()) {
        return failure(HttpFailure::Dropped,
                       base::format("the reply ended after %d of its %d bytes",
                                    static_cast<long long>(total - left), static_cast<long long>(total)));
      }
      left -= piece->size();
      VORN_TRY(give(*piece));
    }
  } else {
    // Until the server closes the connection, which over TLS ends with the close alert:
    // without it the end cannot be told from a cut.
    for (;;) {
      auto piece = r.some(kReadSize);
      if (!piece.ok()) return readError(piece.error());
      if (piece->empty() && r.cutOff()) return failure(HttpFailure::Dropped, "the reply was cut off");
      if (piece->empty()) break;
      VORN_TRY(give(*piece));
    }
    if (inflater) VORN_TRY(inflater->finish());
    return {};
  }
  if (inflater) VORN_TRY(inflater->finish());
  clean = !h.http10 && !h.lists("Connection", "close") && !r.buffered();
  return {};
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
      if (!l.tcp->isClosed()) return l;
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
    if (!err) {
      Reader r(*l.tcp);
      auto head = readHead(r);
      if (!head.ok()) {
        err = head.error().text() == "EOF" ? base::Error("the proxy closed the connection") : head.error();
      } else if (r.buffered()) {
        err = base::Error("the proxy sent bytes ahead of the tunnel");
      } else {
        status = head->status;
      }
    }
    ctx.removeOnDone(id);
    if (ctx.done()) return ctx.err();
    if (err) return failure(HttpFailure::Other, base::format("the proxy's tunnel: %s", err));
    if (status < 200 || status > 299) {
      (void)l.tcp->close();
      return failure(HttpFailure::Other, base::format("the proxy refused the tunnel (HTTP %d)", status));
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

    Reader r(*link.conn);
    base::Error err;
    if (base::Error w = link.conn->write(request)) {
      err = failure(HttpFailure::Dropped, base::format("sending the request: %s", w));
    }
    base::Result<ReplyHead> head = ReplyHead{};
    if (!err) {
      head = readHead(r);
      if (!head.ok()) err = head.error();
    }
    if (err) {
      (void)link.tcp->close();
      // A kept-alive connection the server had closed meanwhile: once more on a new one.
      if (reused && r.received() == 0 && !x.limited.done()) continue;
      if (err.text() == "EOF") {
        err = failure(HttpFailure::Dropped, r.received() == 0
                                                ? "the server closed the connection without a reply"
                                                : "the reply ended within its header");
      } else if (!err.is<HttpFailure>()) {
        err = readError(err);
      }
      return failed(err);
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
      base::Error e = readBody(
          r, *head, method == "HEAD",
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

    if (resp) {
      resp->status = head->status;
      resp->headers = head->headers;
    }
    if (x.status(head->status)) {
      (void)link.tcp->close();
      return {};
    }
    base::Error e = readBody(
        r, *head, method == "HEAD", [&](std::string_view p) { return x.data(p); }, clean);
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
    auto [c, cancel] = base::withTimeout(ctx, timeout);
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
        return failure(err.as<HttpFailure>()->kind, base::format("%s: %s", what, err));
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
    if (!target.sameOrigin(*first)) {
      std::erase_if(headers, [](const auto& h) { return base::equalFold(h.first, "Authorization"); });
    } else {
      headers = req.headers;
    }
    if (step.status == 303 && method != "HEAD") method = "GET";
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
