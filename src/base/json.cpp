/*
 * Decodes JSON text into typed records or JsonAny trees, and encodes them back. Types are
 * described by Ops tables and Targets, a pointer paired with its table: decode runs RapidJSON over
 * a bounded Stream, and Handler turns each event into a call on the current Target, keeping a
 * stack of open containers. Encoder walks the same tables the other way and appends to one string.
 * Both sides record a failure in err and the caller checks it at the end. The rest builds,
 * queries, compares and prints JsonAny values and indents finished JSON.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#define RAPIDJSON_SSE2
#define RAPIDJSON_HAS_STDSTRING 0
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "base/format.h"
#include "base/text.h"

namespace vorn::base {

// Gives the decoder access to a JsonAny's insides while it builds one.
class JsonAnyBuilder {
 public:
  static void setObject(JsonAny& a) {
    a.setNull();
    a.kind_ = JsonAny::Kind::Object;
  }
  static void setList(JsonAny& a) {
    a.setNull();
    a.kind_ = JsonAny::Kind::List;
  }
  // Clears leftovers of an earlier container, because equality compares items and keys whatever
  // the kind. text is copied, since it may point into a buffer of the parser.
  static void setScalar(JsonAny& a, JsonAny::Kind k, std::string_view text, bool b = false) {
    if (!a.items_.empty()) a.items_.clear();
    if (!a.keys_.empty()) a.keys_.clear();
    a.kind_ = k;
    a.bool_ = b;
    a.text_.assign(text);
  }
  static std::vector<JsonAny>& items(JsonAny& a) { return a.items_; }
  static std::vector<std::string>& keys(JsonAny& a) { return a.keys_; }
};

namespace json_detail {

namespace {

// Deeper nesting is refused: nothing the system reads comes close, and the encoder and
// printer recurse per level.
constexpr size_t kMaxDepth = 1000;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tests eight bytes at a time: the mask picks the top bit of each byte, which ASCII never sets.
// memcpy makes the load legal at any alignment; the tail goes byte by byte.
bool asciiOnly(const char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; i++) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i] (s[i] == '\\'), or -1.
int escapeUnit(std::string_view s, size_t i) {
  // The length test comes first so that s[i + 1] to s[i + 5] exist. The four digits are then
  // folded in from the left: 00e9 gives 0xE9.
  if (i + 6 > s.size() || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; k++) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// RapidJSON rejects a lone surrogate escape where the rules want U+FFFD. Each lone one is
// rewritten as "\uFFFD", which has the same length, so offsets stay as they were. Returns
// false when the text has none (the common case, found with one memchr pass).
bool fixLoneSurrogates(std::string_view s, std::string& fixed) {
  bool changed = false;
  for (size_t i = 0; i < s.size();) {
    const void* p = std::memchr(s.data() + i, '\\', s.size() - i);
    if (!p) break;
    i = static_cast<const char*>(p) - s.data();
    int u = escapeUnit(s, i);
    // Non-surrogates and the -1 of other escapes both land here. Stepping over two characters
    // keeps an escaped backslash followed by "ud800" from being taken for a surrogate.
    if (u < 0xD800 || u > 0xDFFF) {
      i += 2;  // any other escape, including "\\"
      continue;
    }
    if (u <= 0xDBFF) {
      int low = s.size() > i + 6 && s[i + 6] == '\\' ? escapeUnit(s, i + 6) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    // The copy is made at the first hit only. Scanning goes on in s, which matches fixed in
    // length, so i fits both.
    if (!changed) {
      fixed.assign(s);
      changed = true;
    }
    fixed.replace(i, 6, "\\uFFFD");
    i += 6;
  }
  return changed;
}

// A bounded input stream (the text need not end in NUL); Peek gives NUL at the end.
struct Stream {
  using Ch = char;
  // Handler keeps a reference to the same Stream and calls Tell() during events, so cur must be
  // advanced on this object and not on a copy.
  const char* begin;
  const char* cur;
  const char* end;
  Ch Peek() const { return cur == end ? '\0' : *cur; }
  Ch Take() { return cur == end ? '\0' : *cur++; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  // The Put functions belong to RapidJSON's stream interface but serve in-place parsing, which is
  // not used here.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

// The caller must have checked that both lengths are equal, since b is indexed by the length of a.
bool asciiFoldEqual(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The field a key fills: its JSON name exactly, else the first under case folding.
const Field* findField(const RecordInfo& info, std::string_view key) {
  const Field* end = info.fields + info.count;
  // The exact pass runs over all fields first, so with fields "id" and "ID" the key "ID" fills the
  // second, though folding would stop at the first.
  for (const Field* f = info.fields; f != end; f++) {
    if (f->name.size() == key.size() && std::memcmp(f->name.data(), key.data(), key.size()) == 0) return f;
  }
  bool keyAscii = asciiOnly(key.data(), key.size());
  for (const Field* f = info.fields; f != end; f++) {
    // Lengths are compared only when both names are ASCII. Otherwise equalFold decides, as letters
    // that fold together can differ in byte length.
    if (keyAscii && asciiOnly(f->name.data(), f->name.size())) {
      if (f->name.size() == key.size() && asciiFoldEqual(f->name, key)) return f;
    } else if (equalFold(f->name, key)) {
      return f;
    }
  }
  return nullptr;
}

// Keeps the first place and the last value of each repeated key of an untyped object.
void dedupeObject(JsonAny& a) {
  auto& keys = JsonAnyBuilder::keys(a);
  auto& items = JsonAnyBuilder::items(a);
  // Sorts indexes rather than the entries, so equal keys become neighbours while their places in
  // the object are kept. The sort must be stable: the first index of a run is then the first place
  // and the last index the last value.
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  std::vector<bool> drop(keys.size(), false);
  bool any = false;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && keys[order[j]] == keys[order[i]]) j++;
    if (j - i > 1) {
      // For a:1, b:2, a:3 the run for a is indexes 0 and 2: item 0 takes the 3 and index 2 is
      // dropped, which leaves a:3, b:2.
      items[order[i]] = std::move(items[order[j - 1]]);
      for (size_t k = i + 1; k < j; k++) drop[order[k]] = true;
      any = true;
    }
    i = j;
  }
  if (!any) return;
  // Closes the gaps in order; w never passes r, and the test avoids moving an entry onto itself.
  size_t w = 0;
  for (size_t r = 0; r < keys.size(); r++) {
    if (drop[r]) continue;
    if (w != r) {
      keys[w] = std::move(keys[r]);
      items[w] = std::move(items[r]);
    }
    w++;
  }
  keys.resize(w);
  items.resize(w);
}

// Receives the parser's events and fills the target tree. next_ holds the target of the coming
// value, set by the constructor for the root and by Key for members; begin hands it out, or asks
// the list for a new element. Each open container has a Frame, except those inside a skipped or
// raw one, which are only counted there. An event that returns false stops the parse, with the
// reason in err. Events that go on return through done, because setRawScalar relies on lastEnd_.
class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
 public:
  Handler(std::string_view src, const Stream& s, Target root) : src_(src), stream_(s), next_(root) {
    frames_.reserve(16);
  }

  // Set before an event returns false; parseWith prefers it to the parser's own termination error.
  Error err;

  bool Null() {
    Target t;
    // Uses begin and not resolve, so that null reaches an optional itself instead of the value
    // inside it.
    if (!begin(t)) return done();
    if (!t.ops) return done();
    if (t.ops->shape == Shape::Raw) {
      setRawScalar(t);
    } else {
      t.ops->null(t.obj);
    }
    return done();
  }

  bool Bool(bool b) {
    Target t;
    if (!resolve(t)) return done();
    switch (t.ops->shape) {
      case Shape::Any:
        JsonAnyBuilder::setScalar(*static_cast<JsonAny*>(t.obj), JsonAny::Kind::Bool, "", b);
        break;
      case Shape::Raw:
        setRawScalar(t);
        break;
      default:
        // A missing callback means the type does not take this kind of value, whereas an error
        // from the callback means the value itself was refused.
        if (!t.ops->boolean) return typeError("bool", "", t);
        if (Error e = t.ops->boolean(t.obj, b)) return scalarError("bool", "", t, e);
    }
    return done();
  }

  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    Target t;
    if (!resolve(t)) return done();
    // The parser passes numbers as text, so digits that a double would lose still reach integer
    // targets and JsonAny.
    std::string_view text(s, n);
    switch (t.ops->shape) {
      case Shape::Any:
        JsonAnyBuilder::setScalar(*static_cast<JsonAny*>(t.obj), JsonAny::Kind::Number, text);
        break;
      case Shape::Raw:
        setRawScalar(t);
        break;
      default:
        if (!t.ops->number) return typeError("number", text, t);
        if (Error e = t.ops->number(t.obj, text)) return scalarError("number", text, t, e);
    }
    return done();
  }

  bool String(const char* s, rapidjson::SizeType n, bool) {
    Target t;
    if (!resolve(t)) return done();
    // Raw is handled before validText because it keeps the source spelling, quotes and escapes
    // included.
    if (t.ops->shape == Shape::Raw) {
      setRawScalar(t);
      return done();
    }
    std::string_view text = validText(s, n);
    if (t.ops->shape == Shape::Any) {
      JsonAnyBuilder::setScalar(*static_cast<JsonAny*>(t.obj), JsonAny::Kind::String, text);
      return done();
    }
    if (!t.ops->string) return typeError("string", "", t);
    if (Error e = t.ops->string(t.obj, text)) return scalarError("string", "", t, e);
    return done();
  }

  bool StartObject() {
    if (++depth_ > kMaxDepth) return tooDeep();
    // Inside a skipped or raw container no frame is pushed; the matching end event counts the
    // level down again.
    if (nested()) return done(1);
    Target t;
    begin(t);
    Frame f{};
    // Saved so that errors after this container name the right field. In {"items":[{"id":1},5]} a
    // refused 5 must be reported for items, not for id.
    f.savedRecord = curRecord_;
    f.savedField = curField_;
    unwrap(t);
    // No ops means nobody wants the value, as after an unknown key: it is still parsed, so its
    // syntax is checked, but nothing is stored.
    if (!t.ops) {
      f.kind = Frame::Skip;
      f.depth = 1;
    } else {
      f.obj = t.obj;
      f.ops = t.ops;
      switch (t.ops->shape) {
        case Shape::Record:
          f.kind = Frame::Record;
          f.info = &t.ops->record();
          break;
        case Shape::Map:
          f.kind = Frame::Map;
          t.ops->beginMap(t.obj);
          break;
        case Shape::Any:
          f.kind = Frame::AnyObject;
          JsonAnyBuilder::setObject(*static_cast<JsonAny*>(t.obj));
          break;
        case Shape::Raw:
          f.kind = Frame::Raw;
          f.depth = 1;
          // The stream still stands on the bracket here, so the raw text begins with it.
          f.rawStart = stream_.Tell();
          break;
        default:
          return typeError("object", "", t);
      }
    }
    frames_.push_back(f);
    return done(1);
  }

  // Picks the target for the member's value. A frame is always open here, since keys occur only
  // within objects.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Frame& f = frames_.back();
    if (f.kind == Frame::Skip || f.kind == Frame::Raw) return done();
    std::string_view key = validText(s, n);
    switch (f.kind) {
      case Frame::Record: {
        const Field* field = findField(*f.info, key);
        if (field) {
          // get turns the record's address into the member's address. The names are kept for error
          // texts.
          next_ = {field->get(f.obj), field->ops};
          curRecord_ = f.info->name;
          curField_ = field->name;
        } else {
          // An empty target makes the value that follows be skipped.
          next_ = {};
        }
        break;
      }
      case Frame::Map:
        next_ = f.ops->entry(f.obj, key);
        break;
      case Frame::AnyObject: {
        auto& a = *static_cast<JsonAny*>(f.obj);
        auto& keys = JsonAnyBuilder::keys(a);
        auto& items = JsonAnyBuilder::items(a);
        // Small objects drop a repeated key at once; large ones at their end.
        if (keys.size() <= 32) {
          for (size_t i = 0; i < keys.size(); i++) {
            if (keys[i] == key) {
              // The slot is reused at its first place and emptied, so the later value replaces the
              // earlier one instead of merging with it.
              items[i].setNull();
              next_ = {&items[i], &kAnyOps};
              return done();
            }
          }
        }
        keys.emplace_back(key);
        items.emplace_back();
        // The pointer into items stays good because nothing is appended to this object until the
        // value is complete.
        next_ = {&items.back(), &kAnyOps};
        break;
      }
      default:
        break;
    }
    return done();
  }

  bool EndObject(rapidjson::SizeType) { return end(); }

  bool StartArray() {
    if (++depth_ > kMaxDepth) return tooDeep();
    // Works as StartObject does, but sets no next_: begin makes a fresh element for each value of
    // a List or AnyList frame.
    if (nested()) return done(1);
    Target t;
    begin(t);
    Frame f{};
    f.savedRecord = curRecord_;
    f.savedField = curField_;
    unwrap(t);
    if (!t.ops) {
      f.kind = Frame::Skip;
      f.depth = 1;
    } else {
      f.obj = t.obj;
      f.ops = t.ops;
      switch (t.ops->shape) {
        case Shape::List:
          f.kind = Frame::List;
          t.ops->beginList(t.obj);
          break;
        case Shape::Any:
          f.kind = Frame::AnyList;
          JsonAnyBuilder::setList(*static_cast<JsonAny*>(t.obj));
          break;
        case Shape::Raw:
          f.kind = Frame::Raw;
          f.depth = 1;
          f.rawStart = stream_.Tell();
          break;
        default:
          return typeError("array", "", t);
      }
    }
    frames_.push_back(f);
    return done(1);
  }

  bool EndArray(rapidjson::SizeType) { return end(); }

 private:
  // One open container. obj and ops are the target it fills, info is set for records only, and
  // rawStart for raw ones.
  struct Frame {
    enum Kind : std::uint8_t { Record, Map, List, AnyObject, AnyList, Skip, Raw } kind;
    std::uint32_t depth;  // Skip and Raw: open containers inside
    void* obj;
    const Ops* ops;
    const RecordInfo* info;
    size_t rawStart;
    // The field names in force outside this container, which end() puts back.
    const char* savedRecord;
    std::string_view savedField;
  };

  // The parser runs iteratively, which calls the container events while the stream is
  // still on the bracket: those pass 1 to step past it.
  bool done(size_t bracket = 0) {
    lastEnd_ = stream_.Tell() + bracket;
    return true;
  }

  // Inside a skipped or raw container: counts the level and reports true.
  bool nested() {
    if (frames_.empty()) return false;
    Frame& f = frames_.back();
    // Only the innermost frame needs a look, as nothing is pushed above a Skip or Raw frame.
    if (f.kind != Frame::Skip && f.kind != Frame::Raw) return false;
    f.depth++;
    return true;
  }

  // The target of the value that starts now. False inside a skipped or raw container.
  bool begin(Target& t) {
    if (frames_.empty()) {
      t = next_;
      // Each target is used once; only the next Key sets another.
      next_ = {};
      return true;
    }
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Skip:
      case Frame::Raw:
        return false;
      case Frame::List:
        t = f.ops->element(f.obj);
        return true;
      case Frame::AnyList: {
        auto& items = JsonAnyBuilder::items(*static_cast<JsonAny*>(f.obj));
        items.emplace_back();
        // Growing items may move earlier elements, which is harmless because those are complete
        // and no frame points to them any more.
        t = {&items.back(), &kAnyOps};
        return true;
      }
      default:
        t = next_;
        next_ = {};
        return true;
    }
  }

  // Loops because an optional may hold another optional.
  static void unwrap(Target& t) {
    while (t.ops && t.ops->shape == Shape::Optional) t = t.ops->unwrap(t.obj);
  }

  // begin and unwrap for a scalar; false when the value is skipped.
  bool resolve(Target& t) {
    // ops is tested before unwrapping, so after a true result t.ops can be read.
    if (!begin(t) || !t.ops) return false;
    unwrap(t);
    return true;
  }

  bool end() {
    depth_--;
    Frame& f = frames_.back();
    if (f.kind == Frame::Skip || f.kind == Frame::Raw) {
      // Only the bracket that opened the skipped or raw container brings the count to 0; the inner
      // ones just count down.
      if (--f.depth > 0) return done(1);
      if (f.kind == Frame::Raw) {
        // The closing bracket has not been consumed yet, hence the 1 added to take it in.
        static_cast<JsonRaw*>(f.obj)->assign(src_.substr(f.rawStart, stream_.Tell() + 1 - f.rawStart));
      }
    } else if (f.kind == Frame::AnyObject) {
      auto& a = *static_cast<JsonAny*>(f.obj);
      // Up to 32 keys, Key has already removed repeats.
      if (a.size() > 32) dedupeObject(a);
    }
    curRecord_ = f.savedRecord;
    curField_ = f.savedField;
    frames_.pop_back();
    return done(1);
  }

  void setRawScalar(Target t) {
    // The scalar event comes after the value was read, so its start is found from the end of the
    // previous token. In {"r" : 7} that is just past the key's quote; blanks and the colon are
    // skipped and the text is 7.
    size_t start = lastEnd_;
    while (start < src_.size() && (isJsonSpace(src_[start]) || src_[start] == ':' || src_[start] == ',')) {
      start++;
    }
    static_cast<JsonRaw*>(t.obj)->assign(src_.substr(start, stream_.Tell() - start));
  }

  // The result points to the parser's buffer or to scratch_, so it holds only until the next event
  // or call. Valid text, the usual case, is not copied.
  std::string_view validText(const char* s, size_t n) {
    if (asciiOnly(s, n) || validUtf8(std::string_view(s, n))) return {s, n};
    scratch_ = toValidUtf8(std::string_view(s, n));
    return scratch_;
  }

  std::string where(Target t) const {
    const char* type = t.ops->shape == Shape::Record ? t.ops->record().name : t.ops->typeName;
    // Inside a record the text reads like "field Item.id of type int64"; at the root or in a bare
    // list only the type is known.
    if (curRecord_) return format("field %s.%s of type %s", curRecord_, curField_, type);
    return format("value of type %s", type);
  }

  static std::string shown(std::string_view what, std::string_view text) {
    if (text.empty()) return std::string(what);
    // Long numbers are cut to 40 bytes to keep the message short.
    if (text.size() > 40) return format("%s %s...", what, text.substr(0, 40));
    return format("%s %s", what, text);
  }

  bool typeError(std::string_view what, std::string_view text, Target t) {
    // Returning false lets an event handler report and stop the parse in one statement.
    err = errorf("json: cannot decode %s into %s", shown(what, text), where(t));
    return false;
  }

  bool scalarError(std::string_view what, std::string_view text, Target t, const Error& e) {
    err = errorf("json: cannot decode %s into %s: %s", shown(what, text), where(t), e.text());
    return false;
  }

  bool tooDeep() {
    err = Error("json: exceeded max depth of nesting");
    return false;
  }

  std::string_view src_;
  const Stream& stream_;
  Target next_;
  std::vector<Frame> frames_;
  const char* curRecord_ = nullptr;
  std::string_view curField_;
  size_t lastEnd_ = 0;
  size_t depth_ = 0;
  std::string scratch_;
};

std::string parseErrorText(rapidjson::ParseErrorCode code, size_t offset, size_t size) {
  // An error at or past the last byte means that the text was cut off, whatever the parser calls
  // it.
  if (code == rapidjson::kParseErrorDocumentEmpty || offset >= size)
    return "json: unexpected end of JSON input";
  std::string msg = rapidjson::GetParseError_En(code);
  // The parser's messages are whole sentences; the full stop and the capital go so that they fit
  // mid-line. {"a":1 "b":2} gives "json: missing a comma or } after an object member at offset 7".
  if (!msg.empty() && msg.back() == '.') msg.pop_back();
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] + 32);
  return format("json: %s at offset %d", msg, offset);
}

// Parses text with the handler: the whole text must be one JSON value and white space.
template <class H>
Error parseWith(std::string_view text, Stream& s, H& h, Error* handlerErr) {
  // The iterative mode keeps open containers on the parser's own stack, so deep input cannot
  // exhaust the call stack. The parser stops after one value, and the loop below checks what
  // follows, which lets the message name the character.
  rapidjson::Reader reader;
  auto r = reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag |
                        rapidjson::kParseIterativeFlag>(s, h);
  // Must come before IsError: a handler that returned false also makes the parser report a
  // termination, which says less.
  if (handlerErr && *handlerErr) return *handlerErr;
  if (r.IsError()) return Error(parseErrorText(r.Code(), r.Offset(), text.size()));
  for (size_t i = s.Tell(); i < text.size(); i++) {
    if (!isJsonSpace(text[i])) {
      return errorf("json: invalid character %q after top-level value", std::string(1, text[i]));
    }
  }
  return {};
}

// ---- Scalars ----

bool isIntegerText(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

Error decodeInt(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out, const char*) {
  // Judged by spelling, not value: 1.0 and 1e3 are refused although they are whole.
  if (!isIntegerText(text)) return Error("not an integer");
  std::int64_t v = 0;
  // Overflow of 64 bits, text left unread and a value outside lo to hi all give the same error.
  // With bounds -128 and 127, 200 parses and is then refused. out is written only on success.
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
    return Error("out of range");
  out = v;
  return {};
}

Error decodeUint(std::string_view text, std::uint64_t hi, std::uint64_t& out, const char*) {
  if (!isIntegerText(text)) return Error("not an integer");
  std::uint64_t v = 0;
  // from_chars takes no minus sign for unsigned types, so -1 is reported as out of range.
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > hi) return Error("out of range");
  out = v;
  return {};
}

namespace {

// Whether an out-of-range number text is too large (else too small) for a double: the
// decimal exponent of its first non-zero digit is not negative.
bool overflows(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') i++;
  auto digitsFrom = [&](size_t k) {
    while (k < n && t[k] >= '0' && t[k] <= '9') k++;
    return k;
  };
  size_t intStart = i, intEnd = digitsFrom(i);
  size_t fracStart = intEnd, fracEnd = intEnd;
  i = intEnd;
  if (i < n && t[i] == '.') {
    fracStart = i + 1;
    fracEnd = digitsFrom(fracStart);
    i = fracEnd;
  }
  std::int64_t exp = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool neg = i < n && t[i] == '-';
    if (i < n && (t[i] == '-' || t[i] == '+')) i++;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; i++) {
      // Stops adding digits once exp has reached 1000000000, so a long exponent cannot overflow;
      // it is far beyond a double's range by then.
      if (exp < 1000000000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  size_t k = intStart;
  while (k < intEnd && t[k] == '0') k++;
  std::int64_t lead;
  if (k < intEnd) {
    // lead is the power of ten of the first non-zero digit: 2 for 123.4. With e-500 the sum is
    // -498, so the number is too small.
    lead = static_cast<std::int64_t>(intEnd - k) - 1;
  } else {
    k = fracStart;
    while (k < fracEnd && t[k] == '0') k++;
    // All digits are zero, so there is nothing that could be too large.
    if (k == fracEnd) return false;
    // For 0.001e-400, k stands two digits after the point, so lead is -3 and the sum -403. For
    // 1e400, handled above, it is 400 and the number overflows.
    lead = -static_cast<std::int64_t>(k - fracStart + 1);
  }
  return lead + exp >= 0;
}

}  // namespace

Error decodeFloat(std::string_view text, bool single, double& out, const char*) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(text)) return Error("out of range");
    // Too small for a double becomes zero and keeps its sign; only too large is an error.
    v = text[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return Error("not a number");
  }
  if (single && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
    // A float takes values up to half a unit past its largest, which round down to it.
    float f = static_cast<float>(v);
    if (std::isinf(f)) return Error("out of range");
  }
  out = v;
  return {};
}

namespace {

// Works on any text a JsonAny may hold: too large gives an infinity with its sign, too small a
// signed zero, and text that does not begin with a number gives 0.
double numberValue(std::string_view text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    bool neg = !text.empty() && text[0] == '-';
    if (overflows(text)) return neg ? -HUGE_VAL : HUGE_VAL;
    return neg ? -0.0 : 0.0;
  }
  return v;
}

// Whether t is a number as JSON writes it.
bool jsonNumberText(std::string_view t) {
  // Walks sign, integer, fraction and exponent in turn and accepts only if that uses up the text.
  // So 01 fails at the 1 after the zero, and "-", ".5", "1." and "1e" fail because a required
  // digit is missing.
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') i++;
  if (i >= n) return false;
  if (t[i] == '0') {
    i++;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    i++;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    if (i == s) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < n && (t[i] == '+' || t[i] == '-')) i++;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    if (i == s) return false;
  }
  return i == n;
}

void encodeAny(const void* p, Encoder& e);
void encodeRaw(const void* p, Encoder& e);

}  // namespace

// The tables are built at compile time, so they are ready even for code that runs during static
// initialisation. Callbacks that a table leaves unset are how a type refuses a kind of JSON value.
constinit const Ops kStringOps = [] {
  Ops o{"string", Shape::Scalar};
  // null leaves the member as it was; the scalar tables below do the same.
  o.null = [](void*) {};
  o.string = [](void* p, std::string_view s) -> Error {
    static_cast<std::string*>(p)->assign(s);
    return {};
  };
  o.encode = [](const void* p, Encoder& e) { e.string(*static_cast<const std::string*>(p)); };
  o.isEmpty = [](const void* p) { return static_cast<const std::string*>(p)->empty(); };
  return o;
}();

constinit const Ops kBoolOps = [] {
  Ops o{"bool", Shape::Scalar};
  o.null = [](void*) {};
  o.boolean = [](void* p, bool b) -> Error {
    *static_cast<bool*>(p) = b;
    return {};
  };
  o.encode = [](const void* p, Encoder& e) { e.boolean(*static_cast<const bool*>(p)); };
  o.isEmpty = [](const void* p) { return !*static_cast<const bool*>(p); };
  return o;
}();

constinit const Ops kDoubleOps = [] {
  Ops o{"float64", Shape::Scalar};
  o.null = [](void*) {};
  o.number = [](void* p, std::string_view t) -> Error {
    return decodeFloat(t, false, *static_cast<double*>(p), "float64");
  };
  o.encode = [](const void* p, Encoder& e) { e.floating(*static_cast<const double*>(p), false); };
  // Minus zero compares equal to 0, so it counts as empty too.
  o.isEmpty = [](const void* p) { return *static_cast<const double*>(p) == 0; };
  return o;
}();

constinit const Ops kFloatOps = [] {
  Ops o{"float32", Shape::Scalar};
  o.null = [](void*) {};
  o.number = [](void* p, std::string_view t) -> Error {
    double d;
    // Decoded as a double with the float range checked, then narrowed.
    VORN_TRY(decodeFloat(t, true, d, "float32"));
    *static_cast<float*>(p) = static_cast<float>(d);
    return {};
  };
  o.encode = [](const void* p, Encoder& e) { e.floating(*static_cast<const float*>(p), true); };
  o.isEmpty = [](const void* p) { return *static_cast<const float*>(p) == 0; };
  return o;
}();

constinit const Ops kTimeOps = [] {
  Ops o{"time", Shape::Scalar};
  o.null = [](void*) {};
  o.string = [](void* p, std::string_view s) -> Error {
    Result<Time> t = Time::parse(s);
    if (!t.ok()) return t.error();
    *static_cast<Time*>(p) = *t;
    return {};
  };
  o.encode = [](const void* p, Encoder& e) {
    const Time& t = *static_cast<const Time*>(p);
    int y = t.civil().year;
    // Timestamps have four digits for the year, so any other year is an error instead of an
    // unreadable text.
    if (y < 0 || y > 9999) {
      e.fail(Error("json: time year outside of range [0,9999]"));
      return;
    }
    e.string(t.format());
  };
  // A time is never empty, so omitEmpty does not leave it out.
  o.isEmpty = [](const void*) { return false; };
  return o;
}();

constinit const Ops kAnyOps = [] {
  Ops o{"any", Shape::Any};
  // An untyped value can hold null, so here null overwrites what was there.
  o.null = [](void* p) { static_cast<JsonAny*>(p)->setNull(); };
  o.encode = &encodeAny;
  o.isEmpty = [](const void* p) { return static_cast<const JsonAny*>(p)->isNull(); };
  return o;
}();

constinit const Ops kRawOps = [] {
  Ops o{"raw JSON", Shape::Raw};
  // Not reached from Handler::Null, which stores the word null in a raw target itself.
  o.null = [](void*) {};
  o.encode = &encodeRaw;
  o.isEmpty = [](const void* p) { return static_cast<const JsonRaw*>(p)->empty(); };
  return o;
}();

// fixed must live until the parse ends, as the stream and the handler both point into it. Raw
// values are cut from the repaired text too.
Error decode(std::string_view text, Target root) {
  std::string fixed;
  if (fixLoneSurrogates(text, fixed)) text = fixed;
  Stream s{text.data(), text.data(), text.data() + text.size()};
  Handler h(text, s, root);
  return parseWith(text, s, h, &h.err);
}

// ---- Encoding ----

void Encoder::value(const void* v, const Ops* ops) {
  // After a failure the remaining fields are passed over; the partial output is dropped by encode.
  if (err) return;
  if (ops->shape != Shape::Record) {
    ops->encode(v, *this);
    return;
  }
  const RecordInfo& info = ops->record();
  void* obj = const_cast<void*>(v);  // the accessors take a mutable pointer; nothing is written
  beginObject();
  bool first = true;
  for (size_t i = 0; i < info.count; i++) {
    const Field& f = info.fields[i];
    const void* m = f.get(obj);
    // Skipped before the comma is written, so an omitted field leaves no stray separator; first
    // changes only when a field is really written.
    if (f.omitEmpty && f.ops->isEmpty(m)) continue;
    if (!first) comma();
    first = false;
    key(f.name);
    value(m, f.ops);
  }
  endObject();
}

void Encoder::integer(std::int64_t i) {
  // The longest 64-bit integers, signed or unsigned, take 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void Encoder::unsignedInteger(std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void Encoder::floating(double d, bool single) {
  // JSON has no spelling for infinities and NaN.
  if (!std::isfinite(d)) {
    fail(errorf("json: unsupported value: %s", formatFloat(d)));
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // Plain notation from 1e-6 up to but not including 1e21, exponent form outside it. Zero is
  // excluded, or it would count as tiny. A float is compared as a float, so that its own rounding
  // decides.
  bool exp = a != 0 && (single ? (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f)
                               : (a < 1e-6 || a >= 1e21));
  auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
  // The float overload gives the shortest digits for a float: 0.1f is written 0.1, while as a
  // double it would become 0.10000000149011612.
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), fmt)
                  : std::to_chars(buf, buf + sizeof buf, d, fmt);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // e-07 is written e-7, as other JSON writers do.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // 1e-07 has its last digit moved over the zero and becomes 1e-7.
    buf[n - 2] = buf[n - 1];
    n--;
  }
  out.append(buf, n);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that a string can hold as they are.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0; c < 128; c++)
      safe[c] = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr SafeTable kSafe;

void appendEscaped(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kSafe.safe[b]) {
        i++;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        // Takes the other control characters and the three HTML characters, all below 0x80, so two
        // hex digits after 00 are enough.
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      i++;
      start = i;
      continue;
    }
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    // A length of 1 marks an invalid byte. A real U+FFFD in the text is three bytes long and is
    // kept as it is.
    if (c == kReplacement && n == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      i++;
      start = i;
      continue;
    }
    // JavaScript once treated these two as line ends inside string literals, so they are escaped
    // although JSON allows them.
    if (c == 0x2028 || c == 0x2029) {
      out.append(s.data() + start, i - start);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void encodeAny(const void* p, Encoder& e) {
  const JsonAny& a = *static_cast<const JsonAny*>(p);
  switch (a.kind()) {
    case JsonAny::Kind::Null:
      e.null();
      break;
    case JsonAny::Kind::Bool:
      e.boolean(a.asBool());
      break;
    case JsonAny::Kind::Number:
      // numberText accepts any string, so the spelling is checked here before it goes into the
      // output unquoted.
      if (!jsonNumberText(a.text())) {
        e.fail(errorf("json: invalid number %q", a.text()));
        return;
      }
      e.out += a.text();
      break;
    case JsonAny::Kind::String:
      e.string(a.text());
      break;
    case JsonAny::Kind::List: {
      e.beginList();
      for (size_t i = 0; i < a.items().size(); i++) {
        if (i) e.comma();
        encodeAny(&a.items()[i], e);
      }
      e.endList();
      break;
    }
    case JsonAny::Kind::Object: {
      // Members are written in byte order of their keys, so the output does not depend on the
      // order of insertion. Only indexes are sorted; the value itself stays as it is.
      std::vector<size_t> order(a.keys().size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a.keys()[x] < a.keys()[y]; });
      e.beginObject();
      for (size_t i = 0; i < order.size(); i++) {
        if (i) e.comma();
        e.key(a.keys()[order[i]]);
        encodeAny(&a.items()[order[i]], e);
      }
      e.endObject();
      break;
    }
  }
}

// Checks that raw text is one JSON value (a handler that accepts every event).
struct Validator : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Validator> {
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
};

void encodeRaw(const void* p, Encoder& e) {
  const std::string& t = static_cast<const JsonRaw*>(p)->text();
  // A raw value that was never set still has to yield valid JSON.
  if (t.empty()) {
    e.null();
    return;
  }
  Stream s{t.data(), t.data(), t.data() + t.size()};
  Validator v;
  // Must pass before anything is copied: the loop below relies on closed strings and on a
  // character after each backslash.
  if (Error err = parseWith(t, s, v, nullptr)) {
    e.fail(errorf("json: invalid raw JSON: %s", err.text()));
    return;
  }
  // Compact, with the escapes and the U+FFFD for invalid UTF-8 that strings get.
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (isJsonSpace(c)) {
      i++;
      continue;
    }
    // Outside strings all but white space is copied as it stands, so numbers keep their spelling.
    if (c != '"') {
      e.out += c;
      i++;
      continue;
    }
    size_t j = i + 1;
    e.out += '"';
    while (j < t.size() && t[j] != '"') {
      char d = t[j];
      if (d == '\\') {
        e.out.append(t, j, 2);
        j += 2;
      } else if (d == '<' || d == '>' || d == '&') {
        e.out += "\\u00";
        e.out += kHex[static_cast<unsigned char>(d) >> 4];
        e.out += kHex[d & 0xF];
        j++;
      } else if (t.compare(j, 3, "\xE2\x80\xA8") == 0 || t.compare(j, 3, "\xE2\x80\xA9") == 0) {
        // The two separators differ only in their third byte.
        e.out += t[j + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        j += 3;
      } else if (static_cast<unsigned char>(d) >= 0x80) {
        size_t n;
        if (decodeRune(std::string_view(t).substr(j), n) == kReplacement && n == 1) {
          e.out += "\\ufffd";
        } else {
          e.out.append(t, j, n);
        }
        j += n;
      } else {
        e.out += d;
        j++;
      }
    }
    e.out += '"';
    i = j + 1;
  }
}

}  // namespace

void Encoder::string(std::string_view s) { appendEscaped(out, s); }

Result<std::string> encode(const void* v, const Ops* ops, bool indent) {
  Encoder e;
  e.value(v, ops);
  // Must be checked before out is used, since a failed walk leaves incomplete text there.
  if (e.err) return e.err;
  if (indent) return jsonIndent(e.out);
  return std::move(e.out);
}

}  // namespace json_detail

// Lays out JSON in one pass without parsing it, so s must be well-formed: depth goes down at each
// closing bracket. Blanks outside strings are dropped, so text that is already indented comes out
// the same way. {"a":[1],"b":{}} puts the 1 on a line of its own, four spaces in, and keeps {}
// together.
std::string jsonIndent(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  auto nextToken = [&](size_t i) {
    while (i < s.size() && json_detail::isJsonSpace(s[i])) i++;
    return i;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (json_detail::isJsonSpace(c)) {
      i++;
      continue;
    }
    if (c == '"') {
      // Strings are copied whole, so brackets and commas in them do not affect the layout. A
      // backslash skips two characters and thus an escaped quote.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      out.append(s, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        // Looks past blanks for the matching bracket, so an empty container stays on one line and
        // depth is left alone.
        size_t k = nextToken(i + 1);
        if (k < s.size() && s[k] == (c == '{' ? '}' : ']')) {
          out += c;
          out += s[k];
          i = k + 1;
          continue;
        }
        out += c;
        depth++;
        newline();
        break;
      }
      case '}':
      case ']':
        depth--;
        // depth goes down before the line break so that the bracket lines up with the line that
        // opened it.
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
    i++;
  }
  return out;
}

// ---- JsonAny ----

JsonAny JsonAny::boolean(bool b) {
  JsonAny a;
  a.kind_ = Kind::Bool;
  a.bool_ = b;
  return a;
}

// The text is not checked here; encoding refuses it if JSON could not write it so.
JsonAny JsonAny::numberText(std::string text) {
  JsonAny a;
  a.kind_ = Kind::Number;
  a.text_ = std::move(text);
  return a;
}

JsonAny JsonAny::number(double d) {
  json_detail::Encoder e;
  e.floating(d, false);
  // NaN and infinities, which the encoder refuses, become 0.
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
  // Tried first because it is exact: 9007199254740993 would lose its last digit as a double.
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (r.ec == std::errc() && r.ptr == text_.data() + text_.size()) return v;
  double d = json_detail::numberValue(text_);
  // Takes whole numbers in other spellings, so 1e3 gives 1000 and 2.0 gives 2, while 1.5 gives
  // nothing. The upper bound is exclusive, because 2 to the power 63 is a double but not an int64.
  if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Searches in insertion order. The pointer goes into items_, so it is good only until the object
// changes.
const JsonAny* JsonAny::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys_.size(); i++) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

const JsonAny& JsonAny::operator[](std::string_view key) const {
  // One shared null stands for every absent key, so lookups can be chained through missing levels
  // without a check.
  static const JsonAny null;
  const JsonAny* v = find(key);
  return v ? *v : null;
}

JsonAny& JsonAny::set(std::string_view key, JsonAny value) {
  // Any other kind is replaced by an empty object, and its old content is lost. The returned
  // reference lasts until the next member is added.
  if (kind_ != Kind::Object) *this = object();
  for (size_t i = 0; i < keys_.size(); i++) {
    if (keys_[i] == key) return items_[i] = std::move(value);
  }
  keys_.emplace_back(key);
  items_.push_back(std::move(value));
  return items_.back();
}

JsonAny& JsonAny::push(JsonAny value) {
  // As in set, a value that is not a list gives way to an empty one.
  if (kind_ != Kind::List) *this = list();
  items_.push_back(std::move(value));
  return items_.back();
}

// Resets every field, not only the kind, so that two nulls compare equal whatever they held
// before.
void JsonAny::setNull() {
  kind_ = Kind::Null;
  bool_ = false;
  text_.clear();
  items_.clear();
  keys_.clear();
}

bool operator==(const JsonAny& a, const JsonAny& b) {
  // Compares representations: 1 and 1.0 differ because their texts do, and objects with the same
  // members in another order are unequal.
  return a.kind_ == b.kind_ && a.bool_ == b.bool_ && a.text_ == b.text_ && a.items_ == b.items_ &&
         a.keys_ == b.keys_;
}

namespace {

// Prints for people, not as JSON: strings have no quotes, list items are separated by blanks, and
// an object reads map[a:1 b:2] with its keys sorted.
void appendAny(std::string& out, const JsonAny& v) {
  switch (v.kind()) {
    case JsonAny::Kind::Null:
      out += "<nil>";
      break;
    case JsonAny::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case JsonAny::Kind::Number:
      // The kind is Number, so asDouble has a value. The number goes through formatFloat, so
      // 1000000 shows as 1e+06 however it was spelled.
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
