#include "session/marker_writer.h"

#include <utility>

#include "platform/files.h"

namespace vorn::session {

markerWriter::markerWriter(std::string path) : path_(std::move(path)) {
  if (path_.empty()) {
    latest_.close();
    return;
  }
  task_ = std::thread([this] {
    // The channel's close is the only end: what was handed before it is written first.
    for (;;) {
      auto v = latest_.recv(base::Context::background());
      if (!v.ok() || !*v) return;
      write(**v);
    }
  });
}

void markerWriter::save(std::int64_t seq) {
  // The loop is the only sender: once the stale value is taken, the room is there.
  std::int64_t stale = 0;
  (void)latest_.tryRecv(stale);
  (void)latest_.offer(seq);
}

void markerWriter::finish() {
  latest_.close();
  if (task_.joinable()) task_.join();
}

void markerWriter::write(std::int64_t seq) {
  // Replaced in one step, but not flushed to disk: a marker lost to a crash only shows
  // some events again. A folder removed since it was made is made again.
  std::string text = std::to_string(seq);
  auto put = [&] { return platform::writeFileAtomic(path_, text, 0600, /*durable=*/false); };
  if (dirMade_ && !put()) return;
  if (platform::makeDirs(platform::parentDir(path_), 0700)) return;
  dirMade_ = true;
  (void)put();
}

}  // namespace vorn::session
