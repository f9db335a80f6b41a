// The one reader of HTTP/1.x replies, shared by the HTTP client and the WebSocket
// handshake so that both hold a server to the same rules: HTTP/1.0 or 1.1 only, a status
// of 100 to 599 (101 only where a switch of protocols was asked for), a status line and
// headers without a NUL or a bare CR, headers not led by a blank, each named by a token
// with its colon right after it, white space in them only spaces and tabs, one
// Content-Length value at most, and framing by chunks, by length or by the end of the
// stream (never by a Transfer-Encoding other than chunked, nor by one beside a
// Content-Length), with gzip and deflate decoded, layer by layer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http.h"
#include "platform/net.h"

namespace vorn::platform {

// A sink's way to end a body early without an error (a limit was reached). Whatever
// follows on the connection is then unknown, so it is not used again.
struct StopReading {};

struct ReplyHead {
  int status = 0;
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header of that name, compared without case; "" when none.
  std::string get(std::string_view name) const;
  // Whether a comma-separated header lists the token, compared without case.
  bool lists(std::string_view name, std::string_view token) const;
};

// A reply whose end could be read two ways (RFC 9112, section 6.3): Transfer-Encoding
// beside Content-Length, a transfer coding other than chunked alone, or Content-Length
// values that differ or are not plain decimal numbers. Whoever else on the path reads it
// the other way reads the rest of the connection out of step with us, so it is refused,
// and its connection never used again. None for a reply without a body.
base::Error framingError(const ReplyHead& h, bool headRequest);

// A reply whose body is in a content coding other than gzip and deflate (br, identity
// beside another, one of those beside them): its bytes would pass for the body itself.
// identity alone is no coding. None for a reply without a body.
base::Error codingError(const ReplyHead& h, bool headRequest);

// A read error of the connection as the reply's failure: "reading the reply: ...", Dropped.
base::Error readError(const base::Error& e);

// Reads replies from a connection through a buffer of its own. Errors carry HttpFailure
// payloads (Dropped: the reply broke off or is malformed past its head; Other: a head that
// is not HTTP), except that a stream ending before a head has begun, or within one, gives
// the NetEOF payload, and a read error of the connection is passed on as it is.
class ReplyReader {
 public:
  explicit ReplyReader(Conn& c, size_t readSize = 16 * 1024) : c_(c), readSize_(readSize) {}

  // Bytes taken from the connection so far.
  size_t received() const { return received_; }
  // Whether bytes were read from the connection that nothing has consumed yet.
  bool buffered() const { return pos_ < buf_.size(); }
  // Those bytes, taken out of the reader.
  std::string rest();

  // The status line and headers of the next final reply; interim replies (100, 103) are
  // skipped. 101 is final where switching is true and an error otherwise.
  base::Result<ReplyHead> head(bool switching = false);

  // Reads the body as the head frames it and hands it to out, decoded (a reply to HEAD,
  // 1xx, 204 and 304 have none). An error out returns ends the reading and is returned.
  // clean tells whether the connection was left exactly at the end of the reply, with
  // nothing read beyond it, and may carry another request.
  base::Error body(const ReplyHead& h, bool headRequest,
                   const std::function<base::Error(std::string_view)>& out, bool& clean);

 private:
  base::Result<bool> fill();
  base::Result<std::string> line(size_t& budget);
  base::Result<std::string_view> some(size_t n);

  Conn& c_;
  size_t readSize_;
  std::string buf_;
  size_t pos_ = 0;
  size_t received_ = 0;
};

}  // namespace vorn::platform
