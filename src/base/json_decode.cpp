// The JSON layer's reading: RapidJSON's SAX events into records, lists, maps and untyped values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include "base/json.h"
#include "base/json_internal.h"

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
  // setNull comes first because the target may hold an earlier value, whose members would
  // otherwise mix with the new ones.
  static void setObject(JsonAny& a) {
    a.setNull();
    a.kind_ = JsonAny::Kind::Object;
  }
  static void setList(JsonAny& a) {
    a.setNull();
    a.kind_ = JsonAny::Kind::List;
  }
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

// Tests eight bytes at a time: the mask picks the top bit of each byte, which is set only outside
// ASCII. The rest goes byte by byte, so 11 bytes take one word and three single steps. memcpy
// allows the read at any alignment.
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
  // The length test comes first, so an escape cut off by the end of the text gives -1 without
  // reading past it.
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
    if (u < 0xD800 || u > 0xDFFF) {
      // Stepping over both characters keeps an escaped backslash followed by "uD800" from being
      // read as a surrogate escape. After a backslash at the very end, i passes the size and the
      // loop stops.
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
  const char* begin;
  const char* cur;
  const char* end;
  Ch Peek() const { return cur == end ? '\0' : *cur; }
  Ch Take() { return cur == end ? '\0' : *cur++; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  // RapidJSON's stream interface names these writing members, but it writes to the input only when
  // parsing in place, which is not done here.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

// Both views must have the same length; the caller checks that. Only letters are folded, so '['
// and '{', which also differ by 32, stay different.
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
  // The exact pass covers all the fields before any folding, so with fields "ID" and "id" the key
  // "id" fills the second one.
  for (const Field* f = info.fields; f != end; f++) {
    if (f->name.size() == key.size() && std::memcmp(f->name.data(), key.data(), key.size()) == 0) return f;
  }
  bool keyAscii = asciiOnly(key.data(), key.size());
  for (const Field* f = info.fields; f != end; f++) {
    // Lengths are compared only when both names are ASCII, since Unicode case folding can pair
    // characters of different byte lengths.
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
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort must be stable: within a run of equal keys the indexes stay in input order, so the
  // run's first index is the place to keep and its last holds the value to keep. For a=1, b=2, a=3
  // the order is 0, 2, 1; item 0 takes 3, index 2 is dropped, and the result is a=3, b=2.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  std::vector<bool> drop(keys.size(), false);
  bool any = false;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && keys[order[j]] == keys[order[i]]) j++;
    if (j - i > 1) {
      items[order[i]] = std::move(items[order[j - 1]]);
      for (size_t k = i + 1; k < j; k++) drop[order[k]] = true;
      any = true;
    }
    i = j;
  }
  if (!any) return;
  size_t w = 0;
  for (size_t r = 0; r < keys.size(); r++) {
    if (drop[r]) continue;
    // Skips moving an element onto itself, which could lose its content.
    if (w != r) {
      keys[w] = std::move(keys[r]);
      items[w] = std::move(items[r]);
    }
    w++;
  }
  keys.resize(w);
  items.resize(w);
}

