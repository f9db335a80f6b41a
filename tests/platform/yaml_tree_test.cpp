/*
 * Checks the reader that turns YAML text into a tree of nodes, and the decoder that turns such a
 * tree into untyped values. The table tests render a result as one line of text, dump for a tree
 * and show for a value, and compare it or the error's text. The tree keeps an alias as a node
 * pointing at its target; the decoder expands it, so the limits on expanded size and on nesting
 * through aliases are tested there. The root is the document node and children[0] its content.
 */
#include "platform/yaml_tree.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/text.h"
#include "platform/yaml_decode.h"

namespace vorn::platform {
namespace {

const char* kindName(YamlKind k) {
  switch (k) {
    case YamlKind::Document:
      return "doc";
    case YamlKind::Sequence:
      return "seq";
    case YamlKind::Mapping:
      return "map";
    case YamlKind::Scalar:
      return "scalar";
    case YamlKind::Alias:
      return "alias";
  }
  return "?";
}

// A one-line picture of a node: kind, tag, position, anchor, text and children; an alias
// shows its anchor name and its target's position.
std::string dump(const YamlNode* n) {
  std::string s = base::format("%s%s@%d:%d", kindName(n->kind), n->tag, n->line, n->column);
  if (!n->anchor.empty()) s += "&" + std::string(n->anchor);
  if (n->kind == YamlKind::Scalar) s += base::format(" %q", n->value);
  // The target is given by its position and not dumped again, so an alias inside the node it names
  // can't send dump round for ever.
  if (n->kind == YamlKind::Alias)
    s += base::format(" *%s->%d:%d", n->value, n->alias->line, n->alias->column);
  if (!n->children.empty()) {
    s += " [";
    for (size_t i = 0; i < n->children.size(); i++) s += (i ? ", " : "") + dump(n->children[i]);
    s += "]";
  }
  return s;
}

// The document node itself is left out of the picture. "none" is for a text with no document at
// all, which reads without error and has a null root.
std::string dumpYaml(std::string_view text) {
  auto tree = readYamlTree(text);
  if (!tree.ok()) return "error: " + tree.error().text();
  if (!tree->root()) return "none";
  return dump(tree->root()->children[0]);
}

TEST(YamlTree, KindsTagsAndPositions) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a: 1\n", R"(map!!map@1:1 [scalar!!str@1:1 "a", scalar!!int@1:4 "1"])"},
      {"- x\n- [y, {z: ~}]\n",
       R"(seq!!seq@1:1 [scalar!!str@1:3 "x", seq!!seq@2:3 [scalar!!str@2:4 "y", map!!map@2:7 [scalar!!str@2:8 "z", scalar!!null@2:11 "~"]]])"},
      // an empty value sits just after its ":"
      {"name:\n", R"(map!!map@1:1 [scalar!!str@1:1 "name", scalar!!null@1:6 ""])"},
      // columns count characters, not bytes
      {"é: ü\n", R"(map!!map@1:1 [scalar!!str@1:1 "é", scalar!!str@1:4 "ü"])"},
      // a node's position is that of its tag or anchor when it has one
      {"a: !!str 1\n", R"(map!!map@1:1 [scalar!!str@1:1 "a", scalar!!str@1:4 "1"])"},
      {"a: !local 1\n", R"(map!!map@1:1 [scalar!!str@1:1 "a", scalar!local@1:4 "1"])"},
      {"a: !<tag:yaml.org,2002:int> 1\n", R"(map!!map@1:1 [scalar!!str@1:1 "a", scalar!!int@1:4 "1"])"},
      {"%TAG !e! tag:example.com,2000:\n---\n!e!x 1\n", R"(scalartag:example.com,2000:x@3:1 "1")"},
      {"! 12\n", R"(scalar!!str@1:1 "12")"},
      {"!!map {}\n", R"(map!!map@1:1)"},
      // NUL bytes survive in the text
      {"\"a\\0b\"\n", "scalar!!str@1:1 \"a\\x00b\""},
      {"--- |\n  line\n", R"(scalar!!str@1:5 "line\n")"},
      // only the first document is read
      {"a\n---\nb\n", R"(scalar!!str@1:1 "a")"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumpYaml(c.in), c.want) << c.in;
}

TEST(YamlTree, PlainScalarsResolveByTheCoreSchema) {
  // Near misses stand beside the forms they resemble: 0o8 has no octal digit, tRue mixes its case,
  // -.nan has a sign. A decimal integer outside the signed 64-bit range becomes a float:
  // 9223372036854775807 is still !!int, one more is !!float.
  struct Case {
    std::string in;
    std::string_view tag;
  } cases[] = {
      {"", "!!null"},
      {"~", "!!null"},
      {"null", "!!null"},
      {"NULL", "!!null"},
      {"nul", "!!str"},
      {"true", "!!bool"},
      {"False", "!!bool"},
      {"yes", "!!str"},
      {"on", "!!str"},
      {"tRue", "!!str"},
      {"0", "!!int"},
      {"-12", "!!int"},
      {"+7", "!!int"},
      {"0x1F", "!!int"},
      {"0o17", "!!int"},
      {"0o8", "!!str"},
      {"1_000", "!!str"},
      {"1.5", "!!float"},
      {".5", "!!float"},
      {"5.", "!!float"},
      {"1e3", "!!float"},
      {"-1E-3", "!!float"},
      {"1e", "!!str"},
      {".", "!!str"},
      {".inf", "!!float"},
      {"-.Inf", "!!float"},
      {".NaN", "!!float"},
      {"-.nan", "!!str"},
      {"99999999999999999999", "!!float"},
      {"9223372036854775807", "!!int"},
      {"-9223372036854775808", "!!int"},
      {"9223372036854775808", "!!float"},
      {"1.2.3", "!!str"},
      {"0x", "!!str"},
      {"12:30", "!!str"},
  };
  for (const auto& c : cases) {
    // A mapping's children alternate between key and value, so children[1] is the value of k.
    auto tree = readYamlTree("k: " + c.in + "\n");
    ASSERT_TRUE(tree.ok()) << c.in;
    EXPECT_EQ(tree->root()->children[0]->children[1]->tag, c.tag) << c.in;
  }
  // quoted and block scalars are text whatever they hold
  for (std::string in : {"'1'", "\"true\"", "|\n  ~", ">\n  12"}) {
    auto tree = readYamlTree("k: " + in + "\n");
    ASSERT_TRUE(tree.ok()) << in;
    EXPECT_EQ(tree->root()->children[0]->children[1]->tag, "!!str") << in;
  }
}

TEST(YamlTree, Styles) {
  auto tree = readYamlTree("a: 'x'\nb: \"y\"\nc: |\n  z\nd: >\n  w\ne: [1]\nf:\n  - 2\ng: v\n");
  ASSERT_TRUE(tree.ok());
  const auto& kids = tree->root()->children[0]->children;
  YamlStyle want[] = {YamlStyle::SingleQuoted, YamlStyle::DoubleQuoted, YamlStyle::Literal, YamlStyle::Folded,
                      YamlStyle::Flow,         YamlStyle::Block,        YamlStyle::Plain};
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(kids[2 * i + 1]->style, want[i]) << i;
}

TEST(YamlTree, AnchorsAndAliases) {
  // the latest definition before an alias wins; an alias keeps its own position, also
  // when it is used as a key
  EXPECT_EQ(
      dumpYaml("a: &x 1\nb: &x 2\nc: *x\n*x : d\n"),
      R"(map!!map@1:1 [scalar!!str@1:1 "a", scalar!!int@1:4&x "1", scalar!!str@2:1 "b", )"
      R"(scalar!!int@2:4&x "2", scalar!!str@3:1 "c", alias@3:4 *x->2:4, alias@4:1 *x->2:4, scalar!!str@4:6 "d"])");

  auto tree = readYamlTree("a: &a [1, *a]\nb: &b [x, y]\nc: [*b, *b]\n");
  ASSERT_TRUE(tree.ok());
  const auto& kids = tree->root()->children[0]->children;
  // an alias inside the node it names loops; one to a finished node does not
  EXPECT_TRUE(kids[1]->children[1]->cyclic);
  EXPECT_FALSE(kids[5]->children[0]->cyclic);
  // sizes count every node with aliases expanded
  EXPECT_EQ(kids[3]->size, 3u);
  // One for the list and three for each *b, the alias node not being counted besides its target: 1
  // + 3 + 3 = 7.
  EXPECT_EQ(kids[5]->size, 7u);
}

TEST(YamlTree, NoDocument) {
  for (std::string in : {"", "# only a comment\n\n  # another\n", "\n\n"}) {
    auto tree = readYamlTree(in);
    ASSERT_TRUE(tree.ok()) << in;
    EXPECT_EQ(tree->root(), nullptr) << in;
  }
  // an explicit empty document is a document holding a null
  EXPECT_EQ(dumpYaml("---\n"), R"(scalar!!null@2:1 "")");
}

TEST(YamlTree, Errors) {
  struct Case {
    std::string in, want;
    int line, column;
  } cases[] = {
      {"a: *nope\n", R"(line 1, column 4: undefined alias "nope")", 1, 4},
      // an alias before its anchor is undefined too
      {"a: *x\nb: &x 1\n", R"(line 1, column 4: undefined alias "x")", 1, 4},
      {"a: b: c\n", "line 1, column 5: mapping values are not allowed in this context", 1, 5},
      {"a:\n  - x\n b: y\n",
       "line 3, column 2: did not find expected key (while parsing a block mapping at line 1, column 1)", 3,
       2},
      {"k: [a, b\n",
       "line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at line 1, column "
       "4)",
       2, 1},
      {"a: \"x\ty\x01\"\n", "line 1, column 8: control characters are not allowed", 1, 8},
      {"a: \xff\n", "line 1, column 4: invalid leading UTF-8 octet", 1, 4},
  };
  for (const auto& c : cases) {
    auto tree = readYamlTree(c.in);
    ASSERT_FALSE(tree.ok()) << c.in;
    EXPECT_EQ(tree.error().text(), c.want) << c.in;
    const YamlError* e = tree.error().as<YamlError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, c.line) << c.in;
    EXPECT_EQ(e->column, c.column) << c.in;
  }
}

