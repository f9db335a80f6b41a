/*
 * Builds a self-contained value from a parsed YAML node: tagged text becomes booleans, numbers or
 * strings, and collections become lists and maps. decodeYaml first charges the budget for the
 * nodes that aliases add, then hands the node to a Decoder that follows aliases, recurses through
 * collections and counts their depth. A scalar's tag, already settled in the tree, picks the
 * reader for its text. The first error ends the whole decode and carries the position of a node.
 */
#include "platform/yaml_decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace vorn::platform {

namespace {

// Letters count as 10 to 15 and other characters as 99, so the one comparison with base rejects
// both foreign characters and digits too high for the base, such as 8 in octal.
bool digitsIn(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : 99;
    if (d >= base) return false;
  }
  return true;
}

}  // namespace

// Reads sign, prefix and digits in that order, so "-0x1F" gives -31. out is written only on
// success.
bool yamlInt(std::string_view s, std::int64_t& out) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" or "0o" keeps base 10 and then fails on its letter. A leading zero alone changes
  // nothing: "010" is ten.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o')) {
    base = body[1] == 'x' ? 16 : 8;
    body.remove_prefix(2);
  }
  if (!digitsIn(body, base)) return false;
  // The magnitude is read unsigned because that of INT64_MIN, 2^63, does not fit a signed 64-bit
  // integer.
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), mag, base);
  if (ec != std::errc() || p != body.data() + body.size()) return false;
  if (neg) {
    if (mag > std::uint64_t(INT64_MAX) + 1) return false;
    // Negating 2^63 as a signed value would overflow, so "-9223372036854775808" gets its own case;
    // one more than that magnitude has been refused above.
    out = mag == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(mag);
  } else {
    if (mag > std::uint64_t(INT64_MAX)) return false;
    out = std::int64_t(mag);
  }
  return true;
}

