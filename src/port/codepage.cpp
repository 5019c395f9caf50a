// Code-page conversion: our own UTF-8, UTF-16LE and ASCII code, glibc iconv
// for the legacy pages with one cached descriptor per thread, page and
// direction.
#include "port/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantor::port {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// kGbkTable: iconv's CP936 mapping, read once into tables (see GbkTables).
enum class Codec { kUtf8, kUtf16Le, kGbkTable, kIconv };

// How a page builds its multibyte characters; used only to decide how many
// bytes an unassigned sequence spans.
enum class Shape { kSingle, kDouble, kShiftJis, kGb18030 };

struct Page {
  unsigned number;
  const char* charset;  // iconv name
  Codec codec;
  Shape shape;
};

constexpr Page kPages[] = {
    {65001, "UTF-8", Codec::kUtf8, Shape::kSingle},
    {1200, "UTF-16LE", Codec::kUtf16Le, Shape::kSingle},
    {936, "CP936", Codec::kGbkTable, Shape::kDouble},
    {54936, "GB18030", Codec::kIconv, Shape::kGb18030},
    {950, "CP950", Codec::kIconv, Shape::kDouble},
    {932, "CP932", Codec::kIconv, Shape::kShiftJis},
    {949, "CP949", Codec::kIconv, Shape::kDouble},
    {1250, "CP1250", Codec::kIconv, Shape::kSingle},
    {1251, "CP1251", Codec::kIconv, Shape::kSingle},
    {1252, "CP1252", Codec::kIconv, Shape::kSingle},
    {1253, "CP1253", Codec::kIconv, Shape::kSingle},
    {1254, "CP1254", Codec::kIconv, Shape::kSingle},
    {1255, "CP1255", Codec::kIconv, Shape::kSingle},
    {1256, "CP1256", Codec::kIconv, Shape::kSingle},
    {1257, "CP1257", Codec::kIconv, Shape::kSingle},
    {1258, "CP1258", Codec::kIconv, Shape::kSingle},
    {20127, "ASCII", Codec::kIconv, Shape::kSingle},
    {28591, "ISO-8859-1", Codec::kIconv, Shape::kSingle},
    {28592, "ISO-8859-2", Codec::kIconv, Shape::kSingle},
    {28593, "ISO-8859-3", Codec::kIconv, Shape::kSingle},
    {28594, "ISO-8859-4", Codec::kIconv, Shape::kSingle},
    {28595, "ISO-8859-5", Codec::kIconv, Shape::kSingle},
    {28596, "ISO-8859-6", Codec::kIconv, Shape::kSingle},
    {28597, "ISO-8859-7", Codec::kIconv, Shape::kSingle},
    {28598, "ISO-8859-8", Codec::kIconv, Shape::kSingle},
    {28599, "ISO-8859-9", Codec::kIconv, Shape::kSingle},
    {28600, "ISO-8859-10", Codec::kIconv, Shape::kSingle},
    {28601, "ISO-8859-11", Codec::kIconv, Shape::kSingle},
    {28603, "ISO-8859-13", Codec::kIconv, Shape::kSingle},
    {28604, "ISO-8859-14", Codec::kIconv, Shape::kSingle},
    {28605, "ISO-8859-15", Codec::kIconv, Shape::kSingle},
};
constexpr size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

// The process's ANSI page. Constant-initialised, so it needs no start-up.
std::atomic<unsigned> g_ansi_code_page{936};

// Pages whose converters hold a character back to combine it with a
// following mark; only they need resetting and flushing.
bool HoldsBack(const Page& page) { return page.number == 1255 || page.number == 1258; }

const Page* FindPage(unsigned code_page) {
  code_page = ResolveCodePage(code_page);
  for (const Page& page : kPages) {
    if (page.number == code_page) return &page;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Descriptors. iconv_t is not safe for concurrent use, so every thread keeps
// its own, opened on first use and closed when the thread ends. The array is
// indexed by page and direction: no lookup allocates.

// iconv_open and iconv_close load and unload glibc's converter modules; the
// loader's own locks are invisible to race detectors, so every open and
// close also holds this lock. It guards nothing else and is never held
// during a conversion.
std::mutex g_open_close_mutex;

const iconv_t kUnopened = nullptr;
const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

// iconv_open under the lock. A converter that cannot be opened for want of
// memory throws std::bad_alloc, so that the failure is neither taken for a
// page iconv lacks nor remembered; any other failure gives kFailed.
iconv_t OpenIconv(const char* to, const char* from) {
  iconv_t cd;
  int error;
  {
    std::lock_guard<std::mutex> lock(g_open_close_mutex);
    cd = iconv_open(to, from);
    error = errno;
  }
  if (cd == kFailed && error == ENOMEM) throw std::bad_alloc();
  return cd;
}

iconv_t OpenConverter(const Page& page, bool to_wide) {
  return to_wide ? OpenIconv("WCHAR_T", page.charset) : OpenIconv(page.charset, "WCHAR_T");
}

// The thread's descriptors, indexed by page and direction. Plain data with
// no destructor of its own, so it stays usable while the thread's other
// thread_local objects are destroyed: once the closer below has run,
// `closed` sends later conversions (from such a destructor, or from a
// static destructor after the main thread's ones) to a descriptor of their
// own instead of a closed one.
struct DescriptorTable {
  iconv_t descriptors[kPageCount][2];
  bool closed;
};
thread_local DescriptorTable t_table;  // zero-initialised: all unopened

// Closes the thread's descriptors when the thread ends; made on the first
// open, so it is destroyed before the thread_local objects made earlier.
class DescriptorCloser {
 public:
  DescriptorCloser() = default;
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;
  ~DescriptorCloser() {
    std::lock_guard<std::mutex> lock(g_open_close_mutex);
    for (auto& pair : t_table.descriptors) {
      for (iconv_t& cd : pair) {
        if (cd != kUnopened && cd != kFailed) iconv_close(cd);
        cd = kUnopened;
      }
    }
    t_table.closed = true;
  }
};

// The descriptor for one conversion: the thread's cached one in its initial
// state, or one of the call's own (closed again at the end of the call)
// once the thread's cache is gone. Get() is kFailed when iconv lacks the page.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_owned && m_cd != kFailed) {
      std::lock_guard<std::mutex> lock(g_open_close_mutex);
      iconv_close(m_cd);
    }
  }

  iconv_t Acquire(const Page& page, bool to_wide) {
    if (t_table.closed) {
      m_owned = true;
      m_cd = OpenConverter(page, to_wide);
      return m_cd;
    }
    iconv_t& cd = t_table.descriptors[&page - kPages][to_wide ? 0 : 1];
    if (cd == kUnopened) {
      thread_local DescriptorCloser closer;
      static_cast<void>(closer);
      cd = OpenConverter(page, to_wide);
    } else if (cd != kFailed && HoldsBack(page)) {
      // Left mid-text only if an allocation failed during the last call.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    m_cd = cd;
    return m_cd;
  }

 private:
  iconv_t m_cd = kFailed;
  bool m_owned = false;
};

