// Dialog control helpers: combo box selection, scrolling a window's content
// in step with its scroll bar, tooltips, trees and the byte limit of an edit.
//
// The helpers keep no state; everything lives in the controls, which are the
// headless models of <vantor/win/controls.h>. They run on the thread that
// owns the controls. None throws except std::bad_alloc. A window handle that
// belongs to no live window (null, made up, or the handle of a destroyed
// window) or an unknown bar number makes a helper do nothing, as an invalid
// handle does on Windows.
#ifndef VANTOR_DIALOGCOM_H_
#define VANTOR_DIALOGCOM_H_

#include <string>

#include "vantor/export.h"
#include "vantor/win/CString.h"
#include "vantor/win/controls.h"

namespace WIN32_COM {

// Selects the first item (lowest index) whose item data, read as int,
// equals nValue; clears the selection when no item has it.
VANTOR_EXPORT void SetComboSel(CComboBox& combo, int nValue);
// Selects the first item whose text equals strText exactly (case-sensitive,
// whole text, of any length); clears the selection when none does.
VANTOR_EXPORT void SetComboSel(CComboBox& combo, std::wstring& strText);
// The selected item's data as int; CB_ERR (-1) with no selection.
VANTOR_EXPORT int GetComboSelInt(CComboBox& combo);
// The selected item's text; empty with no selection.
VANTOR_EXPORT std::wstring GetComboSelStr(CComboBox& combo);

// Handles a scroll request for bar nBar (SB_HORZ 0, SB_VERT 1) of hWnd.
// nSBCode is the request (SB_LINEUP 0 ... SB_BOTTOM 7; other codes change
// nothing), nPos the thumb position for SB_THUMBPOSITION/SB_THUMBTRACK,
// nLength the content's extent in pixels and nCurPos the current content
// offset in pixels. The bar's largest position is maxPos = nMax - nPage + 1
// and a page is maxPos / 10 positions (at least 1). When the position
// changes, the bar moves, the content offset becomes
// (nLength - visible extent) * position / maxPos (0 when maxPos <= 0), the
// client area is scrolled by the difference and repainted at once.
// Returns the new offset (nCurPos when the position stays). A thumb
// position outside nMin..maxPos is taken as the nearest end. Positions and
// the offset are computed without overflow for any range; an offset beyond
// int is cut to the nearest int.
VANTOR_EXPORT int Scroll(HWND hWnd, unsigned nBar, unsigned nSBCode, unsigned nPos,
                         unsigned nLength, unsigned nCurPos);

// Gives pWnd the tip text pszText through tip. Creates tip on first use (a
// child of pWnd, TTS_ALWAYSTIP, inactive, tips at most 400 pixels wide);
// updates the text of pWnd's tool if tip holds any tool, else adds one
// (pWnd's client rectangle, its dialog control identifier); then activates
// tip when bActivate is non-zero and deactivates it otherwise. A null text
// or window does nothing.
VANTOR_EXPORT void SetToolTip(CToolTipCtrl& tip, CWnd* pWnd, const wchar_t* pszText, int bActivate);

// Deletes every descendant of hItem; hItem itself stays.
VANTOR_EXPORT void DelTree(CTreeCtrl& tree, HTREEITEM hItem);
// The item under the cursor (GetCursorPos), which it also selects; null
// when the cursor is over no item.
VANTOR_EXPORT HTREEITEM GetClickItem(CTreeCtrl& tree);

// Keeps the edit's text within nLimit bytes of the ANSI code page (GBK by
// default: a Chinese character counts two, a character the page cannot hold
// one, as the '?' it becomes). Call it after every change of
// the text. Over the limit, strLast (the last accepted text) is put back,
// the selection moves back by one and the caret is scrolled into view;
// otherwise the text becomes strLast.
VANTOR_EXPORT void SetEditLimit(CEdit& edit, int nLimit, CString& strLast);

// Invalidates, with background erase, the part of the parent's client area
// that hWnd covers. Does nothing for a window without parent.
VANTOR_EXPORT void RedrawWindow(HWND hWnd);

}  // namespace WIN32_COM

#endif  // VANTOR_DIALOGCOM_H_
