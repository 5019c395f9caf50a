// CWnd, the headless window model, and the cursor position.
#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "module.h"
#include "vantor/win/controls.h"
#include "window_registry.h"

namespace {

// The window's largest scroll position: nMax - max(nPage - 1, 0).
int MaxScrollPos(const SCROLLINFO& bar) {
  // nPage is unsigned, so it is capped at INT32_MAX before conversion, and a page of 0 counts as
  // 1. For example, nMax 99 with nPage 10 gives 90.
  const int page = static_cast<int>(std::min<UINT>(bar.nPage, 0x7FFFFFFFu));
  return bar.nMax - std::max(page - 1, 0);
}

int ClampPos(const SCROLLINFO& bar, int pos) {
  // Clamps pos to nMin up to max(nMin, MaxScrollPos), so a page wider than the range pins pos at
  // nMin. For example, with range 0..99 and page 10, 95 becomes 90.
  return std::max(bar.nMin, std::min(pos, std::max(bar.nMin, MaxScrollPos(bar))));
}

// Coordinates are converted in wide arithmetic (a window may span all of
// int) and cut to the nearest LONG.
LONG Saturate(long long v) {
  return static_cast<LONG>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

LONG Minus(LONG a, LONG b) { return Saturate(static_cast<long long>(a) - b); }
LONG Plus(LONG a, LONG b) { return Saturate(static_cast<long long>(a) + b); }

}  // namespace

namespace vantor::detail {

HWND WindowRegistry::Add(CWnd* window) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Handles are counter values spaced by kHandleStep rather than addresses, so a removed window's
  // handle is not handed out again while m_next keeps growing.
  const HWND handle = reinterpret_cast<HWND>(m_next);
  m_windows.emplace(handle, window);
  m_next += kHandleStep;
  return handle;
}

void WindowRegistry::Remove(HWND handle) {
  // Null is never registered, so there is nothing to remove.
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_windows.erase(handle);
}

CWnd* WindowRegistry::Find(HWND handle) const {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_windows.find(handle);
  return it != m_windows.end() ? it->second : nullptr;
}

}  // namespace vantor::detail

CWnd::CWnd() : CWnd(nullptr) {}

// The parent is kept as a handle, so GetParent returns null once the parent is destroyed and its
// handle is unregistered.
CWnd::CWnd(CWnd* parent) : m_hParent(parent != nullptr ? parent->GetSafeHwnd() : nullptr) {
  SetHandle(true);
}

// Unregistering keeps FromHandle from returning this object after destruction.
CWnd::~CWnd() { SetHandle(false); }

CWnd* CWnd::FromHandle(HWND hWnd) { return vantor::detail::Windows().Find(hWnd); }

void CWnd::SetHandle(bool exists) {
  // Repeating the current state does nothing. Re-creating a handle after removal registers a new
  // handle value.
  if (exists == (m_hWnd != nullptr)) return;
  if (exists) {
    m_hWnd = vantor::detail::Windows().Add(this);
  } else {
    vantor::detail::Windows().Remove(m_hWnd);
    m_hWnd = nullptr;
  }
}

CWnd* CWnd::GetParent() const { return FromHandle(m_hParent); }

CWnd* CWnd::SetParent(CWnd* parent) {
  CWnd* previous = GetParent();
  m_hParent = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
  return previous;
}

void CWnd::SetWindowRect(const RECT& screen) {
  m_window = screen;
  // Resets the client area to the whole window, so SetClientArea must come after this call to set
  // a smaller client area.
  m_client = screen;
}

void CWnd::SetClientArea(const RECT& screen) { m_client = screen; }

void CWnd::GetWindowRect(LPRECT rect) const {
  if (rect != nullptr) *rect = m_window;
}

void CWnd::GetClientRect(LPRECT rect) const {
  // The result is zero-based, holding only the width and height. For example, a client area of
  // {100, 50, 400, 250} gives {0, 0, 300, 200}.
  if (rect != nullptr) {
    *rect = RECT{0, 0, Minus(m_client.right, m_client.left), Minus(m_client.bottom, m_client.top)};
  }
}

void CWnd::ScreenToClient(LPPOINT point) const {
  if (point == nullptr) return;
  // Subtracts the client area's screen origin. For example, screen point (150, 80) with the client
  // area at (100, 50) gives (50, 30).
  point->x = Minus(point->x, m_client.left);
  point->y = Minus(point->y, m_client.top);
}

void CWnd::ScreenToClient(LPRECT rect) const {
  if (rect == nullptr) return;
  rect->left = Minus(rect->left, m_client.left);
  rect->right = Minus(rect->right, m_client.left);
  rect->top = Minus(rect->top, m_client.top);
  rect->bottom = Minus(rect->bottom, m_client.top);
}

void CWnd::ClientToScreen(LPPOINT point) const {
  if (point == nullptr) return;
  point->x = Plus(point->x, m_client.left);
  point->y = Plus(point->y, m_client.top);
}

void CWnd::ClientToScreen(LPRECT rect) const {
  if (rect == nullptr) return;
  rect->left = Plus(rect->left, m_client.left);
  rect->right = Plus(rect->right, m_client.left);
  rect->top = Plus(rect->top, m_client.top);
  rect->bottom = Plus(rect->bottom, m_client.top);
}

int CWnd::SetDlgCtrlID(int id) {
  const int previous = m_nID;
  m_nID = id;
  return previous;
}

void CWnd::SetWindowText(const wchar_t* text) {
  m_text = text != nullptr ? text : L"";
  // Every text change, even to equal text, calls the OnTextChanged hook; CEdit uses it to put its
  // selection back at 0.
  OnTextChanged();
}

