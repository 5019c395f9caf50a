// CToolTipCtrl, the headless tooltip model.
#include "vantor/win/controls.h"

namespace {

// A linear search for the (window handle, id) pair. Because it is a template, it serves both the
// const and non-const tool list, and the decltype return keeps the matching constness of the
// pointer.
template <typename Tools>
auto FindTool(Tools& tools, HWND hwnd, UINT_PTR id) -> decltype(&tools[0]) {
  for (auto& tool : tools) {
    if (tool.hwnd == hwnd && tool.id == id) return &tool;
  }
  return nullptr;
}

}  // namespace

// Starts without a handle, so AddTool fails until Create succeeds.
CToolTipCtrl::CToolTipCtrl() { SetHandle(false); }

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD dwStyle) {
  // A second Create fails while the first one's handle exists; parent and style are unchanged.
  if (GetSafeHwnd() != nullptr) return FALSE;
  SetParent(parent);
  m_dwStyle = dwStyle;
  SetHandle(true);
  return TRUE;
}

void CToolTipCtrl::Activate(BOOL bActivate) { m_bActive = bActivate != 0 ? TRUE : FALSE; }

int CToolTipCtrl::SetMaxTipWidth(int width) {
  const int previous = m_nMaxTipWidth;
  m_nMaxTipWidth = width;
  return previous;
}

BOOL CToolTipCtrl::AddTool(CWnd* window, const wchar_t* text, LPCRECT rect, UINT_PTR id) {
  if (GetSafeHwnd() == nullptr || window == nullptr) return FALSE;
  // Each (window, id) pair can be registered only once. A null text is stored as empty, and a null
  // rect is stored as an empty rectangle.
  if (FindTool(m_tools, window->GetSafeHwnd(), id) != nullptr) return FALSE;
  m_tools.push_back(Tool{window->GetSafeHwnd(), id, text != nullptr ? text : L"",
                         rect != nullptr ? *rect : RECT{0, 0, 0, 0}});
  return TRUE;
}

void CToolTipCtrl::UpdateTipText(const wchar_t* text, CWnd* window, UINT_PTR id) {
  if (window == nullptr) return;
  Tool* tool = FindTool(m_tools, window->GetSafeHwnd(), id);
  // An unknown tool is ignored without error.
  if (tool != nullptr) tool->text = text != nullptr ? text : L"";
}

void CToolTipCtrl::GetText(CString& text, CWnd* window, UINT_PTR id) const {
  const Tool* tool = window != nullptr ? FindTool(m_tools, window->GetSafeHwnd(), id) : nullptr;
  // A null window or unknown tool gives an empty string.
  text = tool != nullptr ? CString(tool->text) : CString();
}
