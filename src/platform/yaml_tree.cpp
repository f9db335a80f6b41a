/*
 * Reads the first document of a YAML text into a tree of nodes, driven by libyaml's event parser.
 * Each event adds a node or ends an open one; children wait on a shared stack until their parent
 * closes, when they are copied into the tree and its sizes are summed. Aliases point at the node
 * they name instead of copying it, and those that lie inside their own target are marked cyclic.
 * Nodes, texts and child lists belong to the tree's blocks, so pointers and views into them last
 * as long as the tree.
 */
#include "platform/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/text.h"

namespace vorn::platform {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
// Nodes point straight at these constants for core tags, so such tags take no room in the tree.
constexpr std::string_view kNull = "!!null", kBool = "!!bool", kInt = "!!int", kFloat = "!!float",
                           kStr = "!!str", kSeq = "!!seq", kMap = "!!map";

// Nested aliases multiply sizes quickly: twenty levels of ten aliases each pass 2^64. A sum that
// wrapped would look small and slip under a budget, so it sticks at the maximum.
std::uint64_t addSat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allOf(std::string_view s, bool (*pred)(char)) {
  // Empty text has no digits, so a lone "+" is not taken for an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a decimal integer text (digits after an optional sign) fits a signed 64-bit
// integer.
bool fitsInt64(std::string_view s) {
  // Reads s[0] unchecked and compares text only, so the caller must have made sure that there is
  // at least one digit.
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  constexpr std::string_view kMax = "9223372036854775807", kMin = "9223372036854775808";
  std::string_view limit = neg ? kMin : kMax;
  // With leading zeros gone, fewer digits mean a smaller number, and at equal length text order is
  // numeric order. "9223372036854775808" fits only after a minus.
  return s.size() < limit.size() || (s.size() == limit.size() && s <= limit);
}

// Accepts the same decimal forms and special names as yamlFloat, so a plain scalar tagged !!float
// here can be decoded there.
bool isFloatText(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF" ||
      s == "-.inf" || s == "-.Inf" || s == "-.INF" || s == ".nan" || s == ".NaN" || s == ".NAN")
    return true;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) i++, intDigits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isDigit(s[i])) i++, fracDigits++;
    // ".5" and "5." read, a lone "." does not
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) i++, expDigits++;
    // "1e" and "1e+" remain text.
    if (expDigits == 0) return false;
  }
  // Anything left over makes it text, as in "1.2.3".
  return i == s.size();
}

// The tag of an untagged plain scalar, by the YAML core schema. A decimal integer too
// large for 64 bits reads as a float.
std::string_view resolvePlain(std::string_view s) {
  // A key with nothing after its colon gets an empty plain scalar, which is null.
  if (s.empty()) return kNull;
  // The first character rules out most text at once; only the starts of numbers go on to the
  // slower checks below.
  switch (s[0]) {
    case '~':
    case 'n':
    case 'N':
      if (s == "~" || s == "null" || s == "Null" || s == "NULL") return kNull;
      return kStr;
    case 't':
    case 'T':
    case 'f':
    case 'F':
      if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
        return kBool;
      return kStr;
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      break;
    default:
      return kStr;
  }
  // Prefixed integers take no sign here: a plain "-0x1F" is text, though yamlInt reads it under an
  // explicit !!int. Their size is not checked, so one too large for 64 bits fails only when
  // decoded.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allOf(s.substr(2), isOct)) return kInt;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && allOf(s.substr(2), isHex)) return kInt;
  std::string_view digits = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  // allOf comes first and guarantees the digit that fitsInt64 relies on.
  if (allOf(digits, isDigit)) return fitsInt64(s) ? kInt : kFloat;
  if (isFloatText(s)) return kFloat;
  return kStr;
}

// libyaml gives null for an absent tag or anchor, which becomes empty here. The view borrows the
// event's memory, so what must outlive the event has to be copied.
std::string_view str(const yaml_char_t* p) {
  return p ? std::string_view(reinterpret_cast<const char*>(p)) : "";
}

