/*
 * Pins down the expression language from the outside in: the trees ParseExpr builds, the numbers
 * it accepts, its error messages and positions, its nesting limit and its behaviour on very long
 * chains. Later tests go below it, to parseExprAt, which starts at an offset and can stop at a
 * closing "}}", and to the lexer that supplies the tokens. Trees are compared as the prefix text
 * that show prints, so a change to that format touches expectations throughout.
 */
#include "actions/expr_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/expr_error.h"
#include "actions/expr_funcs.h"
#include "actions/expr_lexer.h"
#include "actions/expr_number.h"
#include "expr_test_util.h"

namespace vorn::actions {
namespace {

using testing::show;

// Used to build nested and chained texts too long to write out; n = 0 gives an empty string.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The tree is in prefix form: the operator or node kind comes first, then its operands, so
// grouping is visible without knowing the precedence.
struct okCase {
  std::string text;
  std::string tree;
};

TEST(ParseExpr, Trees) {
  // Context and function names are matched without regard to case and stored in lower case, while
  // a property keeps its spelling: "GitHub.Event" becomes ctx github, prop Event. After a dot,
  // words such as null and true are ordinary property names. "[*]" and ".*" give the same star
  // node. "&&" binds tighter than "||", "!" tighter than "==", and comparisons group to the left,
  // so a == b == c compares the first result with c. Parentheses only group and leave no node. A
  // doubled quote stands for one, and show doesn't double it again.
  const std::vector<okCase> cases = {
      {"github.event.pull_request.head.ref",
       "(prop (prop (prop (prop (ctx github) event) pull_request) head) ref)"},
      {"GitHub.Event", "(prop (ctx github) Event)"},
      {"needs.build.outputs.x", "(prop (prop (prop (ctx needs) build) outputs) x)"},
      {"steps.my-step.outputs.y", "(prop (prop (prop (ctx steps) my-step) outputs) y)"},
      {"github.null.true.env", "(prop (prop (prop (ctx github) null) true) env)"},
      {"Success()", "(call success)"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"'it''s'", "'it's'"},
      {"''", "''"},
      {"'a\nb'", "'a\nb'"},
      {"'}}'", "'}}'"},
      {"github[*]", "(star (ctx github))"},
      {"github.*", "(star (ctx github))"},
      {"github['x']", "(index (ctx github) 'x')"},
      {"needs.*.result[0]", "(index (prop (star (ctx needs)) result) 0)"},
      {"null.x", "(prop null x)"},
      {"'a'[0]", "(index 'a' 0)"},
      {"github || env && vars", "(|| (ctx github) (&& (ctx env) (ctx vars)))"},
      {"!github == env", "(== (not (ctx github)) (ctx env))"},
      {"github == env == vars", "(== (== (ctx github) (ctx env)) (ctx vars))"},
      {"github <= env < vars >= job > jobs != steps",
       "(!= (> (>= (< (<= (ctx github) (ctx env)) (ctx vars)) (ctx job)) (ctx jobs)) (ctx steps))"},
      {"(((github)))", "(ctx github)"},
      {"!!github", "(not (not (ctx github)))"},
      {"contains(github.ref, 'refs/tags')", "(call contains (prop (ctx github) ref) 'refs/tags')"},
      {"FORMAT('{0}', github, env, vars)", "(call format '{0}' (ctx github) (ctx env) (ctx vars))"},
      {"join(github)", "(call join (ctx github))"},
      {"join(github, ', ')", "(call join (ctx github) ', ')"},
      {"hashFiles('a', 'b', 'c')", "(call hashfiles 'a' 'b' 'c')"},
      {"fromJSON(inputs.x).y", "(prop (call fromjson (prop (ctx inputs) x)) y)"},
      {" \t\r\ngithub\n", "(ctx github)"},
      {"github.x==1", "(== (prop (ctx github) x) 1)"},
  };
  for (const auto& c : cases) {
    auto r = ParseExpr(c.text);
    // GoogleTest evaluates the streamed message only when the check fails, so error() isn't asked
    // of a good result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    // Holds for " \t\r\ngithub\n" as well: the blanks are skipped while reading but stay in src.
    EXPECT_EQ(r->src, c.text);
    EXPECT_EQ(show(r->root), c.tree) << c.text;
  }
}

// Accepted texts go through the whole parser, refused ones straight to parseNumber.
TEST(ParseExpr, Numbers) {
  struct numCase {
    std::string text;
    double value;
  };
  // The hex limit is on the value, not the digit count: 17 digits that amount to 1 are fine. The
  // largest one, 2^63 - 1, has no exact double; both it and the expected literal round to 2^63, so
  // exact comparison works. An underscore may stand singly between digits, making 1_0.2_5e1_0
  // equal to 10.25e10. Leading zeros don't mean octal. A value too small for a double becomes 0
  // instead of an error.
  const std::vector<numCase> cases = {
      {"0x10", 16},
      {"-0x10", -16},
      {"0X1F", 31},
      {"0x7FFFFFFFFFFFFFFF", 9223372036854775807.0},
      {"0x00000000000000001", 1},
      {"1_000", 1000},
      {"1e5", 1e5},
      {"1E+5", 1e5},
      {"2e-3", 2e-3},
      {"1.", 1},
      {"-.5", -0.5},
      {"007", 7},
      {"1_0.2_5e1_0", 10.25e10},
      {"1e-400", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto r = ParseExpr(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    // The sign is part of the number, so "-0x10" is a single literal too. std::get throws if the
    // root is another kind of node, which fails the test.
    auto& lit = std::get<literal>(r->root.rootNode());
    EXPECT_EQ(std::get<double>(lit.v), c.value) << c.text;
  }
  // Only receives the output; the loop checks the returned flag and never reads it.
  double v;
  // parseNumber is called directly because a text such as "" would be stopped earlier by the
  // parser. The list includes forms that strtod would take, such as "inf", "nan", "+1" and
  // "0x1p3", so replacing the parsing with a bare strtod call would show up here.
  for (std::string bad : {"0x8000000000000000",
                          "-0x8000000000000000",
                          "0xFFFFFFFFFFFFFFFF",
                          "0x1p3",
                          "0x",
                          "0x1.0",
                          "0x_1",
                          "1e400",
                          "1__0",
                          "1_",
                          "_1",
                          "1e",
                          "1e+",
                          "1.2.3",
                          "1_.5",
                          "1._5",
                          "1e_5",
                          ".",
                          "-",
                          "-.",
                          "1a",
                          "1ee5",
                          "inf",
                          "nan",
                          "+1",
                          ""}) {
    EXPECT_FALSE(parseNumber(bad, v)) << bad;
  }
}

// Shared by the ParseExpr error table and the template-mode one below.
struct errCase {
  std::string text;
  std::string error;
};

TEST(ParseExpr, Errors) {
  // Positions are zero-based byte offsets. A missing piece is reported at the end of the text, a
  // wrong argument count at the function's name, spelled as the caller wrote it:
  // "!Success(github)" gives Success at 1. There is no subtraction: "2-1" reads as 2 followed by
  // the number -1. Unlike contexts, true, false and null must be in lower case. An unknown name is
  // called a function only when "(" follows. In "'é' == foo" the é takes two bytes, which puts foo
  // at 8. The byte 0xC3 is shown as U+00C3, itself written as C3 83.
  const std::vector<errCase> cases = {
      {"", "expected an expression at position 0"},
      {"   ", "expected an expression at position 3"},
      {"}}", "expected an expression at position 0"},
      {"success", "unknown context \"success\" at position 0"},
      {"TRUE", "unknown context \"TRUE\" at position 0"},
      {"True", "unknown context \"True\" at position 0"},
      {"'abc", "unterminated string at position 0"},
      {"github == 'abc", "unterminated string at position 10"},
      {"github\f", "unexpected character '\\f' at position 6"},
      {"\vgithub", "unexpected character '\\v' at position 0"},
      {"2-1", "unexpected number -1 at position 1"},
      {"-x", "unexpected character '-' at position 0"},
      {"0x8000000000000000", "invalid number \"0x8000000000000000\" at position 0"},
      {"github == 0x1p3", "invalid number \"0x1p3\" at position 10"},
      {"0x", "invalid number \"0x\" at position 0"},
      {"1e400", "invalid number \"1e400\" at position 0"},
      {"1__0", "invalid number \"1__0\" at position 0"},
      {"1_", "invalid number \"1_\" at position 0"},
      {"1e", "invalid number \"1e\" at position 0"},
      {"1.2.3", "invalid number \"1.2.3\" at position 0"},
      {"1e+5x", "invalid number \"1e+5x\" at position 0"},
      {"github.0", "expected a property name after \".\", got number 0 at position 7"},
      {"github.'x'", "expected a property name after \".\", got string at position 7"},
      {"github.", "expected a property name after \".\", got end of expression at position 7"},
      {"github.(", "expected a property name after \".\", got \"(\" at position 7"},
      {"github[]", "unexpected \"]\" at position 7"},
      {"github['x'", "expected \"]\", got end of expression at position 10"},
      {"github[*", "expected \"]\", got end of expression at position 8"},
      {"contains(github.ref)", "contains takes 2 arguments, got 1 at position 0"},
      {"join(github, env, vars)", "join takes 1 or 2 arguments, got 3 at position 0"},
      {"format()", "format takes at least 1 arguments, got 0 at position 0"},
      {"toJson(github, env)", "toJson takes 1 arguments, got 2 at position 0"},
      {"!Success(github)", "Success takes 0 arguments, got 1 at position 1"},
      {"format(github env)", "expected \",\", got \"env\" at position 14"},
      {"format(github,)", "unexpected \")\" at position 14"},
      {"format(github", "expected \",\", got end of expression at position 13"},
      {"format(", "unexpected end of expression at position 7"},
      {"foo(1)", "unknown function \"foo\" at position 0"},
      {"github()", "unknown function \"github\" at position 0"},
      {"true()", "unexpected \"(\" at position 4"},
      {"}", "unexpected character '}' at position 0"},
      {"github }", "unexpected character '}' at position 7"},
      {"github }}", "unexpected \"}}\" at position 7"},
      {"format('}}') }} x", "unexpected \"}}\" at position 13"},
      {"github env", "unexpected \"env\" at position 7"},
      {"github = env", "unexpected character '=' at position 7"},
      {"github & env", "unexpected character '&' at position 7"},
      {"github | env", "unexpected character '|' at position 7"},
      {"github ==", "unexpected end of expression at position 9"},
      {"( github", "expected \")\", got end of expression at position 8"},
      {"()", "unexpected \")\" at position 1"},
      {"!", "unexpected end of expression at position 1"},
      {"github\"", "unexpected character '\"' at position 6"},
      {"github\\", "unexpected character '\\\\' at position 6"},
      {"github\x01", "unexpected character '\\x01' at position 6"},
      {"github\x7f", "unexpected character '\\x7f' at position 6"},
      // A multi-byte character is reported by its first byte, as the code point of that
      // byte's value; positions count bytes.
      {"github é", "unexpected character '\xc3\x83' at position 7"},
      {"'é' == github.", "expected a property name after \".\", got end of expression at position 15"},
      {"'é' == foo", "unknown context \"foo\" at position 8"},
      {"github \xc2\x80", "unexpected character '\xc3\x82' at position 7"},
      {"github \x85", "unexpected character '\\u0085' at position 7"},
  };
  for (const auto& c : cases) {
    auto r = ParseExpr(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

// Callers can get position and message apart from each other through the typed error; text() joins
// them with " at position ".
TEST(ParseExpr, ErrorCarriesPosition) {
  auto r = ParseExpr("github == foo");
  ASSERT_FALSE(r.ok());
  const ExprError* e = r.error().as<ExprError>();
  // Must stop the test here, as the next lines dereference e.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Pos, 10u);
  EXPECT_EQ(e->Msg, "unknown context \"foo\"");
}

// The innermost operand counts as a level itself, so 49 wrappers around it pass and 50 fail.
// Parentheses, "!", call arguments and indexes all draw on the same limit.
TEST(ParseExpr, NestingLimit) {
  const std::string nest = "the expression nests deeper than 50 levels";
  struct depthCase {
    std::string text;
    std::string error;  // empty: parses
  };
  // The position is where the first token beyond the limit starts, so the blank before github
  // moves it from 50 to 51. "format(" and "[github" are 7 bytes each: 50 times "format(" is 350,
  // and 6 + 49 * 7 = 349 is the last "[", with its operand at 350. The inputs of 10000 and 100000
  // characters must stop at level 50 instead of recursing on. "[" can't begin an expression, so
  // that row fails at once, before nesting matters.
  const std::vector<depthCase> cases = {
      {rep("(", 49) + "github" + rep(")", 49), ""},
      {rep("(", 50) + "github" + rep(")", 50), nest + " at position 50"},
      {rep("(", 50) + " github" + rep(")", 50), nest + " at position 51"},
      {rep("!", 49) + "github", ""},
      {rep("!", 50) + "github", nest + " at position 50"},
      {rep("!", 10000) + "github", nest + " at position 50"},
      {rep("format(", 49) + "github" + rep(")", 49), ""},
      {rep("format(", 50) + "github" + rep(")", 50), nest + " at position 350"},
      {"github" + rep("[github", 49) + rep("]", 49), ""},
      {"github" + rep("[github", 50) + rep("]", 50), nest + " at position 350"},
      {rep("(", 100000), nest + " at position 50"},
      {rep("[", 100000), "unexpected \"[\" at position 0"},
  };
  for (const auto& c : cases) {
    auto r = ParseExpr(c.text);
    if (c.error.empty()) {
      // The texts run to 100000 characters, so failure messages show just the first 60.
      EXPECT_TRUE(r.ok()) << c.text.substr(0, 60) << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.text.substr(0, 60);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// Chains add no depth: long ones parse, and their trees are copied and freed without
// recursion (run under AddressSanitizer, a recursive release would overflow the stack).
TEST(ParseExpr, LongChains) {
  // A thousand times the nesting limit, so a parser that counted links as levels would refuse
  // these texts.
  const int n = 50000;
  for (std::string text : {
           "github" + rep(".a", n),
           "github" + rep("[0]", n),
           "github" + rep(".*", n),
           "github" + rep(" && env", n),
           "github" + rep(" == env", n),
           "github" + rep(" < env", n),
           "format('x'" + rep(", github", n) + ")",
       }) {
    auto r = ParseExpr(text);
    ASSERT_TRUE(r.ok()) << text.substr(0, 40) << ": " << r.error().text();
    // Copy and original are both released at the end of each round, so copying and freeing are
    // tried on every chain shape.
    Tree copy = r->root;
    // Each link adds at least one node: n times ".a" makes n property nodes on top of github.
    EXPECT_GE(copy.size(), static_cast<std::size_t>(n));
  }
  auto bad = ParseExpr("github" + rep(" || env", n) + " ||");
  ASSERT_FALSE(bad.ok());
  // github is 6 bytes, each " || env" 7 and the trailing " ||" 3, so the end is at 6 + 350000 + 3
  // = 350009.
  EXPECT_EQ(bad.error().text(), "unexpected end of expression at position " + std::to_string(6 + 7 * n + 3));
}

// In template mode the expression must be closed by "}}", and end is the offset just behind it,
// where a caller can go on reading text.
TEST(ParseExprAt, TemplateMode) {
  const std::string text = "${{ github.sha }}";
  // Offset 3 is just behind "${{".
  auto r = parseExprAt(text, 3, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->end, text.size());
  EXPECT_EQ(show(r->tree), "(prop (ctx github) sha)");

  const std::string inner = "${{ format('}}') }} tail";
  auto s = parseExprAt(inner, 3, true);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // The "}}" at 12 lies within the string and doesn't close anything; the real one is at 17 and
  // 18, so end is 19 and " tail" is left unread.
  EXPECT_EQ(s->end, 19u);
  EXPECT_EQ(show(s->tree), "(call format '}}')");

  // Positions count from the start of the whole text, not from offset 3. With nothing after "${{"
  // the missing expression is reported, not the missing "}}"; the latter needs a complete
  // expression first.
  const std::vector<errCase> errors = {
      {"${{ github", "missing \"}}\" at position 10"},
      {"${{ github env }}", "unexpected \"env\" at position 11"},
      {"${{}}", "expected an expression at position 3"},
      {"${{   }}", "expected an expression at position 6"},
      {"${{", "expected an expression at position 3"},
      {"${{ foo }}", "unknown context \"foo\" at position 4"},
  };
  for (const auto& c : errors) {
    auto e = parseExprAt(c.text, 3, true);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().text(), c.error) << c.text;
  }

  // Without template mode the expression runs to the end of the text, here 9. The "xx" before the
  // start offset is not looked at, or it would be an unknown context.
  auto bare = parseExprAt("xx github", 3, false);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->end, 9u);
}

// Reads one text with a token of each kind tried here and checks what next() hands out in turn.
TEST(Lexer, Tokens) {
  lexer lx("a-b_1 >= 'x''y' 12e+3 }} ]", 0);
  struct want {
    tokKind kind;
    std::string val;
    std::size_t pos;
    std::string desc;
  };
  // The dash belongs to the identifier, so "a-b_1" is one token. A string's val has its quotes
  // removed and the doubled one reduced, while pos still points at the opening quote. tokClose and
  // tokEnd carry an empty val, and describe supplies their wording. Once the text is used up,
  // tokEnd stands at its length, 26.
  const std::vector<want> wants = {
      {tokIdent, "a-b_1", 0, "\"a-b_1\""},   {tokPunct, ">=", 6, "\">=\""},
      {tokString, "x'y", 9, "string"},       {tokNumber, "12e+3", 16, "number 12e+3"},
      {tokClose, "", 22, "\"}}\""},          {tokPunct, "]", 25, "\"]\""},
      {tokEnd, "", 26, "end of expression"},
  };
  for (const auto& w : wants) {
    // Each call moves the lexer on, so the rows must stay in text order.
    token t = lx.next();
    EXPECT_EQ(t.kind, w.kind) << w.val;
    EXPECT_EQ(std::string(t.val), w.val);
    EXPECT_EQ(t.pos, w.pos) << w.val;
    EXPECT_EQ(describe(t), w.desc);
  }
}

// The fixed sizes make adding or removing a context or function a deliberate change in two places.
TEST(ExprTables, FunctionsAndContexts) {
  EXPECT_EQ(exprContexts().size(), 12u);
  EXPECT_EQ(exprFuncs().size(), 12u);
  // Each listed context must also be accepted by the parser as an expression of its own.
  for (auto c : exprContexts()) EXPECT_TRUE(ParseExpr(std::string(c)).ok()) << c;
}

}  // namespace
}  // namespace vorn::actions