// ---------------------------------------------------------------------------
// ASCII.

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Widens ASCII bytes while the next 16 are all ASCII and 16 slots are free;
// advances both cursors. Returns with anything left to the caller.
inline void WidenAsciiBlocks(const unsigned char* s, size_t n, size_t& i, wchar_t* d,
                             size_t capacity, size_t& used) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n && capacity - used >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(bytes) != 0) return;
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    __m128i* out = reinterpret_cast<__m128i*>(d + used);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
    i += 16;
    used += 16;
  }
#endif
  while (i + 8 <= n && capacity - used >= 8) {
    uint64_t word;
    memcpy(&word, s + i, 8);
    if (word & kHighBits) return;
    for (int k = 0; k < 8; ++k) d[used + k] = s[i + k];
    used += 8;
    i += 8;
  }
}

// Narrows wide characters while the next 8 are all below 0x80 and 8 bytes of
// room are left; advances both cursors.
inline void NarrowAsciiBlocks(const wchar_t* s, size_t n, size_t& i, char*& d, size_t room) {
  static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
#ifdef __SSE2__
  const __m128i limit = _mm_set1_epi32(0x7F);
  for (; i + 8 <= n && room >= 8; room -= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
    // Unsigned "above 0x7F": any bit above the low seven.
    const __m128i above = _mm_or_si128(_mm_andnot_si128(limit, a), _mm_andnot_si128(limit, b));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) != 0xFFFF) return;
    const __m128i words = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(words, words));
    d += 8;
    i += 8;
  }
#else
  for (; i + 8 <= n && room >= 8; room -= 8) {
    uint32_t any = 0;
    for (int k = 0; k < 8; ++k) any |= static_cast<uint32_t>(s[i + k]);
    if (any >= 0x80) return;
    for (int k = 0; k < 8; ++k) d[k] = static_cast<char>(s[i + k]);
    d += 8;
    i += 8;
  }
#endif
}

// Length of the leading run of bytes below 0x80.
size_t AsciiPrefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, s + i, 8);
    if (word & kHighBits) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Length of the leading run of wide characters below 0x80.
size_t AsciiPrefix(const wchar_t* s, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((static_cast<uint32_t>(s[i]) | static_cast<uint32_t>(s[i + 1]) |
         static_cast<uint32_t>(s[i + 2]) | static_cast<uint32_t>(s[i + 3])) >= 0x80) {
      break;
    }
  }
  while (i < n && static_cast<uint32_t>(s[i]) < 0x80) ++i;
  return i;
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Results are built through a small buffer on the stack and appended to a
// string reserved for the expected size, so that each result is written
// once, never zero-filled first.
constexpr size_t kChunk = 1024;

// ---------------------------------------------------------------------------
// UTF-8.

// Number of code points in valid UTF-8: every byte that is not a
// continuation byte starts one. For invalid input this is a lower bound.
size_t Utf8CountEstimate(const unsigned char* s, size_t n) {
  size_t count = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Counts in byte lanes, at most 255 blocks before the lanes are summed.
  const __m128i zero = _mm_setzero_si128();
  const __m128i last_continuation = _mm_set1_epi8(-0x41);  // 0xBF as a signed byte
  while (i + 16 <= n) {
    size_t blocks = (n - i) / 16;
    if (blocks > 255) blocks = 255;
    __m128i lanes = zero;
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(v, last_continuation));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += static_cast<signed char>(s[i]) >= -0x40;
  return count;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::wstring Utf8ToWide(const unsigned char* s, size_t n) {
  std::wstring out;
  out.reserve(Utf8CountEstimate(s, n));  // only invalid input outgrows it
  wchar_t chunk[kChunk];
  size_t used = 0;
  size_t i = 0;
  while (i < n) {
    if (used == kChunk) {
      out.append(chunk, used);
      used = 0;
    }
    const unsigned b = s[i];
    if (b < 0x80) {
      WidenAsciiBlocks(s, n, i, chunk, kChunk, used);
      while (i < n && s[i] < 0x80 && used < kChunk) chunk[used++] = s[i++];
      continue;
    }
    // Well-formed sequences, straight through.
    if (b >= 0xE0 && b <= 0xEF && i + 2 < n && IsContinuation(s[i + 1]) &&
        IsContinuation(s[i + 2])) {
      const uint32_t c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        chunk[used++] = static_cast<wchar_t>(c);
        i += 3;
        continue;
      }
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && IsContinuation(s[i + 1])) {
      chunk[used++] = static_cast<wchar_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    // Everything else, byte by byte: four-byte forms and broken sequences.
    uint32_t c;
    size_t need;                    // continuation bytes still to come
    unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      need = 2;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      need = 3;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      // A stray continuation byte, C0, C1 or F5-FF.
      chunk[used++] = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n || s[j] < lo || s[j] > hi) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    // A sequence broken off is one U+FFFD; the byte that broke it starts anew.
    chunk[used++] = ok ? static_cast<wchar_t>(c) : kReplacement;
    i = j;
  }
  out.append(chunk, used);
  return out;
}

