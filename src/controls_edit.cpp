// CEdit, the headless single-line edit model.
#include <algorithm>
#include <string>

#include "vantor/win/controls.h"

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  nStartChar = m_nStart;
  nEndChar = m_nEnd;
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
  const int length = GetWindowTextLength();
  if (nStartChar == -1) {
    m_nStart = m_nEnd;  // no selection; the caret stays
  } else {
    if (nEndChar == -1) nEndChar = length;
    const int a = std::clamp(nStartChar, 0, length);
    const int b = std::clamp(nEndChar, 0, length);
    m_nStart = std::min(a, b);
    m_nEnd = std::max(a, b);
  }
  if (!bNoScroll) ScrollCaret();
}

void CEdit::ReplaceSel(const wchar_t* text, BOOL) {
  CString current;
  GetWindowText(current);
  std::wstring updated = current.str();
  const std::wstring insert = text != nullptr ? text : L"";
  updated.replace(static_cast<size_t>(m_nStart), static_cast<size_t>(m_nEnd - m_nStart), insert);
  const int caret = m_nStart + static_cast<int>(insert.size());
  SetWindowText(updated.c_str());
  m_nStart = m_nEnd = caret;
}

void CEdit::ScrollCaret() { ++m_nCaretScrolls; }

void CEdit::OnTextChanged() {
  // New text puts the caret at the start, as an edit control does.
  m_nStart = m_nEnd = 0;
}
