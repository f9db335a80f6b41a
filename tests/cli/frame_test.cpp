#include <gtest/gtest.h>

#include "cli/frame.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using vorn::testing::runCli;

TEST(Frame, VersionIgnoresWhatFollows) {
  for (auto word : {"version", "-version", "--version"}) {
    auto r = runCli({word, "extra"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "vorn v0.1.13\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace vorn::cli