// U+0800-U+FFFF without the surrogates.
inline bool IsThreeByte(uint32_t c) { return c - 0x800 < 0xF800 && (c & 0xF800) != 0xD800; }

std::string WideToUtf8(const wchar_t* s, size_t n) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "four-byte stores assume x86 order");
  std::string out;
  char chunk[kChunk];
  char* const end = chunk + kChunk;
  char* d = chunk;
  size_t i = 0;
  while (i < n) {
    if (end - d < 8) {
      const size_t produced = static_cast<size_t>(d - chunk);
      if (out.empty()) {
        // The first chunk tells how many bytes a character takes in this
        // text; reserve for the rest at that rate and a little more.
        const size_t rest = n - i;
        out.reserve(produced + rest * produced / i + rest / 8 + 16);
      }
      out.append(chunk, produced);
      d = chunk;
    }
    uint32_t c = static_cast<uint32_t>(s[i]);
    if (c < 0x80) {
      NarrowAsciiBlocks(s, n, i, d, static_cast<size_t>(end - d));
      while (i < n && d < end && static_cast<uint32_t>(s[i]) < 0x80) {
        *d++ = static_cast<char>(s[i++]);
      }
      continue;
    }
    if (IsThreeByte(c)) {
      // Runs of three-byte characters (CJK among them), each written with
      // one four-byte store; the chunk keeps a byte to spare for the last.
      size_t room = static_cast<size_t>(end - d - 1) / 3;
      if (room > n - i) room = n - i;
      const wchar_t* const stop = s + i + room;
      const wchar_t* p = s + i;
      do {
        const uint32_t bytes =
            (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
        memcpy(d, &bytes, 4);  // little-endian: the three bytes in order
        d += 3;
        if (++p == stop) break;
        c = static_cast<uint32_t>(*p);
      } while (IsThreeByte(c));
      i = static_cast<size_t>(p - s);
      continue;
    }
    ++i;
    if (c < 0x800) {
      d[0] = static_cast<char>(0xC0 | (c >> 6));
      d[1] = static_cast<char>(0x80 | (c & 0x3F));
      d += 2;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (IsHighSurrogate(c) && i < n && IsLowSurrogate(static_cast<uint32_t>(s[i]))) {
        c = CombineSurrogates(c, static_cast<uint32_t>(s[i++]));
      } else {
        c = kReplacement;
      }
    } else if (c > 0x10FFFF) {
      c = kReplacement;
    }
    if (c < 0x10000) {
      d[0] = static_cast<char>(0xE0 | (c >> 12));
      d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[2] = static_cast<char>(0x80 | (c & 0x3F));
      d += 3;
    } else {
      d[0] = static_cast<char>(0xF0 | (c >> 18));
      d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[3] = static_cast<char>(0x80 | (c & 0x3F));
      d += 4;
    }
  }
  out.append(chunk, static_cast<size_t>(d - chunk));
  return out;
}

// ---------------------------------------------------------------------------
// UTF-16LE.

std::wstring Utf16LeToWide(const unsigned char* s, size_t n) {
  std::wstring out;
  out.reserve(n / 2 + 1);
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint32_t c = s[i] | (s[i + 1] << 8);
    if (IsHighSurrogate(c) && i + 4 <= n) {
      const uint32_t next = s[i + 2] | (s[i + 3] << 8);
      if (IsLowSurrogate(next)) {
        out.push_back(static_cast<wchar_t>(CombineSurrogates(c, next)));
        i += 2;
        continue;
      }
    }
    out.push_back(IsHighSurrogate(c) || IsLowSurrogate(c) ? kReplacement : static_cast<wchar_t>(c));
  }
  if (i < n) out.push_back(kReplacement);  // an odd byte at the end
  return out;
}

