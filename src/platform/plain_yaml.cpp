/*
 * Turns YAML text into a list of top-level key and value entries, and such pairs back into YAML,
 * through libyaml's event interface. Reading pulls events one at a time through Parser, and
 * readNode reduces each key, value or root to a Node, remembering anchored ones so that a later
 * alias can copy them. The two directions share the test for null words: the reader turns a plain
 * one into a null, so the writer quotes it. Both stop at the first error and return it in place of
 * a partial result.
 */
#include "platform/plain_yaml.h"

#include <yaml.h>

#include <map>
#include <memory>

#include "base/format.h"

namespace vorn::platform {

namespace {

bool isNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Consulted only when writing: the reader here keeps a plain yes as text, but a YAML 1.1 reader
// would take it for a boolean.
bool isBoolWord(std::string_view s) {
  static constexpr std::string_view words[] = {"y",  "Y",  "yes",  "Yes",  "YES",  "n",     "N",     "no",
                                               "No", "NO", "true", "True", "TRUE", "false", "False", "FALSE",
                                               "on", "On", "ON",   "off",  "Off",  "OFF"};
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// False for an empty text, so a caller never takes a missing run of digits for a match.
bool allOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// Whether a plain scalar would be read as a number (YAML 1.1 or 1.2 forms).
bool isNumberLike(std::string_view s) {
  // A lone sign is no number: "-" becomes empty here and fails the next test.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  static constexpr std::string_view specials[] = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  for (auto w : specials) {
    if (s == w) return true;
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return allOf(s.substr(2), "0123456789abcdefABCDEF_");
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'b')) return allOf(s.substr(2), "01234567_");
  // Sexagesimal (1:30) is a YAML 1.1 integer.
  if (s.find(':') != std::string_view::npos) return allOf(s, "0123456789_:.") && s[0] != ':';
  // What is left must be digits with an optional dot and exponent, and i must reach the end.
  // "1.5e-3" is consumed whole and counts; "1.2.3" stops at its second dot, index 3 of 5, and does
  // not.
  size_t i = 0;
  bool digits = false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) digits = true, ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) digits = true, ++i;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent needs a digit, so "1e" stays text.
    if (i == start) return false;
  }
  return i == s.size();
}

// Owns the libyaml parser and at most one event. Text reached through ev lives only until the next
// call of next(), so it must be copied before moving on.
struct Parser {
  yaml_parser_t p;
  yaml_event_t ev;
  bool haveEvent = false;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() {
    if (haveEvent) yaml_event_delete(&ev);
    yaml_parser_delete(&p);
  }
  // Moves to the next event.
  base::Error next() {
    if (haveEvent) yaml_event_delete(&ev);
    // Cleared before parsing, so that after a failure the destructor does not delete the old event
    // a second time.
    haveEvent = false;
    if (!yaml_parser_parse(&p, &ev)) {
      const char* problem = p.problem ? p.problem : "cannot parse";
      // libyaml counts lines from 0.
      size_t line = p.problem_mark.line + 1;
      return base::errorf("yaml: line %d: %s", line, problem);
    }
    haveEvent = true;
    return base::Error();
  }
  int line() const { return static_cast<int>(ev.start_mark.line) + 1; }
};

struct Node {
  std::string kind;  // "" scalar
  std::string value;
  // Tells a null from a quoted empty text, as both have an empty value.
  bool null = false;
};

// Gives the anchor a node defines, or an empty text. An alias event gives none, since its name
// refers to another node's anchor.
std::string anchorOf(const yaml_event_t& ev) {
  const yaml_char_t* a = nullptr;
  if (ev.type == YAML_SCALAR_EVENT) a = ev.data.scalar.anchor;
  if (ev.type == YAML_MAPPING_START_EVENT) a = ev.data.mapping_start.anchor;
  if (ev.type == YAML_SEQUENCE_START_EVENT) a = ev.data.sequence_start.anchor;
  return a ? std::string(reinterpret_cast<const char*>(a)) : std::string();
}

// Reads the node whose first event is current; leaves its last event current.
base::Error readNode(Parser& ps, std::map<std::string, Node>& anchors, Node& out) {
  const yaml_event_t& ev = ps.ev;
  // Copied now because ev refers to the parser's current event, which skipping a nested node
  // replaces.
  std::string anchor = anchorOf(ev);
  switch (ev.type) {
    case YAML_SCALAR_EVENT: {
      out.kind.clear();
      out.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      // Quotes or a tag keep the word as text: a plain null is a null, while "null" in quotes is
      // four letters.
      out.null = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && ev.data.scalar.tag == nullptr &&
                 isNullWord(out.value);
      if (out.null) out.value.clear();
      break;
    }
    case YAML_ALIAS_EVENT: {
      std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
      auto it = anchors.find(name);
      if (it == anchors.end())
        return base::errorf("yaml: line %d: unknown anchor '%s' referenced", ps.line(), name);
      out = it->second;
      return base::Error();
    }
    case YAML_MAPPING_START_EVENT:
    case YAML_SEQUENCE_START_EVENT: {
      // The kind must be settled before the loop below, which overwrites ev.
      out.kind = ev.type == YAML_MAPPING_START_EVENT ? "!!map" : "!!seq";
      out.value.clear();
      out.null = false;
      // Nested nodes are skipped, but their anchors still count for later aliases.
      int depth = 1;
      // Each start adds one and each end takes one away, so for [a, [b]] depth goes 1, 2, 1, 0 and
      // the loop stops on the outer end.
      while (depth > 0) {
        VORN_TRY(ps.next());
        switch (ps.ev.type) {
          case YAML_MAPPING_START_EVENT:
          case YAML_SEQUENCE_START_EVENT:
            ++depth;
            break;
          case YAML_MAPPING_END_EVENT:
          case YAML_SEQUENCE_END_EVENT:
            --depth;
            break;
          default:
            break;
        }
      }
      break;
    }
    default:
      return base::errorf("yaml: line %d: unexpected event", ps.line());
  }
  // Stored once the node is complete; an anchor name used again replaces the earlier node for
  // later aliases.
  if (!anchor.empty()) anchors[anchor] = out;
  return base::Error();
}

}  // namespace

