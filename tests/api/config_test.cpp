#include "api/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/harness.h"

namespace vorn::api {
namespace {

using testing::envOf;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;

// Points the user's configuration directory at a fresh folder for one test.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.file("vorn/config.yaml"); }
  std::string write(const std::string& content) { return dir.write("vorn/config.yaml", content); }
  // The lookup of vars, with the test's folder as the configuration directory.
  base::Env env(std::map<std::string, std::string> vars = {}) {
    vars.emplace("XDG_CONFIG_HOME", dir.path());
    return envOf(std::move(vars));
  }
  TempDir dir;
  std::string path;
};

TEST_F(ConfigTest, PathIsInTheConfigDirectory) {
  auto p = configPath(env());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, path);
  TempDir home;
  p = configPath(envOf({{"HOME", home.path()}}));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, home.path() + "/.config/vorn/config.yaml");
  // Only the lookup counts: the process's own variables are not read.
  {
    testing::ScopedEnv processOwn("XDG_CONFIG_HOME", home.path());
    EXPECT_EQ(configPath(envOf({})).error().text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  EXPECT_EQ(configPath(envOf({{"XDG_CONFIG_HOME", "rel"}})).error().text(),
            "path in $XDG_CONFIG_HOME is relative");
}

TEST_F(ConfigTest, BothVariablesMeanTheFileIsNotRead) {
  auto both = env({{"VORN_SERVER", "https://env.example"}, {"VORN_TOKEN", "envtok"}});
  for (int variant = 0; variant < 3; ++variant) {
    std::filesystem::remove_all(dir.file("vorn"));
    if (variant == 1) write("server: [unclosed\n");
    if (variant == 2) std::filesystem::create_directories(path);  // unreadable: a folder
    auto cfg = loadCLIConfig(both);
    ASSERT_TRUE(cfg.ok()) << variant << ": " << cfg.error().text();
    EXPECT_EQ(cfg->Server, "https://env.example");
    EXPECT_EQ(cfg->Token, "envtok");
  }
}

TEST_F(ConfigTest, EachSetVariableOverridesItsKey) {
  write("server: https://file.example\ntoken: filetok\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string server, token;
  } cases[] = {
      {{}, "https://file.example", "filetok"},
      {{{"VORN_SERVER", "https://env.example"}}, "https://env.example", "filetok"},
      {{{"VORN_TOKEN", "envtok"}}, "https://file.example", "envtok"},
      {{{"VORN_SERVER", ""}, {"VORN_TOKEN", ""}}, "https://file.example", "filetok"},
  };
  for (const auto& c : cases) {
    auto cfg = loadCLIConfig(env(c.env));
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    EXPECT_EQ(cfg->Server, c.server);
    EXPECT_EQ(cfg->Token, c.token);
  }
}

TEST_F(ConfigTest, MissingFileIsAnEmptyLogin) {
  auto cfg = loadCLIConfig(env());
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(cfg->Server, "");
  EXPECT_EQ(cfg->Token, "");
  cfg = loadCLIConfig(env({{"VORN_SERVER", "https://only.example"}}));
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Server, "https://only.example");
  EXPECT_EQ(cfg->Token, "");
}

TEST_F(ConfigTest, ReadsTheFileLeniently) {
  struct Case {
    std::string text, server, token;
  } cases[] = {
      {"", "", ""},
      {"---\n", "", ""},
      {"token: t1\nserver: s1\n", "s1", "t1"},
      {"server: s1\nextra: {a: [1, 2]}\nother: 3\ntoken: t1\n", "s1", "t1"},
      {"Server: s1\ntoken: t1\n", "", "t1"},  // keys compare exactly
      {"server: \"quoted: yes\"\ntoken: 'null'\n", "quoted: yes", "null"},
      {"server: ~\ntoken: null\n", "", ""},
      {"server: 123\ntoken: true\n", "123", "true"},
      {"# saved by vorn\nserver: s1 # comment\ntoken: &t t1\nalso: *t\n", "s1", "t1"},
      {"server: s1\ntoken: t1\n---\nserver: s2\n", "s1", "t1"},  // the first document only
  };
  for (const auto& c : cases) {
    write(c.text);
    auto cfg = loadCLIConfig(env());
    ASSERT_TRUE(cfg.ok()) << c.text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->Server, c.server) << c.text;
    EXPECT_EQ(cfg->Token, c.token) << c.text;
  }
}

TEST_F(ConfigTest, BrokenFileNamesThePath) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"server: [unclosed\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"server: s\n  bad: indent\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"just text\n", "yaml: line 1: cannot unmarshal !!str `just text` into a mapping"},
      {"- a\n- b\n", "yaml: line 1: cannot unmarshal !!seq into a mapping"},
      {"server:\n  nested: x\n", "yaml: line 2: cannot unmarshal !!map into string"},
      {"server: a\nserver: b\n", "yaml: line 2: mapping key \"server\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto cfg = loadCLIConfig(env());
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg.error().text(), path + ": " + c.want) << c.text;
  }
}

TEST_F(ConfigTest, UnreadableFileIsAnError) {
  std::filesystem::create_directories(path);
  auto cfg = loadCLIConfig(env({{"VORN_TOKEN", "t"}}));
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().text(), "read " + path + ": is a directory");
}

TEST_F(ConfigTest, SaveWritesPlainYamlWithPrivateModes) {
  auto saved = saveCLIConfig(env(), "https://vorn.example/", "vorn_pat_0123abcd");
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(*saved, path);
  EXPECT_EQ(readFile(path), "server: https://vorn.example/\ntoken: vorn_pat_0123abcd\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.file("vorn")), 0700u);
}

TEST_F(ConfigTest, SaveTightensExistingModes) {
  write("server: old\ntoken: old\n");
  ::chmod(dir.file("vorn").c_str(), 0755);
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(saveCLIConfig(env(), "s", "t").ok());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.file("vorn")), 0700u);
}

TEST_F(ConfigTest, SaveReplacesTheFileInOneStep) {
  write("server: old\ntoken: oldtok\n");
  // A second name for the old file shows whether it was written over in place.
  std::string keep = dir.file("kept.yaml");
  ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
  ASSERT_TRUE(saveCLIConfig(env(), "new", "newtok").ok());
  EXPECT_EQ(readFile(keep), "server: old\ntoken: oldtok\n");
  EXPECT_EQ(readFile(path), "server: new\ntoken: newtok\n");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file("vorn"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(ConfigTest, SavedValuesReadBackTheSame) {
  const std::string values[] = {"",      "null",  "~",    "true",        "no",
                                "123",   "1.5e3", "0x1F", "a: b",        "#x",
                                " lead", "it's",  "ü ñ",  "line\nbreak", std::string(300, 'k')};
  for (const auto& v : values) {
    ASSERT_TRUE(saveCLIConfig(env(), "https://s.example", v).ok()) << v;
    auto cfg = loadCLIConfig(env());
    ASSERT_TRUE(cfg.ok()) << v << ": " << cfg.error().text() << "\n" << readFile(path);
    EXPECT_EQ(cfg->Token, v) << readFile(path);
    EXPECT_EQ(cfg->Server, "https://s.example");
  }
}

TEST_F(ConfigTest, SaveFailsWhenTheFolderCannotBeMade) {
  dir.write("vorn", "a file where the folder should be");
  auto saved = saveCLIConfig(env(), "s", "t");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "mkdir " + dir.file("vorn") + ": not a directory");
}

}  // namespace
}  // namespace vorn::api
