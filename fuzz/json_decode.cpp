// Whatever the bytes, decoding never crashes; what decodes encodes, and the encoding
// decodes again to the same encoding (valid UTF-8, keys in order, nothing lost).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/text.h"

namespace {

// Nested in Outer as list element, map value and optional, so one type takes the decoder through
// three containers.
struct Inner {
  std::string name;
  std::int32_t count = 0;
  vorn::base::JsonAny value;
};
// A count of 0 is left out of the output and comes back as the default 0, so the second encoding
// still matches.
VORN_JSON(Inner, (name, "name"), (count, "count", omitempty), (value, "value"))

struct Outer {
  std::int64_t id = 0;
  std::uint8_t small = 0;
  bool flag = false;
  double ratio = 0;
  std::string text;
  vorn::base::Time at;
  vorn::base::JsonList<std::string> labels;
  vorn::base::JsonList<Inner> items;
  vorn::base::JsonMap<Inner> byName;
  std::optional<Inner> head;
  std::optional<std::int64_t> parent;
  vorn::base::JsonRaw raw;
  vorn::base::JsonAny any;
};
VORN_JSON(Outer, (id, "id"), (small, "small"), (flag, "flag", omitempty), (ratio, "ratio"), (text, "text"),
          (at, "at"), (labels, "labels"), (items, "items"), (byName, "by_name"), (head, "head"),
          (parent, "parent"), (raw, "raw"), (any, "any"))

template <class T>
void roundTrip(std::string_view in) {
  T v;
  if (vorn::base::jsonDecode(in, v)) return;
  auto once = vorn::base::jsonEncode(v);
  if (!once.ok()) return;  // e.g. a time outside years 0-9999 decoded from a far offset
  if (!vorn::base::validUtf8(*once)) std::abort();
  // A fresh object, so that a field lost in encoding cannot be masked by its value in v.
  T again;
  if (vorn::base::jsonDecode(*once, again)) std::abort();
  auto twice = vorn::base::jsonEncode(again);
  // The encodings are compared with each other and not with the input, which may differ in spacing
  // or key order.
  if (!twice.ok() || *twice != *once) std::abort();
  // The indented form is only required to decode; third is not compared with anything.
  auto indented = vorn::base::jsonEncodeIndent(again);
  T third;
  if (!indented.ok() || vorn::base::jsonDecode(*indented, third)) std::abort();
  (void)vorn::base::formatAny(vorn::base::JsonAny());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  roundTrip<Outer>(in);
  roundTrip<vorn::base::JsonAny>(in);
  vorn::base::JsonAny any;
  // Formatting runs on values that decoded, and its text is dropped: the call is there to bring
  // out crashes.
  if (!vorn::base::jsonDecode(in, any)) (void)vorn::base::formatAny(any);
  return 0;
}
