// The system's JSON layer: one generic decoder and one generic encoder for every record,
// list, map, optional, time, raw JSON and untyped value.
//
// Records are plain structs with default member initialisers, declared once with a field
// table placed right after the struct, in the struct's own namespace:
//
//   struct reviewRequest {
//     std::string Event;
//     std::string Body;
//     std::string CommitID;
//   };
//   VORN_JSON(reviewRequest, (Event, "event"), (Body, "body"), (CommitID, "commit_id", omitempty))
//
// A field entry is (member), (member, "json_name") or (member, "json_name", omitempty); a
// field without a JSON name goes by the member's own name.
//
// Decoding (jsonDecode) is lenient:
// - a key matches a field by its JSON name exactly, else under simple Unicode case folding
//   (underscores and hyphens are ordinary characters); keys a record lacks are skipped;
// - a key given twice is decoded again over the earlier value: records (and optional
//   records, and map entries) merge, scalars and lists take the later value;
// - null leaves scalars, times and records as they were, and empties a list, a map, an
//   optional or an untyped value (a raw value keeps the text "null");
// - a wrong JSON type, a number out of range or with a fraction or exponent for an
//   integer field, text after the top-level value, malformed JSON and empty input are
//   errors ("json: ..."); invalid UTF-8 and lone surrogate escapes become U+FFFD.
// Decoding writes into the given value as it goes: after an error its state is partial.
//
// Encoding (jsonEncode) writes compact JSON: record fields in declared order, map keys
// sorted, "<" ">" "&" U+2028 U+2029 as \u escapes, invalid UTF-8 as \ufffd, a never-filled
// list or map as null, omit-when-empty fields left out when false, 0, "", null, or an
// empty list or map. NaN, infinities, times outside years 0-9999 and invalid raw JSON are
// errors. jsonEncodeIndent writes the same with two blanks per level.
//
// Lists and maps: std::vector<T> and std::map<std::string, T> cannot tell "never filled"
// from "empty", so an empty one encodes as null. JsonList<T> and JsonMap<T> are drop-in
// subclasses that keep the difference: decoding [] or {} into them, or makeEmpty(),
// makes them encode as [] or {}. Use them where a record is written out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace vorn::base {

// An untyped JSON value: null, a boolean, a number kept as its text, a string, a list or
// an object whose keys stay in the order received (a repeated key keeps its first place
// and its last value). Encoding writes object keys sorted.
class JsonAny {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, List, Object };

  JsonAny() = default;
  static JsonAny boolean(bool b);
  // A number from its JSON text, such as "12" or "2.5e-3" (not checked here; encoding
  // refuses text that is not a JSON number).
  static JsonAny numberText(std::string text);
  static JsonAny number(double d);
  static JsonAny integer(std::int64_t i);
  static JsonAny string(std::string s);
  static JsonAny list(std::vector<JsonAny> items = {});
  static JsonAny object();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isList() const { return kind_ == Kind::List; }
  bool isObject() const { return kind_ == Kind::Object; }

  // The boolean; false for any other kind.
  bool asBool() const { return kind_ == Kind::Bool && bool_; }
  // A string's text or a number's JSON text; "" for other kinds.
  const std::string& text() const { return text_; }
  // A number as a double (its nearest value); nullopt for other kinds.
  std::optional<double> asDouble() const;
  // A number that is a whole value within int64 (12, 12.0, 1.2e1); nullopt otherwise.
  std::optional<std::int64_t> asInt() const;

  // List items, or object values in key order; empty for other kinds.
  const std::vector<JsonAny>& items() const { return items_; }
  std::vector<JsonAny>& items() { return items_; }
  // Object keys, parallel to items(); empty for other kinds.
  const std::vector<std::string>& keys() const { return keys_; }
  size_t size() const { return items_.size(); }

  // The value under key in an object (exact key), or nullptr.
  const JsonAny* find(std::string_view key) const;
  // The value under key, or a null value when missing or not an object.
  const JsonAny& operator[](std::string_view key) const;
  // Sets key in an object (turning a non-object into an empty object first).
  JsonAny& set(std::string_view key, JsonAny value);
  // Appends to a list (turning a non-list into an empty list first).
  JsonAny& push(JsonAny value);

  void setNull();
  friend bool operator==(const JsonAny&, const JsonAny&);

 private:
  friend class JsonAnyBuilder;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<JsonAny> items_;
  std::vector<std::string> keys_;
};