// Tries the special names, then integers, then the decimal form. out is written only on success.
bool yamlFloat(std::string_view s, double& out) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // Compared with s, not body: a NaN takes no sign, so "-.nan" falls through and fails.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::int64_t i;
  // The prefix is looked for in body, past the sign, so "-0x1F" is kept out as well; such text
  // then fails in the scan below, which stops at the "x". Integers beyond 64 bits also go on to
  // the scan and are read as decimals.
  if (yamlInt(s, i) && body.substr(0, 2) != "0x" && body.substr(0, 2) != "0o") {
    out = double(i);
    return true;
  }
  // Digits with an optional fraction and exponent; from_chars takes no sign of "+".
  size_t k = 0, intDigits = 0, fracDigits = 0;
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') k++, intDigits++;
  if (k < body.size() && body[k] == '.') {
    k++;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') k++, fracDigits++;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." does not. The scan as
  // a whole keeps out words such as "inf" and "nan", which from_chars would accept.
  if (intDigits + fracDigits == 0) return false;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    k++;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) k++;
    size_t e = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') k++, e++;
    // An exponent mark needs digits after it, so "1e" and "1e+" fail.
    if (e == 0) return false;
  }
  if (k != body.size()) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Tested before the range error, because from_chars moves p past the number even when the value
  // does not fit; it leaves v unwritten then.
  if (p != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as the schema's floats do.
    size_t ePos = body.find_first_of("eE");
    bool tiny = ePos != std::string_view::npos && ePos + 1 < body.size() && body[ePos + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// Takes just these six spellings, the ones resolvePlain tags !!bool; "yes", "on" and "tRUE" fail.
bool yamlBool(std::string_view s, bool& out) {
  if (s == "true" || s == "True" || s == "TRUE") {
    out = true;
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    out = false;
    return true;
  }
  return false;
}

namespace {

// Keeps no state between calls: the depth travels as an argument and results are written in place
// through out.
struct Decoder {
  base::Error fail(const YamlNode& n, std::string_view problem) {
    // The payload holds the bare problem with its position apart; only the message text has the
    // position in front.
    return base::Error::with(YamlError{n.line, n.column, std::string(problem)},
                             base::format("line %d, column %d: %s", n.line, n.column, problem));
  }

  // Goes by the tag, so a quoted "12", tagged !!str, stays text. The kind is set after the value
  // has been read, so a failed read leaves it unchanged.
  base::Error scalar(const YamlNode& n, YamlValue& out) {
    std::string_view tag = n.tag;
    auto unfit = [&](std::string_view what) {
      return fail(n, base::format("cannot decode %s %q as %s", tag, n.value, what));
    };
    if (tag == "!!null") {
      out.kind = YamlValue::None;
    } else if (tag == "!!bool") {
      if (!yamlBool(n.value, out.b)) return unfit("a boolean");
      out.kind = YamlValue::Bool;
    } else if (tag == "!!int") {
      if (!yamlInt(n.value, out.i)) return unfit("an integer");
      out.kind = YamlValue::Int;
    } else if (tag == "!!float") {
      if (!yamlFloat(n.value, out.f)) return unfit("a floating-point number");
      out.kind = YamlValue::Float;
    } else if (tag == "!!seq" || tag == "!!map") {
      return fail(n, base::format("cannot decode a scalar tagged %s", tag));
    } else {
      // !!str, !!binary, !!timestamp and tags of the file's own keep their text.
      out.kind = YamlValue::Text;
      out.text = std::string(n.value);
    }
    return {};
  }

  // Tags that the core schema gives to scalars only.
  static bool scalarTag(std::string_view tag) {
    return tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float" || tag == "!!str";
  }

  // depth counts the collections around the node; following an alias adds nothing to it. A cyclic
  // alias is refused here, which is what keeps the recursion finite.
  base::Error decode(const YamlNode& node, YamlValue& out, int depth) {
    const YamlNode* n = &node;
    while (n->kind == YamlKind::Alias) {
      if (n->cyclic) return fail(*n, base::format("alias %q refers to a node that contains it", n->value));
      // From here on errors give the position of the target, where the text stands, not that of
      // the alias.
      n = n->alias;
    }
    return decodeNode(*n, out, depth);
  }

  base::Error decodeNode(const YamlNode& n, YamlValue& out, int depth) {
    switch (n.kind) {
      case YamlKind::Document:
        // out stays as the caller made it, which from decodeYaml is None.
        if (n.children.empty()) return {};
        return decode(*n.children[0], out, depth);
      case YamlKind::Scalar:
        return scalar(n, out);
      // decode has followed aliases before it calls this, so the case just completes the switch.
      case YamlKind::Alias:
        return decode(n, out, depth);
      case YamlKind::Sequence:
      case YamlKind::Mapping:
        break;
    }
    // The parser limits nesting as written, but aliases can stack anchored collections deeper than
    // that, so the limit is applied again. The outermost collection is at depth 0, hence >= here.
    if (depth >= kYamlMaxDepth) return fail(n, base::format("nesting deeper than %d levels", kYamlMaxDepth));
    bool seq = n.kind == YamlKind::Sequence;
    // Tags outside the core schema pass, and the collection is decoded by its kind.
    if (scalarTag(n.tag) || n.tag == (seq ? "!!map" : "!!seq")) {
      return fail(n, base::format("cannot decode a %s tagged %s", seq ? "sequence" : "mapping", n.tag));
    }
    if (seq) {
      out.kind = YamlValue::List;
      // Sized before the recursion so that each child is decoded straight into its final element.
      out.list.resize(n.children.size());
      for (size_t k = 0; k < n.children.size(); k++) VORN_TRY(decode(*n.children[k], out.list[k], depth + 1));
      return {};
    }
    out.kind = YamlValue::Map;
    for (size_t k = 0; k + 1 < n.children.size(); k += 2) {
      const YamlNode* key = n.children[k];
      while (key->kind == YamlKind::Alias && !key->cyclic) key = key->alias;
      // A cyclic alias stops the loop above without reaching a scalar and so fails here too. The
      // error names the child as written, the alias rather than its target.
      if (key->kind != YamlKind::Scalar) return fail(*n.children[k], "mapping keys must be scalars");
      // Only the text counts, not the tag: 1 and "1" in one mapping are duplicates. The value is
      // then decoded in place, in the entry just added.
      auto [it, added] = out.map.try_emplace(std::string(key->value));
      if (!added) return fail(*n.children[k], base::format("duplicate key %q", key->value));
      VORN_TRY(decode(*n.children[k + 1], it->second, depth + 1));
    }
    return {};
  }
};

}  // namespace

base::Result<YamlValue> decodeYaml(const YamlNode& node, YamlBudget& budget) {
  // What the aliases add is known before decoding, so an expansion too large is refused
  // before any of it is built.
  std::uint64_t added = node.size - std::min(node.size, node.written);
  // A node of size 100 with 10 nodes written takes 90 from the budget. The min keeps the unsigned
  // subtraction from wrapping.
  Decoder d;
  // A refusal takes nothing, so budget.left in the message is what was really available. What is
  // taken is not given back if decoding fails later.
  if (!budget.take(added)) {
    return d.fail(node, base::format("aliases expand this value to %d nodes, more than the %d allowed",
                                     node.size, budget.left));
  }
  YamlValue v;
  VORN_TRY(d.decode(node, v, 0));
  return v;
}

// Each call starts with a full allowance; callers decoding many nodes of one file share a budget
// through the other overload.
base::Result<YamlValue> decodeYaml(const YamlNode& node) {
  YamlBudget budget;
  return decodeYaml(node, budget);
}

}  // namespace vorn::platform
