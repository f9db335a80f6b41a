/*
 * Computes digests through OpenSSL and does base64 and hexadecimal by hand. The one-shot hashes
 * share one helper, while sha256Stream holds an OpenSSL context from constructor to destructor and
 * expects its pieces first and a single digest call last. The decoders turn letters into numbers,
 * with -1 for a bad one, and give up at the first error, so a caller gets the whole result or none
 * of it.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>

namespace vorn::platform {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  // The buffer fits OpenSSL's longest digest; n comes back as the real length, here 20, 32 or 64
  // bytes, and cuts the string to it.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The six-bit value of a letter: 'A' is 0, 'a' 26, '0' 52. '=' gives -1 too, so padding must be
// caught before the call.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha512(std::string_view data) { return digest(EVP_sha512(), data); }

sha256Stream::sha256Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

sha256Stream::~sha256Stream() { EVP_MD_CTX_free(ctx_); }

void sha256Stream::add(std::string_view piece) { EVP_DigestUpdate(ctx_, piece.data(), piece.size()); }

std::string sha256Stream::digest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // This ends the computation and nothing here starts it anew, so one object serves for one
  // digest.
  EVP_DigestFinal_ex(ctx_, out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string base64Encode(std::string_view data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes, or a started three, become four letters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Where char is signed, a byte from 0x80 up would turn negative without the cast, and its sign
  // bits would spoil the neighbours in the OR.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two letters and "==", two give three and "=": "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (size_t rest = data.size() - i) {
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return base::Error("illegal base64 data: bad length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen a letter is an error, so "QQ=A" fails at byte 3.
      v[k] = pad ? -1 : base64Value(c);
      if (v[k] < 0) return base::Error("illegal base64 data at input byte " + std::to_string(i + k));
    }
    if (pad == 1 && text[i + 2] == '=')
      return base::Error("illegal base64 data at input byte " + std::to_string(i + 2));
    // "TQ==" yields 19, 16, 0, 0, so n is 0x4d0000 and only the top byte, 'M', is kept; a single
    // '=' keeps two bytes.
    unsigned n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

base::Result<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return base::Error("encoding/hex: odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0)
      return base::Error("encoding/hex: invalid byte in hex string at " + std::to_string(hi < 0 ? i : i + 1));
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace vorn::platform