// The generic text form (%v) of an untyped value: a string as it is, a number in the
// shortest form that reads back (exponent form from 1e+06 and below 1e-04), true/false,
// "<nil>" for null, a list as "[a b c]" and an object as "map[k:v k2:v2]", keys sorted.
std::string formatAny(const JsonAny& v);

// A JSON value kept as its text, as it came (decoding) or to be written as it is after
// compacting (encoding). An empty JsonRaw is "no value" and encodes as null.
class JsonRaw {
 public:
  JsonRaw() = default;
  explicit JsonRaw(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  void assign(std::string_view t) { text_.assign(t); }
  friend bool operator==(const JsonRaw&, const JsonRaw&) = default;

 private:
  std::string text_;
};

// A list that tells "never filled" (nil, encoded null) from "empty" (encoded []).
template <class T>
class JsonList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  JsonList() = default;
  JsonList(const std::vector<T>& v) : std::vector<T>(v), filled_(true) {}
  JsonList(std::vector<T>&& v) : std::vector<T>(std::move(v)), filled_(true) {}
  JsonList(std::initializer_list<T> l) : std::vector<T>(l), filled_(true) {}
  // Nil: empty and never filled.
  bool isNil() const { return this->empty() && !filled_; }
  // Empties it as a filled list (encoded []).
  void makeEmpty() {
    this->clear();
    filled_ = true;
  }
  // Empties it back to nil.
  void reset() {
    this->clear();
    filled_ = false;
  }

 private:
  bool filled_ = false;
};

// A map that tells "never filled" (nil, encoded null) from "empty" (encoded {}).
template <class T>
class JsonMap : public std::map<std::string, T, std::less<>> {
 public:
  using Base = std::map<std::string, T, std::less<>>;
  using Base::Base;
  JsonMap() = default;
  JsonMap(std::initializer_list<typename Base::value_type> l) : Base(l), filled_(true) {}
  bool isNil() const { return this->empty() && !filled_; }
  void makeEmpty() {
    this->clear();
    filled_ = true;
  }
  void reset() {
    this->clear();
    filled_ = false;
  }

 private:
  bool filled_ = false;
};

namespace json_detail {

struct Ops;
class Encoder;

// Where a decoded value goes: an object and the operations of its type. A null ops
// means the value is skipped.
struct Target {
  void* obj = nullptr;
  const Ops* ops = nullptr;
};

struct Field {
  std::string_view name;
  void* (*get)(void*);
  const Ops* ops;
  bool omitEmpty;
};

struct RecordInfo {
  const char* name;
  const Field* fields;
  size_t count;
};

enum class Shape : std::uint8_t { Scalar, Record, List, Map, Optional, Any, Raw };

struct Ops {
  const char* typeName;
  Shape shape;
  // Decoding; a null function means the JSON kind does not fit the type.
  void (*null)(void*) = nullptr;
  Error (*boolean)(void*, bool) = nullptr;
  Error (*number)(void*, std::string_view) = nullptr;
  Error (*string)(void*, std::string_view) = nullptr;  // valid UTF-8
  // Lists: begin clears, element appends and returns the new element.
  void (*beginList)(void*) = nullptr;
  Target (*element)(void*) = nullptr;
  // Maps: begin marks filled, entry returns the value under a key (made if new).
  void (*beginMap)(void*) = nullptr;
  Target (*entry)(void*, std::string_view) = nullptr;
  // Optionals: makes the value present and returns it.
  Target (*unwrap)(void*) = nullptr;
  // Records.
  const RecordInfo& (*record)() = nullptr;
  // Encoding (records are encoded from their field table).
  void (*encode)(const void*, Encoder&) = nullptr;
  bool (*isEmpty)(const void*) = nullptr;
};

// Codec<T> gives the operations of type T: either get() (types built into json.cpp) or
// make() (templates, whose table is kOpsOf<Codec<T>>).
template <class T>
struct Codec;

template <class C>
inline constexpr Ops kOpsOf = C::make();

template <class T>
concept Jsonable = requires {
  Codec<std::remove_cv_t<T>>::get();
}
|| requires { Codec<std::remove_cv_t<T>>::make(); };

template <class T>
constexpr const Ops* opsFor() {
  using C = Codec<std::remove_cv_t<T>>;
  if constexpr (requires { C::get(); }) {
    return C::get();
  } else {
    return &kOpsOf<C>;
  }
}

// The writer behind jsonEncode; types call back into it for their parts.
class Encoder {
 public:
  std::string out;
  Error err;
  void value(const void* v, const Ops* ops);
  void null() { out += "null"; }
  void boolean(bool b) { out += b ? "true" : "false"; }
  void integer(std::int64_t i);
  void unsignedInteger(std::uint64_t u);
  void floating(double d, bool single);
  void string(std::string_view s);
  void fail(Error e) {
    if (!err) err = std::move(e);
  }
  void beginList() { out += '['; }
  void endList() { out += ']'; }
  void beginObject() { out += '{'; }
  void endObject() { out += '}'; }
  void comma() { out += ','; }
  void key(std::string_view k) {
    string(k);
    out += ':';
  }
};

Error decodeInt(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out, const char* type);
Error decodeUint(std::string_view text, std::uint64_t hi, std::uint64_t& out, const char* type);
Error decodeFloat(std::string_view text, bool single, double& out, const char* type);

extern const Ops kStringOps;
extern const Ops kBoolOps;
extern const Ops kDoubleOps;
extern const Ops kFloatOps;
extern const Ops kTimeOps;
extern const Ops kAnyOps;
extern const Ops kRawOps;

template <>
struct Codec<std::string> {
  static constexpr const Ops* get() { return &kStringOps; }
};
template <>
struct Codec<bool> {
  static constexpr const Ops* get() { return &kBoolOps; }
};
template <>
struct Codec<double> {
  static constexpr const Ops* get() { return &kDoubleOps; }
};
template <>
struct Codec<float> {
  static constexpr const Ops* get() { return &kFloatOps; }
};
template <>
struct Codec<Time> {
  static constexpr const Ops* get() { return &kTimeOps; }
};
template <>
struct Codec<JsonAny> {
  static constexpr const Ops* get() { return &kAnyOps; }
};
template <>
struct Codec<JsonRaw> {
  static constexpr const Ops* get() { return &kRawOps; }
};

template <class T>
constexpr const char* intName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "int8" : "uint8";
    case 2:
      return s ? "int16" : "uint16";
    case 4:
      return s ? "int32" : "uint32";
    default:
      return s ? "int64" : "uint64";
  }
}

