/*
 * Pins down how ParseCondition sorts a condition text into one expression, a template of segments,
 * or nothing, and whether it notes a status function call. The tables drive the parser with one
 * text per row and compare trees through show, which prints them in prefix form. A last test
 * checks the status flag on very long chains.
 */
#include "actions/condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_test_util.h"

namespace vorn::actions {
namespace {

using testing::show;

// Blank text yields neither root nor template. Bare text, or text that is wholly one ${{ }},
// yields a root; ${{ }} mixed with other text yields a template. The flag is set by a status call
// at any depth tried here, even inside an index or an argument.
TEST(ParseCondition, Shapes) {
  struct ccase {
    std::string text;
    std::string root;  // tree of root, "" when none
    int segments;      // size of template, -1 when none
    bool status;
  };
  // "${{ success() }} && ${{ github.ref }}" has 3 segments: expression, " && ", expression. A
  // "${{" inside quotes also starts a segment, so "github == '${{ env }}'" splits in 3. Form feed
  // and U+3000 are trimmed at the ends.
  const std::vector<ccase> cases = {
      {"", "", -1, false},
      {" \t\n\u3000 ", "", -1, false},
      {"success()", "(call success)", -1, true},
      {"github.ref == 'main'", "(== (prop (ctx github) ref) 'main')", -1, false},
      {"!cancelled()", "(not (call cancelled))", -1, true},
      {"Always()", "(call always)", -1, true},
      {"contains(needs.*.result, 'failure')", "(call contains (prop (star (ctx needs)) result) 'failure')",
       -1, false},
      {"needs.build.result == 'failure'", "(== (prop (prop (ctx needs) build) result) 'failure')", -1, false},
      {"github.event_name == 'push' || failure()",
       "(|| (== (prop (ctx github) event_name) 'push') (call failure))", -1, true},
      {"format('{0}', success())", "(call format '{0}' (call success))", -1, true},
      {"env[success()]", "(index (ctx env) (call success))", -1, true},
      {"fromJSON(always()).x", "(prop (call fromjson (call always)) x)", -1, true},
      {"${{ success() }}", "(call success)", -1, true},
      {"  ${{ github.ref }}\n", "(prop (ctx github) ref)", -1, false},
      {"${{ success() }} && ${{ github.ref }}", "", 3, true},
      {"${{ github.ref }} && ${{ failure() }}", "", 3, true},
      {"${{ github.ref }} && ${{ env.x }}", "", 3, false},
      {"x ${{ github.ref }}", "", 2, false},
      {"github == '${{ env }}'", "", 3, false},
      {"\fgithub\f", "(ctx github)", -1, false},
  };
  for (const auto& c : cases) {
    auto r = ParseCondition(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    // The source is kept as given, including the blanks that were trimmed for parsing.
    EXPECT_EQ(r->src, c.text);
    EXPECT_EQ(r->root ? show(r->root->root) : "", c.root) << c.text;
    EXPECT_EQ(r->template_ ? static_cast<int>(r->template_->size()) : -1, c.segments) << c.text;
    EXPECT_EQ(r->status, c.status) << c.text;
  }
}

TEST(ParseCondition, Errors) {
  struct ecase {
    std::string text;
    std::string error;
  };
  // In "\n  github == bar" the three leading characters don't count, so bar is at 10. The quote
  // after "${{" in "github == '${{'" opens a new string at 14, as the text before "${{" is plain.
  // A form feed is refused inside the text.
  const std::vector<ecase> cases = {
      // Positions count from the trimmed text.
      {"   foo", "unknown context \"foo\" at position 0"},
      {"\n  github == bar", "unknown context \"bar\" at position 10"},
      {"github\f== env", "unexpected character '\\f' at position 6"},
      {"success", "unknown context \"success\" at position 0"},
      {"github == '${{'", "unterminated string at position 14"},
      {"github == '${{ env", "missing \"}}\" at position 18"},
      {"${{ success() }} && ${{ }}", "expected an expression at position 24"},
  };
  for (const auto& c : cases) {
    auto r = ParseCondition(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(HasStatusFunc, DeepTrees) {
  std::string text = "github";
  // Gives 50001 operands, so a search that recursed once per link could exhaust the stack.
  for (int i = 0; i < 50000; i++) text += " && env.x";
  auto without = ParseCondition(text);
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->status);
  // substr(6) cuts off "github", putting the only status call at the very start of the chain, in
  // front of 50000 operands without one.
  auto with = ParseCondition("failure()" + text.substr(6));
  ASSERT_TRUE(with.ok());
  EXPECT_TRUE(with->status);
}

}  // namespace
}  // namespace vorn::actions
