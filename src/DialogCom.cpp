// Dialog control helpers over the headless control models.
#include "vantor/DialogCom.h"

#include <algorithm>
#include <cstdint>

#include "port/codepage.h"

namespace WIN32_COM {

void SetComboSel(CComboBox& combo, int nValue) {
  const int count = combo.GetCount();
  for (int i = 0; i < count; ++i) {
    if (static_cast<int>(combo.GetItemData(i)) == nValue) {
      combo.SetCurSel(i);
      return;
    }
  }
  combo.SetCurSel(-1);
}

void SetComboSel(CComboBox& combo, std::wstring& strText) {
  // Whole texts are compared, whatever their length: reading them through a
  // fixed buffer would cut long items and match a mere prefix.
  const int count = combo.GetCount();
  CString item;
  for (int i = 0; i < count; ++i) {
    combo.GetLBText(i, item);
    if (item.str() == strText) {
      combo.SetCurSel(i);
      return;
    }
  }
  combo.SetCurSel(-1);
}

int GetComboSelInt(CComboBox& combo) {
  const int sel = combo.GetCurSel();
  if (sel == CB_ERR) return CB_ERR;
  return static_cast<int>(combo.GetItemData(sel));
}

std::wstring GetComboSelStr(CComboBox& combo) {
  const int sel = combo.GetCurSel();
  if (sel == CB_ERR) return std::wstring();
  CString text;
  combo.GetLBText(sel, text);
  return text.str();
}

namespace {

// Wide enough for every product of the scroll arithmetic: a content extent
// (up to 2^32) times a bar position (up to 2^31).
using Wide = __int128;

int ToInt(Wide v) { return static_cast<int>(std::clamp<Wide>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int Scroll(HWND hWnd, unsigned nBar, unsigned nSBCode, unsigned nPos, unsigned nLength,
           unsigned nCurPos) {
  const int curOffset = static_cast<int>(nCurPos);
  // An unknown handle (null, made up, or of a destroyed window) is refused.
  CWnd* wnd = CWnd::FromHandle(hWnd);
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  if (wnd == nullptr || nBar > SB_VERT ||
      !wnd->GetScrollInfo(static_cast<int>(nBar), &info, SIF_ALL)) {
    return curOffset;
  }
  const int bar = static_cast<int>(nBar);
  // Positions are computed wide: with a range near the ends of int, maxPos,
  // cur + step or cur - step would overflow.
  const long long nMin = info.nMin;
  const long long maxPos =
      static_cast<long long>(info.nMax) - static_cast<long long>(info.nPage) + 1;
  const long long step = std::max<long long>(maxPos / 10, 1);
  const long long cur = wnd->GetScrollPos(bar);

  long long pos = cur;
  switch (nSBCode) {
    case SB_LINEUP:
      if (cur > nMin) pos = cur - 1;
      break;
    case SB_LINEDOWN:
      if (cur < maxPos) pos = cur + 1;
      break;
    case SB_PAGEUP:
      if (cur > nMin) pos = cur - step > nMin ? cur - step : nMin;
      break;
    case SB_PAGEDOWN:
      if (cur < maxPos) pos = cur + step < maxPos ? cur + step : maxPos;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      // The thumb position is a signed bar position passed as unsigned. The
      // thumb cannot leave the bar; a position beyond it would scroll the
      // content past its ends.
      const long long thumb = static_cast<int>(nPos);
      pos = std::clamp<long long>(thumb, nMin, std::max(nMin, maxPos));
      break;
    }
    case SB_TOP:
      if (cur > nMin) pos = nMin;
      break;
    case SB_BOTTOM:
      if (cur < maxPos) pos = maxPos;
      break;
    default:
      break;
  }
  if (pos == cur) return curOffset;

  wnd->SetScrollPos(bar, ToInt(pos), TRUE);
  RECT client;
  wnd->GetClientRect(&client);
  const long long visible = bar == SB_VERT ? static_cast<long long>(client.bottom) - client.top
                                           : static_cast<long long>(client.right) - client.left;
  // A bar whose page covers the whole range has no positions to map.
  const Wide newOffset = maxPos > 0 ? (static_cast<Wide>(nLength) - visible) * pos / maxPos : 0;
  const int result = ToInt(newOffset);
  const int delta = ToInt(static_cast<Wide>(curOffset) - result);
  if (delta != 0) {
    if (bar == SB_VERT) {
      wnd->ScrollWindow(0, delta);
    } else {
      wnd->ScrollWindow(delta, 0);
    }
    wnd->UpdateWindow();
  }
  return result;
}

void SetToolTip(CToolTipCtrl& tip, CWnd* pWnd, const wchar_t* pszText, int bActivate) {
  if (pszText == nullptr || pWnd == nullptr) return;
  if (tip.GetSafeHwnd() == nullptr) {
    tip.Create(pWnd, TTS_ALWAYSTIP);
    tip.Activate(FALSE);
    tip.SetMaxTipWidth(400);
  }
  const UINT_PTR id = static_cast<UINT_PTR>(pWnd->GetDlgCtrlID());
  if (tip.GetToolCount() > 0) {
    tip.UpdateTipText(pszText, pWnd, id);
  } else {
    RECT client;
    pWnd->GetClientRect(&client);
    tip.AddTool(pWnd, pszText, &client, id);
  }
  tip.Activate(bActivate != 0 ? TRUE : FALSE);
}

void DelTree(CTreeCtrl& tree, HTREEITEM hItem) {
  // A null item (or TVI_ROOT) stands for the tree's root, whose children are
  // the top-level items: the whole tree is emptied, as on Windows.
  // Deleting a child deletes its own descendants with it, so no recursion is
  // needed (a deep tree would exhaust the stack).
  HTREEITEM child = tree.GetChildItem(hItem);
  while (child != nullptr) {
    HTREEITEM next = tree.GetNextSiblingItem(child);
    tree.DeleteItem(child);
    child = next;
  }
}

HTREEITEM GetClickItem(CTreeCtrl& tree) {
  POINT pt{0, 0};
  GetCursorPos(&pt);
  tree.ScreenToClient(&pt);
  UINT flags = 0;
  HTREEITEM item = tree.HitTest(pt, &flags);
  if (item != nullptr) tree.SelectItem(item);
  return item;
}

void SetEditLimit(CEdit& edit, int nLimit, CString& strLast) {
  CString text;
  edit.GetWindowText(text);
  const size_t bytes = vantor::port::WideToMultiByte(text.str(), 0).size();
  if (nLimit < 0 || bytes > static_cast<size_t>(nLimit)) {
    int start = 0;
    int end = 0;
    edit.GetSel(start, end);
    edit.SetWindowText(strLast);
    edit.SetSel(start - 1, end - 1, TRUE);
    edit.ScrollCaret();
  } else {
    strLast = text;
  }
}

void RedrawWindow(HWND hWnd) {
  CWnd* wnd = CWnd::FromHandle(hWnd);  // null for an unknown handle
  if (wnd == nullptr) return;
  CWnd* parent = wnd->GetParent();
  if (parent == nullptr) return;
  RECT rect;
  wnd->GetWindowRect(&rect);
  parent->ScreenToClient(&rect);
  parent->InvalidateRect(&rect, TRUE);
}

}  // namespace WIN32_COM
