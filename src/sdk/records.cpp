#include "sdk/records.h"

namespace vorn::sdk {

const Run* currentRun(const Session& s) {
  if (s.PrimaryRun) {
    for (const Run& r : s.Runs)
      if (r.ID == *s.PrimaryRun) return &r;
  }
  return s.Runs.empty() ? nullptr : &s.Runs.front();
}

}  // namespace vorn::sdk
