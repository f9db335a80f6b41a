// Reading a zip archive from a file (libzip). Entry names are taken raw, as the
// archive stores them, never converted from another encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"

namespace vorn::platform {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;        // raw bytes as stored
  bool nulInName = false;  // name holds a NUL byte: no file name can
  bool dir = false;        // a folder: the folder bit of its mode, or a name ending in "/"
  unsigned perm = 0;       // permission bits (mode & 0777) as the archive gives them
  std::uint64_t size = 0;
};

// One entry opened for reading; a damaged entry's checksum error comes from read().
class ZipReader {
 public:
  virtual ~ZipReader() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
  virtual base::Error close() = 0;
};

class ZipArchive {
 public:
  // Opens the archive at the path read-only, as open(Fd) does.
  static base::Result<std::unique_ptr<ZipArchive>> open(const std::string& path);
  // Opens the archive a descriptor open for reading holds (one without a name too), and
  // takes the descriptor; errors read "zip: REASON".
  static base::Result<std::unique_ptr<ZipArchive>> open(Fd file);
  virtual ~ZipArchive() = default;
  // The entries in central-directory order.
  virtual const std::vector<ZipEntry>& entries() const = 0;
  virtual base::Result<std::unique_ptr<ZipReader>> openEntry(const ZipEntry& e) = 0;
};

}  // namespace vorn::platform
