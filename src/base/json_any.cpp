// The untyped JSON value and its plain text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"

namespace vorn::base {

JsonAny JsonAny::boolean(bool b) {
  JsonAny a;
  a.kind_ = Kind::Bool;
  a.bool_ = b;
  return a;
}

// The text is stored as given and is not checked here; asDouble and asInt parse it on request, so
// a long integer keeps its digits.
JsonAny JsonAny::numberText(std::string text) {
  JsonAny a;
  a.kind_ = Kind::Number;
  a.text_ = std::move(text);
  return a;
}

// When the encoder reports an error for d, the value becomes the number 0 and the caller is not
// told.
JsonAny JsonAny::number(double d) {
  json_detail::Encoder e;
  e.floating(d, false);
  return numberText(e.err ? "0" : e.out);
}

JsonAny JsonAny::integer(std::int64_t i) { return numberText(std::to_string(i)); }

JsonAny JsonAny::string(std::string s) {
  JsonAny a;
  a.kind_ = Kind::String;
  a.text_ = std::move(s);
  return a;
}

JsonAny JsonAny::list(std::vector<JsonAny> items) {
  JsonAny a;
  a.kind_ = Kind::List;
  a.items_ = std::move(items);
  return a;
}

JsonAny JsonAny::object() {
  JsonAny a;
  a.kind_ = Kind::Object;
  return a;
}

std::optional<double> JsonAny::asDouble() const {
  if (kind_ != Kind::Number) return std::nullopt;
  return json_detail::numberValue(text_);
}

std::optional<std::int64_t> JsonAny::asInt() const {
  if (kind_ != Kind::Number) return std::nullopt;
  std::int64_t v;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  // Plain integer text is read exactly. Text such as "1e3" stops after the 1, so it goes through
  // double and gives 1000.
  if (r.ec == std::errc() && r.ptr == text_.data() + text_.size()) return v;
  double d = json_detail::numberValue(text_);
  // Fractions and NaN fail the first test. The upper bound is exclusive because 2^63 itself does
  // not fit, and casting it would be undefined.
  if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

const JsonAny* JsonAny::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys_.size(); i++) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

// A missing key or a value that is not an object gives one shared null, so lookups can be chained
// without checks in between.
const JsonAny& JsonAny::operator[](std::string_view key) const {
  static const JsonAny null;
  const JsonAny* v = find(key);
  return v ? *v : null;
}

// A value of another kind is first replaced by an empty object, losing its content. keys_ and
// items_ run in parallel, so both grow together. The returned reference can dangle once a later
// set adds a key.
JsonAny& JsonAny::set(std::string_view key, JsonAny value) {
  if (kind_ != Kind::Object) *this = object();
  for (size_t i = 0; i < keys_.size(); i++) {
    if (keys_[i] == key) return items_[i] = std::move(value);
  }
  keys_.emplace_back(key);
  items_.push_back(std::move(value));
  return items_.back();
}

JsonAny& JsonAny::push(JsonAny value) {
  if (kind_ != Kind::List) *this = list();
  items_.push_back(std::move(value));
  return items_.back();
}

// Clears every part as well as the kind, because operator== compares them all and leftover text
// would make two nulls differ.
void JsonAny::setNull() {
  kind_ = Kind::Null;
  bool_ = false;
  text_.clear();
  items_.clear();
  keys_.clear();
}

// Numbers compare by their text, so 1 and 1.0 differ, and objects with the same members in another
// order differ too.
bool operator==(const JsonAny& a, const JsonAny& b) {
  return a.kind_ == b.kind_ && a.bool_ == b.bool_ && a.text_ == b.text_ && a.items_ == b.items_ &&
         a.keys_ == b.keys_;
}

namespace {

void appendAny(std::string& out, const JsonAny& v) {
  switch (v.kind()) {
    case JsonAny::Kind::Null:
      out += "<nil>";
      break;
    case JsonAny::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case JsonAny::Kind::Number:
      out += formatFloat(*v.asDouble());
      break;
    case JsonAny::Kind::String:
      out += v.text();
      break;
    case JsonAny::Kind::List:
      out += '[';
      for (size_t i = 0; i < v.items().size(); i++) {
        if (i) out += ' ';
        appendAny(out, v.items()[i]);
      }
      out += ']';
      break;
    case JsonAny::Kind::Object: {
      // Sorts indexes rather than the members, since v is const. The output is then independent of
      // insertion order: b=true, a=null prints as map[a:<nil> b:true].
      std::vector<size_t> order(v.keys().size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return v.keys()[x] < v.keys()[y]; });
      out += "map[";
      for (size_t i = 0; i < order.size(); i++) {
        if (i) out += ' ';
        out += v.keys()[order[i]];
        out += ':';
        appendAny(out, v.items()[order[i]]);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

std::string formatAny(const JsonAny& v) {
  std::string out;
  appendAny(out, v);
  return out;
}

}  // namespace vorn::base
