// Whatever bytes a console sends, and however the reads cut them, the key decoder gives
// keys and a tail, never crashes, and the key reader's decisions end every pending state.
#include "devcli/keys.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vorn::devcli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Decoding keeps no state, and what it holds back is the input's own tail.
  keysResult whole = Keys(in);
  if (whole.rest.size() > in.size() || in.substr(in.size() - whole.rest.size()) != whole.rest) std::abort();
  if (Keys(in).keys != whole.keys) std::abort();

  // The reader, fed in pieces of a size the first byte chose, with a timed decision
  // between some of them.
  keyStream s;
  size_t step = data[0] % 32 + 1;
  for (size_t at = 0; at < in.size(); at += step) {
    (void)s.feed(in.substr(at, step));
    if ((at / step) % 3 == 2 && s.wait()) (void)s.expire();
  }
  // A reader waits for ever only when nothing is pending; deciding twice settles it.
  for (int i = 0; i < 2 && s.wait(); i++) (void)s.expire();
  if (s.wait()) std::abort();
  return 0;
}