// Each value event asks begin for its target: from next_ for the root or a member, or from the
// open list. Containers push a frame, and end pops it. Frames point into their parents' storage,
// which holds because a parent gets no new element while a child is open.
class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
 public:
  Handler(std::string_view src, const Stream& s, Target root) : src_(src), stream_(s), next_(root) {
    frames_.reserve(16);
  }

  Error err;

  bool Null() {
    Target t;
    if (!begin(t)) return done();
    if (!t.ops) return done();
    if (t.ops->shape == Shape::Raw) {
      setRawScalar(t);
    } else {
      // Null goes to the target without unwrap, unlike the other scalars, so an optional receives
      // the null itself and not the value inside it.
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
        // An absent operation means the type does not take this kind of value. Returning false
        // makes RapidJSON stop, and err carries the reason.
        if (!t.ops->boolean) return typeError("bool", "", t);
        if (Error e = t.ops->boolean(t.obj, b)) return scalarError("bool", "", t, e);
    }
    return done();
  }

  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    Target t;
    if (!resolve(t)) return done();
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
    // Raw targets are served before validText because they copy the source slice, quotes and
    // escapes included, not the decoded string.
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
    // Counted before nested so that skipped and raw containers fall under the limit too: level
    // 1000 passes and level 1001 fails.
    if (++depth_ > kMaxDepth) return tooDeep();
    if (nested()) return done(1);
    Target t;
    begin(t);
    Frame f{};
    // Saved before the members overwrite them; end puts them back, so a later error in the
    // enclosing container names the right field.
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
          f.rawStart = stream_.Tell();
          break;
        default:
          return typeError("object", "", t);
      }
    }
    frames_.push_back(f);
    return done(1);
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Frame& f = frames_.back();
    if (f.kind == Frame::Skip || f.kind == Frame::Raw) return done();
    std::string_view key = validText(s, n);
    switch (f.kind) {
      case Frame::Record: {
        const Field* field = findField(*f.info, key);
        if (field) {
          next_ = {field->get(f.obj), field->ops};
          curRecord_ = f.info->name;
          curField_ = field->name;
        } else {
          // With no operations in the target, the unknown key's value is parsed but stored
          // nowhere.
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
              // The repeated key reuses its first slot and drops the old value, which gives the
              // same result as dedupeObject.
              items[i].setNull();
              next_ = {&items[i], &kAnyOps};
              return done();
            }
          }
        }
        keys.emplace_back(key);
        items.emplace_back();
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
  // One open container that has a frame of its own. info is set only for Record and rawStart only
  // for Raw. Containers inside Skip and Raw add to depth instead of pushing frames.
  struct Frame {
    enum Kind : std::uint8_t { Record, Map, List, AnyObject, AnyList, Skip, Raw } kind;
    std::uint32_t depth;  // Skip and Raw: open containers inside
    void* obj;
    const Ops* ops;
    const RecordInfo* info;
    size_t rawStart;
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
    if (f.kind != Frame::Skip && f.kind != Frame::Raw) return false;
    f.depth++;
    return true;
  }

  // The target of the value that starts now. False inside a skipped or raw container.
  bool begin(Target& t) {
    if (frames_.empty()) {
      // The target is taken out and cleared, so one key serves one value.
      t = next_;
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
        t = {&items.back(), &kAnyOps};
        return true;
      }
      default:
        t = next_;
        next_ = {};
        return true;
    }
  }

  // Loops because an optional can hold another optional.
  static void unwrap(Target& t) {
    while (t.ops && t.ops->shape == Shape::Optional) t = t.ops->unwrap(t.obj);
  }

  // begin and unwrap for a scalar; false when the value is skipped.
  bool resolve(Target& t) {
    if (!begin(t) || !t.ops) return false;
    unwrap(t);
    return true;
  }

  bool end() {
    depth_--;
    Frame& f = frames_.back();
    if (f.kind == Frame::Skip || f.kind == Frame::Raw) {
      // Only the bracket that brings depth to 0 closes the frame. For a skipped [[1],[2]] the
      // depth runs 1, 2, 1, 2, 1, 0.
      if (--f.depth > 0) return done(1);
      if (f.kind == Frame::Raw) {
        // The stream is still on the closing bracket, hence the 1. In {"a":[1]} a raw "a" starts
        // at 5 and closes at 7, so three characters are taken: [1].
        static_cast<JsonRaw*>(f.obj)->assign(src_.substr(f.rawStart, stream_.Tell() + 1 - f.rawStart));
      }
    } else if (f.kind == Frame::AnyObject) {
      auto& a = *static_cast<JsonAny*>(f.obj);
      // Key stops looking for repeats once more than 32 keys are stored, so only such objects can
      // still hold them.
      if (a.size() > 32) dedupeObject(a);
    }
    curRecord_ = f.savedRecord;
    curField_ = f.savedField;
    frames_.pop_back();
    return done(1);
  }

  // Scalar events arrive after the token has been read, so its start is found from lastEnd_, the
  // end of the previous token. In {"a": 12} the key ends at 4, the colon and space lead to 6, and
  // the stream is at 8, giving 12. This is why accepted events must return through done.
  void setRawScalar(Target t) {
    size_t start = lastEnd_;
    while (start < src_.size() && (isJsonSpace(src_[start]) || src_[start] == ':' || src_[start] == ',')) {
      start++;
    }
    static_cast<JsonRaw*>(t.obj)->assign(src_.substr(start, stream_.Tell() - start));
  }

  // The reader is not asked to validate encoding, so bad UTF-8 is repaired here. The result views
  // either the reader's buffer or scratch_, which the next repair overwrites, so users must not
  // keep it.
  std::string_view validText(const char* s, size_t n) {
    if (asciiOnly(s, n) || validUtf8(std::string_view(s, n))) return {s, n};
    scratch_ = toValidUtf8(std::string_view(s, n));
    return scratch_;
  }

  std::string where(Target t) const {
    const char* type = t.ops->shape == Shape::Record ? t.ops->record().name : t.ops->typeName;
    if (curRecord_) return format("field %s.%s of type %s", curRecord_, curField_, type);
    return format("value of type %s", type);
  }

  static std::string shown(std::string_view what, std::string_view text) {
    if (text.empty()) return std::string(what);
    // Caps long number text in messages: 41 characters show as the first 40 and three dots.
    if (text.size() > 40) return format("%s %s...", what, text.substr(0, 40));
    return format("%s %s", what, text);
  }

  bool typeError(std::string_view what, std::string_view text, Target t) {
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
  // An offset at or past the end means the text stopped too early, so it gets the same message as
  // empty input.
  if (code == rapidjson::kParseErrorDocumentEmpty || offset >= size)
    return "json: unexpected end of JSON input";
  std::string msg = rapidjson::GetParseError_En(code);
  // RapidJSON's messages are full sentences; the final period and the capital go so that they fit
  // after the prefix.
  if (!msg.empty() && msg.back() == '.') msg.pop_back();
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] + 32);
  return format("json: %s at offset %d", msg, offset);
}

