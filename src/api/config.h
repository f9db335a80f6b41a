// The saved login: server URL and personal access token in vorn/config.yaml under the
// user's configuration directory, with VORN_SERVER and VORN_TOKEN standing in for it.
#pragma once

#include <string>

#include "base/error.h"
#include "base/io.h"

namespace vorn::api {

struct cliConfig {
  std::string Server;  // as the user typed it at login
  std::string Token;
};

// The login file's path, or the error of finding the configuration directory; the
// directory comes from the environment lookup, as the login's overrides do.
base::Result<std::string> configPath(const base::Env& env);

// The login: both variables when both are set (the file is then not read); otherwise the
// file (a missing one counts as empty) with each set variable replacing its key. The
// result may be empty: newClient reports that. A broken file is "PATH: yaml reason".
base::Result<cliConfig> loadCLIConfig(const base::Env& env);

// Writes the login file in one step (a failed write keeps the old login), with the folder
// at mode 0700 and the file at 0600 also when they existed. Returns the file's path.
base::Result<std::string> saveCLIConfig(const base::Env& env, const std::string& server,
                                        const std::string& token);

}  // namespace vorn::api
