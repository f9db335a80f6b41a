#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace vorn::platform {
namespace {

TEST(dynLib, MissingLibraryOrSymbolIsAnErrorNotACrash) {
  dynLib none("libvorn-no-such-library.so.1");
  EXPECT_FALSE(none.ok());
  EXPECT_NE(none.error().find("libvorn-no-such-library.so.1"), std::string::npos) << none.error();
  EXPECT_EQ(none.sym<void (*)()>("anything"), nullptr);

  dynLib libc("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  auto strlen = libc.sym<size_t (*)(const char*)>("strlen");
  ASSERT_NE(strlen, nullptr);
  EXPECT_EQ(strlen("four"), 4u);
  EXPECT_EQ(libc.sym<void (*)()>("vorn_no_such_symbol"), nullptr);
  EXPECT_FALSE(libc.ok());
  EXPECT_NE(libc.error().find("vorn_no_such_symbol"), std::string::npos) << libc.error();
}

}  // namespace
}  // namespace vorn::platform