TEST(YamlTree, DeepNestingIsRefused) {
  std::string deep(100000, '[');
  auto tree = readYamlTree(deep);
  ASSERT_FALSE(tree.ok());
  // Bracket 1001 is the first past the limit, so the refusal names that column however many
  // follow.
  EXPECT_EQ(tree.error().text(), "line 1, column 1001: nesting deeper than 1000 levels");

  // the deepest allowed nesting reads, and its tree goes away without recursion
  std::string ok = std::string(kYamlMaxDepth, '[') + std::string(kYamlMaxDepth, ']');
  auto fine = readYamlTree(ok);
  ASSERT_TRUE(fine.ok()) << fine.error().text();
  // One sequence for each pair of brackets, the innermost empty, and the document node.
  EXPECT_EQ(fine->nodeCount(), size_t(kYamlMaxDepth) + 1);
}

// --- the untyped decoder

std::string show(const YamlValue& v) {
  switch (v.kind) {
    case YamlValue::None:
      return "null";
    case YamlValue::Bool:
      return v.b ? "true" : "false";
    case YamlValue::Int:
      return base::format("%d", v.i);
    case YamlValue::Float:
      return "f" + base::formatFloat(v.f);
    case YamlValue::Text:
      return base::quote(v.text);
    case YamlValue::List: {
      std::string s = "[";
      for (size_t i = 0; i < v.list.size(); i++) s += (i ? " " : "") + show(v.list[i]);
      return s + "]";
    }
    case YamlValue::Map: {
      std::string s = "{";
      bool first = true;
      // Keys come in the map's own order, sorted and not as written, and are shown without quotes.
      // The comma operator clears first after each entry.
      for (const auto& [k, e] : v.map) s += (first ? "" : " ") + k + ":" + show(e), first = false;
      return s + "}";
    }
  }
  return "?";
}

