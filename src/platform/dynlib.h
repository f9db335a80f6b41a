// Shared libraries opened when first needed. Mapping and relocating a library and its
// dependencies costs start-up time on every run, so a library that only some commands use
// (zip) is opened by the code that uses it, on its first use.
#pragma once

#include <string>

namespace vorn::platform {

class dynLib {
 public:
  // Opens the library (its soname, such as "libzip.so.4") and binds all its symbols.
  explicit dynLib(const char* soname);
  dynLib(const dynLib&) = delete;
  dynLib& operator=(const dynLib&) = delete;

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

// Declares Type, a table of the functions that FUNCS lists (FUNCS(X) applies X to each
// name), and accessor(), which opens the library soname and binds the table on first use.
// The table's error is empty when everything was found.
#define VORN_DYNLIB_TABLE(Type, accessor, soname, FUNCS) \
  struct Type {                                          \
    FUNCS(VORN_DYNLIB_FIELD)                             \
    std::string error;                                   \
  };                                                     \
  inline const Type& accessor() {                        \
    static const Type api = [] {                         \
      static ::vorn::platform::dynLib lib(soname);       \
      Type a;                                            \
      FUNCS(VORN_DYNLIB_BIND)                            \
      a.error = lib.error();                             \
      return a;                                          \
    }();                                                 \
    return api;                                          \
  }
#define VORN_DYNLIB_FIELD(f) decltype(&::f) f = nullptr;
#define VORN_DYNLIB_BIND(f) a.f = lib.sym<decltype(&::f)>(#f);
