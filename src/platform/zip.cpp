/*
 * Lists and reads zip archives through libzip functions looked up at run time. An open by path
 * ends in the open by descriptor, which parses the central directory itself before libzip takes
 * the descriptor, then has libzip list the entries. The two lists are joined by position, and
 * names holding a NUL byte are corrected from the parsed one. The parse is only a supplement: when
 * it gives nothing, libzip's names stand.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "platform/dynlib.h"
#include "platform/fd.h"
#include "platform/files.h"

// The library is opened on first use (see dynlib.h); every call goes through this table.
#define VORN_ZIP_FUNCS(X)             \
  X(zip_discard)                      \
  X(zip_error_fini)                   \
  X(zip_error_init_with_code)         \
  X(zip_error_strerror)               \
  X(zip_fclose)                       \
  X(zip_fdopen)                       \
  X(zip_file_get_error)               \
  X(zip_file_get_external_attributes) \
  X(zip_fopen_index)                  \
  X(zip_fread)                        \
  X(zip_get_error)                    \
  X(zip_get_num_entries)              \
  X(zip_stat_index)                   \
  X(zip_stat_init)

namespace vorn::platform {
namespace {
VORN_DYNLIB_TABLE(ZipApi, zipApi, VORN_ZIP_SONAME, VORN_ZIP_FUNCS)
}  // namespace
}  // namespace vorn::platform

#undef zip_discard
// From here on, each libzip name expands to its member of the table; a macro isn't expanded again
// inside itself, so the member name survives. These must follow the table, whose list needs the
// plain names. A newly used libzip function needs an entry both in the list and here.
#define zip_discard zipApi().zip_discard
#undef zip_error_fini
#define zip_error_fini zipApi().zip_error_fini
#undef zip_error_init_with_code
#define zip_error_init_with_code zipApi().zip_error_init_with_code
#undef zip_error_strerror
#define zip_error_strerror zipApi().zip_error_strerror
#undef zip_fclose
#define zip_fclose zipApi().zip_fclose
#undef zip_fdopen
#define zip_fdopen zipApi().zip_fdopen
#undef zip_file_get_error
#define zip_file_get_error zipApi().zip_file_get_error
#undef zip_file_get_external_attributes
#define zip_file_get_external_attributes zipApi().zip_file_get_external_attributes
#undef zip_fopen_index
#define zip_fopen_index zipApi().zip_fopen_index
#undef zip_fread
#define zip_fread zipApi().zip_fread
#undef zip_get_error
#define zip_get_error zipApi().zip_get_error
#undef zip_get_num_entries
#define zip_get_num_entries zipApi().zip_get_num_entries
#undef zip_stat_index
#define zip_stat_index zipApi().zip_stat_index
#undef zip_stat_init
#define zip_stat_init zipApi().zip_stat_init

#include <algorithm>
#include <optional>

namespace vorn::platform {

namespace {

// The text belongs to the zip_error_t and is copied here, so callers may finish the error
// afterwards.
base::Error zipError(zip_error_t* ze) { return base::Error(std::string("zip: ") + zip_error_strerror(ze)); }

// Little-endian, for n up to 8: the bytes 34 12 give 0x1234. Reading by bytes needs no alignment.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// Loops because pread may return less than asked; an end of file before n bytes counts as failure.
// The descriptor's own offset doesn't move.
bool readAt(int fd, std::uint64_t off, size_t n, std::string& out) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(off + got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The entries' stored names, in central-directory order. libzip hands names out as C
// strings with NULs turned into blanks, so this reads the central directory itself.
// Nothing when its layout is not the plain one.
std::optional<std::vector<std::string>> storedNames(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return std::nullopt;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The end record is 22 bytes plus a comment whose 16-bit length allows at most 65535, so it must
  // start within this tail.
  std::uint64_t tailSize = std::min<std::uint64_t>(size, 22 + 65535);
  std::string tail;
  if (!readAt(fd, size - tailSize, tailSize, tail)) return std::nullopt;
  auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  size_t eocd = std::string::npos;
  // Searches backwards, so the last signature wins. For a tail of 100 bytes the first i tried is
  // 78, the last place where 22 bytes fit.
  for (size_t i = tail.size() - 22 + 1; i-- > 0;)
    if (le(t + i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd == std::string::npos) return std::nullopt;
  std::uint64_t count = le(t + eocd + 10, 2), cdSize = le(t + eocd + 12, 4), cdOff = le(t + eocd + 16, 4);
  // A field at its maximum means the real values are in the ZIP64 record. Its 20-byte locator sits
  // right before the end record and holds that record's offset at byte 8.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOff == 0xFFFFFFFF) {
    if (eocd < 20 || le(t + eocd - 20, 4) != 0x07064b50) return std::nullopt;
    std::string z64;
    if (!readAt(fd, le(t + eocd - 20 + 8, 8), 56, z64)) return std::nullopt;
    auto* z = reinterpret_cast<const unsigned char*>(z64.data());
    if (le(z, 4) != 0x06064b50) return std::nullopt;
    count = le(z + 32, 8), cdSize = le(z + 40, 8), cdOff = le(z + 48, 8);
  }
  // Subtracting avoids an overflowing sum: with size 1000 and cdOff 900, a cdSize of 200 exceeds
  // the 100 left. This also bounds the buffer by the file's size.
  if (cdOff > size || cdSize > size - cdOff) return std::nullopt;
  std::string cd;
  if (!readAt(fd, cdOff, static_cast<size_t>(cdSize), cd)) return std::nullopt;
  auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  std::vector<std::string> names;
  size_t at = 0;
  for (std::uint64_t i = 0; i < count; i++) {
    // Each header is 46 fixed bytes, then name, extra field and comment. The check also stops a
    // count larger than the directory really holds.
    if (at + 46 > cd.size() || le(c + at, 4) != 0x02014b50) return std::nullopt;
    size_t n = le(c + at + 28, 2), m = le(c + at + 30, 2), k = le(c + at + 32, 2);
    if (at + 46 + n > cd.size()) return std::nullopt;
    names.emplace_back(cd.data() + at + 46, n);
    at += 46 + n + m + k;
  }
  return names;
}

// Owns the open entry. close() clears the handle so that the destructor doesn't close it twice;
// nothing may be read after it.
class LibzipReader : public ZipReader {
 public:
  explicit LibzipReader(zip_file_t* f) : f_(f) {}
  ~LibzipReader() override {
    if (f_) zip_fclose(f_);
  }
  base::Result<size_t> read(char* buf, size_t n) override {
    zip_int64_t got = zip_fread(f_, buf, n);
    if (got < 0) return zipError(zip_file_get_error(f_));
    return static_cast<size_t>(got);
  }
  base::Error close() override {
    // zip_fclose returns an error code and the handle is gone, so the message is built from the
    // code alone.
    int rc = zip_fclose(f_);
    f_ = nullptr;
    if (rc != 0) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, rc);
      auto e = zipError(&ze);
      zip_error_fini(&ze);
      return e;
    }
    return {};
  }

 private:
  zip_file_t* f_;
};

class LibzipArchive : public ZipArchive {
 public:
  explicit LibzipArchive(zip_t* z) : z_(z) {}
  // Discarding frees the archive without writing anything back.
  ~LibzipArchive() override { zip_discard(z_); }
  const std::vector<ZipEntry>& entries() const override { return entries_; }
  base::Result<std::unique_ptr<ZipReader>> openEntry(const ZipEntry& e) override {
    // Only the index selects the entry, so a name changed by markNul doesn't matter.
    zip_file_t* f = zip_fopen_index(z_, e.index, 0);
    if (!f) return zipError(zip_get_error(z_));
    return std::unique_ptr<ZipReader>(new LibzipReader(f));
  }

  size_t size() const { return entries_.size(); }
  // The name as stored, when it holds a NUL byte that libzip showed as a blank.
  void markNul(size_t i, const std::string& stored) {
    if (stored.find('\0') == std::string::npos) return;
    entries_[i].name = stored;
    entries_[i].nulInName = true;
  }

  // Appends in index order, so entries_[i] is libzip's entry i, which markNul relies on. One entry
  // that can't be examined fails the whole load.
  base::Error load() {
    zip_int64_t n = zip_get_num_entries(z_, 0);
    for (zip_int64_t i = 0; i < n; i++) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z_, i, ZIP_FL_ENC_RAW, &st) != 0) return zipError(zip_get_error(z_));
      ZipEntry e;
      e.index = static_cast<std::uint64_t>(i);
      e.name = st.name ? st.name : "";
      e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      zip_uint8_t opsys = 0;
      zip_uint32_t attr = 0;
      // A failure here isn't an error: the entry keeps no permission bits.
      if (zip_file_get_external_attributes(z_, i, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
          // The Unix mode is in the upper 16 bits: 0x81A40000 gives 0100644, a regular file with
          // perm 0644.
          unsigned mode = attr >> 16;
          e.dir = S_ISDIR(mode);
          e.perm = mode & 0777;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
          // DOS attributes have no permission bits, so they are derived from the folder bit 0x10
          // and the read-only bit 0x01.
          e.dir = (attr & 0x10) != 0;
          e.perm = e.dir ? 0777 : (attr & 0x01) ? 0444 : 0666;
        }
      }
      if (!e.name.empty() && e.name.back() == '/') e.dir = true;
      entries_.push_back(std::move(e));
    }
    return {};
  }

 private:
  zip_t* z_;
  std::vector<ZipEntry> entries_;
};

// For a failed open, when there is no archive to ask for its error.
base::Error openError(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  auto e = zipError(&ze);
  zip_error_fini(&ze);
  return e;
}

}  // namespace

base::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return pathError("open", path, errno);
  return open(std::move(file));
}

base::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(Fd file) {
  if (!zipApi().error.empty()) return base::Error("zip archives are not available: " + zipApi().error);
  // Must come before zip_fdopen, which closes the descriptor on success. On failure it leaves it
  // open, and file still closes it.
  auto names = storedNames(file.get());
  int code = 0;
  zip_t* z = zip_fdopen(file.get(), ZIP_RDONLY, &code);
  if (!z) return openError(code);
  // libzip reads through a copy of its own, and has closed this one.
  (void)file.release();
  // Owns z from here, so a failed load discards it.
  auto a = std::make_unique<LibzipArchive>(z);
  VORN_TRY(a->load());
  // Names are matched by position alone, so differing counts leave libzip's names untouched.
  if (names && names->size() == a->size())
    for (size_t i = 0; i < names->size(); i++) a->markNul(i, (*names)[i]);
  return std::unique_ptr<ZipArchive>(std::move(a));
}

}  // namespace vorn::platform
