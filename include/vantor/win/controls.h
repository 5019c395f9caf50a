// Headless models of the dialog controls that the dialog helpers drive:
// CWnd, CComboBox, CEdit, CTreeCtrl, CToolTipCtrl, and the cursor position.
//
// Linux has no MFC and the library needs no display, so these classes hold
// exactly the state a dialog's controls have (text, items, selections,
// geometry, scroll bars, tooltips) and record the visible effects that a
// real window would show (content scrolled, areas invalidated, immediate
// repaints). Callers can build dialogs on them; tests inspect every effect.
//
// Coordinates: every window's rectangles are kept in screen coordinates
// (SetWindowRect, SetClientArea); GetClientRect gives (0, 0, width, height)
// and ScreenToClient/ClientToScreen convert through the client area's origin.
// A window may span all of int: sizes and converted coordinates are computed
// wide, and one beyond LONG is cut to the nearest LONG.
//
// Handles: a window's HWND is valid from construction to destruction (a
// tooltip control's only from Create); CWnd::FromHandle turns it back into
// the object. Handles are registered numbers, not addresses, and are never
// reused: the handle of a destroyed window, a made-up value or null is
// unknown, and FromHandle gives null for it, so every helper that takes an
// HWND fails harmlessly on it, as with an invalid handle on Windows. A
// window's parent is held by handle too: once the parent is destroyed,
// GetParent gives null. The handle registry may be used from any thread.
//
// Ownership: a window does not own its parent or its children. Tree items
// belong to their tree. Threads: a control and its windows belong to one
// thread (the user-interface thread); nothing here locks. GetCursorPos and
// SetCursorPos may be called from any thread. Nothing throws except
// std::bad_alloc.
#ifndef VANTOR_WIN_CONTROLS_H_
#define VANTOR_WIN_CONTROLS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantor/export.h"
#include "vantor/win/CString.h"
#include "vantor/win/geometry.h"
#include "vantor/win/types.h"

struct HWND__;
using HWND = HWND__*;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;

// Scroll bars and scroll requests.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8

#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_DISABLENOSCROLL 0x0008u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
using LPSCROLLINFO = SCROLLINFO*;

// The combo box's error value.
#define CB_ERR (-1)

// A window: handle, parent, geometry, dialog control identifier, text, two
// scroll bars, and the record of what was scrolled, invalidated and repainted.
class VANTOR_EXPORT CWnd {
 public:
  // What ScrollWindow was asked to do.
  struct ScrollRecord {
    int dx;
    int dy;
  };
  // What InvalidateRect was asked to do (rect in client coordinates; a null
  // rectangle argument is recorded as the whole client rectangle).
  struct InvalidRecord {
    RECT rect;
    bool erase;
  };

  CWnd();
  // A child window of parent (which may be null for a top-level window).
  explicit CWnd(CWnd* parent);
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The live window behind a handle; null for a null handle, the handle of
  // a destroyed window or any other value that no live window has.
  static CWnd* FromHandle(HWND hWnd);
  // The window's handle, null while the window has none (a tooltip control
  // before Create).
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }  // NOLINT: as in MFC

  // The parent; null for a top-level window or when the parent is gone.
  CWnd* GetParent() const;
  // Sets the parent (a window without a handle counts as none); returns the
  // previous one.
  CWnd* SetParent(CWnd* parent);

  // Geometry, in screen coordinates. SetWindowRect also makes the client
  // area the whole window; SetClientArea narrows it (frames, borders).
  void SetWindowRect(const RECT& screen);
  void SetClientArea(const RECT& screen);
  void GetWindowRect(LPRECT rect) const;
  // (0, 0, client width, client height).
  void GetClientRect(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;

  int GetDlgCtrlID() const { return m_nID; }
  // Returns the previous identifier.
  int SetDlgCtrlID(int id);

  void SetWindowText(const wchar_t* text);
  void GetWindowText(CString& text) const;
  int GetWindowText(wchar_t* buffer, int maxCount) const;  // copies at most maxCount - 1
  int GetWindowTextLength() const;

  // Scroll bars (SB_HORZ, SB_VERT). Another bar number fails (FALSE, 0).
  // Like Windows, SetScrollInfo keeps nPage within 0..range and the
  // position within nMin..nMax - max(nPage - 1, 0).
  BOOL GetScrollInfo(int nBar, LPSCROLLINFO info, UINT nMask = SIF_ALL) const;
  BOOL SetScrollInfo(int nBar, LPSCROLLINFO info, BOOL bRedraw = TRUE);
  int GetScrollPos(int nBar) const;
  // Sets the position (kept within the range); returns the previous one.
  int SetScrollPos(int nBar, int nPos, BOOL bRedraw = TRUE);
  void SetScrollRange(int nBar, int nMin, int nMax, BOOL bRedraw = TRUE);
  void GetScrollRange(int nBar, int* nMin, int* nMax) const;

  // Effects that a real window would show; each call is recorded.
  void ScrollWindow(int dx, int dy, LPCRECT rect = nullptr, LPCRECT clip = nullptr);
  void InvalidateRect(LPCRECT rect, BOOL bErase = TRUE);
  void Invalidate(BOOL bErase = TRUE) { InvalidateRect(nullptr, bErase); }
  void UpdateWindow();

  const std::vector<ScrollRecord>& GetScrollRecords() const { return m_scrolls; }
  const std::vector<InvalidRecord>& GetInvalidRecords() const { return m_invalid; }
  int GetUpdateCount() const { return m_nUpdates; }
  int GetScrollBarRedrawCount() const { return m_nBarRedraws; }
  void ClearRecords();

 protected:
  // Called after the window's text was replaced.
  virtual void OnTextChanged() {}
  // Gives or takes the window's handle (tooltip controls are created late),
  // registering or forgetting it.
  void SetHandle(bool exists);

  HWND m_hWnd = nullptr;

 private:
  SCROLLINFO* Bar(int nBar);
  const SCROLLINFO* Bar(int nBar) const;

  HWND m_hParent = nullptr;
  RECT m_window{0, 0, 0, 0};
  RECT m_client{0, 0, 0, 0};
  int m_nID = 0;
  std::wstring m_text;
  SCROLLINFO m_bars[2]{};
  std::vector<ScrollRecord> m_scrolls;
  std::vector<InvalidRecord> m_invalid;
  int m_nUpdates = 0;
  int m_nBarRedraws = 0;
};