std::string WideToUtf16Le(const wchar_t* s, size_t n) {
  std::string out;
  out.reserve(n * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(s[i]);
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(static_cast<uint32_t>(s[i + 1]))) {
      unit(c);
      unit(static_cast<uint32_t>(s[++i]));
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// iconv pages.

bool IsLeadByte(Shape shape, unsigned b) {
  switch (shape) {
    case Shape::kSingle:
      return false;
    case Shape::kShiftJis:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case Shape::kDouble:
    case Shape::kGb18030:
      return b >= 0x81 && b <= 0xFE;
  }
  return false;
}

// Bytes that the unassigned sequence at s[0] spans (at least 1). A lead byte
// takes a non-ASCII trail byte with it; GB18030's four-byte form is taken
// whole. An ASCII byte is never swallowed, except as the digit of a
// well-formed GB18030 four-byte sequence.
size_t InvalidSpan(Shape shape, const unsigned char* s, size_t left) {
  if (left < 2 || !IsLeadByte(shape, s[0])) return 1;
  if (shape == Shape::kGb18030 && left >= 4 && s[1] >= 0x30 && s[1] <= 0x39 && s[2] >= 0x81 &&
      s[2] <= 0xFE && s[3] >= 0x30 && s[3] <= 0x39) {
    return 4;
  }
  return s[1] >= 0x80 && s[1] <= 0xFE ? 2 : 1;
}

// Characters that narrow text in a page will give, for sizing the result.
// Single-byte pages: one per byte. Double-byte pages: one per ASCII byte and
// one per two other bytes, which is exact for text of paired bytes and too
// much when a trail byte is ASCII; runs of lone high bytes (invalid or
// single-byte characters of the page) outgrow it and make the result grow.
size_t WideSizeEstimate(Shape shape, const unsigned char* s, size_t n) {
  if (shape == Shape::kSingle) return n;
  size_t high = 0;
  for (size_t i = 0; i < n; ++i) high += s[i] >> 7;
  return (n - high) + (high + 1) / 2;
}

// Bytes the character at s[0] takes by the page's shape: 1 for a byte that
// is no lead byte, 2 for a lead byte, 4 for a GB18030 lead byte followed by
// a digit. May be more than left (a character cut off by the end).
size_t ShapeLength(Shape shape, const unsigned char* s, size_t left) {
  if (!IsLeadByte(shape, s[0])) return 1;
  if (shape == Shape::kGb18030 && left >= 2 && s[1] >= 0x30 && s[1] <= 0x39) return 4;
  return 2;
}

// True when the left bytes at s (fewer than ShapeLength) could still begin
// a character of the page: a character cut off by the end of the text.
bool IsCutOffCharacter(Shape shape, const unsigned char* s, size_t left) {
  if (left == 1) return true;  // a lead byte alone
  // GB18030 lead, digit (, second lead): the four-byte form so far.
  return shape == Shape::kGb18030 && s[1] >= 0x30 && s[1] <= 0x39 &&
         (left == 2 || (s[2] >= 0x81 && s[2] <= 0xFE));
}

// Where iconv says it stopped, kept inside [low, high]. Never trusted beyond
// that: glibc moves past some codes it then rejects (CP949 A2 E8), and may
// report an input position anywhere up to the end.
size_t Clamp(size_t at, size_t low, size_t high) { return at < low ? low : at > high ? high : at; }

// Converts s[start, n) in one go up to the first code iconv stops at, and
// recovers there; both directions share it. convert(from, to, &stop)
// converts s[from, to), appends the output and returns 0 or the errno of
// the stop, with where iconv stopped (clamped to the range) in stop;
// flush() writes out what the converter still holds back; one(pos) takes
// the character at pos alone and returns the position after it.
template <typename Unit, typename Output, typename Convert, typename Flush, typename One>
void ConvertRecovering(const Page& page, iconv_t cd, const Unit* s, size_t start, size_t n,
                       Output& out, Convert&& convert, Flush&& flush, One&& one) {
  // Back to the state at a mark: output cut, converter in its initial state.
  auto rollback = [&](size_t mark) {
    out.resize(mark);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  };
  size_t pos = start;
  while (pos < n) {
    // After a stop the converter is emptied, so that a rollback below
    // returns it to this very state. (One by one, the characters of 1255
    // and 1258 were taken up to an ASCII character, which combines with
    // nothing, so nothing is written out differently.)
    if (pos != start) flush();
    const size_t segment = pos;
    const size_t mark = out.size();
    size_t stop = n;
    if (convert(segment, n, &stop) == 0) break;
    // The stop may lie past the code at fault. Everything before it is
    // converted again in one go; if that does not go through cleanly, the
    // segment is redone character by character. Either way the characters
    // are then taken one by one up to and including the one at the stop.
    rollback(mark);
    size_t stop_again = segment;
    if (stop > segment && convert(segment, stop, &stop_again) == 0) {
      pos = stop;
    } else {
      rollback(mark);
      pos = segment;
    }
    while (pos < n) {
      pos = one(pos);
      if (pos > stop && (!HoldsBack(page) || pos == n || static_cast<uint32_t>(s[pos]) < 0x80))
        break;
    }
  }
  flush();
}

std::wstring IconvToWide(const Page& page, const unsigned char* s, size_t n) {
  std::wstring out;
  // Plain ASCII needs no converter. Of a mixed text the converter gets the
  // rest from the last ASCII character on, so that pages which combine a
  // base letter with a following mark (1255, 1258) still see both.
  size_t start = AsciiPrefix(s, n);
  if (start < n) {
    if (start > 0) --start;
  }
  Descriptor descriptor;
  iconv_t cd = kFailed;
  if (start < n) {
    cd = descriptor.Acquire(page, true);
    if (cd == kFailed) return out;
  }
  out.reserve(start + WideSizeEstimate(page.shape, s + start, n - start));
  wchar_t chunk[kChunk];
  for (size_t i = 0; i < start;) {
    size_t used = 0;
    WidenAsciiBlocks(s, start, i, chunk, kChunk, used);
    while (i < start && used < kChunk) chunk[used++] = s[i++];
    out.append(chunk, used);
  }
  if (start == n) return out;

  // Converts s[from, to) and appends the output; with from == to writes out
  // a character the converter still holds back (1255 and 1258 wait for a
  // combining mark). Returns 0 or the errno of the stop, and in *stop where
  // iconv says it stopped (clamped to the range). iconv is never given a
  // byte outside [from, to).
  auto convert = [&](size_t from, size_t to, size_t* stop) -> int {
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(s + from));
    size_t in_left = to - from;
    for (;;) {
      char* dst = reinterpret_cast<char*>(chunk);
      size_t dst_left = sizeof(chunk);
      const size_t r = to > from ? iconv(cd, &in, &in_left, &dst, &dst_left)
                                 : iconv(cd, nullptr, nullptr, &dst, &dst_left);
      const int error = errno;
      out.append(chunk, kChunk - dst_left / sizeof(wchar_t));
      if (stop != nullptr) {
        *stop = Clamp(static_cast<size_t>(reinterpret_cast<unsigned char*>(in) - s), from, to);
      }
      if (r != static_cast<size_t>(-1)) return 0;
      if (error != E2BIG) return error;
    }
  };
  auto flush = [&]() {
    if (HoldsBack(page)) convert(0, 0, nullptr);
  };
  // One character at pos, its bytes measured by the page's shape and handed
  // to iconv exactly; returns the position after it.
  auto one = [&](size_t pos) -> size_t {
    const size_t left = n - pos;
    const size_t length = ShapeLength(page.shape, s + pos, left);
    if (length > left && IsCutOffCharacter(page.shape, s + pos, left)) {
      flush();
      out.push_back(kReplacement);
      return n;
    }
    if (length <= left && convert(pos, pos + length, nullptr) == 0) return pos + length;
    // Rejected: what the converter still holds comes first, then U+FFFD.
    if (HoldsBack(page)) {
      flush();
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.push_back(kReplacement);
    return pos + InvalidSpan(page.shape, s + pos, left);
  };

  ConvertRecovering(page, cd, s, start, n, out, convert, flush, one);
  return out;
}

std::string IconvFromWide(const Page& page, const wchar_t* s, size_t n) {
  std::string out;
  size_t start = AsciiPrefix(s, n);
  if (start < n && start > 0) --start;
  Descriptor descriptor;
  iconv_t cd = kFailed;
  if (start < n) {
    cd = descriptor.Acquire(page, false);
    if (cd == kFailed) return out;
  }
  // Two bytes per character covers the double-byte pages; GB18030's
  // four-byte characters make the string grow when they come.
  out.reserve(start + (n - start) * (page.shape == Shape::kSingle ? 1 : 2));
  char chunk[kChunk * 4];
  for (size_t i = 0; i < start;) {
    char* d = chunk;
    NarrowAsciiBlocks(s, start, i, d, sizeof(chunk));
    while (i < start && d < chunk + sizeof(chunk)) *d++ = static_cast<char>(s[i++]);
    out.append(chunk, static_cast<size_t>(d - chunk));
  }
  if (start == n) return out;

  // Converts `count` wide characters at `from` (null: returns the converter
  // to its initial state, writing out what it holds) and appends the bytes.
  // Returns 0 or the errno of the stop; *consumed tells how far iconv says
  // it got, clamped to count.
  auto convert = [&](const wchar_t* from, size_t count, size_t* consumed) -> int {
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(from));
    size_t in_left = count * sizeof(wchar_t);
    for (;;) {
      char* dst = chunk;
      size_t dst_left = sizeof(chunk);
      const size_t r = from != nullptr ? iconv(cd, &in, &in_left, &dst, &dst_left)
                                       : iconv(cd, nullptr, nullptr, &dst, &dst_left);
      const int error = errno;
      out.append(chunk, sizeof(chunk) - dst_left);
      if (consumed != nullptr) {
        *consumed = in_left / sizeof(wchar_t) <= count ? count - in_left / sizeof(wchar_t) : 0;
      }
      if (r != static_cast<size_t>(-1)) return 0;
      if (error != E2BIG) return error;
    }
  };
  auto flush = [&]() {
    if (HoldsBack(page)) convert(nullptr, 0, nullptr);
  };
  // What the converter holds comes first, then '?'.
  auto reject = [&]() {
    if (HoldsBack(page)) {
      flush();
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.push_back(kDefaultChar);
  };
  // One character (a surrogate pair counts as one) at pos; returns the
  // position after it.
  auto one = [&](size_t pos) -> size_t {
    const uint32_t c = static_cast<uint32_t>(s[pos]);
    if (IsHighSurrogate(c) && pos + 1 < n && IsLowSurrogate(static_cast<uint32_t>(s[pos + 1]))) {
      // A surrogate pair is tried as the character it encodes.
      const wchar_t combined =
          static_cast<wchar_t>(CombineSurrogates(c, static_cast<uint32_t>(s[pos + 1])));
      if (convert(&combined, 1, nullptr) == 0) return pos + 2;
      reject();
      return pos + 2;
    }
    if (convert(s + pos, 1, nullptr) == 0) return pos + 1;
    // The page cannot hold this character, or it is no character.
    reject();
    return pos + 1;
  };

  // Positions in s for the shared recovery; the reported stop is not
  // trusted beyond the input.
  auto convert_range = [&](size_t from, size_t to, size_t* stop) -> int {
    size_t consumed = 0;
    const int error = convert(s + from, to - from, &consumed);
    *stop = from + consumed;
    return error;
  };
  ConvertRecovering(page, cd, s, start, n, out, convert_range, flush, one);
  return out;
}

// ---------------------------------------------------------------------------
// Page 936, the default ANSI page, through tables. glibc's CP936 mapping is
// read once, on first use, by converting every double-byte code and every
// BMP character with iconv; after that a character costs one table look-up.
// The mapping stays iconv's: nothing here is a mapping of our own.

class GbkTables {
 public:
  static constexpr unsigned kFirstLead = 0x81, kLastLead = 0xFE;
  static constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFE;

  // Null when iconv lacks CP936. The tables live in the library's static
  // storage: nothing to free, and filled once, by the first caller.
  static const GbkTables* Get() {
    static GbkTables tables;
    static const bool filled = tables.Fill();
    return filled ? &tables : nullptr;
  }

  // The character of a lead and trail byte, 0 when unassigned.
  uint16_t Decode(unsigned lead, unsigned trail) const { return m_decode[lead & 0x7F][trail]; }
  // The same for any first byte from 0x80 up (0 for 0x80 and 0xFF, which
  // lead nothing); the row is the byte's low seven bits.
  uint16_t DecodePair(unsigned first, unsigned second) const {
    return m_decode[first & 0x7F][second];
  }
  // The character of a byte from 0x80 up that stands alone, 0 when none.
  uint16_t DecodeSingle(unsigned byte) const { return m_single[byte - 0x80]; }
  // The bytes of a BMP character: lead << 8 | trail, a single byte, or 0.
  uint16_t Encode(uint32_t c) const { return m_encode[c]; }

 private:
  GbkTables() = default;

  // Throws std::bad_alloc when memory runs out (a converter that cannot be
  // opened, the list of characters): the tables then do not count as
  // filled, and the next use fills them again.
  bool Fill() {
    iconv_t to_wide = kFailed;
    iconv_t from_wide = kFailed;
    auto close_both = [&] {
      std::lock_guard<std::mutex> lock(g_open_close_mutex);
      if (to_wide != kFailed) iconv_close(to_wide);
      if (from_wide != kFailed) iconv_close(from_wide);
    };
    bool ok = false;
    try {
      to_wide = OpenIconv("WCHAR_T", "CP936");
      from_wide = OpenIconv("CP936", "WCHAR_T");
      ok = to_wide != kFailed && from_wide != kFailed;
      if (ok) {
        FillDecode(to_wide);
        FillEncode(from_wide);
      }
    } catch (...) {
      close_both();
      throw;
    }
    close_both();
    return ok;
  }

  // Converts `count` units of `unit` bytes each; the converter stops at a
  // unit it cannot convert, which is marked by `skip` and passed over.
  template <typename Sink>
  static void ConvertUnits(iconv_t cd, const char* units, size_t count, size_t unit, Sink&& sink) {
    size_t next = 0;
    while (next < count) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char* in = const_cast<char*>(units + next * unit);
      size_t in_left = (count - next) * unit;
      char out[8 * 1024];
      char* dst = out;
      size_t dst_left = sizeof(out);
      const size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
      const size_t done = count - next - in_left / unit;
      sink(next, done, out, sizeof(out) - dst_left, r == static_cast<size_t>(-1) && errno != E2BIG);
      next += done;
      if (r == static_cast<size_t>(-1) && errno != E2BIG) ++next;  // the unit it refused
    }
  }

  void FillDecode(iconv_t cd) {
    char pairs[(kLastTrail - kFirstTrail + 1) * 2];
    for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
      for (unsigned t = kFirstTrail; t <= kLastTrail; ++t) {
        pairs[(t - kFirstTrail) * 2] = static_cast<char>(lead);
        pairs[(t - kFirstTrail) * 2 + 1] = static_cast<char>(t);
      }
      uint16_t* row = m_decode[lead & 0x7F] + kFirstTrail;
      ConvertUnits(cd, pairs, kLastTrail - kFirstTrail + 1, 2,
                   [&](size_t first, size_t done, const char* out, size_t bytes, bool) {
                     // Every double-byte code gives one wchar_t.
                     for (size_t k = 0; k < done && (k + 1) * sizeof(wchar_t) <= bytes; ++k) {
                       wchar_t c;
                       memcpy(&c, out + k * sizeof(wchar_t), sizeof(c));
                       row[first + k] = c > 0 && c < 0x10000 ? static_cast<uint16_t>(c) : 0;
                     }
                   });
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      if (b >= kFirstLead && b <= kLastLead) continue;
      const char byte = static_cast<char>(b);
      ConvertUnits(cd, &byte, 1, 1, [&](size_t, size_t done, const char* out, size_t bytes, bool) {
        if (done == 1 && bytes == sizeof(wchar_t)) {
          wchar_t c;
          memcpy(&c, out, sizeof(c));
          m_single[b - 0x80] = c > 0 && c < 0x10000 ? static_cast<uint16_t>(c) : 0;
        }
      });
    }
  }

  void FillEncode(iconv_t cd) {
    // Every BMP character but the surrogates, in order; the output is parsed
    // back by the shape of the page (a lead byte from 0x81 takes a trail).
    std::wstring all;
    all.reserve(0x10000);
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
      if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<wchar_t>(c));
    }
    ConvertUnits(cd, reinterpret_cast<const char*>(all.data()), all.size(), sizeof(wchar_t),
                 [&](size_t first, size_t done, const char* out, size_t bytes, bool) {
                   size_t at = 0;
                   for (size_t k = 0; k < done && at < bytes; ++k) {
                     const unsigned b = static_cast<unsigned char>(out[at]);
                     uint16_t code = static_cast<uint16_t>(b);
                     if (b >= kFirstLead && b <= kLastLead && at + 1 < bytes) {
                       code =
                           static_cast<uint16_t>(b << 8 | static_cast<unsigned char>(out[at + 1]));
                       at += 2;
                     } else {
                       at += 1;
                     }
                     m_encode[static_cast<uint32_t>(all[first + k])] = code;
                   }
                 });
    for (uint32_t c = 0; c < 0x80; ++c) m_encode[c] = static_cast<uint16_t>(c);
  }

  // By lead byte, then by any trail byte (0 outside the trail range), so a
  // look-up needs no range test.
  uint16_t m_decode[128][256] = {};
  uint16_t m_single[0x80] = {};
  uint16_t m_encode[0x10000] = {};
};