base::Result<std::vector<PlainEntry>> readPlainMapping(std::string_view text) {
  Parser ps;
  yaml_parser_set_input_string(&ps.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::vector<PlainEntry> out;
  std::map<std::string, Node> anchors;
  std::map<std::string, int> seen;
  VORN_TRY(ps.next());  // stream start
  VORN_TRY(ps.next());
  // Text without a document goes straight from stream start to stream end.
  if (ps.ev.type == YAML_STREAM_END_EVENT) return out;
  VORN_TRY(ps.next());  // the root node
  if (ps.ev.type == YAML_MAPPING_START_EVENT) {
    for (;;) {
      VORN_TRY(ps.next());
      if (ps.ev.type == YAML_MAPPING_END_EVENT) break;
      Node key, value;
      VORN_TRY(readNode(ps, anchors, key));
      VORN_TRY(ps.next());
      // Taken before readNode, which would leave a nested value's last line current.
      int line = ps.line();
      VORN_TRY(readNode(ps, anchors, value));
      // Skipped only after its value is consumed, so the next round begins at a key.
      if (!key.kind.empty()) continue;  // a complex key names no setting
      // Null keys have an empty text, so ~ and null in one mapping count as duplicates.
      auto [it, fresh] = seen.emplace(key.value, line);
      if (!fresh) {
        return base::errorf("yaml: line %d: mapping key %q already defined at line %d", line, key.value,
                            it->second);
      }
      out.push_back(PlainEntry{key.value, value.value, value.kind, value.null, line});
    }
    return out;
  }
  Node root;
  // Saved first, since reading a sequence moves on to its end.
  int line = ps.line();
  VORN_TRY(readNode(ps, anchors, root));
  if (root.kind.empty() && root.null) return out;
  if (root.kind.empty())
    return base::errorf("yaml: line %d: cannot unmarshal !!str `%s` into a mapping", line, root.value);
  return base::errorf("yaml: line %d: cannot unmarshal %s into a mapping", line, root.kind);
}

base::Result<std::string> writePlainMapping(const std::vector<std::pair<std::string, std::string>>& pairs) {
  yaml_emitter_t em;
  yaml_emitter_initialize(&em);
  // Frees the emitter's buffers on every return; em itself is on the stack.
  std::unique_ptr<yaml_emitter_t, void (*)(yaml_emitter_t*)> guard(&em, yaml_emitter_delete);
  std::string out;
  yaml_emitter_set_output(
      &em,
      [](void* data, unsigned char* buf, size_t size) -> int {
        static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buf), size);
        return 1;
      },
      &out);
  yaml_emitter_set_unicode(&em, 1);
  yaml_emitter_set_width(&em, -1);  // never fold a long value

  yaml_event_t ev;
  // The emitter takes over the event it is given, so one ev serves for all of them. The problem
  // text is null when building the event failed.
  auto emit = [&](bool ok) -> base::Error {
    if (!ok || !yaml_emitter_emit(&em, &ev)) {
      return base::errorf("yaml: %s", em.problem ? em.problem : "cannot write");
    }
    return base::Error();
  };
  auto scalar = [&](const std::string& s, bool valuePosition) -> base::Error {
    // Keys are read back as text, so only null words, which would come back empty, need quotes
    // there.
    bool quote = valuePosition ? (isNullWord(s) || isBoolWord(s) || isNumberLike(s)) : isNullWord(s);
    // The "any" style leaves the choice to libyaml, which quotes text that plain style cannot
    // hold.
    auto style = quote ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE;
    return emit(yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                             reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                             static_cast<int>(s.size()), 1, 1, style));
  };
  VORN_TRY(emit(yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING)));
  VORN_TRY(emit(yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1)));
  VORN_TRY(emit(yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE)));
  for (const auto& [k, v] : pairs) {
    VORN_TRY(scalar(k, false));
    VORN_TRY(scalar(v, true));
  }
  VORN_TRY(emit(yaml_mapping_end_event_initialize(&ev)));
  VORN_TRY(emit(yaml_document_end_event_initialize(&ev, 1)));
  // The emitter buffers its output, so out is complete only after the end events.
  VORN_TRY(emit(yaml_stream_end_event_initialize(&ev)));
  return out;
}

}  // namespace vorn::platform