void CWnd::GetWindowText(CString& text) const { text = CString(m_text); }

int CWnd::GetWindowText(wchar_t* buffer, int maxCount) const {
  if (buffer == nullptr || maxCount <= 0) return 0;
  // Copies at most maxCount - 1 characters and always writes a terminator. It returns the number
  // of characters copied, not the full length.
  const size_t n = std::min(m_text.size(), static_cast<size_t>(maxCount - 1));
  std::wmemcpy(buffer, m_text.data(), n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(m_text.size()); }

SCROLLINFO* CWnd::Bar(int nBar) {
  // Only SB_HORZ and SB_VERT select an element of m_bars; any other bar gives null, and callers
  // then fail or return 0.
  return nBar == SB_HORZ || nBar == SB_VERT ? &m_bars[nBar] : nullptr;
}

const SCROLLINFO* CWnd::Bar(int nBar) const {
  return nBar == SB_HORZ || nBar == SB_VERT ? &m_bars[nBar] : nullptr;
}

BOOL CWnd::GetScrollInfo(int nBar, LPSCROLLINFO info, UINT nMask) const {
  const SCROLLINFO* bar = Bar(nBar);
  if (bar == nullptr || info == nullptr) return FALSE;
  // The mask written back is the requested one, even for fields that are not filled in.
  info->fMask = nMask;
  if ((nMask & SIF_RANGE) != 0) {
    info->nMin = bar->nMin;
    info->nMax = bar->nMax;
  }
  if ((nMask & SIF_PAGE) != 0) info->nPage = bar->nPage;
  if ((nMask & SIF_POS) != 0) info->nPos = bar->nPos;
  // No drag is modelled, so the track position reports the current position.
  if ((nMask & SIF_TRACKPOS) != 0) info->nTrackPos = bar->nPos;
  return TRUE;
}

BOOL CWnd::SetScrollInfo(int nBar, LPSCROLLINFO info, BOOL bRedraw) {
  SCROLLINFO* bar = Bar(nBar);
  if (bar == nullptr || info == nullptr) return FALSE;
  if ((info->fMask & SIF_RANGE) != 0) {
    bar->nMin = info->nMin;
    // A maximum below the minimum is raised to it, so the range always holds at least one value.
    bar->nMax = std::max(info->nMin, info->nMax);
  }
  if ((info->fMask & SIF_PAGE) != 0) bar->nPage = info->nPage;
  // The page never exceeds the range's size (computed wide: the range may span all of int).
  const long long range = static_cast<long long>(bar->nMax) - bar->nMin + 1;
  if (static_cast<long long>(bar->nPage) > range) bar->nPage = static_cast<UINT>(range);
  if ((info->fMask & SIF_POS) != 0) bar->nPos = info->nPos;
  // The position is clamped on every call, so changing only the range or page can also move it.
  bar->nPos = ClampPos(*bar, bar->nPos);
  if (bRedraw) ++m_nBarRedraws;
  return TRUE;
}

int CWnd::GetScrollPos(int nBar) const {
  const SCROLLINFO* bar = Bar(nBar);
  return bar != nullptr ? bar->nPos : 0;
}

int CWnd::SetScrollPos(int nBar, int nPos, BOOL bRedraw) {
  SCROLLINFO* bar = Bar(nBar);
  if (bar == nullptr) return 0;
  const int previous = bar->nPos;
  bar->nPos = ClampPos(*bar, nPos);
  if (bRedraw) ++m_nBarRedraws;
  return previous;
}

void CWnd::SetScrollRange(int nBar, int nMin, int nMax, BOOL bRedraw) {
  // Only the range is applied, since the mask is SIF_RANGE; SetScrollInfo then clamps the page and
  // position to the new range.
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, nMin, nMax, 0, 0, 0};
  SetScrollInfo(nBar, &info, bRedraw);
}

void CWnd::GetScrollRange(int nBar, int* nMin, int* nMax) const {
  const SCROLLINFO* bar = Bar(nBar);
  if (nMin != nullptr) *nMin = bar != nullptr ? bar->nMin : 0;
  if (nMax != nullptr) *nMax = bar != nullptr ? bar->nMax : 0;
}

// Nothing moves; the offsets are only recorded for later inspection, until ClearRecords.
void CWnd::ScrollWindow(int dx, int dy, LPCRECT, LPCRECT) { m_scrolls.push_back({dx, dy}); }

void CWnd::InvalidateRect(LPCRECT rect, BOOL bErase) {
  RECT area;
  if (rect != nullptr) {
    area = *rect;
  } else {
    // A null rect invalidates the whole client area, in client coordinates.
    GetClientRect(&area);
  }
  m_invalid.push_back({area, bErase != 0});
}

void CWnd::UpdateWindow() { ++m_nUpdates; }

// Clears only the recorded calls; text, rectangles and scroll state are kept.
void CWnd::ClearRecords() {
  m_scrolls.clear();
  m_invalid.clear();
  m_nUpdates = 0;
  m_nBarRedraws = 0;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  // x is in the low 32 bits and y in the high 32 bits of one atomic, so a read never mixes two
  // different writes.
  const uint64_t packed = vantor::detail::CursorPosition().load();
  point->x = static_cast<LONG>(static_cast<uint32_t>(packed));
  point->y = static_cast<LONG>(static_cast<uint32_t>(packed >> 32));
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Going through uint32_t keeps negative coordinates exact. For example, x = -5 is stored as
  // 0xFFFFFFFB and read back as -5.
  const uint64_t packed = static_cast<uint64_t>(static_cast<uint32_t>(x)) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32);
  vantor::detail::CursorPosition().store(packed);
  return TRUE;
}
