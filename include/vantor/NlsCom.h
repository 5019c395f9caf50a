// Code-page conversion and URL coding.
//
// Converts NUL-terminated narrow text in a Windows-numbered code page to wide
// text and back, tells whether the head of an XML text declares UTF-8, and
// percent-encodes and decodes text for URLs and form data.
//
// Code pages: 0 (CP_ACP) and 3 (CP_THREAD_ACP) are the process's ANSI page,
// 936 (GBK) unless NLS_COM::SetAnsiCodePage changed it; 65001 UTF-8; 936 GBK
// (Windows' 936, with 0x80 = the euro sign); 54936 GB18030; 950 Big5; 932
// Shift-JIS (Windows' 932); 949 Korean (Unified Hangul); 1250-1258; 20127
// US-ASCII; 28591-28601 and 28603-28605 ISO-8859-1 to -15 (28602 would be
// ISO-8859-12, which does not exist). Any other number, 1 (CP_OEMCP), 2 and
// 65000 (UTF-7) included, is unknown. Wide text is wchar_t, UTF-32 on Linux,
// so a character outside the Basic Multilingual Plane is one wchar_t.
//
// Replacement rules. Conversions never fail on bad input:
// - Narrow to wide: every invalid or unassigned byte sequence becomes one
//   U+FFFD. UTF-8 follows the Unicode "maximal subpart" practice: a
//   truncated but otherwise valid sequence is one U+FFFD; each byte that
//   cannot start or continue a sequence (overlong forms, encoded surrogates,
//   values above U+10FFFF) is one U+FFFD. In the double-byte pages a lead
//   byte and a non-ASCII trail byte that the page leaves unassigned are one
//   U+FFFD together; an ASCII byte after a bad lead byte is kept, never
//   swallowed into a replacement. A character cut off by the end of the
//   text is one U+FFFD.
// - Wide to narrow: a character the target page cannot hold becomes '?'. A
//   value that is no character (a lone surrogate, above U+10FFFF) becomes
//   U+FFFD in UTF-8 and '?' in the other pages. A high surrogate
//   followed by a low one (UTF-16 data kept in wchar_t) is taken as the
//   character the pair encodes.
// - An empty input, a null pointer or an unknown code page gives an empty
//   result.
// All six conversions give the same result for the same input and page; the
// global forms differ from the NLS_COM ones only in taking a non-const
// pointer (kept so that code with "using namespace NLS_COM;" resolves as
// before), the T forms are the wide forms under another name.
//
// Page 1200 (UTF-16LE) gives an empty result here, as on Windows: its bytes
// hold NULs, which NUL-terminated narrow text cannot carry.
//
// Inputs are read, never written, and belong to the caller; results are new
// strings that belong to the caller. No function keeps state except the ANSI
// page; all may be called from any number of threads at once. Nothing throws
// except std::bad_alloc, and UrlDecoding's std::out_of_range (see there).
#ifndef VANTOR_NLSCOM_H_
#define VANTOR_NLSCOM_H_

#include <string>

#include "vantor/export.h"

// Narrow text in code_page to wide text.
VANTOR_EXPORT std::wstring AStringToWString(char* text, unsigned int code_page);
// Wide text to narrow text in code_page.
VANTOR_EXPORT std::string WStringToAString(wchar_t* text, unsigned int code_page);

// Percent-encodes text byte by byte: ASCII letters and digits stay, the six
// ASCII white-space characters (space, \t, \n, \v, \f, \r) become '+', every
// other byte becomes '%' and two upper-case hexadecimal digits ("-", ".",
// "_", "~" and every byte from 0x80 up included). The process locale is not
// consulted. The std::string form also encodes NUL bytes ("%00").
VANTOR_EXPORT std::string UrlEncoding(const char* text);
VANTOR_EXPORT std::string UrlEncoding(const std::string& text);

// Decodes text: '+' becomes a space; '%' and two hexadecimal digits (either
// case) become the byte they spell; a '%' followed by two characters that
// are not both hexadecimal digits is kept as it stands, the three characters
// copied unchanged; every other character is copied. The result may hold any
// byte, NUL included; nothing checks that it is valid text in any page.
// Throws std::out_of_range when a '%' has fewer than two characters after it
// ("100%", "%4"); nothing is returned then.
VANTOR_EXPORT std::string UrlDecoding(const char* text);
VANTOR_EXPORT std::string UrlDecoding(const std::string& text);

namespace NLS_COM {

VANTOR_EXPORT std::wstring AStringToWString(const char* text, unsigned int code_page);
VANTOR_EXPORT std::string WStringToAString(const wchar_t* text, unsigned int code_page);
// T text is wide text in this library.
VANTOR_EXPORT std::string TStringToAString(const wchar_t* text, unsigned int code_page);
VANTOR_EXPORT std::wstring AStringToTString(const char* text, unsigned int code_page);

// 65001 when the word "encoding" and, after its first letter, "utf-8" (in
// lower case) both lie wholly within the first 40 bytes of text; 0 (the ANSI
// page) otherwise, and for a null pointer.
VANTOR_EXPORT unsigned int GetXMLCodePage(const char* text);

// The page that code pages 0 and 3 stand for, for the whole process (936
// unless changed). SetAnsiCodePage accepts any page listed above except 0
// and 3 and returns true; for any other number (1200 included) it returns
// false and changes nothing. Conversions running while it changes use the
// old or the new page. Set it at start-up, before other threads convert.
VANTOR_EXPORT bool SetAnsiCodePage(unsigned int code_page);
VANTOR_EXPORT unsigned int GetAnsiCodePage();

}  // namespace NLS_COM

#endif  // VANTOR_NLSCOM_H_
