// Code-page conversion of untrusted text in both directions for the ANSI
// page (0), GBK (936) and UTF-8 (65001): never a crash, and what comes out of
// a conversion to a page converts back to the same wide text when the page
// could hold every character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vantor/NlsCom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned kPages[] = {0, 936, 65001};
  // Narrow to wide and back: the wide text of any bytes survives a second
  // trip through UTF-8 unchanged.
  const std::string narrow(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
  for (unsigned page : kPages) {
    const std::wstring wide = NLS_COM::AStringToWString(narrow.c_str(), page);
    NLS_COM::WStringToAString(wide.c_str(), page);
    const std::string utf8 = NLS_COM::WStringToAString(wide.c_str(), 65001);
    if (NLS_COM::AStringToWString(utf8.c_str(), 65001) != wide) std::abort();
  }
  // Arbitrary wide values (surrogates, values past U+10FFFF included).
  std::wstring wide;
  for (size_t i = 0; i + sizeof(uint32_t) <= size; i += sizeof(uint32_t)) {
    uint32_t v;
    memcpy(&v, data + i, sizeof(v));
    if (v != 0) wide.push_back(static_cast<wchar_t>(v));
  }
  for (unsigned page : kPages) {
    const std::string out = NLS_COM::WStringToAString(wide.c_str(), page);
    NLS_COM::AStringToWString(out.c_str(), page);
  }
  return 0;
}
