// CComboBox, the headless combo box model.
#include <cwchar>

#include "vantor/win/controls.h"

// Appends by asking InsertString for index -1, so the new item's position is the result, or CB_ERR
// if insertion fails.
int CComboBox::AddString(const wchar_t* text) { return InsertString(-1, text); }

int CComboBox::InsertString(int index, const wchar_t* text) {
  // Index -1 and an index equal to the count both append; any other index outside 0..count fails
  // and leaves the list and selection unchanged.
  if (index < -1 || index > GetCount()) return CB_ERR;
  const int at = index == -1 ? GetCount() : index;
  m_items.insert(m_items.begin() + at, Item{text != nullptr ? text : L"", 0});
  // The selection moves with its item, so it keeps naming the same string. For example, with 2
  // selected, inserting at 1 makes the selection 3; inserting at 3 leaves it at 2.
  if (m_nSel >= at) ++m_nSel;
  return at;
}

int CComboBox::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  m_items.erase(m_items.begin() + index);
  // Deleting the selected item clears the selection; an item selected after the deleted one moves
  // down by one.
  if (m_nSel == index) {
    m_nSel = CB_ERR;
  } else if (m_nSel > index) {
    --m_nSel;
  }
  return GetCount();
}

void CComboBox::ResetContent() {
  m_items.clear();
  m_nSel = CB_ERR;
}

DWORD_PTR CComboBox::GetItemData(int index) const {
  // An out-of-range index returns CB_ERR as DWORD_PTR, the same value as item data that was set to
  // it.
  if (index < 0 || index >= GetCount()) return static_cast<DWORD_PTR>(CB_ERR);
  return m_items[static_cast<size_t>(index)].data;
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  m_items[static_cast<size_t>(index)].data = data;
  return 0;
}

int CComboBox::GetLBTextLen(int index) const {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  return static_cast<int>(m_items[static_cast<size_t>(index)].text.size());
}

int CComboBox::GetLBText(int index, wchar_t* buffer) const {
  if (index < 0 || index >= GetCount() || buffer == nullptr) return CB_ERR;
  const std::wstring& text = m_items[static_cast<size_t>(index)].text;
  // Copies the text and its terminator with no size check, so the buffer must hold
  // GetLBTextLen(index) + 1 wide characters.
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

void CComboBox::GetLBText(int index, CString& text) const {
  if (index < 0 || index >= GetCount()) {
    text.Empty();
    return;
  }
  text = CString(m_items[static_cast<size_t>(index)].text);
}

int CComboBox::SetCurSel(int index) {
  // An out-of-range index clears the selection as well as reporting CB_ERR.
  if (index < 0 || index >= GetCount()) {
    m_nSel = CB_ERR;
    return CB_ERR;
  }
  m_nSel = index;
  return index;
}
