// Module-wide state of the library.
//
// Everything the library owns for the whole process lives in module.cpp and
// is constructed there, in one translation unit, in a fixed order, when the
// library is loaded and before any caller can reach it:
//   1. the application object CVantorApp;
//   2. the three path caches, empty;
//   3. the shared trace object (level 4, options 9, no log file) and its lock;
//   4. the shared cipher goEnDecrypt, keyed with the default key;
//   5. the window models' cursor position and the drawing helpers' font
//      lookup cache, which depend on nothing above.
// Objects are destroyed in the reverse order when the library is unloaded.
// Add new module-wide state to module.cpp, never as a global in another unit,
// so that the order stays this one.
#ifndef VANTOR_MODULE_H_
#define VANTOR_MODULE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CDebugTrace;

namespace vantor::detail {
class FontFamilyCache;
class GdiHandles;
class WindowRegistry;
}  // namespace vantor::detail

namespace vantor::detail {

// The trace object that CDebugTrace's static operations act on.
CDebugTrace& SharedTrace();

// A path computed by the first call that needs it and afterwards only copied
// out; nothing refreshes it. Concurrent first calls compute it once: one
// fills it while the others wait, then all read the same value. A fill that
// fails leaves the cache empty, so that a later call tries again.
class PathCache {
 public:
  // Returns the cached path, first running fill() -> std::wstring when the
  // cache is empty; an empty result (the path could not be found) is not
  // kept, so the next call tries again. m_mutex guards the fill only; once
  // m_filled is set the path is read without a lock.
  template <typename Fill>
  std::wstring Get(Fill fill) {
    if (!m_filled.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_filled.load(std::memory_order_relaxed)) {
        std::wstring path = fill();
        if (path.empty()) return path;
        m_path = std::move(path);
        m_filled.store(true, std::memory_order_release);
      }
    }
    return m_path;
  }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_filled{false};
  std::wstring m_path;
};

// The three path caches: the program's folder (GetAppPath), the product
// folder (GetTempPathW) and the per-user folder (GetUserPath).
PathCache& AppPathCache();
PathCache& ProductPathCache();
PathCache& UserPathCache();
// The mouse cursor position of the headless window models: x in the low and
// y in the high 32 bits, so that both change together.
std::atomic<uint64_t>& CursorPosition();

// The live windows of the headless window models (window_registry.h). It is
// never destroyed, so windows that outlive the library's own objects (a
// caller's static ones) can still leave it.
WindowRegistry& Windows();

// The live device contexts and GDI objects (gdi_handles.h); never
// destroyed, like the window registry.
GdiHandles& LiveGdiHandles();

// The face-name lookups of the drawing helpers (font_cache.h).
FontFamilyCache& FontFamilies();

}  // namespace vantor::detail

#endif  // VANTOR_MODULE_H_
