/*
 * Builds the path and query of a request URL from raw text. joinPath runs each segment through
 * pathSegment, which checks the raw text and then escapes it. Query gathers unescaped values in a
 * sorted map and escapes them when encode is called, so callers must not escape them beforehand.
 * Both escapers work byte by byte and differ in the characters they leave alone.
 */
#include "base/url.h"

#include "base/format.h"

namespace vorn::base {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// c must be unsigned: a negative char would shift to a negative index. A character of several
// bytes gets one escape per byte, so "é" in UTF-8 becomes %C3%A9.
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '$':
      case '&':
      case '+':
      case ':':
      case '=':
      case '@':
        out += static_cast<char>(c);
        break;
      default:
        if (alnum(c)) {
          out += static_cast<char>(c);
        } else {
          appendEscaped(out, c);
        }
    }
  }
  return out;
}

std::string escapeQueryComponent(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  for (unsigned char c : component) {
    if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal "+" takes the branch below and becomes %2B, so it stays distinct from a blank.
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

Error checkPathSegment(std::string_view segment) {
  // An empty segment would make the path name the collection itself ("/secrets/").
  if (segment.empty()) return Error("invalid name \"\": an empty name is not allowed in a URL path");
  if (segment == "." || segment == "..") {
    return errorf("invalid name %q: \".\" and \"..\" are not allowed in a URL path", segment);
  }
  return Error();
}

Result<std::string> pathSegment(std::string_view segment) {
  VORN_TRY(checkPathSegment(segment));
  return escapePathSegment(segment);
}

Result<std::string> joinPath(const std::vector<std::string_view>& segments) {
  std::string out;
  for (auto s : segments) {
    out += '/';
    out += VORN_TRY_VALUE(pathSegment(s));
  }
  return out;
}

Query& Query::add(std::string_view key, std::string_view value) {
  // The map's std::less<> lets find take the view as it is; a key string is built only for a new
  // key.
  auto it = values_.find(key);
  if (it == values_.end()) it = values_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
  return *this;
}

Query& Query::set(std::string_view key, std::string_view value) {
  auto it = values_.find(key);
  // Empties the list but keeps the key, so add then finds it and appends the single new value.
  if (it != values_.end()) it->second.clear();
  return add(key, value);
}

Query& Query::addNonEmpty(std::string_view key, std::string_view value) {
  // A skipped value leaves the key out of the map, so encode writes no "key=" for it.
  return value.empty() ? *this : add(key, value);
}

std::string Query::encode() const {
  std::string out;
  for (const auto& [k, vs] : values_) {
    std::string ek = escapeQueryComponent(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += ek;
      out += '=';
      out += escapeQueryComponent(v);
    }
  }
  return out;
}

std::string Query::suffix() const {
  std::string q = encode();
  // Tests the encoded text, so the "?" appears only with something after it.
  return q.empty() ? q : "?" + q;
}

}  // namespace vorn::base
