// Shared objects through the dynamic linker (dlopen, dlsym, dlclose).
#include "port/dynlib.h"

#include <dlfcn.h>

#include "port/cancel.h"

namespace vantor::port {

void* LoadLibrary(const std::string& path) noexcept {
  NoCancellation no_cancel;
  if (path.empty()) return nullptr;  // dlopen("") would hand out the main program
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) noexcept {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeLibrary(void* library) noexcept {
  if (library != nullptr) dlclose(library);
}

}  // namespace vantor::port
