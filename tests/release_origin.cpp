// The test binaries' own release key, address and executable for `vorn update`, which the
// vorn program takes from its build (src/release_origin.cpp) instead.
#include "cli/update.h"
#include "support/release_fixture.h"

namespace vorn {

namespace {
cli::releaseOrigin& origin() {
  static cli::releaseOrigin o;
  return o;
}
std::string& executable() {
  static std::string path;
  return path;
}
}  // namespace

void testing::setReleaseOrigin(std::string key, std::string address) {
  origin() = cli::releaseOrigin{std::move(key), std::move(address)};
}

void testing::setUpdatedExecutable(std::string path) { executable() = std::move(path); }

const cli::releaseOrigin& cli::builtInRelease() { return origin(); }

base::Result<std::string> cli::updatedExecutable() {
  if (executable().empty()) return base::Error("no executable to update in this test");
  return executable();
}

}  // namespace vorn