// A drop-down list: items with text and item data, and a current selection.
class VANTOR_EXPORT CComboBox : public CWnd {
 public:
  using CWnd::CWnd;

  int GetCount() const { return static_cast<int>(m_items.size()); }
  // Appends an item; returns its index.
  int AddString(const wchar_t* text);
  // Inserts before index (-1: at the end); returns the index or CB_ERR.
  int InsertString(int index, const wchar_t* text);
  // Removes an item; returns the remaining count or CB_ERR. The selection
  // is cleared if it was that item and follows the items after it.
  int DeleteString(int index);
  void ResetContent();

  // Item data, CB_ERR for a bad index.
  DWORD_PTR GetItemData(int index) const;
  // Returns CB_ERR for a bad index, 0 otherwise.
  int SetItemData(int index, DWORD_PTR data);

  // Length of the item's text, CB_ERR for a bad index.
  int GetLBTextLen(int index) const;
  // Copies the item's text with its terminator into buffer (which must hold
  // GetLBTextLen + 1 characters); returns the length or CB_ERR.
  int GetLBText(int index, wchar_t* buffer) const;
  void GetLBText(int index, CString& text) const;  // empty for a bad index

  // The selected index, CB_ERR when nothing is selected.
  int GetCurSel() const { return m_nSel; }
  // Selects index; -1 or a bad index clears the selection and gives CB_ERR.
  int SetCurSel(int index);

 private:
  struct Item {
    std::wstring text;
    DWORD_PTR data;
  };
  std::vector<Item> m_items;
  int m_nSel = CB_ERR;
};

// A single-line edit: the window text, a selection and its caret.
class VANTOR_EXPORT CEdit : public CWnd {
 public:
  using CWnd::CWnd;

  // The selection as character positions, start <= end; the caret is at end.
  void GetSel(int& nStartChar, int& nEndChar) const;
  // Selects from start to end (either order). A start of -1 removes the
  // selection, leaving the caret where it is; an end of -1 means the end of
  // the text. Positions are kept within the text.
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  // Replaces the selection with text (as typing or pasting does); the caret
  // ends after the inserted text.
  void ReplaceSel(const wchar_t* text, BOOL bCanUndo = FALSE);
  // Scrolls the caret into view; counted.
  void ScrollCaret();
  int GetCaretScrollCount() const { return m_nCaretScrolls; }

 protected:
  void OnTextChanged() override;

 private:
  int m_nStart = 0;
  int m_nEnd = 0;
  int m_nCaretScrolls = 0;
};

struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(-0x0FFFE)))
#define TVGN_ROOT 0x0000u
#define TVGN_NEXT 0x0001u
#define TVGN_PREVIOUS 0x0002u
#define TVGN_PARENT 0x0003u
#define TVGN_CHILD 0x0004u
#define TVGN_CARET 0x0009u
#define TVE_COLLAPSE 0x0001u
#define TVE_EXPAND 0x0002u
#define TVE_TOGGLE 0x0003u
#define TVHT_NOWHERE 0x0001u
#define TVHT_ONITEM 0x0046u
#define TVHT_ABOVE 0x0100u
#define TVHT_BELOW 0x0200u
#define TVHT_TORIGHT 0x0400u
#define TVHT_TOLEFT 0x0800u

