/*
 * Implements the environment lookups and the in-memory and descriptor streams, plus two helpers
 * that read any Reader to its end or by line. Errors come back as values; on the read side a count
 * of 0 means the end of input. watchedWriter and StringWriter guard their state with a mutex,
 * while the descriptor classes hold no lock.
 */
#include "base/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn::base {

std::string realEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string emptyEnv(std::string_view) { return ""; }

Error StringWriter::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(bytes);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.clear();
}

namespace {

// EPIPE gets the closedPipe payload so that callers can tell a reader that left from a real
// failure. With a name, "No space left on device" starts in lower case, while "I/O error" keeps
// its capital because its second character does not sort after Z.
Error writeError(const std::string& name, int err) {
  std::string reason = std::strerror(err);
  std::string text;
  if (name.empty()) {
    text = "write: " + reason;
  } else {
    // Lower-cased as the platform's file errors are, unless it begins with an acronym.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z'))
      reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    text = "write " + name + ": " + reason;
  }
  if (err == EPIPE) return Error::with(closedPipe{}, std::move(text));
  return Error(std::move(text));
}

}  // namespace

Error FdWriter::write(std::string_view bytes) {
  // A short write drops the bytes already taken and goes round for the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeError(name_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error watchedWriter::write(std::string_view bytes) {
  // The lock is taken only after the inner write, so a slow write does not block firstError.
  Error e = w_.write(bytes);
  if (e) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!first_) first_ = e;
  }
  return e;
}

Error watchedWriter::firstError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

Result<size_t> StringReader::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<size_t> FdReader::read(char* buf, size_t n) {
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno == EINTR) continue;
    return Error(std::string("read: ") + std::strerror(errno));
  }
}

Result<std::string> readAll(Reader& r, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // Checked before appending, so out never grows past limit; exactly limit bytes are accepted.
    if (out.size() + *n > limit) return Error("input too large");
    out.append(buf, *n);
  }
}

Result<bool> readLine(Reader& r, std::string& line) {
  line.clear();
  // Tells an empty line from the end of input. For "a\n\nb" the calls give "a", "" and "b" with
  // true, then false.
  bool any = false;
  char c;
  for (;;) {
    auto n = r.read(&c, 1);
    if (!n.ok()) return n.error();
    if (*n == 0) return any;
    any = true;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

}  // namespace vorn::base
