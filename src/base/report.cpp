/*
 * Maps a command's error to its printed line and exit code.
 */
#include "base/report.h"

#include "base/format.h"

namespace vorn::base {

int reportError(Writer& err, const Error& e) {
  if (e.is<closedPipe>()) return 0;
  (void)fprintf(err, "vorn: %s\n", e.text());
  return 1;
}

}  // namespace vorn::base
