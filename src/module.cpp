// Module start-up: the library's module-wide objects, in start-up order.
#include "module.h"

#include "font_cache.h"
#include "gdi_handles.h"
#include "vantor/DebugTrace.h"
#include "vantor/EnDecrypt.h"
#include "window_registry.h"

namespace {

// The library's application object. It adds nothing to start-up itself; it
// is constructed first, as the Windows library's application object was.
// Nothing starts on its own: no thread runs until a caller makes a pool.
class CVantorApp {
 public:
  CVantorApp() = default;
};

// Start-up, in this order (init_priority puts these objects before every
// other static object of the library; within this unit they are constructed
// in the order of their definitions and destroyed in reverse):
// 1. the application object;
[[maybe_unused]] CVantorApp g_App __attribute__((init_priority(101)));

// 2. the three path caches, empty until the first call of their function;
vantor::detail::PathCache g_AppPathCache __attribute__((init_priority(101)));
vantor::detail::PathCache g_ProductPathCache __attribute__((init_priority(101)));
vantor::detail::PathCache g_UserPathCache __attribute__((init_priority(101)));

// 3. the shared trace object with its lock (level 4, options 9, no log file);
CDebugTrace g_SharedTrace __attribute__((init_priority(101))) (TRACE_TIME | TRACE_FILE);

}  // namespace

// 4. the shared cipher, keyed with the default key by its constructor.
QZEnDecrypt goEnDecrypt __attribute__((init_priority(101)));

namespace {

// The cursor position of the window models (a constant-initialised atomic,
// so it needs no place in the start-up order).
std::atomic<uint64_t> g_CursorPosition{0};

// Face-name lookups of the drawing helpers; needs nothing else at start-up.
vantor::detail::FontFamilyCache g_FontFamilies;

}  // namespace

namespace vantor::detail {

CDebugTrace& SharedTrace() { return g_SharedTrace; }

PathCache& AppPathCache() { return g_AppPathCache; }
PathCache& ProductPathCache() { return g_ProductPathCache; }
PathCache& UserPathCache() { return g_UserPathCache; }
std::atomic<uint64_t>& CursorPosition() { return g_CursorPosition; }

// The window models' handle registry: made on first use (a window may be
// made by a caller's static object at any point of start-up) and never
// destroyed (see module.h).
WindowRegistry& Windows() {
  static WindowRegistry* const registry = new WindowRegistry;
  return *registry;
}

GdiHandles& LiveGdiHandles() {
  static GdiHandles* const handles = new GdiHandles;
  return *handles;
}

FontFamilyCache& FontFamilies() { return g_FontFamilies; }

}  // namespace vantor::detail
