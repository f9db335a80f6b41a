#include "cli/subcommand.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::cli {
namespace {

struct rowCall {
  bool forced = false;  // a flag some rows need
  std::string ran;
};

int mark(rowCall& c, const char* what) {
  c.ran = what;
  return 0;
}

TEST(Subcommand, RowsByWordJoinedTablesAndWhatARowFits) {
  const Rows<rowCall> rows = {
      {"list", 1, [](rowCall& c) { return mark(c, "list/1"); }},
      {"drop", 1, [](rowCall& c) { return mark(c, "drop/forced"); },
       [](const rowCall& c) { return c.forced; }},
      {"view", anyOperands, [](rowCall& c) { return mark(c, "view"); }},
      {"list", anyOperands, [](rowCall& c) { return mark(c, "list/any"); }},
  };
  const Rows<rowCall> more = {
      {"drop", 1, [](rowCall& c) { return mark(c, "drop/more"); }},
      {"stop", 0, [](rowCall& c) { return mark(c, "stop"); }},
  };
  const Rows<rowCall> all = joinRows({&rows, &more});
  ASSERT_EQ(all.size(), rows.size() + more.size());

  // By word alone: the first row of it in the tables' order, whatever it takes.
  struct Found {
    std::string word;
    std::string ran;  // "" for no row
  };
  const Found found[] = {
      {"list", "list/1"}, {"drop", "drop/forced"}, {"view", "view"}, {"stop", "stop"}, {"List", ""}, {"", ""},
  };
  for (const auto& f : found) {
    const Row<rowCall>* r = findRow(all, f.word);
    if (f.ran.empty()) {
      EXPECT_EQ(r, nullptr) << f.word;
      continue;
    }
    ASSERT_NE(r, nullptr) << f.word;
    rowCall call;
    (void)r->run(call);
    EXPECT_EQ(call.ran, f.ran) << f.word;
  }
  EXPECT_EQ(findRow(rows, "stop"), nullptr);

  // A row fits its operand count (any, for anyOperands) and the flags it needs.
  struct Fit {
    size_t row;
    size_t operands;
    bool forced;
    bool fits;
  };
  const Fit fits[] = {
      {0, 1, false, true},  {0, 2, false, false}, {0, 0, false, false}, {1, 1, true, true},
      {1, 1, false, false}, {1, 2, true, false},  {2, 0, false, true},  {2, 5, false, true},
  };
  for (const auto& f : fits) {
    rowCall call{f.forced, ""};
    EXPECT_EQ(all[f.row].fits(call, f.operands), f.fits) << all[f.row].word << " " << f.operands;
  }
}

}  // namespace
}  // namespace vorn::cli
