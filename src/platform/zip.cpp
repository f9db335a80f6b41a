#include "platform/zip.h"

#include <sys/stat.h>
#include <zip.h>

namespace vorn::platform {

namespace {

base::Error zipError(zip_error_t* ze) { return base::Error(std::string("zip: ") + zip_error_strerror(ze)); }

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
  ~LibzipArchive() override { zip_discard(z_); }
  const std::vector<ZipEntry>& entries() const override { return entries_; }
  base::Result<std::unique_ptr<ZipReader>> openEntry(const ZipEntry& e) override {
    zip_file_t* f = zip_fopen_index(z_, e.index, 0);
    if (!f) return zipError(zip_get_error(z_));
    return std::unique_ptr<ZipReader>(new LibzipReader(f));
  }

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
      if (zip_file_get_external_attributes(z_, i, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
          unsigned mode = attr >> 16;
          e.dir = S_ISDIR(mode);
          e.perm = mode & 0777;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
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

}  // namespace

base::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    auto e = zipError(&ze);
    zip_error_fini(&ze);
    return e;
  }
  auto a = std::make_unique<LibzipArchive>(z);
  VORN_TRY(a->load());
  return std::unique_ptr<ZipArchive>(std::move(a));
}

}  // namespace vorn::platform