// A tree of items with text and item data, one selected (caret) item, and
// a layout for hit testing: the visible items (those whose ancestors are
// all expanded) stand in rows of GetItemHeight pixels from the top of the
// client area, each row as wide as the client area. Trees of any depth are
// walked, deleted and destroyed without recursion.
class VANTOR_EXPORT CTreeCtrl : public CWnd {
 public:
  CTreeCtrl();
  explicit CTreeCtrl(CWnd* parent);
  ~CTreeCtrl() override;

  // Inserts an item below parent (TVI_ROOT for the top level) after the
  // sibling insertAfter (or TVI_FIRST, TVI_LAST). Returns null for an
  // unknown parent.
  HTREEITEM InsertItem(const wchar_t* text, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM insertAfter = TVI_LAST);
  // Deletes the item and all its descendants (TVI_ROOT or null: every item).
  // Returns FALSE for an unknown item. A deleted selected item leaves no
  // selection.
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }

  UINT GetCount() const { return static_cast<UINT>(m_live.size()); }
  // Navigation; null where there is no such item or the item is unknown.
  HTREEITEM GetNextItem(HTREEITEM item, UINT nCode) const;
  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  BOOL ItemHasChildren(HTREEITEM item) const;

  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, const wchar_t* text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);

  // Expands or collapses an item's children (TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE).
  BOOL Expand(HTREEITEM item, UINT nCode);
  int GetItemHeight() const { return m_nItemHeight; }
  // Sets the row height (at least 1); returns the previous one.
  int SetItemHeight(int height);
  // The item's row in client coordinates; FALSE if it is unknown or hidden.
  BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL bTextOnly = FALSE) const;

  // The item whose row holds the point (client coordinates), null if none.
  // flags (if given) receives TVHT_ONITEM or where the point lies instead.
  HTREEITEM HitTest(POINT pt, UINT* pFlags = nullptr) const;

  HTREEITEM GetSelectedItem() const { return m_pSelected; }
  // Makes item the selected (caret) item; null clears the selection.
  BOOL SelectItem(HTREEITEM item);

 private:
  struct Node;
  Node* Find(HTREEITEM item) const;
  void Forget(Node* node);
  void Visible(const Node& parent, std::vector<const Node*>& out) const;

  std::unique_ptr<Node> m_root;
  std::unordered_set<const Node*> m_live;
  HTREEITEM m_pSelected = nullptr;
  int m_nItemHeight = 16;
};

// Tooltip styles.
#define TTS_ALWAYSTIP 0x01u
#define TTS_NOPREFIX 0x02u

// A tooltip control: not created until Create; then a style, an active
// flag, a maximum tip width and tools (window, identifier, text, rectangle).
class VANTOR_EXPORT CToolTipCtrl : public CWnd {
 public:
  struct Tool {
    HWND hwnd;
    UINT_PTR id;
    std::wstring text;
    RECT rect;
  };

  CToolTipCtrl();

  // Creates the control as a child of parent; FALSE if it already exists.
  BOOL Create(CWnd* parent, DWORD dwStyle = 0);
  DWORD GetStyle() const { return m_dwStyle; }
  void Activate(BOOL bActivate);
  BOOL IsActive() const { return m_bActive; }
  // Returns the previous width (-1 when unset).
  int SetMaxTipWidth(int width);
  int GetMaxTipWidth() const { return m_nMaxTipWidth; }

  int GetToolCount() const { return static_cast<int>(m_tools.size()); }
  // Adds a tool for window with id; text may be null (empty). FALSE if the
  // control is not created, window is null, or that tool already exists.
  BOOL AddTool(CWnd* window, const wchar_t* text, LPCRECT rect = nullptr, UINT_PTR id = 0);
  // Changes the text of the tool (window, id); nothing if there is none.
  void UpdateTipText(const wchar_t* text, CWnd* window, UINT_PTR id = 0);
  // The text of tool (window, id), empty if there is none.
  void GetText(CString& text, CWnd* window, UINT_PTR id = 0) const;
  // The tools, in the order they were added.
  const std::vector<Tool>& GetTools() const { return m_tools; }

 private:
  DWORD m_dwStyle = 0;
  BOOL m_bActive = TRUE;
  int m_nMaxTipWidth = -1;
  std::vector<Tool> m_tools;
};

// The mouse cursor's position in screen coordinates. It starts at (0, 0) and
// moves only when SetCursorPos is called (there is no real mouse).
VANTOR_EXPORT BOOL GetCursorPos(LPPOINT point);
VANTOR_EXPORT BOOL SetCursorPos(int x, int y);

#endif  // VANTOR_WIN_CONTROLS_H_
