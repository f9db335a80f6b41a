// Whatever a server sends, the reply reader returns heads that hold the rules (HTTP/1.0 or
// 1.1, a status of 100 to 599, 101 only where it was asked for, no NUL in a header) and
// bodies of the framing and encoding the head gives, or an error; it never crashes, never
// reads past what it was given, and reads one reply after another as a kept-alive
// connection does.
#include "platform/http_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "scripted_conn.h"

namespace {

using namespace vorn;

using fuzzing::ScriptedConn;

// Enough decoded bytes to pass every framing; a bomb is stopped there.
constexpr size_t kBodyLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks how the reads are cut; the second whether a switch of protocols
  // was asked for and which replies answer HEAD.
  size_t step = data[0] % 64 + 1;
  bool switching = data[1] & 1;
  unsigned headMask = data[1] >> 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  ScriptedConn conn(in, step);
  platform::ReplyReader r(conn, 16 * 1024);
  for (int i = 0; i < 8; i++) {
    auto head = r.head(switching);
    if (!head.ok()) break;
    if (head->status < 100 || head->status > 599) std::abort();
    if (head->status == 101 && !switching) std::abort();
    if (head->status < 200 && head->status != 101) std::abort();
    for (const auto& [k, v] : head->headers) {
      if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos) std::abort();
    }
    if (head->status == 101) break;  // the rest is another protocol's
    size_t got = 0;
    bool clean = false;
    base::Error err = r.body(
        *head, (headMask >> (i % 7)) & 1,
        [&](std::string_view piece) -> base::Error {
          if (piece.empty()) std::abort();
          got += piece.size();
          return got > kBodyLimit ? base::Error::with(platform::StopReading{}, "") : base::Error();
        },
        clean);
    if (r.received() > in.size()) std::abort();
    if (err || !clean) break;
    if (r.buffered()) std::abort();  // clean means nothing was read beyond the reply
  }
  return 0;
}
