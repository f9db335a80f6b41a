/*
 * Gives tests temporary folders, scoped changes to the environment and time zone, and small probes
 * of files, text and /proc. The environment classes build on one another: each change goes through
 * a ScopedEnv, which remembers the value it found and writes it back on destruction. Since the
 * environment belongs to the whole process, the lifetimes of these objects decide what later code
 * sees.
 */
#include "support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace vorn::testing {

base::Env envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  // Null when no test is running; the folder is then removed.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "kept test folder %s\n", path_.c_str());
    return;
  }
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = file(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

long long heldFileSize(int pid, const std::string& dir) {
  long long largest = -1;
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  for (auto it = fds; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A file without a name shows as "DIR/#INODE (deleted)".
    std::error_code gone;
    std::string target = std::filesystem::read_symlink(it->path(), gone).string();
    // The added slash keeps a sibling out: for /tmp/a, a file in /tmp/ab does not match.
    if (gone || target.rfind(dir + "/", 0) != 0) continue;
    struct stat st {};
    // Calling stat on the /proc link reaches the open file even after its name is deleted.
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      largest = std::max<long long>(largest, st.st_size);
  }
  return largest;
}

unsigned long long statusSignals(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":\t");
  if (at == std::string::npos) return ~0ull;
  // Signal n is bit n-1, so the mask keeps signals 1 to 31: 0000000180001000 becomes 0x1000,
  // signal 13 alone. A masked result can therefore never equal the all-ones value for a missing
  // line.
  return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16) & 0x7fffffffull;
}

size_t countOf(std::string_view text, std::string_view what) {
  // An empty pattern matches everywhere without moving the search on, so the loop below would not
  // end.
  if (what.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

namespace {

void putEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, because setting the variable can invalidate the pointer getenv
  // returned.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  putEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { putEnv(name_, old_); }

void ScopedEnv::set(const std::optional<std::string>& value) { putEnv(name_, value); }

namespace {

// The machine's own configuration folder never reaches a program a test starts either.
const ScopedEnv inheritedConfigDropped{"XDG_CONFIG_HOME", std::nullopt};

}  // namespace

void ScopedEnvs::set(const std::string& name, const std::optional<std::string>& value) {
  // One entry per name: a second one would record the already changed value as the old one.
  for (ScopedEnv& v : vars_) {
    if (v.name() == name) {
      v.set(value);
      return;
    }
  }
  vars_.emplace_back(name, value);
}

ScopedZone::ScopedZone(const char* tz) {
  env_.emplace("TZ", tz);
  tzset();
}

ScopedZone::~ScopedZone() {
  // Reset by hand so that TZ is back before tzset reads it; the member's own destructor would run
  // too late.
  env_.reset();
  tzset();
}

}  // namespace vorn::testing
