// Port contract: code-page conversion.
//
// Converts narrow text in a Windows-numbered code page to wide text (wchar_t,
// UTF-32 on Linux) and back. Known pages: 0 (CP_ACP) and 3 (CP_THREAD_ACP)
// mean the process's ANSI code page (936 unless changed), 65001 UTF-8,
// 936 GBK, 54936 GB18030, 950 Big5, 932 Shift-JIS, 949 Korean, 1250-1258,
// 20127 US-ASCII, 28591-28605 ISO-8859-x (28602 excepted), 1200 UTF-16LE.
//
// Lengths are in elements (bytes for narrow text, wchar_t for wide text);
// embedded NULs are converted like any other character. A length of 0 gives
// an empty result.
//
// Replacement rules: see include/vantor/NlsCom.h (no conversion fails on any
// input); page 1200 follows them as page 65001 does.
//
// A page the library does not know gives an empty result.
//
// Every function may be called from many threads at once. UTF-8, UTF-16LE
// and plain ASCII text are converted by our own code; page 936 by tables
// read once from iconv's CP936 on first use; the other pages go through
// glibc iconv with descriptors cached per thread (opened on first use,
// closed when the thread ends), never one per call; a conversion made while
// the thread ends, after its cache is closed (from a thread_local or static
// destructor), opens and closes a descriptor of its own. A converter that
// cannot be opened for want of memory throws std::bad_alloc and is opened
// again by the next call. Nothing throws except
// std::bad_alloc.
#ifndef VANTOR_PORT_CODEPAGE_H_
#define VANTOR_PORT_CODEPAGE_H_

#include <cstddef>
#include <string>

namespace vantor::port {

// Code-page numbers with a meaning of their own.
constexpr unsigned kCpAcp = 0;
constexpr unsigned kCpThreadAcp = 3;
constexpr unsigned kCpUtf16Le = 1200;
constexpr unsigned kCpUtf8 = 65001;

std::wstring MultiByteToWide(const char* text, size_t length, unsigned code_page);
std::string WideToMultiByte(const wchar_t* text, size_t length, unsigned code_page);

inline std::wstring MultiByteToWide(const std::string& text, unsigned code_page) {
  return MultiByteToWide(text.data(), text.size(), code_page);
}
inline std::string WideToMultiByte(const std::wstring& text, unsigned code_page) {
  return WideToMultiByte(text.data(), text.size(), code_page);
}

// UTF-8 text, the one spelling of page 65001 for the whole library: what
// every family uses for text it hands to UTF-8 interfaces (libxml2, cairo,
// fontconfig, messages). The replacement rules of NlsCom.h apply. A null pointer
// gives an empty result.
std::string ToUtf8(const wchar_t* text, size_t length);
std::string ToUtf8(const wchar_t* text);
inline std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.data(), text.size()); }
std::wstring FromUtf8(const char* text, size_t length);
inline std::wstring FromUtf8(const std::string& text) { return FromUtf8(text.data(), text.size()); }

// File names, losslessly. Path bytes need not be UTF-8 (a home folder named
// in Latin-1 or GBK): PathToWide decodes UTF-8 and turns each byte of an
// invalid sequence into U+DC80 + (byte - 0x80) (the "surrogate escape"), and
// WideToPath turns such a lone U+DC80-U+DCFF back into its byte and encodes
// everything else as ToUtf8 does. So WideToPath(PathToWide(p)) == p for any
// bytes p, and a valid UTF-8 name reads as its characters. Only path
// functions use these; other text keeps the replacement rules.
std::wstring PathToWide(const std::string& path);
std::string WideToPath(const wchar_t* path, size_t length);
std::string WideToPath(const wchar_t* path);
inline std::string WideToPath(const std::wstring& path) {
  return WideToPath(path.data(), path.size());
}

// True for the code pages listed above (0 and 3 included).
bool IsKnownCodePage(unsigned code_page);

// The page that code_page stands for: the ANSI page for 0 and 3, code_page
// itself otherwise (known or not).
unsigned ResolveCodePage(unsigned code_page);

// The process's ANSI code page (936 by default). SetAnsiCodePage accepts any
// known page except 0, 3 and 1200 (an ANSI page keeps ASCII as it is) and
// returns false, changing nothing, for the others. The setting is one atomic
// value: a conversion running while it changes uses the old or the new page.
unsigned GetAnsiCodePage();
bool SetAnsiCodePage(unsigned code_page);

}  // namespace vantor::port

#endif  // VANTOR_PORT_CODEPAGE_H_
