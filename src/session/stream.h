// The stream's messages as the attach loop takes them (ready, event, ended, disconnected,
// reconnected; the steps are attachLoop's), and the replay: how much of the session's
// past a person is shown on attaching.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/records.h"

namespace vorn::session {

// Where the replay of an attachment starts: events up to start are passed over (summed up
// in one recap line when recap is set), the rest printed.
struct replayStart {
  std::int64_t start = 0;
  bool recap = false;
};

// From the resume marker and the session's last sequence number: everything with all; a
// recap and the last 6 when more than 8 were missed since the marker; else what came after
// the marker, but at most the last 30. A last sequence number below 0 counts as 0.
replayStart replayFrom(std::int64_t marker, std::int64_t lastSeq, bool all);

// The local working copy the adapter cuts from file targets: the primary run's, else the
// last run's that has one.
std::string workspaceOf(const sdk::Session& s);

// How often the marker is written while events come: at every multiple of this.
inline constexpr std::int64_t kMarkerEvery = 20;

}  // namespace vorn::session
