// Shared objects through the dynamic linker (dlopen, dlsym, dlclose).
#include "port/dynlib.h"

#include <dlfcn.h>

namespace vantor::port {

void* LoadLibrary(const std::string& path) noexcept {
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
