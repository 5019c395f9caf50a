// Tour section: code pages and URL coding.
#include <stdio.h>

#include <stdexcept>
#include <string>

#include "tour.h"
#include "vantor/NlsCom.h"

namespace {

// Joins the bytes as upper-case hex pairs separated by spaces; the trailing space is dropped, and
// empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof(buf), "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string CodePoints(const std::wstring& text) {
  std::string out;
  char buf[16];
  for (wchar_t c : text) {
    // Prints at least four hex digits; characters above U+FFFF print with more digits.
    snprintf(buf, sizeof(buf), "U+%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

void TourNls() {
  TourHeading("Code pages and URL coding");
  printf("ANSI code page: %u\n", NLS_COM::GetAnsiCodePage());

  // "中文编码" as a Windows client in China writes it: GBK bytes.
  const std::string gbk = "\xD6\xD0\xCE\xC4\xB1\xE0\xC2\xEB";
  // Code page 0 selects the ANSI code page printed above.
  const std::wstring wide = NLS_COM::AStringToWString(gbk.c_str(), 0);
  // UTF-8 out, then UTF-8 back in, then code page 936 (GBK) out; the final bytes are compared with
  // the input.
  const std::string utf8 = NLS_COM::WStringToAString(wide.c_str(), 65001);
  const std::wstring back_wide = NLS_COM::AStringToWString(utf8.c_str(), 65001);
  const std::string back_gbk = NLS_COM::WStringToAString(back_wide.c_str(), 936);
  printf("GBK bytes     %s\n", Hex(gbk).c_str());
  printf("wide text     %s\n", CodePoints(wide).c_str());
  printf("UTF-8 bytes   %s  (%s)\n", Hex(utf8).c_str(), utf8.c_str());
  printf("back to GBK   %s  %s\n", Hex(back_gbk).c_str(),
         back_gbk == gbk ? "same bytes" : "DIFFERENT");

  const std::string broken = "ok \xD6\xD0 \xFF \xD6";  // a bad byte, a cut-off character
  printf("broken GBK %s -> %s\n", Hex(broken).c_str(),
         CodePoints(NLS_COM::AStringToWString(broken.c_str(), 936)).c_str());
  printf("emoji to GBK -> \"%s\" (no place in GBK)\n",
         NLS_COM::WStringToAString(L"\U0001F600!", 936).c_str());
  // Reports only the length, to show how many characters a code page the library does not know
  // yields.
  printf("unknown code page 12345 -> %zu characters\n",
         NLS_COM::AStringToWString("abc", 12345).size());

  const char* header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  printf("GetXMLCodePage(%s) = %u\n", header, NLS_COM::GetXMLCodePage(header));

  // Mixes GBK bytes, spaces, '&', '=' and the unreserved characters -._~ so the encoded form shows
  // which characters get escaped.
  const std::string form = "name=" + gbk + " & note=a-b.c_d~";
  const std::string encoded = UrlEncoding(form.c_str());
  printf("UrlEncoding   %s\n", encoded.c_str());
  printf("UrlDecoding   gives the input back: %s\n",
         UrlDecoding(encoded.c_str()) == form ? "yes" : "no");
  printf("UrlDecoding(\"50%%zz+%%e4%%b8%%ad\") = \"%s\" (lower-case digits decode, %%zz stays)\n",
         UrlDecoding("50%zz+%e4%b8%ad").c_str());
  // A trailing '%' with no digits after it throws instead of being kept, unlike the %zz case.
  try {
    UrlDecoding("100%");
  } catch (const std::out_of_range& e) {
    printf("UrlDecoding(\"100%%\") throws std::out_of_range: %s\n", e.what());
  }
}