// Integers of every width (range-checked) and enums by their underlying integer.
template <class T>
requires((std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) ||
         std::is_enum_v<T>) struct Codec<T> {
  using I =
      typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
  static Error number(void* p, std::string_view text) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t v;
      VORN_TRY(
          decodeInt(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v, intName<I>()));
      *static_cast<T*>(p) = static_cast<T>(v);
    } else {
      std::uint64_t v;
      VORN_TRY(decodeUint(text, std::numeric_limits<I>::max(), v, intName<I>()));
      *static_cast<T*>(p) = static_cast<T>(v);
    }
    return {};
  }
  static void encode(const void* p, Encoder& e) {
    I v = static_cast<I>(*static_cast<const T*>(p));
    if constexpr (std::is_signed_v<I>) {
      e.integer(v);
    } else {
      e.unsignedInteger(v);
    }
  }
  static constexpr Ops make() {
    Ops o{intName<I>(), Shape::Scalar};
    o.null = [](void*) {};
    o.number = &number;
    o.encode = &encode;
    o.isEmpty = [](const void* p) { return static_cast<I>(*static_cast<const T*>(p)) == 0; };
    return o;
  }
};

template <class T>
struct ListCodec {
  using E = typename T::value_type;
  static constexpr Ops make() {
    Ops o{"list", Shape::List};
    o.null = [](void* p) {
      if constexpr (requires(T & t) { t.reset(); }) {
        static_cast<T*>(p)->reset();
      } else {
        static_cast<T*>(p)->clear();
      }
    };
    o.beginList = [](void* p) {
      if constexpr (requires(T & t) { t.makeEmpty(); }) {
        static_cast<T*>(p)->makeEmpty();
      } else {
        static_cast<T*>(p)->clear();
      }
    };
    o.element = [](void* p) -> Target {
      auto& v = *static_cast<T*>(p);
      v.emplace_back();
      return {&v.back(), opsFor<E>()};
    };
    o.encode = [](const void* p, Encoder& e) {
      const auto& v = *static_cast<const T*>(p);
      if (v.empty()) {
        bool nil = true;
        if constexpr (requires(const T& t) { t.isNil(); }) nil = v.isNil();
        if (nil) {
          e.null();
        } else {
          e.out += "[]";
        }
        return;
      }
      e.beginList();
      bool first = true;
      for (const auto& x : v) {
        if (!first) e.comma();
        first = false;
        e.value(&x, opsFor<E>());
      }
      e.endList();
    };
    o.isEmpty = [](const void* p) { return static_cast<const T*>(p)->empty(); };
    return o;
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<std::vector<T>> {};
template <class T>
struct Codec<JsonList<T>> : ListCodec<JsonList<T>> {};

template <class M>
struct MapCodec {
  using V = typename M::mapped_type;
  static constexpr Ops make() {
    Ops o{"map", Shape::Map};
    o.null = [](void* p) {
      if constexpr (requires(M & t) { t.reset(); }) {
        static_cast<M*>(p)->reset();
      } else {
        static_cast<M*>(p)->clear();
      }
    };
    o.beginMap = [](void* p) {
      if constexpr (requires(M & t) { t.makeEmpty(); }) {
        auto& m = *static_cast<M*>(p);
        if (m.isNil()) m.makeEmpty();
      }
    };
    o.entry = [](void* p, std::string_view k) -> Target {
      auto& m = *static_cast<M*>(p);
      return {&m.try_emplace(std::string(k)).first->second, opsFor<V>()};
    };
    o.encode = [](const void* p, Encoder& e) {
      const auto& m = *static_cast<const M*>(p);
      if (m.empty()) {
        bool nil = true;
        if constexpr (requires(const M& t) { t.isNil(); }) nil = m.isNil();
        if (nil) {
          e.null();
        } else {
          e.out += "{}";
        }
        return;
      }
      // std::map's order is the byte order of the keys, which is the order written.
      e.beginObject();
      bool first = true;
      for (const auto& [k, x] : m) {
        if (!first) e.comma();
        first = false;
        e.key(k);
        e.value(&x, opsFor<V>());
      }
      e.endObject();
    };
    o.isEmpty = [](const void* p) { return static_cast<const M*>(p)->empty(); };
    return o;
  }
};

template <class T, class C>
struct Codec<std::map<std::string, T, C>> : MapCodec<std::map<std::string, T, C>> {};
template <class T>
struct Codec<JsonMap<T>> : MapCodec<JsonMap<T>> {};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr Ops make() {
    Ops o{"optional", Shape::Optional};
    o.null = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); };
    o.unwrap = [](void* p) -> Target {
      auto& v = *static_cast<std::optional<T>*>(p);
      if (!v) v.emplace();
      return {&*v, opsFor<T>()};
    };
    o.encode = [](const void* p, Encoder& e) {
      const auto& v = *static_cast<const std::optional<T>*>(p);
      if (v) {
        e.value(&*v, opsFor<T>());
      } else {
        e.null();
      }
    };
    o.isEmpty = [](const void* p) { return !static_cast<const std::optional<T>*>(p)->has_value(); };
    return o;
  }
};