std::wstring GbkToWide(const GbkTables& gbk, const unsigned char* s, size_t n) {
  std::wstring out;
  wchar_t chunk[kChunk];
  constexpr size_t kStep = 64;  // characters taken between two looks for ASCII runs
  size_t used = 0;
  size_t i = 0;
  while (i < n) {
    if (kChunk - used < 2 * kStep) {
      if (out.empty()) {
        // The first chunk tells how many bytes a character takes in this
        // text; reserve for the rest at that rate and a little more.
        const size_t rest = n - i;
        out.reserve(used + rest * used / i + rest / 8 + 16);
      }
      out.append(chunk, used);
      used = 0;
    }
    // Long ASCII runs sixteen bytes at a time, leaving room for the step
    // and the one character after it.
    constexpr size_t kBlockRoom = kChunk - kStep - 1;
    WidenAsciiBlocks(s, n, i, chunk, kBlockRoom, used);
#ifdef __SSE2__
    // Text that mixes short ASCII and Chinese runs: sixteen bytes at a time
    // without a branch per character (a branch on the kind of character
    // would be guessed wrong at every change of run). Which bytes are lead
    // bytes follows from the high bits alone: a run of high bytes always
    // begins a character (the byte before it is ASCII or a trail), and in
    // it every other byte is a lead byte; the byte after a lead is its
    // trail. Every position then writes its character and moves on only
    // where one starts. A block with a byte the table has no pair for
    // (0x80, 0xFF, an unassigned code) is left to the steps below.
    while (n - i >= 32 && used + 16 <= kBlockRoom) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(low));
      if (high == 0) break;  // ASCII: widened in blocks above
      const uint32_t run_starts = high & ~(high << 1);
      const uint32_t odd_runs =
          (high + (run_starts & 0x5555u)) & high;  // runs begun at odd positions
      const uint32_t even_runs = high & ~odd_runs;
      const uint32_t leads = (even_runs & 0x5555u) | (odd_runs & 0xAAAAu);
      const uint32_t starts = ~(leads << 1) & 0xFFFFu;
      if (leads == 0x5555u) {
        // Eight double-byte characters (a trail may be below 0x80).
        unsigned missing = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const uint16_t c = gbk.DecodePair(s[i + 2 * k], s[i + 2 * k + 1]);
          missing |= c == 0;
          chunk[used + k] = c;
        }
        if (missing) break;
        used += 8;
        i += 16;
        continue;
      }
      size_t at = used;
      unsigned bad = 0;
      for (unsigned k = 0; k < 16; ++k) {
        const unsigned first = s[i + k];
        const unsigned lead = (leads >> k) & 1;
        const unsigned pair = gbk.DecodePair(first, s[i + k + 1]);
        const unsigned c = lead ? pair : first;
        bad |= lead & (c == 0);
        chunk[at] = static_cast<wchar_t>(c);
        at += (starts >> k) & 1;
      }
      if (bad) break;
      used = at;
      i += 16 + ((leads >> 15) & 1);
    }
