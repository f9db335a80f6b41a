#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/signals.h"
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
    EXPECT_TRUE(writeFileAtomic(dir.file("none/f"), "1", 0600, durable).is<notExist>());
  }
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = readDir(dir);
  if (entries.ok())
    for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempFile, RemovedOnEveryWayOutUnlessKept) {
  testing::TempDir dir;
  std::string kept;
  {
    tempFile gone;
    ASSERT_EQ(gone.make(dir.file("a-XXXXXX.zip"), 4), 0);
    EXPECT_EQ(gone.path().substr(gone.path().size() - 4), ".zip") << "the suffix stays";
    EXPECT_EQ(::fcntl(gone.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat st;
    ASSERT_EQ(::fstat(gone.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_FALSE(writeAll(gone.fd(), "x", gone.path()));
    tempFile stays;
    ASSERT_EQ(stays.make(dir.file("b-XXXXXX")), 0);
    EXPECT_EQ(stays.close(), 0);
    EXPECT_EQ(stays.fd(), -1);
    stays.keep();
    kept = stays.path();
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{kept.substr(dir.path().size() + 1)});

  // A folder that is not there: the errno, and nothing to remove.
  tempFile none;
  EXPECT_EQ(none.make(dir.file("none/c-XXXXXX")), ENOENT);
  EXPECT_EQ(none.fd(), -1);
}

TEST(TempFile, ATerminationRunsItsCleanupAndRemovesIt) {
  testing::TempDir dir;
  tempFile f;
  std::string seen;
  ASSERT_EQ(f.make(dir.file("t-XXXXXX"), 0, 0, [&](const std::string& path) { seen = path; }), 0);
  runTerminationCleanups();
  EXPECT_EQ(seen, f.path());
  EXPECT_TRUE(namesIn(dir.path()).empty());
  // Kept, it is no longer the termination's.
  tempFile k;
  ASSERT_EQ(k.make(dir.file("k-XXXXXX")), 0);
  k.keep();
  runTerminationCleanups();
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

TEST(TempFolder, RemovedWithWhatItHolds) {
  testing::TempDir tmp;
  testing::ScopedEnv env("TMPDIR", tmp.path());
  std::string path;
  {
    tempFolder folder;
    ASSERT_FALSE(folder.make("vorn-t-"));
    path = folder.path();
    EXPECT_EQ(path.rfind(tmp.path() + "/vorn-t-", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_FALSE(writeNewFile(path + "/f", "x", 0600));
  }
  EXPECT_TRUE(namesIn(tmp.path()).empty());

  tempFolder signalled;
  ASSERT_FALSE(signalled.make("vorn-s-"));
  ASSERT_FALSE(writeNewFile(signalled.path() + "/f", "x", 0600));
  runTerminationCleanups();
  EXPECT_TRUE(namesIn(tmp.path()).empty());
}

// Every way to a file without a name leaves no entry in its folder from the moment it is
// made; what is written to it reads back whole, however far it was written, through
// copyWhole, whose pieces are smaller than the file.
TEST(UnnamedFile, HasNoNameAndGivesBackAllThatWasWritten) {
  testing::TempDir tmp;
  testing::ScopedEnv env("TMPDIR", tmp.path());
  struct Case {
    std::string name;
    std::function<base::Result<unnamedFile>()> make;
  } cases[] = {
      {"in the temporary folder", [] { return makeUnnamedFile(); }},
      {"in a folder", [&] { return makeUnnamedFile(tmp.path()); }},
      {"named and removed at once", [&] { return unlinkedFile(tmp.path()); }},
  };
  std::string data;
  for (int i = 0; data.size() < 200000; i++) data += std::to_string(i) + ",";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = c.make();
    ASSERT_TRUE(file.ok()) << file.error().text();
    EXPECT_EQ(file->name, tmp.path());
    EXPECT_TRUE(namesIn(tmp.path()).empty());
    struct stat st;
    ASSERT_EQ(::fstat(file->fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_FALSE(writeAll(file->fd.get(), data, file->name));

    testing::TempDir out;
    std::string copy = out.file("copy");
    ASSERT_FALSE(writeNewFile(copy, 0600, [&](int fd) {
      EXPECT_FALSE(writeAll(fd, "<", copy));
      return copyWhole(file->fd.get(), file->name, fd, copy);
    }));
    EXPECT_TRUE(testing::readFile(copy) == "<" + data);
    // Its own offset stays at the end: what is written next follows.
    EXPECT_EQ(::lseek(file->fd.get(), 0, SEEK_CUR), static_cast<off_t>(data.size()));
  }

  EXPECT_EQ(makeUnnamedFile(tmp.file("none")).error().text(),
            "open " + tmp.file("none") + ": no such file or directory");
  EXPECT_EQ(unlinkedFile(tmp.file("none")).error().text(),
            "open " + tmp.file("none") + "/.vorn-XXXXXX: no such file or directory");
  base::Error err = copyWhole(-1, "from", -1, "to");
  EXPECT_EQ(err.text(), "read from: bad file descriptor");
}

TEST(WriteNewFile, RefusesAPathTakenByAFileOrALink) {
  testing::TempDir dir;
  std::string path = dir.file("new");
  ASSERT_FALSE(writeNewFile(path, "data", 0640));
  EXPECT_EQ(testing::readFile(path), "data");
  EXPECT_TRUE(writeNewFile(path, "again", 0640));
  EXPECT_EQ(testing::readFile(path), "data");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  base::Error err = writeNewFile(dir.file("link"), "x", 0600);
  EXPECT_EQ(err.text(), "open " + dir.file("link") + ": file exists");
  EXPECT_EQ(testing::readFile(dir.file("elsewhere")), "");
}

TEST(SyncDir, NamesTheFolderItCannotOpen) {
  testing::TempDir dir;
  EXPECT_FALSE(syncDir(dir.path()));
  base::Error err = syncDir(dir.file("none"));
  EXPECT_EQ(err.text(), "open " + dir.file("none") + ": no such file or directory");
  EXPECT_TRUE(err.is<notExist>());
}

}  // namespace
}  // namespace vorn::platform
