#include "platform/http_reply.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/decimal.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/tls.h"

namespace vorn::platform {

namespace {

constexpr size_t kMaxHead = 256 * 1024;       // a reply's status line and headers, interim ones included
constexpr size_t kMaxPiece = 16 * 1024;       // the most bytes handed to a sink at once
constexpr size_t kMaxCodings = 4;             // layers of gzip and deflate taken off one body
constexpr size_t kMaxRereadable = 64 * 1024;  // deflate bytes kept to be read again unwrapped

using Sink = std::function<base::Error(std::string_view)>;

base::Error failure(HttpFailure::Kind kind, std::string text) {
  return base::Error::with(HttpFailure{kind}, std::move(text));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space within a header is a space or a tab and nothing else: a parser that also
// took a vertical tab or a form feed for it would read a framing header another reader
// takes for a stranger's, or not at all.
std::string_view trimBlanks(std::string_view s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

// A header name's characters (a token, RFC 9110 section 5.6.2).
bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Decodes a gzip or deflate body as it arrives.
class Inflater {
 public:
  explicit Inflater(bool gzip) : gzip_(gzip) { start(gzip ? 15 + 16 : 15); }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  base::Error feed(std::string_view in, const Sink& out) {
    // Until the deflate stream has given a byte, what it was fed is kept: if it turns out
    // to lack its zlib wrapper, it is read again from its first byte.
    if (!gzip_ && !raw_ && !produced_) {
      if (fed_.size() + in.size() <= kMaxRereadable) {
        fed_.append(in);
      } else {
        noFallback_ = true;
        fed_ = std::string();
      }
    }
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
      if (rc == Z_DATA_ERROR && !gzip_ && !raw_ && !produced_ && !noFallback_) {
        // Some servers send deflate without its zlib wrapper.
        raw_ = true;
        inflateEnd(&zs_);
        std::string again = std::move(fed_);
        fed_.clear();
        start(-15);
        return feed(again, out);
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return failure(HttpFailure::Dropped,
                       base::format("the reply's %s encoding is broken", gzip_ ? "gzip" : "deflate"));
      }
      size_t n = sizeof buf - zs_.avail_out;
      if (n > 0) {
        if (!produced_) fed_ = std::string();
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
  std::string fed_;          // the deflate stream's bytes, until it gives one
  bool noFallback_ = false;  // more came than is kept
};

// The body's length as its Content-Length headers give it; nothing when there are none.
// The same value repeated (in one header as a list, or in several) is that value; two
// values, or one that is not a plain decimal number, leave the reply's end unknown.
base::Result<std::optional<std::uint64_t>> contentLength(const ReplyHead& h) {
  std::optional<std::int64_t> found;
  for (const auto& [k, v] : h.headers) {
    if (!base::equalFold(k, "Content-Length")) continue;
    size_t pos = 0;
    for (;;) {
      size_t comma = v.find(',', pos);
      std::string_view item = trimBlanks(std::string_view(v).substr(pos, comma - pos));
      std::optional<std::int64_t> n = base::parseDigits(item);
      if (!n)
        return failure(HttpFailure::Dropped, base::format("a malformed Content-Length %q", base::cut(v, 40)));
      if (found && *found != *n) return failure(HttpFailure::Dropped, "conflicting Content-Length values");
      found = n;
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  if (!found) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*found));
}

// Whether a content coding is one the reader takes off.
bool isDecoded(const std::string& coding) {
  return coding == "gzip" || coding == "x-gzip" || coding == "deflate";
}

// The values of every header of that name, in order.
std::vector<std::string_view> values(const ReplyHead& h, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : h.headers) {
    if (base::equalFold(k, name)) out.push_back(v);
  }
  return out;
}

// The codings a Content-Encoding lists, lower-cased, in the order they were applied.
// identity alone is no coding at all; beside another it stays, and refuses the reply.
std::vector<std::string> contentCodings(const ReplyHead& h) {
  std::vector<std::string> out;
  for (std::string_view v : values(h, "Content-Encoding")) {
    size_t pos = 0;
    while (pos <= v.size()) {
      size_t comma = std::min(v.find(',', pos), v.size());
      std::string_view item = trimBlanks(v.substr(pos, comma - pos));
      if (!item.empty()) out.push_back(base::toLower(item));
      pos = comma + 1;
    }
  }
  if (out.size() == 1 && out[0] == "identity") out.clear();
  return out;
}

}  // namespace

base::Error framingError(const ReplyHead& h, bool headRequest) {
  if (headRequest || h.status < 200 || h.status == 204 || h.status == 304) return {};
  std::vector<std::string_view> te = values(h, "Transfer-Encoding");
  if (te.empty()) {
    auto length = contentLength(h);
    return length.ok() ? base::Error() : length.error();
  }
  if (!values(h, "Content-Length").empty())
    return failure(HttpFailure::Dropped, "a reply with both Content-Length and Transfer-Encoding");
  if (te.size() != 1 || !base::equalFold(trimBlanks(te[0]), "chunked")) {
    std::string all;
    for (std::string_view v : te) all += (all.empty() ? "" : ", ") + std::string(v);
    return failure(
        HttpFailure::Dropped,
        base::format("a reply with the Transfer-Encoding %q; only chunked is read", base::cut(all, 40)));
  }
  return {};
}

base::Error codingError(const ReplyHead& h, bool headRequest) {
  if (headRequest || h.status < 200 || h.status == 204 || h.status == 304) return {};
  std::vector<std::string> codings = contentCodings(h);
  if (std::all_of(codings.begin(), codings.end(), isDecoded)) return {};
  std::string all;
  for (std::string_view v : values(h, "Content-Encoding")) all += (all.empty() ? "" : ", ") + std::string(v);
  return failure(HttpFailure::Dropped,
                 base::format("a reply with the Content-Encoding %q; only gzip and deflate are decoded",
                              base::cut(all, 40)));
}

base::Error readError(const base::Error& e) {
  return failure(HttpFailure::Dropped, base::format("reading the reply: %s", e));
}

std::string ReplyHead::get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::equalFold(k, name)) return v;
  }
  return "";
}

bool ReplyHead::lists(std::string_view name, std::string_view token) const {
  for (const auto& [k, v] : headers) {
    if (!base::equalFold(k, name)) continue;
    size_t pos = 0;
    while (pos <= v.size()) {
      size_t comma = v.find(',', pos);
      if (comma == std::string::npos) comma = v.size();
      if (base::equalFold(trimBlanks(std::string_view(v).substr(pos, comma - pos)), token)) return true;
      pos = comma + 1;
    }
  }
  return false;
}

std::string ReplyReader::rest() {
  std::string out = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  return out;
}

base::Result<bool> ReplyReader::fill() {
  buf_.erase(0, pos_);
  pos_ = 0;
  size_t old = buf_.size();
  buf_.resize(old + readSize_);
  auto got = c_.read(buf_.data() + old, readSize_);
  if (!got.ok()) {
    buf_.resize(old);
    return got.error();
  }
  buf_.resize(old + *got);
  received_ += *got;
  return *got > 0;
}

// One line without its CRLF (or bare LF); NetEOF at the end of the stream.
base::Result<std::string> ReplyReader::line(size_t& budget) {
  for (size_t from = pos_;;) {
    size_t nl = buf_.find('\n', from);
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
    size_t seen = buf_.size() - pos_;
    auto more = fill();
    if (!more.ok()) return more.error();
    if (!*more) return eofError();
    from = pos_ + seen;
  }
}

// Up to n buffered or newly read bytes; empty at the end of the stream.
base::Result<std::string_view> ReplyReader::some(size_t n) {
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

base::Result<ReplyHead> ReplyReader::head(bool switching) {
  size_t budget = kMaxHead;
  for (;;) {
    auto first = line(budget);
    if (!first.ok()) return first.error();
    const std::string& s = *first;
    // "HTTP/1.1 200 OK": the version, a blank, three digits, then nothing or a blank and
    // the reason.
    if (!(base::hasPrefix(s, "HTTP/1.1 ") || base::hasPrefix(s, "HTTP/1.0 ")) || s.size() < 12 ||
        !isDigit(s[9]) || !isDigit(s[10]) || !isDigit(s[11]) || (s.size() > 12 && s[12] != ' ')) {
      return failure(HttpFailure::Other, base::format("a malformed reply: %q", base::cut(s, 80)));
    }
    ReplyHead h;
    h.http10 = s[7] == '0';
    h.status = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    if (h.status < 100 || h.status > 599) {
      return failure(HttpFailure::Other, base::format("a reply with the invalid status %s", s.substr(9, 3)));
    }
    // In the reason as in a header: a NUL could end the line early for whoever reads it
    // next, and a bare CR end it, the rest read as a header.
    if (s.find('\0') != std::string::npos) {
      return failure(HttpFailure::Other, "a reply status line holding a NUL");
    }
    if (s.find('\r') != std::string::npos) {
      return failure(HttpFailure::Other, "a reply status line holding a bare CR");
    }
    for (;;) {
      auto next = line(budget);
      if (!next.ok()) return next.error();
      const std::string& l = *next;
      if (l.empty()) break;
      // A NUL could end the value early for whoever reads it next, and a bare CR end the
      // line: what follows it would be a header of its own.
      if (l.find('\0') != std::string::npos) {
        return failure(HttpFailure::Other, "a reply header holding a NUL");
      }
      if (l.find('\r') != std::string::npos) {
        return failure(HttpFailure::Other, "a reply header holding a bare CR");
      }
      if (l[0] == ' ' || l[0] == '\t') {
        // A folded line continues the header above; before any header, it continues
        // nothing and would hide the line's name.
        if (h.headers.empty()) {
          return failure(
              HttpFailure::Other,
              base::format("a reply whose first header line begins with a blank: %q", base::cut(l, 80)));
        }
        h.headers.back().second += " " + std::string(trimBlanks(l));
        continue;
      }
      // The name is a token and the colon follows it at once (RFC 9112 section 5.1): a name
      // with anything else in it, a blank before the colon too, is one that another reader
      // may take for a framing header, or pass over.
      size_t colon = l.find(':');
      std::string_view name = std::string_view(l).substr(0, colon == std::string::npos ? 0 : colon);
      if (colon == std::string::npos || name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
        return failure(HttpFailure::Other, base::format("a malformed header line: %q", base::cut(l, 80)));
      }
      h.headers.emplace_back(std::string(name),
                             std::string(trimBlanks(std::string_view(l).substr(colon + 1))));
    }
    if (h.status == 101) {
      if (switching) return h;
      return failure(HttpFailure::Other, "the server switched protocols unasked (HTTP 101)");
    }
    // An interim reply (100 Continue, 103 Early Hints) is followed by the real one.
    if (h.status < 200) continue;
    return h;
  }
}

base::Error ReplyReader::body(const ReplyHead& h, bool headRequest, const Sink& out, bool& clean) {
  clean = false;
  bool reusable = !h.http10 && !h.lists("Connection", "close");
  if (headRequest || h.status < 200 || h.status == 204 || h.status == 304) {
    // Bytes behind a reply without a body belong to no request of ours.
    clean = reusable && !buffered();
    return {};
  }
  VORN_TRY(framingError(h, headRequest));

  // Each layer of gzip and deflate is taken off, the last applied first; a coding it does
  // not know leaves the whole body as it came (the HTTP client refuses such a reply
  // first, codingError; a WebSocket refusal's text is shown as it came).
  std::vector<std::unique_ptr<Inflater>> layers;
  std::vector<std::string> codings = contentCodings(h);
  bool known = std::all_of(codings.begin(), codings.end(), isDecoded);
  if (known && codings.size() > kMaxCodings) {
    return failure(HttpFailure::Dropped,
                   base::format("a reply encoded %d times over; at most %d layers are decoded",
                                static_cast<long long>(codings.size()), static_cast<long long>(kMaxCodings)));
  }
  if (known) {
    for (auto it = codings.rbegin(); it != codings.rend(); ++it)
      layers.push_back(std::make_unique<Inflater>(*it != "deflate"));
  }
  std::vector<Sink> into(layers.size() + 1);
  into[layers.size()] = out;
  for (size_t i = layers.size(); i-- > 0;)
    into[i] = [&, i](std::string_view piece) { return layers[i]->feed(piece, into[i + 1]); };
  auto give = [&](std::string_view piece) -> base::Error {
    if (piece.empty()) return {};
    return into[0](piece);
  };
  auto finish = [&]() -> base::Error {
    for (const auto& l : layers) VORN_TRY(l->finish());
    return {};
  };

  if (!values(h, "Transfer-Encoding").empty()) {
    for (;;) {
      size_t budget = kMaxHead;
      auto sizeLine = line(budget);
      if (!sizeLine.ok()) {
        if (sizeLine.error().is<NetEOF>())
          return failure(HttpFailure::Dropped, "the reply ended within its chunks");
        if (sizeLine.error().is<HttpFailure>()) return sizeLine.error();
        return readError(sizeLine.error());
      }
      // The size's digits begin the line; blanks may follow them, before an extension or
      // the line's end.
      std::string_view hex = std::string_view(*sizeLine).substr(0, sizeLine->find(';'));
      hex = hex.substr(0, hex.find_last_not_of(" \t") + 1);
      if (hex.empty() || hex.size() > 15 ||
          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return failure(HttpFailure::Dropped,
                       base::format("a malformed chunk size %q", base::cut(*sizeLine, 40)));
      }
      unsigned long long left = std::stoull(std::string(hex), nullptr, 16);
      if (left == 0) {
        for (;;) {  // trailers, up to the empty line
          auto trailer = line(budget);
          if (!trailer.ok()) return failure(HttpFailure::Dropped, "the reply ended within its trailers");
          if (trailer->empty()) break;
        }
        break;
      }
      while (left > 0) {
        auto piece = some(static_cast<size_t>(std::min<unsigned long long>(left, kMaxPiece)));
        if (!piece.ok()) return readError(piece.error());
        if (piece->empty()) return failure(HttpFailure::Dropped, "the reply ended within a chunk");
        left -= piece->size();
        VORN_TRY(give(*piece));
      }
      auto crlf = line(budget);
      if (!crlf.ok() || !crlf->empty()) return failure(HttpFailure::Dropped, "a chunk without its line end");
    }
  } else {
    auto length = contentLength(h);
    if (!length.ok()) return length.error();
    if (!*length) {
      // Until the server closes the connection, which over TLS ends with the close alert:
      // without it the end cannot be told from a cut.
      for (;;) {
        auto piece = some(kMaxPiece);
        if (!piece.ok()) return readError(piece.error());
        if (piece->empty() && c_.endError().is<TlsTruncated>())
          return failure(HttpFailure::Dropped, "the reply was cut off");
        if (piece->empty()) break;
        VORN_TRY(give(*piece));
      }
      return finish();
    }
    std::uint64_t total = **length, left = total;
    while (left > 0) {
      auto piece = some(static_cast<size_t>(std::min<std::uint64_t>(left, kMaxPiece)));
      if (!piece.ok()) return readError(piece.error());
      if (piece->empty()) {
        return failure(HttpFailure::Dropped,
                       base::format("the reply ended after %d of its %d bytes",
                                    static_cast<long long>(total - left), static_cast<long long>(total)));
      }
      left -= piece->size();
      VORN_TRY(give(*piece));
    }
  }
  VORN_TRY(finish());
  clean = reusable && !buffered();
  return {};
}

}  // namespace vorn::platform
