// Checking a detached SSH signature (the SSHSIG format: an armored "SSH SIGNATURE" block
// over the namespace, the hash algorithm and the message's digest) made by an Ed25519 key,
// with no outside program: the key is read from its authorized-keys line, the signature is
// checked with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::platform {

// An SSH public key: its type ("ssh-ed25519") and its SSH wire encoding.
struct sshPublicKey {
  std::string type;
  std::string wire;
};

// Reads an authorized-keys line: the key type, a blank, the base64 of the key's wire
// encoding, and an optional comment. Only Ed25519 keys are taken.
base::Result<sshPublicKey> parseAuthorizedKey(std::string_view line);

// Checks that sigFile is an SSHSIG signature of message by key under the namespace. The
// errors name the first check that failed ("not an SSH signature", "signed with another
// key", "signed for %q, not %q", ...).
base::Error verifySSHSig(const sshPublicKey& key, std::string_view ns, std::string_view message,
                         std::string_view sigFile);

// The bytes an SSHSIG signature signs: "SSHSIG", then the namespace, an empty reserved
// string, the hash algorithm and the digest, each as an SSH wire string.
std::string sshSigSigned(std::string_view ns, std::string_view alg, std::string_view digest);

// The first armored block of text ("-----BEGIN TYPE-----" ... "-----END TYPE-----"): its
// type and its decoded body. A block whose body is not valid base64 is passed over, up to
// its END line. False when there is none whose body is valid base64, or when a BEGIN line
// has no END line. Time linear in the text.
bool decodeArmor(std::string_view text, std::string& type, std::string& body);

}  // namespace vorn::platform
