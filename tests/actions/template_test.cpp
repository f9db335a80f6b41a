/*
 * Splits text holding ${{ }} expressions with parseTemplate and checks the segments or the error
 * it gives. Segments are flattened by render into strings, with show printing each expression's
 * tree, so a row compares text, source and structure at once. Every input also goes through
 * CheckTemplate, which must agree with parseTemplate on success and on the exact error.
 */
#include "actions/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_test_util.h"

namespace vorn::actions {
namespace {

using testing::show;

// Segments as "text:..." and "expr:src=tree".
std::vector<std::string> render(const std::vector<segment>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs) {
    // A segment with an expression is shown by its source and tree alone; its text is ignored.
    if (s.expr) {
      out.push_back("expr:" + s.expr->src + "=" + show(s.expr->root));
    } else {
      out.push_back("text:" + s.text);
    }
  }
  return out;
}

TEST(ParseTemplate, Segments) {
  struct tcase {
    std::string text;
    std::vector<std::string> segs;
  };
  // Empty stretches give no segment, so "" yields none and adjacent expressions have nothing
  // between them. A }} inside quotes doesn't close the expression, and the source is kept without
  // its surrounding whitespace.
  const std::vector<tcase> cases = {
      {"", {}},
      {"plain text }} here", {"text:plain text }} here"}},
      {"echo ${{ github.sha }} done",
       {"text:echo ", "expr:github.sha=(prop (ctx github) sha)", "text: done"}},
      {"${{ github }}${{env}}", {"expr:github=(ctx github)", "expr:env=(ctx env)"}},
      {"${{ format('}}') }}", {"expr:format('}}')=(call format '}}')"}},
      {"${{\n\tgithub.ref\n}}x", {"expr:github.ref=(prop (ctx github) ref)", "text:x"}},
      {"$${{ github }}{", {"text:$", "expr:github=(ctx github)", "text:{"}},
      {"${ {github}} ${{ vars.x}}", {"text:${ {github}} ", "expr:vars.x=(prop (ctx vars) x)"}},
  };
  for (const auto& c : cases) {
    auto r = parseTemplate(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(render(*r), c.segs) << c.text;
    // CheckTemplate returns an error value that tests false when there is no problem.
    EXPECT_FALSE(CheckTemplate(c.text)) << c.text;
  }
}

TEST(ParseTemplate, Errors) {
  struct ecase {
    std::string text;
    std::string error;
  };
  // Positions are zero-based byte offsets into the whole text, not into the expression. In "é ${{
  // x }}" the é takes two bytes, which puts x at 7.
  const std::vector<ecase> cases = {
      {"${{}}", "expected an expression at position 3"},
      {"${{   }}", "expected an expression at position 6"},
      {"${{ github", "missing \"}}\" at position 10"},
      {"${{ foo }}", "unknown context \"foo\" at position 4"},
      {"ok ${{ github }} then ${{ github. }}",
       "expected a property name after \".\", got \"}}\" at position 34"},
      {"é ${{ x }}", "unknown context \"x\" at position 7"},
      {"${{ 'a }}", "unterminated string at position 4"},
      {"${{ github }", "unexpected character '}' at position 11"},
  };
  for (const auto& c : cases) {
    auto r = parseTemplate(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
    EXPECT_EQ(CheckTemplate(c.text).text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vorn::actions
