// CString: the wide string class at the interface of the path and dialog
// helpers, shaped like the framework string that Windows callers know.
//
// It holds wide text (wchar_t, UTF-32 on Linux) in a std::wstring and offers
// the usual members. It owns its text; copies are independent. Not safe for
// concurrent modification (like std::wstring).
//
// Out-of-range arguments never throw and never touch memory outside the
// text (the framework's class asserts or throws on some of them):
// - GetAt and operator[] give L'\0' for an index outside 0..GetLength()-1
//   (at GetLength() that is the terminator, as in the framework);
// - SetAt outside 0..GetLength()-1 changes nothing;
// - Left, Right and Mid take a negative count or start as 0 and a count
//   beyond the text as the whole rest of it: Left(n) and Right(n) with
//   n >= GetLength() give the whole string, Mid with a start at or past the
//   end an empty one;
// - Find with a start past the end, or a null text, gives -1.
// CString(text, length) copies length characters: text must hold them.
// Only memory exhaustion throws (std::bad_alloc).
#ifndef VANTOR_WIN_CSTRING_H_
#define VANTOR_WIN_CSTRING_H_

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

class CString {
 public:
  CString() = default;
  CString(const wchar_t* text)
      : m_str(text != nullptr ? text : L"") {}  // NOLINT: implicit as in MFC
  CString(const wchar_t* text, int length)
      : m_str(text != nullptr ? text : L"",
              text != nullptr && length > 0 ? static_cast<size_t>(length) : 0) {}
  CString(const std::wstring& text) : m_str(text) {}  // NOLINT
  CString(wchar_t ch, int repeat = 1) : m_str(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  const wchar_t* GetString() const { return m_str.c_str(); }
  operator const wchar_t*() const { return m_str.c_str(); }  // NOLINT: as in MFC
  const std::wstring& str() const { return m_str; }

  // The character at index; L'\0' outside the text (see above).
  wchar_t GetAt(int index) const {
    return InRange(index) ? m_str[static_cast<size_t>(index)] : L'\0';
  }
  // Replaces the character at index; nothing outside the text.
  void SetAt(int index, wchar_t ch) {
    if (InRange(index)) m_str[static_cast<size_t>(index)] = ch;
  }
  wchar_t operator[](int index) const { return GetAt(index); }

  // The first count characters (all of them when count >= GetLength()).
  CString Left(int count) const { return m_str.substr(0, Clamp(count)); }
  // The last count characters (all of them when count >= GetLength()).
  CString Right(int count) const {
    const size_t n = std::min(Clamp(count), m_str.size());
    return m_str.substr(m_str.size() - n);
  }
  CString Mid(int first) const {
    return first >= GetLength() ? CString() : CString(m_str.substr(Clamp(first)));
  }
  CString Mid(int first, int count) const {
    return first >= GetLength() ? CString() : CString(m_str.substr(Clamp(first), Clamp(count)));
  }
  // Index of the first occurrence at or after start, -1 when there is none
  // (or sub is null).
  int Find(const wchar_t* sub, int start = 0) const {
    return sub != nullptr ? ToIndex(m_str.find(sub, Clamp(start))) : -1;
  }
  int Find(wchar_t ch, int start = 0) const { return ToIndex(m_str.find(ch, Clamp(start))); }
  int ReverseFind(wchar_t ch) const { return ToIndex(m_str.rfind(ch)); }

  int Compare(const wchar_t* other) const { return m_str.compare(other != nullptr ? other : L""); }

  // Replaces the text with printf-style wide formatting (swprintf rules:
  // %s takes a narrow string, %ls a wide one). A null format gives "".
  void Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
  }
  void FormatV(const wchar_t* format, va_list args) {
    if (format == nullptr) {
      m_str.clear();
      return;
    }
    std::vector<wchar_t> buf(256);
    for (;;) {
      va_list copy;
      va_copy(copy, args);
      const int n = vswprintf(buf.data(), buf.size(), format, copy);
      va_end(copy);
      if (n >= 0) {
        m_str.assign(buf.data(), static_cast<size_t>(n));
        return;
      }
      if (buf.size() >= (1u << 24)) {  // not a size problem: an encoding error
        m_str.clear();
        return;
      }
      buf.resize(buf.size() * 4);
    }
  }

  CString& operator=(const wchar_t* text) {
    m_str = text != nullptr ? text : L"";
    return *this;
  }
  CString& operator+=(const CString& other) {
    m_str += other.m_str;
    return *this;
  }
  CString& operator+=(const wchar_t* text) {
    if (text != nullptr) m_str += text;
    return *this;
  }
  CString& operator+=(wchar_t ch) {
    m_str += ch;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend CString operator+(CString a, const wchar_t* b) { return a += b; }
  friend CString operator+(const wchar_t* a, const CString& b) { return CString(a) += b; }

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
  friend bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const wchar_t* b) { return a.Compare(b) != 0; }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

 private:
  size_t Clamp(int n) const { return n <= 0 ? 0 : static_cast<size_t>(n); }
  bool InRange(int index) const { return index >= 0 && static_cast<size_t>(index) < m_str.size(); }
  static int ToIndex(size_t pos) { return pos == std::wstring::npos ? -1 : static_cast<int>(pos); }

  std::wstring m_str;
};

using CStringW = CString;

#endif  // VANTOR_WIN_CSTRING_H_
