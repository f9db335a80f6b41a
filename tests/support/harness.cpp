#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/frame.h"

namespace vorn::testing {

namespace {

// The machine's own configuration folder never reaches a test: a folder a test sets is
// its own.
const bool inheritedConfigDropped = [] { return unsetenv("XDG_CONFIG_HOME") == 0; }();

}  // namespace

base::Env envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

CliResult runCli(const std::vector<std::string>& args, const std::string& stdinText,
                 const std::map<std::string, std::string>& env, const base::Context& ctx) {
  (void)inheritedConfigDropped;
  // The login is read from the configuration folder the test gave (in env, or set for the
  // process), else from an empty one of this call's own.
  std::map<std::string, std::string> vars = env;
  std::optional<TempDir> fresh;
  if (!vars.count("XDG_CONFIG_HOME")) {
    const char* set = std::getenv("XDG_CONFIG_HOME");
    if (set && *set) {
      vars["XDG_CONFIG_HOME"] = set;
    } else {
      fresh.emplace();
      vars["XDG_CONFIG_HOME"] = fresh->path();
    }
  }
  base::StringReader in(stdinText);
  base::StringWriter out, err;
  CliResult r;
  r.code = cli::run(ctx, args, in, out, err, envOf(std::move(vars)));
  r.out = out.str();
  r.err = err.str();
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "kept test folder %s\n", path_.c_str());
    return;
  }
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

}  // namespace vorn::testing
