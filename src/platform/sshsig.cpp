/*
 * Checks a detached signature against one trusted key, working on byte strings in memory and
 * keeping no state between calls. verifySSHSig unpacks the text with decodeArmor, splits the blob
 * with readString, compares key and namespace, then hashes the message and rebuilds the signed
 * bytes with sshSigSigned for OpenSSL to check. It relies on parseAuthorizedKey having proved that
 * the key's wire form is whole. The fields read are views into the decoded strings, so those
 * strings must stay alive and unchanged while the views are in use.
 */
#include "platform/sshsig.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "platform/crypto.h"

namespace vorn::platform {

namespace {

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::string_view kEd25519 = "ssh-ed25519";
constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SigSize = 64;

// Reads one SSH wire string (a 32-bit big-endian length and that many bytes) off the
// front of in; nothing when the length is missing or longer than what remains.
std::optional<std::string_view> readString(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend its sign
  // over the higher bits. 00 00 00 0b gives 11, the length of "ssh-ed25519".
  for (int i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>(in[i]);
  in.remove_prefix(4);
  // On this failure the four length bytes are already gone from in, so a caller has to give up
  // rather than retry.
  if (n > in.size()) return std::nullopt;
  std::string_view s = in.substr(0, n);
  in.remove_prefix(n);
  return s;
}

// The inverse of readString: "sha256" becomes 00 00 00 06 and its six bytes. The length of s must
// fit in 32 bits.
void appendString(std::string& out, std::string_view s) {
  auto n = static_cast<std::uint32_t>(s.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(s);
}

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Takes the next line off the front of text (without its line feed).
std::string_view nextLine(std::string_view& text) {
  size_t eol = text.find('\n');
  // With no line feed left, eol is npos and substr takes the whole remainder as the last line.
  std::string_view line = text.substr(0, eol);
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  return line;
}

// An empty Error means the signature holds. The sizes are checked first, so an empty or cut key or
// signature is refused before OpenSSL sees it.
base::Error ed25519Verify(std::string_view pub, std::string_view sig, std::string_view data) {
  if (pub.size() != kEd25519KeySize || sig.size() != kEd25519SigSize) {
    return base::Error("the signature doesn't verify");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(pub.data()), pub.size()),
      EVP_PKEY_free);
  if (!key) return base::Error("the release key isn't a usable Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the data for it in one
  // call, not in pieces.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return base::Error("starting the Ed25519 check failed");
  }
  int rc = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Zero is a mismatch and a negative value a failure inside OpenSSL; both refuse.
  if (rc != 1) return base::Error("the signature doesn't verify");
  return {};
}

}  // namespace

base::Result<sshPublicKey> parseAuthorizedKey(std::string_view line) {
  line = trimLine(line);
  size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos)
    return base::Error("an SSH public key is its type, a blank and its base64");
  std::string_view type = line.substr(0, blank);
  std::string_view rest = trimLine(line.substr(blank + 1));
  std::string_view b64 = rest.substr(0, rest.find_first_of(" \t"));
  auto wire = base64Decode(b64);
  if (!wire.ok()) return base::wrapf(wire.error(), "the SSH public key's base64");
  std::string_view in = *wire;
  auto wireType = readString(in);
  // The type stands twice, as text and inside the base64, and the two must agree.
  if (!wireType || *wireType != type) return base::errorf("the SSH public key isn't a %s key", type);
  if (type != kEd25519) return base::errorf("a %s key: only %s keys are taken", type, kEd25519);
  auto pub = readString(in);
  // A whole key is 4 + 11 + 4 + 32 = 51 bytes; trailing bytes are refused.
  if (!pub || pub->size() != kEd25519KeySize || !in.empty()) {
    return base::Error("the SSH public key isn't a whole Ed25519 key");
  }
  return sshPublicKey{std::string(type), std::move(wire).value()};
}

bool decodeArmor(std::string_view text, std::string& type, std::string& body) {
  constexpr std::string_view kBegin = "-----BEGIN ", kDashes = "-----";
  while (!text.empty()) {
    std::string_view line = trimLine(nextLine(text));
    if (!base::hasPrefix(line, kBegin) || !base::hasSuffix(line, kDashes) ||
        line.size() < kBegin.size() + kDashes.size()) {
      continue;
    }
    // "-----BEGIN SSH SIGNATURE-----" has 29 characters; less 11 in front and 5 behind, 13 remain
    // for the type.
    std::string_view t = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
    std::string end = "-----END " + std::string(t) + "-----";
    std::string_view rest = text;
    std::string b64;
    bool closed = false;
    while (!rest.empty()) {
      std::string_view l = trimLine(nextLine(rest));
      if (l == end) {
        closed = true;
        break;
      }
      b64 += l;
    }
    // The search for END has read to the end of the text. Stopping here, instead of trying later
    // BEGIN lines, keeps the time linear.
    if (!closed) return false;
    auto decoded = base64Decode(b64);
    if (!decoded.ok()) {
      // A broken block is passed over whole, as a later one may hold the signature. Reading
      // on from the line after its BEGIN would read the rest again for every BEGIN line in
      // it: many minutes for a small file of stray BEGIN lines.
      text = rest;
      continue;
    }
    type = std::string(t);
    body = std::move(decoded).value();
    return true;
  }
  return false;
}

std::string sshSigSigned(std::string_view ns, std::string_view alg, std::string_view digest) {
  std::string out(kMagic);
  appendString(out, ns);
  appendString(out, "");
  appendString(out, alg);
  appendString(out, digest);
  return out;
}

base::Error verifySSHSig(const sshPublicKey& key, std::string_view ns, std::string_view message,
                         std::string_view sigFile) {
  std::string type, blob;
  // Only the first block that decodes counts: one of another type ahead of the signature makes the
  // check fail.
  if (!decodeArmor(sigFile, type, blob) || type != "SSH SIGNATURE")
    return base::Error("not an SSH signature");
  std::string_view in = blob;
  if (!base::hasPrefix(in, kMagic)) return base::Error("not an SSHSIG signature");
  in.remove_prefix(kMagic.size());
  // The explicit length 4 is needed, as the literal starts with a zero byte and would otherwise be
  // read as empty.
  if (in.size() < 4 || in.substr(0, 4) != std::string_view("\0\0\0\1", 4)) {
    return base::Error("an SSHSIG version this vorn doesn't know");
  }
  in.remove_prefix(4);
  // In wire order; the structured binding below depends on it.
  std::string_view fields[5];
  for (auto& f : fields) {
    auto s = readString(in);
    if (!s) return base::Error("a truncated signature");
    f = *s;
  }
  auto [pub, sigNs, reserved, alg, sig] = fields;
  (void)reserved;
  // Compares the whole encoding, type included. From here on the key used is the caller's, not the
  // blob's.
  if (pub != key.wire) return base::Error("signed with another key");
  // Keeps a signature made for one purpose from being accepted for another.
  if (sigNs != ns) return base::errorf("signed for %q, not %q", sigNs, ns);
  std::string digest;
  if (alg == "sha256") {
    digest = sha256(message);
  } else if (alg == "sha512") {
    digest = sha512(message);
  } else {
    return base::errorf("a hash this vorn doesn't know: %q", alg);
  }
  // The last field is itself two wire strings, the format and the raw signature: 4 + 11 + 4 + 64 =
  // 83 bytes for Ed25519.
  auto format = readString(sig);
  auto bytes = format ? readString(sig) : std::nullopt;
  if (!bytes) return base::wrapf(base::Error("the signature is cut short"), "its signature");
  if (*format != key.type) return base::errorf("the signature is %s, the key %s", *format, key.type);
  // Steps over the type to reach the 32 key bytes; only this local view moves, key.wire stays as
  // it is.
  std::string_view keyWire = key.wire;
  (void)readString(keyWire);
  auto raw = readString(keyWire);
  return ed25519Verify(raw ? *raw : std::string_view(), *bytes, sshSigSigned(ns, alg, digest));
}

}  // namespace vorn::platform
