#include "cli/envwait.h"

#include <gtest/gtest.h>

namespace vorn::cli::envwait {
namespace {

TEST(EnvWait, Parse) {
  struct Case {
    std::string text;
    std::optional<std::string_view> env;
    bool ok;
    std::string name, detail;
  } cases[] = {
      {"environment:prod", std::nullopt, true, "prod", ""},
      {"environment:prod (2 reviewers)", std::nullopt, true, "prod", "2 reviewers"},
      {"environment:prod ( spaced )", std::nullopt, true, "prod", "spaced"},
      {"environment:prod   wait timer  ", std::nullopt, true, "prod", "wait timer"},
      {"environment:prod (unclosed", std::nullopt, true, "prod", "(unclosed"},
      {"environment:prod ()", std::nullopt, true, "prod", ""},
      {"environment:prod (a) (b)", std::nullopt, true, "prod", "a) (b"},
      {"environment:prod (x)", std::string_view("staging"), true, "staging", "x"},
      {"environment:prod", std::string_view(""), true, "prod", ""},
      {"environment:", std::nullopt, false, "", ""},
      {"environment: prod", std::nullopt, false, "", ""},
      {"environment: prod", std::string_view("staging"), false, "", ""},
      {"Environment:prod", std::nullopt, false, "", ""},
      {"runner:linux", std::nullopt, false, "", ""},
      {"", std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    auto w = Parse(c.text, c.env);
    ASSERT_EQ(w.has_value(), c.ok) << c.text;
    if (!w) continue;
    EXPECT_EQ(w->name, c.name) << c.text;
    EXPECT_EQ(w->detail, c.detail) << c.text;
  }
}

}  // namespace
}  // namespace vorn::cli::envwait
