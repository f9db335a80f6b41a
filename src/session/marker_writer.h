// The resume marker's writer: the last event the loop handled, kept in a file of its own
// (session/attach_loop.h, lastSeqFile) by a task beside the loop, so that the loop never
// waits on the disk while the stream comes. A value handed over while the task still
// writes an earlier one replaces whatever else waits: only the latest is worth the disk.
// Tested in tests/session/marker_writer_test.cpp, and through the loop in
// attach_loop_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "base/chan.h"

namespace vorn::session {

class markerWriter {
 public:
  // Writes to path, in a folder of mode 0700 made when it is missing, the file of mode
  // 0600 and its content the number in decimal with no line end. A failed write is let go:
  // a marker lost only shows some events again. An empty path writes nothing, and no task
  // runs.
  explicit markerWriter(std::string path);
  ~markerWriter() { finish(); }
  markerWriter(const markerWriter&) = delete;
  markerWriter& operator=(const markerWriter&) = delete;

  // Hands the latest value over, without waiting: it is written soon, unless a later one
  // comes first. Nothing after finish.
  void save(std::int64_t seq);
  // The last value handed over is on disk and the task has ended when it returns.
  void finish();

 private:
  void write(std::int64_t seq);

  std::string path_;
  bool dirMade_ = false;  // the task's: the folder is made once, not looked at every write
  base::Chan<std::int64_t> latest_{1};
  std::thread task_;
};

}  // namespace vorn::session
