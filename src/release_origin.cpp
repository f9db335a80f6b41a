// The makers' release key and address, fixed when vorn is built (the CMake settings
// VORN_RELEASE_KEY and VORN_RELEASE_URL), and the executable an update replaces. Only the
// vorn program links this file, so nothing at run time can put another key in its place.
#include "cli/update.h"
#include "platform/process.h"

#ifndef VORN_RELEASE_KEY
#define VORN_RELEASE_KEY ""
#endif
#ifndef VORN_RELEASE_URL
#define VORN_RELEASE_URL ""
#endif

namespace vorn::cli {

const releaseOrigin& builtInRelease() {
  static const releaseOrigin origin{VORN_RELEASE_KEY, VORN_RELEASE_URL};
  return origin;
}

base::Result<std::string> updatedExecutable() { return platform::executablePath(); }

}  // namespace vorn::cli