std::string where(int line, int column) { return base::format("line %d, column %d", line, column); }

}  // namespace

// "tag:yaml.org,2002:int" becomes "!!int"; a tag without that prefix, such as "!mine", is kept
// whole.
std::string shortTag(std::string_view tag) {
  if (tag.substr(0, kCorePrefix.size()) == kCorePrefix)
    return "!!" + std::string(tag.substr(kCorePrefix.size()));
  return std::string(tag);
}

// Nodes, texts and child lists live in a few large blocks instead of one allocation
// each; nodes hold only views into them, so freeing a tree is freeing its blocks.
struct YamlTree::Impl {
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* cur = nullptr;
  size_t left = 0;
  // Blocks grow from 16 KiB through 32 to 64; a larger request gets a block of its own size.
  size_t nextBlock = 16 << 10;
  size_t count = 0;
  // Views of these strings are held by nodes. The set allocates each element separately, so
  // growing it does not move them.
  std::unordered_set<std::string> tags;
  const YamlNode* root = nullptr;

  // Hands out memory by advancing cur; nothing is returned singly. When the current block is too
  // short its remainder is abandoned.
  void* allocate(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    if (!cur || pad + size > left) {
      // The extra align bytes leave room for the padding, which is worked out again for the new
      // block's address.
      size_t want = std::max(nextBlock, size + align);
      // Blocks stay below the size that malloc would map afresh (and fault in) each time.
      nextBlock = std::min<size_t>(nextBlock * 2, 64 << 10);
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(want));
      cur = blocks.back().get();
      left = want;
      pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
    }
    void* p = cur + pad;
    cur += pad + size;
    left -= pad + size;
    return p;
  }
  // The copy has no terminating zero, so it must be used with its length.
  std::string_view text(const char* p, size_t n) {
    if (n == 0) return {};
    char* dst = static_cast<char*>(allocate(n, 1));
    std::memcpy(dst, p, n);
    return {dst, n};
  }
  YamlNode* node() {
    count++;
    // No destructor will run for this node; the assertion below Impl makes sure that none is
    // needed.
    return new (allocate(sizeof(YamlNode), alignof(YamlNode))) YamlNode();
  }
  // Copies the pointers, not the nodes.
  std::span<const YamlNode* const> list(const YamlNode* const* p, size_t n) {
    if (n == 0) return {};
    auto* dst = static_cast<const YamlNode**>(allocate(n * sizeof(YamlNode*), alignof(YamlNode*)));
    std::copy(p, p + n, dst);
    return {dst, n};
  }
  // Returns a view that stays valid with the tree: a constant for core tags, otherwise the single
  // stored copy of that tag.
  std::string_view intern(std::string_view fullTag) {
    std::string t = shortTag(fullTag);
    for (auto core : {kNull, kBool, kInt, kFloat, kStr, kSeq, kMap})
      if (t == core) return core;
    return *tags.insert(std::move(t)).first;
  }
};

static_assert(std::is_trivially_destructible_v<YamlNode>, "nodes are freed with their blocks");

YamlTree::YamlTree() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying or moving the tree needs the full Impl. A move hands over Impl
// itself, so node pointers stay good, but the emptied tree must not be asked for its root or
// count.
YamlTree::~YamlTree() = default;
YamlTree::YamlTree(YamlTree&&) noexcept = default;
YamlTree& YamlTree::operator=(YamlTree&&) noexcept = default;
const YamlNode* YamlTree::root() const { return impl_->root; }
size_t YamlTree::nodeCount() const { return impl_->count; }

