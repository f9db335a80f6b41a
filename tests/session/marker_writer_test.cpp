// The resume marker's writer on a real folder: what it writes and when it is there.
#include "session/marker_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/harness.h"
#include "support/wait.h"

namespace vorn::session {
namespace {

using testing::modeOf;
using vorn::testing::readFile;
using vorn::testing::TempDir;
using vorn::testing::waitUntil;

std::string markerPathIn(const TempDir& cfg) { return cfg.file("vorn/sessions/acme-42"); }

TEST(MarkerWriter, EachValueLandsWhileTheLoopGoesOn) {
  TempDir cfg;
  const std::string path = markerPathIn(cfg);
  markerWriter w(path);
  for (std::int64_t seq : {20, 40, 7}) {
    w.save(seq);
    EXPECT_TRUE(waitUntil([&] { return readFile(path) == std::to_string(seq); },
                          "the marker " + std::to_string(seq)));
  }
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(cfg.file("vorn/sessions")), 0700u);
  w.finish();
  EXPECT_EQ(readFile(path), "7");
}

// Whatever came before it, the last value handed over is on disk as finish returns.
TEST(MarkerWriter, TheLastValueIsOnDiskWhenFinishReturns) {
  struct Case {
    const char* name;
    std::int64_t saves;  // 1 to saves, handed over as fast as they come
    const char* before;  // the file beforehand, nullptr for none
  };
  const Case cases[] = {
      {"one value, no folder yet", 1, nullptr},
      {"a flood, no folder yet", 5000, nullptr},
      {"a flood over an older marker", 5000, "123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cfg;
    if (c.before) cfg.write("vorn/sessions/acme-42", c.before);
    markerWriter w(markerPathIn(cfg));
    for (std::int64_t seq = 1; seq <= c.saves; ++seq) w.save(seq);
    w.finish();
    EXPECT_EQ(readFile(markerPathIn(cfg)), std::to_string(c.saves));
    EXPECT_EQ(modeOf(markerPathIn(cfg)), 0600u);
    w.save(c.saves + 1);  // after finish: nothing
    EXPECT_EQ(readFile(markerPathIn(cfg)), std::to_string(c.saves));
  }
}

// The folder is made once, yet one removed under a running loop is made again.
TEST(MarkerWriter, AFolderRemovedIsMadeAgain) {
  TempDir cfg;
  markerWriter w(markerPathIn(cfg));
  w.save(1);
  ASSERT_TRUE(waitUntil([&] { return readFile(markerPathIn(cfg)) == "1"; }, "the first marker"));
  ASSERT_EQ(std::system(("rm -rf '" + cfg.file("vorn") + "'").c_str()), 0);
  w.save(2);
  w.finish();
  EXPECT_EQ(readFile(markerPathIn(cfg)), "2");
  EXPECT_EQ(modeOf(cfg.file("vorn/sessions")), 0700u);
}

// A write that fails (the folder's place is a file) is let go, and the next one too.
TEST(MarkerWriter, AFailedWriteIsLetGo) {
  TempDir cfg;
  cfg.write("vorn", "not a folder");
  markerWriter w(markerPathIn(cfg));
  w.save(1);
  w.save(2);
  w.finish();
  EXPECT_EQ(readFile(cfg.file("vorn")), "not a folder");
}

// Without a configuration folder there is no path: a writer that took "" for one would
// make (and narrow) the working folder, its parent.
TEST(MarkerWriter, NoPathWritesNothing) {
  const unsigned before = modeOf(".");
  markerWriter w("");
  w.save(3);
  w.finish();
  EXPECT_EQ(modeOf("."), before);
}

}  // namespace
}  // namespace vorn::session