// Records: any type with a VORN_JSON field table, found by argument-dependent lookup.
template <class T>
concept JsonRecord = requires(const T* p) {
  { vornJsonRecord(p) } -> std::same_as<const RecordInfo&>;
};

template <class T>
const RecordInfo& recordOf() {
  return vornJsonRecord(static_cast<const T*>(nullptr));
}

template <JsonRecord T>
struct Codec<T> {
  static constexpr Ops make() {
    Ops o{"record", Shape::Record};
    o.null = [](void*) {};
    o.record = &recordOf<T>;
    o.isEmpty = [](const void*) { return false; };
    return o;
  }
};

template <class T>
constexpr Field makeField(std::string_view name, void* (*get)(void*), bool omitEmpty) {
  static_assert(Jsonable<T>, "this member type has no JSON form");
  return Field{name, get, opsFor<T>(), omitEmpty};
}

Error decode(std::string_view text, Target root);
Result<std::string> encode(const void* v, const Ops* ops, bool indent);

}  // namespace json_detail

// A value of any JSON-capable type, to decode into; lets callers take "a result" without
// being templates themselves.
class JsonTarget {
 public:
  template <class T>
  requires json_detail::Jsonable<T> JsonTarget(T& v) : t_{&v, json_detail::opsFor<T>()} {}
  const json_detail::Target& target() const { return t_; }

 private:
  json_detail::Target t_;
};

// A value of any JSON-capable type, to encode.
class JsonSource {
 public:
  template <class T>
  requires json_detail::Jsonable<T> JsonSource(const T& v) : v_(&v), ops_(json_detail::opsFor<T>()) {}
  const void* value() const { return v_; }
  const json_detail::Ops* ops() const { return ops_; }

 private:
  const void* v_;
  const json_detail::Ops* ops_;
};

inline Error jsonDecodeTo(std::string_view text, const JsonTarget& out) {
  return json_detail::decode(text, out.target());
}
inline Result<std::string> jsonEncodeFrom(const JsonSource& v, bool indent = false) {
  return json_detail::encode(v.value(), v.ops(), indent);
}