#endif
    // Then up to kStep characters one by one (the last bytes, blocks left
    // above, and every byte without SSE2). A byte below 0x80 is itself; a
    // pair from the table; the table's 0 (no character) leaves for the rare
    // cases below.
    bool rare = false;
    for (size_t k = 0; k < kStep && i + 1 < n; ++k) {
      const unsigned first = s[i];
      const unsigned pair = gbk.DecodePair(first, s[i + 1]);
      const bool ascii = first < 0x80;
      const unsigned c = ascii ? first : pair;
      if (c == 0 && !ascii) {
        rare = true;
        break;
      }
      chunk[used++] = static_cast<wchar_t>(c);
      i += ascii ? 1 : 2;
    }
    if (!rare && i + 1 < n) continue;
    if (i >= n) break;
    const unsigned b = s[i];
    if (b < 0x80) {  // the last byte
      chunk[used++] = static_cast<wchar_t>(b);
      ++i;
    } else if (b < GbkTables::kFirstLead || b > GbkTables::kLastLead) {
      const uint16_t c = gbk.DecodeSingle(b);
      chunk[used++] = c != 0 ? c : kReplacement;
      ++i;
    } else {
      // A lead byte cut off by the end, or one with an unassigned trail.
      chunk[used++] = kReplacement;
      i += i + 1 == n ? 1 : InvalidSpan(Shape::kDouble, s + i, n - i);
    }
  }
  out.append(chunk, used);
  return out;
}

