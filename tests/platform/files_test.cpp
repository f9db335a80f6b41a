#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/harness.h"

namespace vorn::platform {
namespace {

TEST(WriteFileAtomic, ReplacesWithTheModeAndLeavesNoTemporaryFile) {
  for (bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "durable" : "not flushed");
    testing::TempDir dir;
    std::string path = dir.write("f", "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_FALSE(writeFileAtomic(path, "42", 0600, durable));
    EXPECT_EQ(testing::readFile(path), "42");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto entries = readDir(dir.path());
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), 1u) << "the temporary file is gone";
    // A missing folder is told apart by its payload, so that a caller can make it and retry.
    EXPECT_TRUE(writeFileAtomic(dir.file("none/f"), "1", 0600, durable).is<NotExist>());
  }
}

}  // namespace
}  // namespace vorn::platform
