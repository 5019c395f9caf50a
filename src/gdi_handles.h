// Internal: the live GDI handles (device contexts and GDI objects).
//
// HDC and HGDIOBJ values are addresses of our own records. Every GDI call
// looks its handles up here first, so that a made-up handle, or one already
// deleted, fails harmlessly (FALSE, null, CLR_INVALID) as an invalid handle
// does on Windows, instead of being followed, and so that an object is freed
// at most once. The address of a deleted record may be given to a new one
// later; a stale handle then reaches that record (as Windows, too, reuses
// handle values), never freed memory. Thread-safe: m_mutex guards m_live and
// is held only for single set operations.
#ifndef VANTOR_GDI_HANDLES_H_
#define VANTOR_GDI_HANDLES_H_

#include <mutex>
#include <unordered_map>

namespace vantor::detail {

class GdiHandles {
 public:
  enum class Kind {
    kDC,           // a device context
    kObject,       // a pen or font the caller created; DeleteObject frees it
    kStockObject,  // a DC's default pen or font; lives as long as its DC
  };

  void Add(const void* handle, Kind kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live[handle] = kind;
  }
  // Forgets handle if it is live and of that kind; false otherwise. Only
  // one of several callers racing to forget a handle gets true.
  bool Take(const void* handle, Kind kind) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_live.find(handle);
    if (it == m_live.end() || it->second != kind) return false;
    m_live.erase(it);
    return true;
  }
  // Whether handle is live and of that kind.
  bool Is(const void* handle, Kind kind) const {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_live.find(handle);
    return it != m_live.end() && it->second == kind;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<const void*, Kind> m_live;
};

}  // namespace vantor::detail

#endif  // VANTOR_GDI_HANDLES_H_
