// Internal: the live windows of the headless control models, by handle.
//
// A window's handle is a number the registry hands out when the window gets
// one; numbers are never reused while the process lives, so a handle kept
// past its window's end (or one made up) never reaches another window: it
// simply is not found, as an invalid handle fails on Windows. Thread-safe:
// m_mutex guards every member (it is the only lock, taken for single map
// operations). Finding a window does not make it safe to use from a thread
// other than the one that owns it.
#ifndef VANTOR_WINDOW_REGISTRY_H_
#define VANTOR_WINDOW_REGISTRY_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "vantor/win/controls.h"

namespace vantor::detail {

class WindowRegistry {
 public:
  // Registers window under a new handle and returns it.
  HWND Add(CWnd* window);
  // Forgets handle; nothing for an unknown or null one.
  void Remove(HWND handle);
  // The window registered under handle; null for a null, unknown or
  // forgotten handle.
  CWnd* Find(HWND handle) const;

 private:
  // Handles are multiples of 16 from 0x10000 up: small made-up values and
  // odd values never match.
  static constexpr uintptr_t kFirstHandle = 0x10000;
  static constexpr uintptr_t kHandleStep = 0x10;

  mutable std::mutex m_mutex;
  std::unordered_map<HWND, CWnd*> m_windows;
  uintptr_t m_next = kFirstHandle;
};

}  // namespace vantor::detail

#endif  // VANTOR_WINDOW_REGISTRY_H_