// Parses text with the handler: the whole text must be one JSON value and white space.
template <class H>
Error parseWith(std::string_view text, Stream& s, H& h, Error* handlerErr) {
  rapidjson::Reader reader;
  // Numbers stay text so that the target decides their precision. Stopping when done leaves the
  // rest to the loop below, and iterative parsing keeps deep nesting off the call stack.
  auto r = reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag |
                        rapidjson::kParseIterativeFlag>(s, h);
  // Checked first because a handler that returns false also makes the parse result an error, whose
  // general text would hide the real reason.
  if (handlerErr && *handlerErr) return *handlerErr;
  if (r.IsError()) return Error(parseErrorText(r.Code(), r.Offset(), text.size()));
  for (size_t i = s.Tell(); i < text.size(); i++) {
    if (!isJsonSpace(text[i])) {
      return errorf("json: invalid character %q after top-level value", std::string(1, text[i]));
    }
  }
  return {};
}

// Checks that raw text is one JSON value (a handler that accepts every event).
struct Validator : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Validator> {
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
};

}  // namespace

Error decode(std::string_view text, Target root) {
  std::string fixed;
  // fixed must outlive the parse, since text then views it. Handler gets this same text because
  // raw values are cut from it by stream offset. On an error, what was already decoded stays in
  // the target.
  if (fixLoneSurrogates(text, fixed)) text = fixed;
  Stream s{text.data(), text.data(), text.data() + text.size()};
  Handler h(text, s, root);
  return parseWith(text, s, h, &h.err);
}

Error checkValue(std::string_view text) {
  Stream s{text.data(), text.data(), text.data() + text.size()};
  Validator v;
  // Validator records no error of its own, so null is passed and only syntax errors and trailing
  // text are reported.
  return parseWith(text, s, v, nullptr);
}

}  // namespace json_detail

}  // namespace vorn::base
