// Port contract: loading shared objects.
//
// Stands in for loading a library, looking up an exported entry point and
// unloading it. Every function may be called from any thread; none throws.
#ifndef VANTOR_PORT_DYNLIB_H_
#define VANTOR_PORT_DYNLIB_H_

#include <string>

namespace vantor::port {

// Loads the shared object at path (dlopen with RTLD_NOW | RTLD_LOCAL; a path
// without "/" is searched the way the dynamic linker searches). Returns its
// handle, or null when it cannot be loaded. Each successful load must be
// matched by one FreeLibrary to unload it.
void* LoadLibrary(const std::string& path) noexcept;

// The address of the exported symbol name in library, or null when it has none.
void* FindSymbol(void* library, const char* name) noexcept;

// Releases one load of library (null is ignored).
void FreeLibrary(void* library) noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_DYNLIB_H_
