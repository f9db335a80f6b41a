#include <gtest/gtest.h>

#include "cli/trace.h"

namespace vorn::cli {
namespace {

TEST(Trace, IsAW3CTraceContext) {
  std::string t = newTraceparent();
  ASSERT_EQ(t.size(), 55u) << t;
  EXPECT_EQ(t.substr(0, 3), "00-");
  EXPECT_EQ(t.substr(35, 1), "-");
  EXPECT_EQ(t.substr(52), "-01");
  for (size_t i : {3, 36}) {
    size_t n = i == 3 ? 32 : 16;
    EXPECT_EQ(t.substr(i, n).find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_NE(newTraceparent(), t);
  EXPECT_EQ(&processTraceparent(), &processTraceparent());
  EXPECT_EQ(processTraceparent().size(), 55u);
}

}  // namespace
}  // namespace vorn::cli