std::string WideToGbk(const GbkTables& gbk, const wchar_t* s, size_t n) {
  std::string out;
  out.reserve(n * 2);
  char chunk[kChunk * 4];
  char* const end = chunk + sizeof(chunk);
  char* d = chunk;
  size_t i = 0;
  while (i < n) {
    if (end - d < 8) {
      out.append(chunk, static_cast<size_t>(d - chunk));
      d = chunk;
    }
    const uint32_t c = static_cast<uint32_t>(s[i]);
    if (c < 0x80) {
      NarrowAsciiBlocks(s, n, i, d, static_cast<size_t>(end - d));
      while (i < n && d < end && static_cast<uint32_t>(s[i]) < 0x80) {
        *d++ = static_cast<char>(s[i++]);
      }
      continue;
    }
    ++i;
    const uint16_t code = c < 0x10000 ? gbk.Encode(c) : 0;
    if (code > 0xFF) {
      d[0] = static_cast<char>(code >> 8);
      d[1] = static_cast<char>(code & 0xFF);
      d += 2;
    } else if (code != 0) {
      *d++ = static_cast<char>(code);
    } else {
      // No place in the page. A surrogate pair is one character, and GBK
      // has none outside the BMP: one '?' for the pair.
      if (IsHighSurrogate(c) && i < n && IsLowSurrogate(static_cast<uint32_t>(s[i]))) ++i;
      *d++ = kDefaultChar;
    }
  }
  out.append(chunk, static_cast<size_t>(d - chunk));
  return out;
}

