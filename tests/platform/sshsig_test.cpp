/*
 * Checks SSH signatures over a release list and the public keys they are verified with. The tests
 * make signatures with a SigningKey, take a good one apart into its wire strings, change a field
 * and put it back into armor, so a damaged file can differ from the good one in one known place.
 * Verification is compared by its error text, which pins down the check that refused.
 */
#include "platform/sshsig.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/crypto.h"
#include "support/release_fixture.h"

namespace vorn::platform {
namespace {

using testing::SigningKey;

const std::string kList = "0123abcd  vorn_0.1.14_linux_amd64\n";

// The SSH wire form of a string: its length as four bytes, highest first, then its bytes. "ab"
// becomes 0, 0, 0, 2, 'a', 'b'.
std::string wireString(std::string_view s) {
  std::string out;
  auto n = static_cast<std::uint32_t>(s.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out.append(s);
}

// Base64 is broken after 70 characters, the last line taking the rest: 150 characters give lines
// of 70, 70 and 10.
std::string armor(std::string_view body, std::string_view type = "SSH SIGNATURE") {
  std::string b64 = base64Encode(body), out = "-----BEGIN " + std::string(type) + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END " + std::string(type) + "-----\n";
}

// A signature file taken apart, to be changed and put together again.
struct sigParts {
  // The length is given because the literal starts with a NUL and would otherwise make an empty
  // string.
  std::string version = std::string("\0\0\0\1", 4);
  std::string pub, ns, reserved, alg, sig;

  explicit sigParts(const std::string& file) {
    std::string type, body;
    EXPECT_TRUE(decodeArmor(file, type, body));
    std::string_view in = body;
    // Six bytes of "SSHSIG" and four of version come before the five strings, and neither has a
    // length in front.
    in.remove_prefix(10);
    for (std::string* f : {&pub, &ns, &reserved, &alg, &sig}) {
      std::uint32_t n = 0;
      for (int i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>(in[i]);
      *f = std::string(in.substr(4, n));
      in.remove_prefix(4 + n);
    }
  }
  std::string body() const {
    return "SSHSIG" + version + wireString(pub) + wireString(ns) + wireString(reserved) + wireString(alg) +
           wireString(sig);
  }
  std::string file() const { return armor(body()); }
};

// Gives the error's text, "" when the signature verifies. A key that doesn't parse gives "no key",
// which no test expects, so the caller's comparison fails as well.
std::string verifyText(const SigningKey& key, const std::string& message, const std::string& sig) {
  auto pub = parseAuthorizedKey(key.authorizedKey());
  EXPECT_TRUE(pub.ok()) << pub.error().text();
  if (!pub.ok()) return "no key";
  return verifySSHSig(*pub, "vorn-release", message, sig).text();
}

TEST(SSHSig, SignaturesOfTheKeyToolVerify) {
  SigningKey key;
  for (std::string alg : {"sha256", "sha512", ""}) {
    std::string sig = key.sign(kList, "vorn-release", alg);
    EXPECT_EQ(sigParts(sig).alg, alg.empty() ? "sha512" : alg);
    EXPECT_EQ(verifyText(key, kList, sig), "") << alg;
    // Text around the block and bytes after the fifth string change nothing.
    sigParts extra(sig);
    EXPECT_EQ(verifyText(key, kList, "note\n" + armor(extra.body() + "tail") + "after\n"), "") << alg;
  }
}

TEST(SSHSig, ABrokenBlockIsPassedOverInOneReading) {
  SigningKey key;
  std::string sig = key.sign(kList, "vorn-release", "sha256");
  // Each stray BEGIN line once read the rest of the file again: a file of 20,000 of them
  // (360 KB) kept the check busy for many minutes.
  std::string stray;
  for (int i = 0; i < 20000; ++i) stray += "-----BEGIN SSH SIGNATURE-----\n";
  stray += "-----END SSH SIGNATURE-----\n";
  EXPECT_EQ(verifyText(key, kList, stray), "not an SSH signature");
  EXPECT_EQ(verifyText(key, kList, stray + sig), "");
  // A block inside a broken one is part of it.
  EXPECT_EQ(verifyText(key, kList, "-----BEGIN NOTE-----\n" + sig + "-----END NOTE-----\n"),
            "not an SSH signature");
}

TEST(SSHSig, EachFailedCheckSaysWhich) {
  SigningKey key, other;
  std::string good = key.sign(kList, "vorn-release", "sha256");
  std::string flippedList = kList;
  flippedList[3] ^= 1;

  // Starts from a fresh copy of the good signature each time, so no change carries over to the
  // next case.
  auto changed = [&](auto change) {
    sigParts p(good);
    change(p);
    return p.file();
  };
  std::string body = sigParts(good).body();
  // Cut inside the length of the third (reserved) string.
  size_t third = 10 + 4 + sigParts(good).pub.size() + 4 + sigParts(good).ns.size();

  struct Case {
    std::string name, message, sig, want;
  };
  // Some cases rest on where the change lands. Five bytes from the end of sig lies inside the 64
  // raw signature bytes, so its type still reads and only the verification fails. The cut at third
  // + 2 leaves two of the four length bytes. The first 60 characters of the armor are the BEGIN
  // line of 30 and 30 of base64, with no END. Naming sha512 passes the check of the hash's name
  // but changes the signed data.
  std::vector<Case> cases = {
      {"another namespace", kList, key.sign(kList, "vorn-nightly"),
       "signed for \"vorn-nightly\", not \"vorn-release\""},
      {"another key", kList, other.sign(kList), "signed with another key"},
      {"a flipped byte in the list", flippedList, good, "the signature doesn't verify"},
      {"a flipped byte in the signature", kList, changed([](sigParts& p) { p.sig[p.sig.size() - 5] ^= 1; }),
       "the signature doesn't verify"},
      {"version 2", kList, changed([](sigParts& p) { p.version[3] = 2; }),
       "an SSHSIG version this vorn doesn't know"},
      {"no version", kList, armor("SSHSIG\0\0"), "an SSHSIG version this vorn doesn't know"},
      {"cut in the third string", kList, armor(body.substr(0, third + 2)), "a truncated signature"},
      {"a length past the end", kList, armor(body.substr(0, body.size() - 1)), "a truncated signature"},
      {"plain text", kList, "this is not a signature\n", "not an SSH signature"},
      {"another armored type", kList, armor(body, "PGP SIGNATURE"), "not an SSH signature"},
      {"a block never closed", kList, armor(body).substr(0, 60), "not an SSH signature"},
      {"no SSHSIG magic", kList, armor("SSHSIH" + body.substr(6)), "not an SSHSIG signature"},
      {"an unknown hash", kList, changed([](sigParts& p) { p.alg = "sha384"; }),
       "a hash this vorn doesn't know: \"sha384\""},
      {"a hash in capitals", kList, changed([](sigParts& p) { p.alg = "SHA256"; }),
       "a hash this vorn doesn't know: \"SHA256\""},
      {"the algorithm changed", kList, changed([](sigParts& p) { p.alg = "sha512"; }),
       "the signature doesn't verify"},
      {"a signature cut short", kList,
       changed([](sigParts& p) { p.sig = wireString("ssh-ed25519") + "\0\0"; }),
       "its signature: the signature is cut short"},
      {"a signature of another type", kList,
       changed([](sigParts& p) { p.sig = wireString("ssh-rsa") + wireString(std::string(64, 'x')); }),
       "the signature is ssh-rsa, the key ssh-ed25519"},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyText(key, c.message, c.sig), c.want) << c.name;
}

TEST(SSHSig, SignedData) {
  // After the magic come the namespace, an empty reserved string, the hash name and the digest,
  // each behind its length; the version isn't among them. The last literal stops at \x02 because
  // "\x02ab" would be read as one hex escape.
  std::string want = std::string("SSHSIG") + std::string("\0\0\0\x0cvorn-release", 16) +
                     std::string(4, '\0') + std::string("\0\0\0\x06sha256", 10) +
                     std::string("\0\0\0\x02", 4) + "ab";
  EXPECT_EQ(sshSigSigned("vorn-release", "sha256", "ab"), want);
}

TEST(SSHSig, AuthorizedKeys) {
  SigningKey key;
  auto pub = parseAuthorizedKey(key.authorizedKey());
  ASSERT_TRUE(pub.ok()) << pub.error().text();
  EXPECT_EQ(pub->type, "ssh-ed25519");
  std::string b64 = key.authorizedKey().substr(12, key.authorizedKey().find(' ', 12) - 12);
  EXPECT_EQ(pub->wire, *base64Decode(b64));
  // The type and its blank take 12 characters, then 68 of base64 hold 51 bytes: 4 + 11 for the
  // type and 4 + 32 for the key.
  EXPECT_EQ(key.authorizedKey().find(' ', 12), 80u);  // the key itself is 80 characters long
  auto bare = parseAuthorizedKey("ssh-ed25519 " + b64);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->wire, pub->wire);

  struct Case {
    std::string line, want;
  };
  // Names ssh-rsa inside as well, so it passes the match of the two types and is refused for the
  // type itself; b64 behind "ssh-rsa" fails that match.
  std::string rsaWire = base64Encode(wireString("ssh-rsa") + wireString("\1\0\1") + wireString("xyz"));
  for (const auto& c : std::vector<Case>{
           {"", "an SSH public key is its type, a blank and its base64"},
           {"ssh-ed25519", "an SSH public key is its type, a blank and its base64"},
           {"ssh-ed25519 not*base64", "the SSH public key's base64: "},
           {"ssh-rsa " + b64, "the SSH public key isn't a ssh-rsa key"},
           {"ssh-rsa " + rsaWire + " me", "a ssh-rsa key: only ssh-ed25519 keys are taken"},
           {"ssh-ed25519 " + base64Encode(wireString("ssh-ed25519") + wireString("short")),
            "the SSH public key isn't a whole Ed25519 key"},
       }) {
    auto r = parseAuthorizedKey(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    // Only the start is compared, since the text for bad base64 goes on after its colon with a
    // detail the table leaves open.
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << c.line;
  }
}

}  // namespace
}  // namespace vorn::platform
