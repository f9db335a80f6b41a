/*
 * Reads and writes the login as a flat YAML mapping with the keys server and token. Loading and
 * saving both ask configPath for the file, so they agree on its place as long as the environment
 * is the same. Loading fills a cliConfig from the file first and lays the variables over it.
 */
#include "api/config.h"

#include "base/format.h"
#include "platform/files.h"
#include "platform/plain_yaml.h"

namespace vorn::api {

base::Result<std::string> configPath(const base::Env& env) {
  std::string dir = VORN_TRY_VALUE(platform::userConfigDir(env));
  return dir + "/vorn/config.yaml";
}

namespace {

base::Error decodeConfig(std::string_view text, cliConfig& cfg) {
  auto entries = VORN_TRY_VALUE(platform::readPlainMapping(text));
  for (const auto& e : entries) {
    std::string* field = e.key == "server" ? &cfg.Server : e.key == "token" ? &cfg.Token : nullptr;
    // Other keys are skipped before their kind is checked, so a nested value under one of them
    // raises no error here.
    if (!field) continue;
    if (!e.kind.empty())
      return base::errorf("yaml: line %d: cannot unmarshal %s into string", e.line, e.kind);
    *field = e.value;
  }
  return base::Error();
}

}  // namespace

base::Result<cliConfig> loadCLIConfig(const base::Env& env) {
  std::string server = env("VORN_SERVER"), token = env("VORN_TOKEN");
  if (!server.empty() && !token.empty()) return cliConfig{server, token};
  std::string path = VORN_TRY_VALUE(configPath(env));
  cliConfig cfg;
  auto text = platform::readFile(path);
  // Only a missing file is passed over; one that exists but cannot be read fails the load even
  // when one variable is set.
  if (!text.ok() && !text.error().is<platform::notExist>()) return text.error();
  if (text.ok()) {
    if (auto err = decodeConfig(*text, cfg)) return base::Error::wrap(err, path);
  }
  // With only VORN_TOKEN set to "t" and a file holding server "s" and token "u", the result is "s"
  // and "t".
  if (!server.empty()) cfg.Server = server;
  if (!token.empty()) cfg.Token = token;
  return cfg;
}

base::Result<std::string> saveCLIConfig(const base::Env& env, const std::string& server,
                                        const std::string& token) {
  std::string path = VORN_TRY_VALUE(configPath(env));
  VORN_TRY(platform::makeDirs(path.substr(0, path.rfind('/')), 0700));
  std::string text = VORN_TRY_VALUE(platform::writePlainMapping({{"server", server}, {"token", token}}));
  VORN_TRY(platform::writeFileAtomic(path, text, 0600));
  return path;
}

}  // namespace vorn::api
