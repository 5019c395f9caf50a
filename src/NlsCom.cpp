// Code-page conversion and URL coding: the exported functions over the
// code-page service of the platform layer.
#include "vantor/NlsCom.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "port/codepage.h"

namespace {

// UTF-16LE text holds zero bytes, so a NUL-terminated narrow string cannot
// carry it: page 1200 converts nothing here (as on Windows, whose converter
// refuses it), though the code-page service handles it with lengths.
bool Convertible(unsigned code_page) {
  return vantor::port::ResolveCodePage(code_page) != vantor::port::kCpUtf16Le;
}

std::wstring ToWide(const char* text, unsigned code_page) {
  if (text == nullptr || text[0] == '\0' || !Convertible(code_page)) return std::wstring();
  return vantor::port::MultiByteToWide(text, strlen(text), code_page);
}

std::string ToNarrow(const wchar_t* text, unsigned code_page) {
  if (text == nullptr || text[0] == L'\0' || !Convertible(code_page)) return std::string();
  return vantor::port::WideToMultiByte(text, wcslen(text), code_page);
}

// What each byte becomes: up to three characters and their count. ASCII
// letters and digits stay, the six C-locale white-space characters become
// '+', every other byte becomes %XX.
struct UrlCode {
  char text[3];
  unsigned char length;
};
static_assert(sizeof(UrlCode) == 4, "a code is written with one four-byte copy");

struct UrlTables {
  UrlCode code[256] = {};
  signed char hex[256] = {};  // value of a hexadecimal digit, -1 for others
  constexpr UrlTables() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
      const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      const bool space = c == ' ' || (c >= '\t' && c <= '\r');
      if (keep) {
        code[c] = {{static_cast<char>(c), 0, 0}, 1};
      } else if (space) {
        code[c] = {{'+', 0, 0}, 1};
      } else {
        code[c] = {{'%', kDigits[c >> 4], kDigits[c & 0x0F]}, 3};
      }
      hex[c] = -1;
    }
    for (int c = '0'; c <= '9'; ++c) hex[c] = static_cast<signed char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) hex[c] = static_cast<signed char>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) hex[c] = static_cast<signed char>(c - 'a' + 10);
  }
};
constexpr UrlTables kUrl;

std::string Encode(const char* text, size_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) size += kUrl.code[bytes[i]].length;
  // Every byte writes a whole four-byte code and moves on by its length, so
  // the buffer has three bytes to spare until the end.
  std::string out(size + 3, '\0');
  char* d = &out[0];
  for (size_t i = 0; i < n; ++i) {
    const UrlCode& code = kUrl.code[bytes[i]];
    memcpy(d, &code, sizeof(code));
    d += code.length;
  }
  out.resize(size);
  return out;
}

std::string Decode(const char* text, size_t n) {
  std::string out(n, '\0');  // the output never runs ahead of the input
  char* d = &out[0];
  const char* p = text;
  const char* const end = text + n;
  while (p < end) {
    // A run of bytes other than '%' and '+', copied as they are.
#ifdef __SSE2__
    // Sixteen at a time; a whole block is stored, then the cursors move to
    // the first special byte in it. The output never runs ahead of the
    // input, so a whole block always fits.
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i plus = _mm_set1_epi8('+');
    bool at_special = false;
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, plus));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      if (mask == 0) {
        p += 16;
        d += 16;
        continue;
      }
      const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
      p += plain;
      d += plain;
      at_special = true;
      break;
    }
    if (!at_special) {
      while (p < end && *p != '%' && *p != '+') *d++ = *p++;
    }
#else
    while (p < end && *p != '%' && *p != '+') *d++ = *p++;
#endif
    // A run of escapes and '+', decoded one after the other without going
    // back to the block copy (text dense with escapes stays in this loop).
    while (p < end) {
      if (*p == '%') {
        if (end - p < 3)
          throw std::out_of_range("UrlDecoding: '%' without two characters after it");
        const int high = kUrl.hex[static_cast<unsigned char>(p[1])];
        const int low = kUrl.hex[static_cast<unsigned char>(p[2])];
        if ((high | low) >= 0) {
          *d++ = static_cast<char>((high << 4) | low);
        } else {
          d[0] = '%';
          d[1] = p[1];
          d[2] = p[2];
          d += 3;
        }
        p += 3;
      } else if (*p == '+') {
        *d++ = ' ';
        ++p;
      } else {
        break;
      }
    }
  }
  out.resize(static_cast<size_t>(d - out.data()));
  return out;
}

}  // namespace

std::wstring AStringToWString(char* text, unsigned int code_page) {
  return ToWide(text, code_page);
}

std::string WStringToAString(wchar_t* text, unsigned int code_page) {
  return ToNarrow(text, code_page);
}

std::string UrlEncoding(const char* text) {
  if (text == nullptr) return std::string();
  return Encode(text, strlen(text));
}

std::string UrlEncoding(const std::string& text) { return Encode(text.data(), text.size()); }

std::string UrlDecoding(const char* text) {
  if (text == nullptr) return std::string();
  return Decode(text, strlen(text));
}

std::string UrlDecoding(const std::string& text) { return Decode(text.data(), text.size()); }

namespace NLS_COM {

std::wstring AStringToWString(const char* text, unsigned int code_page) {
  return ToWide(text, code_page);
}

std::string WStringToAString(const wchar_t* text, unsigned int code_page) {
  return ToNarrow(text, code_page);
}

std::string TStringToAString(const wchar_t* text, unsigned int code_page) {
  return ToNarrow(text, code_page);
}

std::wstring AStringToTString(const char* text, unsigned int code_page) {
  return ToWide(text, code_page);
}

unsigned int GetXMLCodePage(const char* text) {
  if (text == nullptr) return 0;
  constexpr size_t kHead = 40;
  const std::string head(text, strnlen(text, kHead));
  const size_t word = head.find("encoding");
  if (word == std::string::npos) return 0;
  return head.find("utf-8", word + 1) != std::string::npos ? vantor::port::kCpUtf8 : 0;
}

bool SetAnsiCodePage(unsigned int code_page) { return vantor::port::SetAnsiCodePage(code_page); }

unsigned int GetAnsiCodePage() { return vantor::port::GetAnsiCodePage(); }

}  // namespace NLS_COM
