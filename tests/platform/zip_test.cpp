/*
 * Writes a small archive with libzip, then checks how ZipArchive lists and reads it, opened once
 * by path and once through a descriptor of an unnamed copy. The entries mix Unix and DOS
 * attributes so that kind and permissions are derived in different ways. It ends with the two
 * openings that must fail: a path that doesn't exist and an empty file.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "platform/files.h"
#include "support/harness.h"

namespace vorn::platform {
namespace {

TEST(Zip, EntriesInOrderWithKindsAndPermissions) {
  testing::TempDir tmp;
  std::string path = tmp.file("a.zip");
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  struct {
    // Unix entries carry their mode in the upper 16 bits of attr, hence the shifts by 16; DOS ones
    // use the low bits, 0x10 for a directory and 0x01 for read-only.
    const char* name;
    zip_uint8_t opsys;
    zip_uint32_t attr;
  } adds[] = {
      {"b.sh", ZIP_OPSYS_UNIX, 0100755u << 16},  {"dosdir", ZIP_OPSYS_DOS, 0x10},
      {"ro.txt", ZIP_OPSYS_DOS, 0x01},           {"slash/", ZIP_OPSYS_UNIX, 0100644u << 16},
      {"a.txt", ZIP_OPSYS_UNIX, 0100600u << 16},
  };
  // libzip reads this buffer only in zip_close, and the 0 passed for freep leaves it with the
  // caller, so it must live until then.
  static const char data[] = "hello";
  for (const auto& a : adds) {
    auto idx = zip_file_add(z, a.name, zip_source_buffer(z, data, 5, 0), ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0);
    zip_file_set_external_attributes(z, idx, 0, a.opsys, a.attr);
  }
  ASSERT_EQ(zip_close(z), 0);

  // By its path, and through a descriptor of a file without a name that holds it.
  for (bool byPath : {true, false}) {
    SCOPED_TRACE(byPath ? "by its path" : "through a descriptor");
    base::Result<std::unique_ptr<ZipArchive>> arc = base::Error("not opened");
    if (byPath) {
      arc = ZipArchive::open(path);
    } else {
      auto file = makeUnnamedFile(tmp.path());
      ASSERT_TRUE(file.ok()) << file.error().text();
      Fd archive(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_FALSE(copyWhole(archive.get(), path, file->fd.get(), file->name));
      arc = ZipArchive::open(std::move(file->fd));
    }
    ASSERT_TRUE(arc.ok()) << arc.error().text();
    const auto& es = (*arc)->entries();
    ASSERT_EQ(es.size(), 5u);
    // A DOS directory gets 0777 and a read-only DOS file 0444. "slash/" has a regular file's mode,
    // so its trailing slash alone makes it a directory, and it keeps 0644.
    struct {
      std::string name;
      bool dir;
      unsigned perm;
    } want[] = {{"b.sh", false, 0755},
                {"dosdir", true, 0777},
                {"ro.txt", false, 0444},
                {"slash/", true, 0644},
                {"a.txt", false, 0600}};
    for (size_t i = 0; i < es.size(); i++) {
      EXPECT_EQ(es[i].name, want[i].name);
      EXPECT_EQ(es[i].dir, want[i].dir) << es[i].name;
      EXPECT_EQ(es[i].perm, want[i].perm) << es[i].name;
    }
    auto r = (*arc)->openEntry(es[4]);
    ASSERT_TRUE(r.ok());
    char buf[16];
    auto n = (*r)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, *n), "hello");
    EXPECT_FALSE((*r)->close());
  }

  EXPECT_FALSE(ZipArchive::open(tmp.file("missing.zip")).ok());
  auto empty = makeUnnamedFile(tmp.path());
  ASSERT_TRUE(empty.ok());
  auto notZip = ZipArchive::open(std::move(empty->fd));
  ASSERT_FALSE(notZip.ok());
  EXPECT_EQ(notZip.error().text(), "zip: Not a zip archive");
}

}  // namespace
}  // namespace vorn::platform