namespace {

// libyaml keeps a pointer to the input rather than a copy, so bytes must outlive the parser.
struct Parser {
  yaml_parser_t p;
  Parser(std::string_view bytes) {
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  ~Parser() { yaml_parser_delete(&p); }
};

struct Event {
  yaml_event_t e;
  // Set once the parser has filled the event. The loop makes a new Event each turn, so the old one
  // is freed before the next is parsed.
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

// Line and column (1-based, in characters) of a byte offset, for the reader's errors,
// which carry only an offset.
std::pair<int, int> offsetPosition(std::string_view bytes, size_t offset) {
  int line = 1, column = 1;
  for (size_t i = 0; i < offset && i < bytes.size(); i++) {
    unsigned char c = bytes[i];
    if (c == '\n') {
      line++;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      column++;
    }
  }
  return {line, column};
}

base::Error yamlError(int line, int column, std::string problem) {
  // Built before problem is moved into the payload on the next line.
  std::string text = where(line, column) + ": " + problem;
  return base::Error::with(YamlError{line, column, std::move(problem)}, std::move(text));
}

base::Error libraryError(const yaml_parser_t& p, std::string_view bytes) {
  std::string problem = p.problem ? p.problem : "cannot read the input";
  // Running out of memory has no place in the input, so the position is 0, 0.
  if (p.error == YAML_MEMORY_ERROR)
    return base::Error::with(YamlError{0, 0, "out of memory"}, "out of memory");
  int line, column;
  if (p.error == YAML_READER_ERROR) {
    std::tie(line, column) = offsetPosition(bytes, p.problem_offset);
  } else {
    // libyaml counts lines and columns from 0.
    line = int(p.problem_mark.line) + 1;
    column = int(p.problem_mark.column) + 1;
  }
  // The context tells what was being parsed and where it began, often far above the place where
  // the problem showed.
  if (p.context && p.error != YAML_READER_ERROR) {
    problem += base::format(" (%s at %s)", p.context,
                            where(int(p.context_mark.line) + 1, int(p.context_mark.column) + 1));
  }
  return yamlError(line, column, std::move(problem));
}

YamlStyle scalarStyle(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlStyle::Folded;
    // Plain is the style that lets readYamlTree resolve an untagged scalar by its text.
    default:
      return YamlStyle::Plain;
  }
}

}  // namespace

base::Result<YamlTree> readYamlTree(std::string_view bytes) {
  YamlTree tree;
  YamlTree::Impl& t = *tree.impl_;
  Parser parser(bytes);
  // The keys are views of anchor names copied into the tree, so they outlast the events.
  std::unordered_map<std::string_view, YamlNode*> anchors;
  // The document and the collections not yet ended, each with where its children start
  // in `pending`, which holds the children of every open node in order.
  std::vector<std::pair<YamlNode*, size_t>> open;
  // For [a, [b, c]] it grows to outer, a, inner, b, c. The inner list started at index 3, so
  // closing it takes b and c and cuts back to 3; closing the outer one, from 1, takes a and inner.
  std::vector<const YamlNode*> pending;
  // Anchored collections whose end has not been seen; an alias to one of them lies inside it.
  std::unordered_set<const YamlNode*> openAnchored;
  int depth = 0;

  auto add = [&](YamlKind kind, const yaml_mark_t& mark) -> YamlNode* {
    YamlNode* n = t.node();
    n->kind = kind;
    n->line = int(mark.line) + 1;
    n->column = int(mark.column) + 1;
    // The document comes first, with nothing open, and so is no one's child.
    if (!open.empty()) pending.push_back(n);
    return n;
  };
  auto define = [&](YamlNode* n, const yaml_char_t* anchor) {
    if (!anchor) return;
    // Copied because the event's anchor is freed with the event. Aliases already resolved keep
    // pointing at the older node when a name is defined again.
    n->anchor =
        t.text(reinterpret_cast<const char*>(anchor), std::strlen(reinterpret_cast<const char*>(anchor)));
    anchors[n->anchor] = n;  // a later definition replaces an earlier one
    if (n->kind != YamlKind::Scalar) openAnchored.insert(n);
  };
  // Must follow add, which puts the node itself in its parent's range; its own children start
  // after it.
  auto push = [&](YamlNode* n) { open.emplace_back(n, pending.size()); };
  auto close = [&]() {
    auto [n, from] = open.back();
    open.pop_back();
    if (!n->anchor.empty()) openAnchored.erase(n);
    // size counts aliases as their whole targets, written does not: a list of nine aliases to a
    // target of size 11 has size 1 + 99 = 100. Children have ended before their parent, so their
    // sums are final.
    std::uint64_t size = 1, written = 1;
    for (size_t i = from; i < pending.size(); i++) {
      size = addSat(size, pending[i]->size);
      written += pending[i]->written;
    }
    n->size = size;
    n->written = written;
    n->children = t.list(pending.data() + from, pending.size() - from);
    pending.resize(from);
  };

  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return libraryError(parser.p, bytes);
    ev.live = true;
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        // Reached without a document when the input holds none: the read succeeds and root() is
        // null, which callers must check.
        return tree;
      case YAML_DOCUMENT_START_EVENT: {
        YamlNode* n = add(YamlKind::Document, e.start_mark);
        n->style = YamlStyle::Block;
        t.root = n;
        push(n);
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
        // Later documents are not even parsed, so errors in them go unreported.
        close();
        // Only the first document is read.
        return tree;
      case YAML_SCALAR_EVENT: {
        YamlNode* n = add(YamlKind::Scalar, e.start_mark);
        n->style = scalarStyle(e.data.scalar.style);
        // Taken by length because a double-quoted scalar may contain zero bytes.
        n->value = t.text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        std::string_view tag = str(e.data.scalar.tag);
        if (tag.empty()) {
          // Quoted and block scalars are text whatever they contain; only plain ones are resolved.
          n->tag = n->style == YamlStyle::Plain ? resolvePlain(n->value) : kStr;
        } else if (tag == "!") {
          n->tag = kStr;
        } else {
          n->tag = t.intern(tag);
        }
        define(n, e.data.scalar.anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        // Checked before the node is made. The document itself does not count as a level.
        if (++depth > kYamlMaxDepth) {
          return yamlError(int(e.start_mark.line) + 1, int(e.start_mark.column) + 1,
                           base::format("nesting deeper than %d levels", kYamlMaxDepth));
        }
        YamlNode* n = add(seq ? YamlKind::Sequence : YamlKind::Mapping, e.start_mark);
        // The event's data is a union, so only the member that matches its type may be read.
        bool flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                        : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        n->style = flow ? YamlStyle::Flow : YamlStyle::Block;
        std::string_view tag = str(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
        // A tag that does not suit the kind, such as !!str on a sequence, is kept here and refused
        // by decodeNode.
        n->tag = (tag.empty() || tag == "!") ? (seq ? kSeq : kMap) : t.intern(tag);
        // Defined before any child is read, so that an alias inside the collection finds it and is
        // seen to be cyclic.
        define(n, seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
        push(n);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        depth--;
        close();
        break;
      case YAML_ALIAS_EVENT: {
        std::string_view name = str(e.data.alias.anchor);
        // Only anchors defined earlier in the document are known, so a forward reference is an
        // error.
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return yamlError(int(e.start_mark.line) + 1, int(e.start_mark.column) + 1,
                           base::format("undefined alias %q", name));
        }
        YamlNode* n = add(YamlKind::Alias, e.start_mark);
        // The name is taken from the target, whose copy lives in the tree, not from the event.
        n->value = it->second->anchor;
        n->alias = it->second;
        // A target still open encloses the alias.
        n->cyclic = openAnchored.count(it->second) > 0;
        // An open target has no final size yet, so a cyclic alias counts as 1; decode refuses it
        // anyway.
        n->size = n->cyclic ? 1 : it->second->size;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace vorn::platform
