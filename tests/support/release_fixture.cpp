/*
 * Makes a key pair and signatures by running ssh-keygen through mustRun, on files in the key's own
 * folder. The constructor keeps the public line; sign writes the data to a file and reads back the
 * signature left beside it. A failed run fails the test but does not stop it.
 */
#include "support/release_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/text.h"
#include "platform/process.h"

namespace vorn::testing {

namespace {

platform::ChildResult mustRun(std::vector<std::string> argv) {
  platform::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = platform::ChildStream::capture();
  spec.err = platform::ChildStream::capture();
  auto r = platform::runChild(base::Context::background(), spec);
  if (!r.ok() || r->exitCode != 0) {
    // The message reads argv[1], so a command needs at least one argument.
    ADD_FAILURE() << spec.argv[0] << " " << spec.argv[1] << ": " << (r.ok() ? r->err : r.error().text());
    return {};
  }
  return *r;
}

}  // namespace

SigningKey::SigningKey() {
  mustRun({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "release@test", "-f", dir_.file("key")});
  pub_ = std::string(base::trimSpace(readFile(dir_.file("key.pub"))));
}

std::string SigningKey::sign(const std::string& data, const std::string& ns,
                             const std::string& hashalg) const {
  // A new name per call, data0 and then data1, keeps ssh-keygen from meeting an earlier .sig and
  // asking whether to overwrite it.
  static std::atomic<int> n{0};
  std::string file = dir_.write("data" + std::to_string(n++), data);
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-Y", "sign", "-f", dir_.file("key"), "-n", ns};
  if (!hashalg.empty()) argv.insert(argv.end(), {"-O", "hashalg=" + hashalg});
  argv.push_back(file);
  mustRun(argv);
  return readFile(file + ".sig");
}

}  // namespace vorn::testing
