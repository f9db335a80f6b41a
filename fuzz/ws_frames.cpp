// Whatever a server sends after the handshake, the frame reader returns messages or an
// error, never crashes, never returns a message over the limit, and answers what it must
// with masked frames of its own.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "scripted_conn.h"
#include "sdk/ws.h"

namespace {

using namespace vorn;

using fuzzing::ScriptedConn;

// Every frame the client wrote is final and masked, with a length that fits the frame.
void checkWritten(std::string_view w) {
  while (!w.empty()) {
    if (w.size() < 2) std::abort();
    auto b0 = static_cast<unsigned char>(w[0]), b1 = static_cast<unsigned char>(w[1]);
    if (!(b0 & 0x80) || !(b1 & 0x80)) std::abort();
    std::uint64_t len = b1 & 0x7f;
    size_t at = 2;
    if (len == 126 || len == 127) {
      size_t k = len == 126 ? 2 : 8;
      if (w.size() < at + k) std::abort();
      len = 0;
      for (size_t i = 0; i < k; i++) len = len << 8 | static_cast<unsigned char>(w[at + i]);
      at += k;
    }
    at += 4;  // the mask
    if (w.size() < at || w.size() - at < len) std::abort();
    w.remove_prefix(at + len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks how the reads are cut; the second how much came with the handshake.
  size_t step = data[0] % 16 + 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t early = std::min<size_t>(data[1] % 8, rest.size());
  std::string buffered(rest.substr(0, early));
  auto conn = std::make_shared<ScriptedConn>(rest.substr(early), step);
  sdk::wsConn ws(conn, buffered);
  for (int i = 0; i < 64; i++) {
    auto m = ws.readMessage();
    if (!m.ok()) break;
    if (m->size() > sdk::maxMessage) std::abort();
  }
  checkWritten(conn->written());
  return 0;
}
