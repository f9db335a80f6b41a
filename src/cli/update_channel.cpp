/*
 * Fetches release files and decides whether their contents may be used. signedSums gets a
 * directory's checksum list and signature and parses the list only once the signature holds. The
 * checksums it returns are what callers pass to verifiedFile, which has download hash the bytes
 * while writing them to a file. Lists and signatures are small enough to hold in memory through
 * get; release files are streamed.
 */
#include "base/format.h"
#include "base/url_parse.h"
#include "cli/update.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/sshsig.h"

namespace vorn::cli {

namespace {

// Newline is left out because parseChecksums splits on it first; with '\r' counted, a list with
// CRLF line ends reads the same.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The views point into line, so they last only as long as its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) i++;
    // Blanks at the end of the line leave i at start, and no empty field is added.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parseChecksums(std::string_view text) {
  std::map<std::string, std::string> sums;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    auto f = fields(line);
    // Skips empty lines, and also a name containing a blank, since that makes three fields or
    // more.
    if (f.size() != 2) continue;
    std::string_view name = f[1];
    // sha256sum puts "*" before a name read in binary mode: "ab12 *vorn.tar" is stored under
    // "vorn.tar".
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    sums[std::string(name)] = std::string(f[0]);
  }
  return sums;
}

base::Result<std::string> updater::get(const Context& ctx, std::string_view path) const {
  platform::HttpRequest req;
  req.url = base + std::string(path);
  auto resp = http.send(ctx, req, kMaxReleaseFile);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::errorf("%s: HTTP %d", base::redactURL(req.url), resp->status);
  return std::move(resp->body);
}

base::Result<std::map<std::string, std::string>> updater::signedSums(const Context& ctx,
                                                                     std::string_view dir) const {
  std::string d(dir);
  auto list = get(ctx, d + "SHA256SUMS");
  if (!list.ok()) return list.error();
  auto sig = get(ctx, d + "SHA256SUMS.sig");
  if (!sig.ok()) return sig.error();
  auto releaseKey = platform::parseAuthorizedKey(key);
  if (!releaseKey.ok()) return base::wrapf(releaseKey.error(), "Vorn's release key");
  // The signature is checked over the list exactly as received, so the text must not be trimmed or
  // rewritten before this.
  if (auto err = platform::verifySSHSig(*releaseKey, kReleaseNamespace, *list, *sig)) {
    return base::wrapf(err, base::format("%sSHA256SUMS isn't signed with Vorn's release key", d));
  }
  return parseChecksums(*list);
}

base::Error updater::download(const Context& ctx, std::string_view path, std::string_view expected, int fd,
                              const std::string& name) const {
  platform::HttpRequest req;
  req.url = base + std::string(path);
  platform::sha256Stream hash;
  size_t room = kMaxReleaseFile;
  bool cut = false;
  base::Error err = http.stream(
      ctx, req,
      [&](int status) -> base::Error {
        if (status != 200) return base::errorf("%s: HTTP %d", base::redactURL(req.url), status);
        return {};
      },
      [&](std::string_view piece) -> base::Error {
        // A piece that would pass the limit is not written at all, and testing it first keeps the
        // unsigned subtraction below from wrapping.
        if (piece.size() > room) {
          cut = true;
          return base::Error("cut");  // stops the exchange; the checksum says why below
        }
        room -= piece.size();
        hash.add(piece);
        return platform::writeAll(fd, piece, name);
      });
  // The error made by cutting is passed over here so that the mismatch message is given instead; a
  // network, status or write error is returned as it is.
  if (err && !cut) return err;
  // The comparison is of text, so the signed list has to give its checksums in lower-case hex.
  if (cut || platform::hexLower(hash.digest()) != expected) {
    return base::errorf("%s doesn't match its signed checksum: not installed", path);
  }
  return {};
}

base::Result<platform::unnamedFile> updater::verifiedFile(const Context& ctx, std::string_view path,
                                                          std::string_view expected) const {
  auto file = VORN_TRY_VALUE(platform::makeUnnamedFile());
  VORN_TRY(download(ctx, path, expected, file.fd.get(), file.name));
  return file;
}

}  // namespace vorn::cli
