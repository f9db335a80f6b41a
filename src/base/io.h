// The streams commands read and write. Our own small interfaces (not iostreams) so that a
// sanitiser can wrap a writer and a caller can still reach the descriptor underneath.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vorn::base {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all the bytes or returns the error.
  virtual Error write(std::string_view bytes) = 0;
  // The writer this one wraps, or nullptr (a sanitiser answers with its inner writer).
  virtual Writer* inner() { return nullptr; }
  // The file descriptor behind this writer, or -1; looks through wrappers.
  virtual int fd() { return inner() ? inner()->fd() : -1; }
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf. Returns the count read; 0 means the end of input.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // The file descriptor behind this reader, or -1.
  virtual int fd() { return -1; }
};

// An environment lookup: a variable's value, "" when unset.
using Env = std::function<std::string(std::string_view)>;
// The process's real environment.
std::string realEnv(std::string_view name);
// An environment that answers "" for every name.
std::string emptyEnv(std::string_view name);

// In-memory writer; safe for concurrent writers.
class StringWriter : public Writer {
 public:
  Error write(std::string_view bytes) override;
  std::string str() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// The payload of a write whose reader went away (a closed pipe): the reader stopped
// reading, as `head` does, so it ends a command without an error line.
struct closedPipe {};

// Writes to a file descriptor, retrying short writes and EINTR. A writer given the name of
// its file says it in its errors as the platform's file errors do ("write /dev/stdout: no
// space left on device"); one without says "write: " and the system's reason.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd, std::string name = "") : fd_(fd), name_(std::move(name)) {}
  Error write(std::string_view bytes) override;
  int fd() override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Passes every write on to the writer it wraps and keeps the first error: for a stream
// whose failed writes its callers may go on past. Safe for concurrent writers.
class watchedWriter : public Writer {
 public:
  explicit watchedWriter(Writer& w) : w_(w) {}
  Error write(std::string_view bytes) override;
  Writer* inner() override { return &w_; }
  // The first write's error; none while every write has succeeded.
  Error firstError() const;

 private:
  Writer& w_;
  mutable std::mutex mu_;
  Error first_;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data = "") : data_(std::move(data)) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> read(char* buf, size_t n) override;
  int fd() override { return fd_; }

 private:
  int fd_;
};

// Reads the reader to its end, refusing more than limit bytes.
Result<std::string> readAll(Reader& r, size_t limit = SIZE_MAX);

// Reads one line (without its "\n"; a trailing "\r" is kept). Returns false at the end of
// input with nothing read. Reads byte by byte so that nothing after the line is consumed.
Result<bool> readLine(Reader& r, std::string& line);

}  // namespace vorn::base
