#include "cli/string_list.h"

#include <gtest/gtest.h>

#include "base/io.h"

namespace vorn::cli {
namespace {

TEST(StringList, KeepsEveryUseInOrderUnchanged) {
  base::StringWriter err;
  base::FlagSet fs("vorn x", err);
  stringList inputs;
  fs.var(inputs, "f", "an input");
  ASSERT_FALSE(base::parseFlags(fs, {"-f", "a=1,2", "op", "-f", " b = 2 ", "-f="}));
  EXPECT_EQ(inputs.values, (std::vector<std::string>{"a=1,2", " b = 2 ", ""}));
  EXPECT_EQ(inputs.str(), "a=1,2, b = 2 ,");
  EXPECT_EQ(fs.args(), std::vector<std::string>{"op"});
}

}  // namespace
}  // namespace vorn::cli