// "yaml:" marks a text that didn't read, "error:" a tree that didn't decode, so a case shows which
// stage refused. The text must hold a document, since the root is used without a test for null.
std::string decodeText(std::string_view in) {
  auto tree = readYamlTree(in);
  if (!tree.ok()) return "yaml: " + tree.error().text();
  auto v = decodeYaml(*tree->root());
  if (!v.ok()) return "error: " + v.error().text();
  return show(*v);
}

TEST(YamlDecode, Values) {
  // A number too large for its type doesn't fail when untagged: 1e400 becomes +Inf and
  // 99999999999999999999 the float 1e+20. An unknown tag leaves the text as it is, !!binary isn't
  // decoded, and << is a key like the others. In the duplicate case &k x makes the key x, and *k
  // at column 23 stands for x again.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"[~, true, 12, 0x10, 0o17, 1.5, .inf, -.inf, x, '1', \"\"]",
       R"([null true 12 16 15 f1.5 f+Inf f-Inf "x" "1" ""])"},
      {"{b: 1, a: [x, {c: d}], <<: m}", R"({<<:"m" a:["x" {c:"d"}] b:1})"},
      {"a: &x [1, 2]\nb: *x\n", "{a:[1 2] b:[1 2]}"},
      {"!!float 3", "f3"},
      {"!!int '7'", "7"},
      {"!!bool 'TRUE'", "true"},
      {"!!null x", "null"},
      {"!!binary aGk=", R"("aGk=")"},
      {"!mine 12", R"("12")"},
      {"1e400", "f+Inf"},
      {"99999999999999999999", "f1e+20"},
      // a key is taken by its text; an alias key by its target's
      {"{1: a, ~: b, &k x: c, *k : d}", "error: line 1, column 23: duplicate key \"x\""},
      {"{1: a, ~: b}", R"({1:"a" ~:"b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText(c.in), c.want) << c.in;
}

