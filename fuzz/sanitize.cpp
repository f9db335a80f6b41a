// Whatever the bytes and however they are split, the sanitiser's output holds no control
// character but tab and line feed and no escape but a complete colour sequence.
#include "base/sanitize.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = data[0] % (in.size() + 1);
  vorn::base::StringWriter whole, split;
  {
    vorn::base::SafeWriter w(whole);
    (void)w.write(in);
    (void)w.flush();
  }
  {
    vorn::base::SafeWriter w(split);
    (void)w.write(in.substr(0, cut));
    (void)w.write(in.substr(cut));
    (void)w.flush();
  }
  std::string out = whole.str();
  if (out != split.str()) std::abort();
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 27) {
      size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') std::abort();
      j++;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) j++;
      if (j >= out.size() || out[j] != 'm') std::abort();
      i = j;
    } else if ((c < 32 && c != '\t' && c != '\n') || c == 127) {
      std::abort();
    }
  }
  return 0;
}
