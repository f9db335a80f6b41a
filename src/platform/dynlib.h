// Shared libraries opened when first needed. Mapping and relocating a library and its
// dependencies costs start-up time on every run, so libraries that only some commands use
// (HTTP, zip) are opened by the code that uses them, on its first use.
#pragma once

#include <string>

namespace vorn::platform {

class DynLib {
 public:
  // Opens the library (its soname, such as "libcurl.so.4") and binds all its symbols.
  explicit DynLib(const char* soname);
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Whether the library and every symbol asked for so far were found.
  bool ok() const { return error_.empty(); }
  // Why not: the loader's message.
  const std::string& error() const { return error_; }

  // The symbol as a pointer of type F (a function pointer), or nullptr (and not ok).
  template <class F>
  F sym(const char* name) {
    return reinterpret_cast<F>(lookup(name));
  }

 private:
  void* lookup(const char* name);
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vorn::platform
