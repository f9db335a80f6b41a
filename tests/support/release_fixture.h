// Fixtures of the release channel: Ed25519 keys made with the real ssh-keygen, SSHSIG
// signatures made with it, and the release key, address and executable that the test
// binaries build into `vorn update` in place of the program's own (tests/release_origin.cpp).
#pragma once

#include <string>

#include "support/harness.h"

namespace vorn::testing {

// What builtInRelease() and updatedExecutable() give in the tests: "" by default, and an
// empty executable is an error, so no test ever replaces the test binary itself.
void setReleaseOrigin(std::string key, std::string address);
void setUpdatedExecutable(std::string path);

// An Ed25519 key pair made with ssh-keygen in a folder of its own.
class SigningKey {
 public:
  SigningKey();
  // The public key's authorized-keys line ("ssh-ed25519 AAAA... comment").
  const std::string& authorizedKey() const { return pub_; }
  // `ssh-keygen -Y sign -n NS` over data: the armored signature. hashalg "" is the tool's
  // default (sha512).
  std::string sign(const std::string& data, const std::string& ns = "vorn-release",
                   const std::string& hashalg = "") const;

 private:
  TempDir dir_;
  std::string pub_;
};

}  // namespace vorn::testing
