// A flat YAML mapping of plain scalars, read and written with libyaml: enough for small
// settings files such as the login file. Nested values are reported, not read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vorn::platform {

struct PlainEntry {
  std::string key;
  // The scalar's text; "" for a null (empty, "~" or "null" unquoted).
  std::string value;
  // "" for a scalar, else the node's kind ("!!map", "!!seq").
  std::string kind;
  bool null = false;
  int line = 0;  // 1-based line of the value
};

// The top-level mapping of the first document, in file order. An empty document gives no
// entries. Errors read "yaml: line N: ..." (libyaml's problem), also for a document that
// is not a mapping and for a key given twice.
base::Result<std::vector<PlainEntry>> readPlainMapping(std::string_view text);

// A block mapping of the pairs in their order ("key: value\n" lines). Each value is a plain
// scalar unless YAML needs quotes for it to read back as the same text (an empty text, one
// that looks like null, a boolean or a number, or holds characters plain style cannot).
base::Result<std::string> writePlainMapping(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vorn::platform
