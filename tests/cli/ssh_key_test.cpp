#include "cli/ssh_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;

const std::string kSshKeyUsage =
    "Usage:\n"
    "  vorn ssh-key add [FILE.pub] [--name NAME]   add an SSH public key (default ~/.ssh/id_ed25519.pub)\n"
    "  vorn ssh-key list   your SSH keys\n";

const std::string kAdded = R"({"id":3,"name":"me@laptop","fingerprint":"SHA256:abc"})";

TEST(SshKey, Requests) {
  testing::TempDir dir;
  std::string pub = dir.write("id.pub", "  ssh-ed25519 AAAAC3 me@laptop\n\n");
  std::string upper = dir.write("id.PUB", "ssh-ed25519 AAAAC3 me@laptop\n");
  std::string priv = dir.write("id_ed25519.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n");
  cases::runCases({
      {{"ssh-key", "add", pub},
       "POST",
       "/user/keys",
       R"({"key":"ssh-ed25519 AAAAC3 me@laptop","name":""})",
       kAdded,
       "Added SSH key \"me@laptop\" (SHA256:abc)\n"},
      {{"ssh-key", "add", "--name", "work \"box\"", pub},
       "POST",
       "/user/keys",
       R"({"key":"ssh-ed25519 AAAAC3 me@laptop","name":"work \"box\""})",
       R"({"id":3,"name":"work \"box\"","fingerprint":"SHA256:abc"})",
       "Added SSH key \"work \\\"box\\\"\" (SHA256:abc)\n"},
      {{"ssh-key", "list", "extra"},
       "GET",
       "/user/keys",
       "",
       R"([{"id":3,"name":"me","fingerprint":"SHA256:abc"},{"id":12,"name":"ci-runner","fingerprint":"SHA256:d"}])",
       "3   me         SHA256:abc\n12  ci-runner  SHA256:d\n"},
      {{"ssh-key", "list"}, "GET", "/user/keys", "", "[]", ""},
      {{"ssh-key", "add", upper},
       "",
       "",
       "",
       "",
       "",
       "vorn: give the public key file (.pub), never the private key\n",
       1},
      {{"ssh-key", "add", dir.file("id")},
       "",
       "",
       "",
       "",
       "",
       "vorn: give the public key file (.pub), never the private key\n",
       1},
      {{"ssh-key", "add", priv},
       "",
       "",
       "",
       "",
       "",
       "vorn: " + priv + " holds a private key: give the public key file (.pub)\n",
       1},
      {{"ssh-key", "add", pub, pub}, "", "", "", "", "", "", 2},
      {{"ssh-key"}, "", "", "", "", "", kSshKeyUsage, 2},
      {{"ssh-key", "remove", "3"}, "", "", "", "", "", "vorn: unknown ssh-key command \"remove\"\n", 2},
  });
}

TEST(SshKey, DefaultFileIsInTheHomeFolder) {
  testing::TempDir home;
  home.write(".ssh/id_ed25519.pub", "ssh-ed25519 AAAAC3 me@home\n");
  testing::ScopedEnv homeVar("HOME", home.path());
  cases::runCase({{"ssh-key", "add", ""},
                  "POST",
                  "/user/keys",
                  R"({"key":"ssh-ed25519 AAAAC3 me@home","name":""})",
                  kAdded,
                  "Added SSH key \"me@laptop\" (SHA256:abc)\n"});
  unlink(home.file(".ssh/id_ed25519.pub").c_str());
  auto r =
      testing::runCli({"ssh-key", "add"}, "", {{"VORN_SERVER", "http://127.0.0.1:1"}, {"VORN_TOKEN", "t"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(home.file(".ssh/id_ed25519.pub")), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorn::cli
