// Escaping of the parts of a request URL: path segments taken from the user, and query
// components, both with upper-case hex escapes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn::base {

// A path segment with everything but letters, digits and - . _ ~ $ & + : = @ escaped, so
// that a "/" inside it becomes %2F.
std::string escapePathSegment(std::string_view segment);

// A query component: only letters, digits and - . _ ~ stay, a blank becomes "+".
std::string escapeQueryComponent(std::string_view component);

// Refuses a segment that a server would read as a step in the path ("." or ".."), which
// escaping leaves as it is, and an empty one, which would name the collection above it. Call it on every
// segment taken from the user before any request.
Error checkPathSegment(std::string_view segment);

// The segment checked and escaped.
Result<std::string> pathSegment(std::string_view segment);

// Segments checked, escaped and joined, each after a "/": {"repos", "a b"} -> "/repos/a%20b".
Result<std::string> joinPath(const std::vector<std::string_view>& segments);

// Query values in the form "k=v&k2=v2", keys in sorted order and each key's values in the
// order they were added.
class Query {
 public:
  // Adds a value to the key.
  Query& add(std::string_view key, std::string_view value);
  // Replaces the key's values with this one.
  Query& set(std::string_view key, std::string_view value);
  // Adds the value only when it is not empty.
  Query& addNonEmpty(std::string_view key, std::string_view value);
  bool empty() const { return values_.empty(); }
  // The encoded query, without "?"; "" when empty.
  std::string encode() const;
  // "?" and the encoded query, or "" when empty: path + q.suffix().
  std::string suffix() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

}  // namespace vorn::base
