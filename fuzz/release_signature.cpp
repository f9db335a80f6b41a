// Whatever a release area sends as the signature, whatever key line is read and whatever
// the checksum list holds, the signature check and the readers give a result or an error,
// never crash; and no signature passes but the one the key really made.
//
// The first byte picks what the rest is: 0 the signature file as downloaded, 1 the SSHSIG
// blob (armoured here, so that mutations reach the fields and not only the base64), 2 an
// authorized-keys line, 3 a checksum list. A fuzzing key of its own signs the list below;
// the run's seeds are that signature, its blob, the key line and the list, each behind its
// byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/update.h"
#include "platform/crypto.h"
#include "platform/sshsig.h"

using namespace vorn;

namespace {

constexpr std::string_view kKeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPBA3PPbjd2bval5xRgT0sU/e0w3PWwnw2vqGv47TWjB";
constexpr std::string_view kSums =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  vorn-linux-amd64\n";
// `ssh-keygen -Y sign -n vorn-release` over kSums with the key above.
constexpr std::string_view kSignature =
    "-----BEGIN SSH SIGNATURE-----\n"
    "U1NIU0lHAAAAAQAAADMAAAALc3NoLWVkMjU1MTkAAAAg8EDc89uN3Zu9qXnFGBPSxT97TD\n"
    "c9bCfDa+oa/jtNaMEAAAAMdm9ybi1yZWxlYXNlAAAAAAAAAAZzaGE1MTIAAABTAAAAC3Nz\n"
    "aC1lZDI1NTE5AAAAQIdLDf7Lur6e9jKRDioC6cdy7Eh+HavOXrL0jXvwsVXFkLjAC2E8jn\n"
    "waH0FkTKBX7+ma491bNCxAKyvukRcqWQo=\n"
    "-----END SSH SIGNATURE-----\n";

const platform::sshPublicKey& key() {
  static const platform::sshPublicKey k = [] {
    auto parsed = platform::parseAuthorizedKey(kKeyLine);
    if (!parsed.ok()) std::abort();
    return *parsed;
  }();
  return k;
}

// The 64 signature bytes the key made: Ed25519 is deterministic and OpenSSL refuses a
// malleated signature, so any other accepted signature would be a forgery.
const std::string& genuine() {
  static const std::string sig = [] {
    std::string type, blob;
    if (!platform::decodeArmor(kSignature, type, blob) || blob.size() < 64) std::abort();
    if (platform::verifySSHSig(key(), cli::kReleaseNamespace, kSums, kSignature)) std::abort();
    return blob.substr(blob.size() - 64);
  }();
  return sig;
}

void checkSignature(std::string_view file) {
  base::Error err = platform::verifySSHSig(key(), cli::kReleaseNamespace, kSums, file);
  if (err) {
    if (err.text().empty()) std::abort();
    return;
  }
  std::string type, blob;
  if (!platform::decodeArmor(file, type, blob) || type != "SSH SIGNATURE") std::abort();
  if (blob.find(genuine()) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      checkSignature(in);
      break;
    case 1: {
      std::string b64 = platform::base64Encode(in), file = "-----BEGIN SSH SIGNATURE-----\n";
      for (size_t at = 0; at < b64.size(); at += 70) file += b64.substr(at, 70) + "\n";
      checkSignature(file + "-----END SSH SIGNATURE-----\n");
      break;
    }
    case 2: {
      auto k = platform::parseAuthorizedKey(in);
      if (!k.ok()) break;
      if (k->type != "ssh-ed25519" || k->wire.size() != 51) std::abort();
      // The genuine signature verifies with no other key.
      bool ok = !platform::verifySSHSig(*k, cli::kReleaseNamespace, kSums, kSignature);
      if (ok != (k->wire == key().wire)) std::abort();
      break;
    }
    case 3: {
      for (const auto& [name, sum] : cli::parseChecksums(in)) {
        if (sum.empty() || name.find('\n') != std::string::npos) std::abort();
      }
      break;
    }
  }
  return 0;
}
