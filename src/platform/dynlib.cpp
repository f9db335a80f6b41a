#include "platform/dynlib.h"

#include <dlfcn.h>

namespace vorn::platform {

dynLib::dynLib(const char* soname) {
  // Never closed: the library serves the rest of the process's life.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(soname) + ": cannot be opened";
  }
}

void* dynLib::lookup(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p && error_.empty()) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(name) + ": symbol not found";
  }
  return p;
}

}  // namespace vorn::platform