template <class T>
Error jsonDecode(std::string_view text, T& out) {
  return json_detail::decode(text, {&out, json_detail::opsFor<T>()});
}

template <class T>
Result<std::string> jsonEncode(const T& value) {
  return json_detail::encode(&value, json_detail::opsFor<T>(), false);
}

// Two blanks per level, "key": value, empty lists and objects as [] and {}.
template <class T>
Result<std::string> jsonEncodeIndent(const T& value) {
  return json_detail::encode(&value, json_detail::opsFor<T>(), true);
}

// Re-indents compact or loose JSON text as jsonEncodeIndent writes it; the text must be
// valid JSON.
std::string jsonIndent(std::string_view json);

}  // namespace vorn::base

// ---- The field-table macro ----

#define VORN_JSON_PARENS ()
#define VORN_JSON_EXPAND(...) \
  VORN_JSON_EXPAND4(VORN_JSON_EXPAND4(VORN_JSON_EXPAND4(VORN_JSON_EXPAND4(__VA_ARGS__))))
#define VORN_JSON_EXPAND4(...) \
  VORN_JSON_EXPAND3(VORN_JSON_EXPAND3(VORN_JSON_EXPAND3(VORN_JSON_EXPAND3(__VA_ARGS__))))
#define VORN_JSON_EXPAND3(...) \
  VORN_JSON_EXPAND2(VORN_JSON_EXPAND2(VORN_JSON_EXPAND2(VORN_JSON_EXPAND2(__VA_ARGS__))))
#define VORN_JSON_EXPAND2(...) \
  VORN_JSON_EXPAND1(VORN_JSON_EXPAND1(VORN_JSON_EXPAND1(VORN_JSON_EXPAND1(__VA_ARGS__))))
#define VORN_JSON_EXPAND1(...) __VA_ARGS__
#define VORN_JSON_FOR_EACH(T, ...) __VA_OPT__(VORN_JSON_EXPAND(VORN_JSON_FOR_EACH_STEP(T, __VA_ARGS__)))
#define VORN_JSON_FOR_EACH_STEP(T, a, ...) \
  VORN_JSON_FIELD_TUPLE(T, a) __VA_OPT__(, VORN_JSON_FOR_EACH_AGAIN VORN_JSON_PARENS(T, __VA_ARGS__))
#define VORN_JSON_FOR_EACH_AGAIN() VORN_JSON_FOR_EACH_STEP

#define VORN_JSON_UNPAREN(...) __VA_ARGS__
#define VORN_JSON_CALL(m, args) m args
#define VORN_JSON_FIELD_TUPLE(T, tuple) VORN_JSON_CALL(VORN_JSON_FIELD, (T, VORN_JSON_UNPAREN tuple))
#define VORN_JSON_FIRST(a, ...) a
#define VORN_JSON_FLAG_ false
#define VORN_JSON_FLAG_omitempty true
#define VORN_JSON_OMIT(...) VORN_JSON_OMIT_I(__VA_ARGS__, , )
#define VORN_JSON_OMIT_I(name, flag, ...) VORN_JSON_FLAG_##flag
#define VORN_JSON_NAME(member, ...) VORN_JSON_FIRST(__VA_ARGS__ __VA_OPT__(, ) #member)
#define VORN_JSON_FIELD(T, member, ...)                                                                  \
  ::vorn::base::json_detail::makeField<decltype(T::member)>(                                             \
      VORN_JSON_NAME(member, __VA_ARGS__), [](void* o) -> void* { return &static_cast<T*>(o)->member; }, \
      VORN_JSON_OMIT(__VA_ARGS__))

// Declares the JSON field table of record Type; place it after the struct, in the
// struct's namespace. The table is a template (its parameter always Type) so that only a
// file that decodes or encodes the record pays for building it: headers declare many
// records and most files use few of them.
#define VORN_JSON(Type, ...)                                                                         \
  template <class VornJsonSelf = Type>                                                               \
  [[maybe_unused]] inline const ::vorn::base::json_detail::RecordInfo& vornJsonRecord(const Type*) { \
    static constexpr ::vorn::base::json_detail::Field fields[] = {                                   \
        VORN_JSON_FOR_EACH(VornJsonSelf, __VA_ARGS__)};                                              \
    static constexpr ::vorn::base::json_detail::RecordInfo info{#Type, fields,                       \
                                                                sizeof(fields) / sizeof(fields[0])}; \
    return info;                                                                                     \
  }
