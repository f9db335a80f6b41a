#include "cli/subcommand.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::cli {
namespace {

struct Call {
  bool forced = false;  // a flag some rows need
  std::string ran;
};

int mark(Call& c, const char* what) {
  c.ran = what;
  return 0;
}

TEST(Subcommand, FindRowByWordCountAndFlags) {
  const Rows<Call> rows = {
      {"list", 1, [](Call& c) { return mark(c, "list/1"); }},
      {"list", 2, [](Call& c) { return mark(c, "list/2"); }},
      {"drop", 1, [](Call& c) { return mark(c, "drop/forced"); }, [](const Call& c) { return c.forced; }},
      {"view", anyOperands, [](Call& c) { return mark(c, "view"); }},
      {"list", anyOperands, [](Call& c) { return mark(c, "list/any"); }},
  };
  const Rows<Call> more = {
      {"drop", 1, [](Call& c) { return mark(c, "drop/more"); }},
      {"view", 0, [](Call& c) { return mark(c, "view/more"); }},
      {"stop", 0, [](Call& c) { return mark(c, "stop"); }},
  };
  struct Case {
    std::string word;
    size_t operands;
    bool forced;
    std::string ran;  // "" for no row
  };
  const Case cases[] = {
      {"list", 1, false, "list/1"},
      {"list", 2, false, "list/2"},
      {"list", 0, false, "list/any"},
      {"list", 7, false, "list/any"},
      {"view", 0, false, "view"},
      {"view", 5, false, "view"},
      {"drop", 1, true, "drop/forced"},
      {"drop", 1, false, "drop/more"},
      {"drop", 2, true, ""},
      {"stop", 0, false, "stop"},
      {"stop", 1, false, ""},
      {"List", 1, false, ""},
      {"", 0, false, ""},
      {"remove", 1, false, ""},
  };
  for (const auto& c : cases) {
    Call call{c.forced, ""};
    const Row<Call>* r = findRow({&rows, &more}, c.word, call, c.operands);
    if (c.ran.empty()) {
      EXPECT_EQ(r, nullptr) << c.word << " " << c.operands;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.word << " " << c.operands;
    (void)r->run(call);
    EXPECT_EQ(call.ran, c.ran) << c.word << " " << c.operands;
  }
  // By word alone: the first row of it in the tables' order, whatever it takes.
  ASSERT_NE(findRow(rows, "list"), nullptr);
  EXPECT_EQ(findRow(rows, "list")->operands, 1u);
  ASSERT_NE(findRow({&rows, &more}, "stop"), nullptr);
  EXPECT_EQ(findRow({&rows, &more}, "stop")->word, "stop");
  EXPECT_EQ(findRow(rows, "stop"), nullptr);
}

}  // namespace
}  // namespace vorn::cli
