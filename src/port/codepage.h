// Port contract: code-page conversion.
//
// Converts narrow text in a Windows-numbered code page to wide text (wchar_t,
// UTF-32 on Linux) and back. Known pages: 0 (CP_ACP) and 3 (CP_THREAD_ACP)
// mean the process's ANSI code page (936 unless changed), 65001 UTF-8,
// 936 GBK, 54936 GB18030, 950 Big5, 932 Shift-JIS, 949 Korean, 1250-1258,
// 20127 US-ASCII, 28591-28605 ISO-8859-x, 1200 UTF-16LE.
//
// Conversions never fail on bad input: invalid source bytes become U+FFFD,
// characters the target page cannot hold become '?'. A page the library does
// not know gives an empty result. Every function may be called from many
// threads at once; none throws except std::bad_alloc.
#ifndef VANTOR_PORT_CODEPAGE_H_
#define VANTOR_PORT_CODEPAGE_H_

#include <cstddef>
#include <string>

namespace vantor::port {

std::wstring MultiByteToWide(const char* text, size_t length, unsigned code_page);
std::string WideToMultiByte(const wchar_t* text, size_t length, unsigned code_page);

inline std::wstring MultiByteToWide(const std::string& text, unsigned code_page) {
  return MultiByteToWide(text.data(), text.size(), code_page);
}
inline std::string WideToMultiByte(const std::wstring& text, unsigned code_page) {
  return WideToMultiByte(text.data(), text.size(), code_page);
}

// True for the code pages listed above.
bool IsKnownCodePage(unsigned code_page);

// The process's ANSI code page (936 by default). Setting an unknown page is ignored.
unsigned GetAnsiCodePage();
void SetAnsiCodePage(unsigned code_page);

}  // namespace vantor::port

#endif  // VANTOR_PORT_CODEPAGE_H_
