// Whatever an archive holds, opening it and walking its entries (reading each to its end
// or to a bound) gives entries or errors, never crashes; and no entry name, joined to a
// destination and cleaned as the unpacking does, lands outside it unless refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/artifact.h"
#include "platform/zip.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("zip", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  auto zip = platform::ZipArchive::open(path);
  if (!zip.ok()) return 0;
  const std::string dest = "/dest";
  char buf[4096];
  for (const auto& e : (*zip)->entries()) {
    if (e.perm > 0777) std::abort();
    if (!e.nulInName && e.name.find('\0') != std::string::npos) std::abort();
    std::string joined = cli::cleanPath(dest + "/" + e.name);
    bool inside = joined.compare(0, dest.size() + 1, dest + "/") == 0;
    if (inside && (joined.find("/../") != std::string::npos || joined.find("/./") != std::string::npos))
      std::abort();
    auto r = (*zip)->openEntry(e);
    if (!r.ok()) continue;
    size_t total = 0;
    while (total < (1u << 20)) {
      auto n = (*r)->read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      if (*n > sizeof buf) std::abort();
      total += *n;
    }
    (void)(*r)->close();
  }
  return 0;
}