// ---------------------------------------------------------------------------
// Path bytes.

constexpr uint32_t kEscapeBase = 0xDC00;  // byte b (0x80-0xFF) <-> U+DC00 + b

// Length of the valid UTF-8 sequence at s[0] (which is 0x80 or above), 0 when
// none starts there.
size_t ValidUtf8Length(const unsigned char* s, size_t left, uint32_t* code) {
  const unsigned b = s[0];
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  uint32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < need + 1) return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (s[k] < lo || s[k] > hi) return 0;
    c = (c << 6) | (s[k] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *code = c;
  return need + 1;
}

bool IsEscapedByte(uint32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

}  // namespace

std::string ToUtf8(const wchar_t* text, size_t length) {
  if (text == nullptr || length == 0) return std::string();
  return WideToUtf8(text, length);
}

std::string ToUtf8(const wchar_t* text) {
  return text == nullptr ? std::string() : ToUtf8(text, wcslen(text));
}

std::wstring FromUtf8(const char* text, size_t length) {
  if (text == nullptr || length == 0) return std::wstring();
  return Utf8ToWide(reinterpret_cast<const unsigned char*>(text), length);
}

std::wstring PathToWide(const std::string& path) {
  const auto* s = reinterpret_cast<const unsigned char*>(path.data());
  const size_t n = path.size();
  std::wstring out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<wchar_t>(s[i++]));
      continue;
    }
    uint32_t c = 0;
    const size_t length = ValidUtf8Length(s + i, n - i, &c);
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(kEscapeBase + s[i++]));
    } else {
      out.push_back(static_cast<wchar_t>(c));
      i += length;
    }
  }
  return out;
}

std::string WideToPath(const wchar_t* path, size_t length) {
  if (path == nullptr || length == 0) return std::string();
  std::string out;
  out.reserve(length);
  size_t start = 0;  // first character not yet written
  for (size_t i = 0; i < length; ++i) {
    const uint32_t c = static_cast<uint32_t>(path[i]);
    if (!IsEscapedByte(c)) continue;
    // A low surrogate after a high one is half of a pair, not an escape.
    if (i > start && IsHighSurrogate(static_cast<uint32_t>(path[i - 1]))) continue;
    if (i > start) out += WideToUtf8(path + start, i - start);
    out.push_back(static_cast<char>(c - kEscapeBase));
    start = i + 1;
  }
  if (start < length) out += WideToUtf8(path + start, length - start);
  return out;
}

std::string WideToPath(const wchar_t* path) {
  return path == nullptr ? std::string() : WideToPath(path, wcslen(path));
}

unsigned ResolveCodePage(unsigned code_page) {
  if (code_page == kCpAcp || code_page == kCpThreadAcp) {
    return g_ansi_code_page.load(std::memory_order_relaxed);
  }
  return code_page;
}

bool IsKnownCodePage(unsigned code_page) { return FindPage(code_page) != nullptr; }

unsigned GetAnsiCodePage() { return g_ansi_code_page.load(std::memory_order_relaxed); }

bool SetAnsiCodePage(unsigned code_page) {
  if (code_page == kCpAcp || code_page == kCpThreadAcp || code_page == kCpUtf16Le ||
      !IsKnownCodePage(code_page)) {
    return false;
  }
  g_ansi_code_page.store(code_page, std::memory_order_relaxed);
  return true;
}

std::wstring MultiByteToWide(const char* text, size_t length, unsigned code_page) {
  const Page* page = FindPage(code_page);
  if (page == nullptr || length == 0 || text == nullptr) return std::wstring();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  switch (page->codec) {
    case Codec::kUtf8:
      return Utf8ToWide(bytes, length);
    case Codec::kUtf16Le:
      return Utf16LeToWide(bytes, length);
    case Codec::kGbkTable:
      if (const GbkTables* gbk = GbkTables::Get()) return GbkToWide(*gbk, bytes, length);
      return std::wstring();
    case Codec::kIconv:
      return IconvToWide(*page, bytes, length);
  }
  return std::wstring();
}

std::string WideToMultiByte(const wchar_t* text, size_t length, unsigned code_page) {
  const Page* page = FindPage(code_page);
  if (page == nullptr || length == 0 || text == nullptr) return std::string();
  switch (page->codec) {
    case Codec::kUtf8:
      return WideToUtf8(text, length);
    case Codec::kUtf16Le:
      return WideToUtf16Le(text, length);
    case Codec::kGbkTable:
      if (const GbkTables* gbk = GbkTables::Get()) return WideToGbk(*gbk, text, length);
      return std::string();
    case Codec::kIconv:
      return IconvFromWide(*page, text, length);
  }
  return std::string();
}

}  // namespace vantor::port
