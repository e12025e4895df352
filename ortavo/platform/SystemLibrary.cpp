#include "platform/SystemLibrary.h"

#include <dlfcn.h>

namespace ortavo::platform {

bool SystemLibrary::Open() {
  // RTLD_LOCAL: its symbols stay its own and cannot stand in for another
  // library's; RTLD_NOW: a library that lacks a symbol fails here, once.
  handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  const char* why = dlerror();
  error_ = why ? why : std::string(soname_) + ": cannot be loaded";
  return false;
}

void* SystemLibrary::Symbol(const char* name) {
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (!symbol) {
    const char* why = dlerror();
    error_ = why ? why : std::string(soname_) + ": no " + name;
  }
  return symbol;
}

}  // namespace ortavo::platform
