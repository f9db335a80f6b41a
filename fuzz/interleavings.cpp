// The interleavings tester's scenarios drawn from the fuzzer's bytes instead of a seed: the
// first byte picks the console, each next one a choice. An invariant broken, or a loop that
// does not come to rest, prints the scenario's harness calls and aborts.
#include "session/interleavings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vorn::testing::interleave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bytesChooser c(data + 1, size - 1);
  const scenario s = generate(c, (data[0] & 1) != 0);
  runner r(s);
  if (auto f = r.run()) {
    std::fprintf(stderr, "invariant %s: %s\n%s\n", f->invariant.c_str(), f->what.c_str(), r.code().c_str());
    std::abort();
  }
  return 0;
}