TEST(YamlDecode, Failures) {
  // Each text here reads as a tree, as the "error:" in its answer shows; the decoder is what
  // refuses it. An explicit tag is binding: 9223372036854775808 written plain becomes a float, but
  // under !!int it is an error. A loop is reported at the alias, not at the anchor.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"!!int abc", R"(error: line 1, column 1: cannot decode !!int "abc" as an integer)"},
      {"!!int 9223372036854775808",
       R"(error: line 1, column 1: cannot decode !!int "9223372036854775808" as an integer)"},
      {"[!!bool yes]", R"(error: line 1, column 2: cannot decode !!bool "yes" as a boolean)"},
      {"!!float x", R"(error: line 1, column 1: cannot decode !!float "x" as a floating-point number)"},
      {"!!seq x", "error: line 1, column 1: cannot decode a scalar tagged !!seq"},
      {"!!str [a]", "error: line 1, column 1: cannot decode a sequence tagged !!str"},
      {"!!seq {a: b}", "error: line 1, column 1: cannot decode a mapping tagged !!seq"},
      {"{[a]: b}", "error: line 1, column 2: mapping keys must be scalars"},
      {"a: &a [1, *a]", R"(error: line 1, column 11: alias "a" refers to a node that contains it)"},
      {"&m {k: *m}", R"(error: line 1, column 8: alias "m" refers to a node that contains it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText(c.in), c.want) << c.in;
}

// Nine levels of ten aliases each stand for a billion nodes.
std::string billionLaughs() {
  std::string s = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Each level expands to one list and ten of the level before: 11 nodes for a0, 111 for a1, up to
  // 11111111111 for a9.
  for (int i = 1; i <= 9; i++) {
    s += base::format("a%d: &a%d [", i, i);
    for (int k = 0; k < 10; k++) s += base::format("%s*a%d", k ? ", " : "", i - 1);
    s += "]\n";
  }
  return s;
}

TEST(YamlDecode, ExpansionBudget) {
  auto tree = readYamlTree(billionLaughs());
  ASSERT_TRUE(tree.ok());
  auto v = decodeYaml(*tree->root());
  ASSERT_FALSE(v.ok());
  // The ten lists add up to 12345679010 nodes; the ten keys, the mapping and the document make 12
  // more. The total doesn't fit in 32 bits, so sizes need a wider count.
  EXPECT_EQ(
      v.error().text(),
      "line 1, column 1: aliases expand this value to 12345679022 nodes, more than the 1000000 allowed");
  // a part that stays within the allowance decodes
  auto small = decodeYaml(*tree->root()->children[0]->children[5]);
  ASSERT_TRUE(small.ok()) << small.error().text();
  // The part decoded is the value of a2, of 1 + 10 * 111 = 1111 nodes against the million allowed.
  EXPECT_EQ(small->list.size(), 10u);
}

TEST(YamlDecode, BudgetIsSharedAcrossCalls) {
  auto tree = readYamlTree("a: &a [1, 2, 3]\nb: [*a]\n");
  ASSERT_TRUE(tree.ok());
  const YamlNode& b = *tree->root()->children[0]->children[3];
  // b expands to five nodes, its own list and the four of a's. Two places of the five, the list
  // and the alias, are written in the file, so a call costs 3: 8 falls to 5, then to 2, too little
  // for the third call.
  YamlBudget budget{8};
  ASSERT_TRUE(decodeYaml(b, budget).ok());
  ASSERT_TRUE(decodeYaml(b, budget).ok());
  EXPECT_EQ(budget.left, 2u);
  auto third = decodeYaml(b, budget);
  ASSERT_FALSE(third.ok());
  // nodes written out in the file cost nothing
  YamlBudget none{0};
  EXPECT_TRUE(decodeYaml(*tree->root()->children[0]->children[1], none).ok());
}

TEST(YamlDecode, NestingThroughAliases) {
  // each anchor adds 600 levels, so the third alias goes past the limit
  std::string s = "a: &a " + std::string(600, '[') + std::string(600, ']') + "\n";
  // The nesting written on each line stays within 1000, so the tree reads. Only the decoder,
  // following *a from 599 levels down into 600 more, comes to 1199.
  s += "b: &b " + std::string(599, '[') + "*a" + std::string(599, ']') + "\n";
  auto tree = readYamlTree(s);
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  auto v = decodeYaml(*tree->root());
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().text().find("nesting deeper than 1000 levels"), std::string::npos) << v.error().text();
}

}  // namespace
}  // namespace vorn::platform
