// The code-page service of the platform layer, called with explicit lengths.
#include "port/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vantor::port {
namespace {

using namespace std::string_literals;

TEST(CodePage, KnowsTheListedPages) {
  for (unsigned cp : {0u, 3u, 65001u, 936u, 54936u, 950u, 932u, 949u, 1250u, 1258u, 20127u, 28591u,
                      28599u, 28603u, 28605u, 1200u}) {
    EXPECT_TRUE(IsKnownCodePage(cp)) << cp;
  }
  for (unsigned cp : {1u, 2u, 437u, 1249u, 1259u, 28590u, 28602u, 28606u, 65000u}) {
    EXPECT_FALSE(IsKnownCodePage(cp)) << cp;
  }
  EXPECT_EQ(ResolveCodePage(0), 936u);
  EXPECT_EQ(ResolveCodePage(3), 936u);
  EXPECT_EQ(ResolveCodePage(950), 950u);
}

// Every ISO-8859 page number names its own part (28605 is Latin-9 with the euro).
TEST(CodePage, IsoPagesMatchTheirNumbers) {
  EXPECT_EQ(MultiByteToWide("\xA4"s, 28605), L"\u20AC");
  EXPECT_EQ(MultiByteToWide("\xA4"s, 28604), L"\u010A");
  EXPECT_EQ(MultiByteToWide("\xE0"s, 28603), L"\u0105");
  EXPECT_EQ(MultiByteToWide("\xA1"s, 28601), L"\u0E01");
  EXPECT_EQ(MultiByteToWide("\xA1"s, 28600), L"\u0104");
}

TEST(CodePage, ConvertsEmbeddedNuls) {
  for (unsigned cp : {65001u, 936u, 1252u}) {
    EXPECT_EQ(MultiByteToWide("a\0b"s, cp), L"a\0b"s) << cp;
    EXPECT_EQ(WideToMultiByte(L"a\0b"s, cp), "a\0b"s) << cp;
  }
  EXPECT_EQ(MultiByteToWide("\xD6\xD0\0\xCE\xC4"s, 936), L"\u4E2D\0\u6587"s);
}

TEST(CodePage, Utf16LeBothWays) {
  const std::string bytes = "A\0\x2D\x4E\x3D\xD8\x00\xDE"s;
  EXPECT_EQ(MultiByteToWide(bytes, 1200), L"A\u4E2D\U0001F600");
  EXPECT_EQ(WideToMultiByte(L"A\u4E2D\U0001F600", 1200), bytes);
  EXPECT_EQ(MultiByteToWide("A\0B"s, 1200), L"A\uFFFD");  // odd byte at the end
  EXPECT_EQ(MultiByteToWide("\x00\xDC"
                            "A\0"s,
                            1200),
            L"\uFFFDA");                                     // lone low surrogate
  EXPECT_EQ(MultiByteToWide("\x3D\xD8"s, 1200), L"\uFFFD");  // lone high at the end
  EXPECT_EQ(WideToMultiByte(std::wstring(1, wchar_t(0x110000)), 1200), "\xFD\xFF"s);
  EXPECT_EQ(WideToMultiByte(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, 1200),
            "\x3D\xD8\x00\xDE"s);
}

// Pages that compose a base letter with a following mark must see the last
// ASCII letter and must not lose a character held back at the end.
TEST(CodePage, ComposingPagesKeepEveryCharacter) {
  EXPECT_EQ(MultiByteToWide("xa\xEC"s, 1258), L"x\u00E1");
  EXPECT_EQ(MultiByteToWide("\xE0"s, 1258), L"\u00E0");
  EXPECT_EQ(MultiByteToWide("ab\xE0"s, 1255), L"ab\u05D0");
  EXPECT_EQ(WideToMultiByte(L"x\u00E1", 1258), "x\xE1"s);
}

// Inputs far larger than any first guess of the output size.
TEST(CodePage, GrowsOutputForLongInput) {
  std::wstring emoji;
  std::string gb18030, bad_utf8;
  std::wstring replacements;
  for (int i = 0; i < 5000; ++i) {
    emoji += L"\U0001F600";
    gb18030 += "\x94\x39\xFC\x36";
    bad_utf8 += "\x80";
    replacements += L"\uFFFD";
  }
  EXPECT_EQ(WideToMultiByte(emoji, 54936), gb18030);
  EXPECT_EQ(MultiByteToWide(gb18030, 54936), emoji);
  EXPECT_EQ(MultiByteToWide(bad_utf8, 65001), replacements);
  EXPECT_EQ(WideToMultiByte(emoji, 936), std::string(5000, '?'));
}

// A long text with broken bytes at scattered places, through the 936 tables
// and through iconv (Big5): each break is one U+FFFD and the text around it
// survives, across every internal buffer boundary.
TEST(CodePage, LongDoubleByteTextWithBrokenBytes) {
  const struct {
    unsigned cp;
    const char* pair;  // "中文" in the page
  } kPages[] = {{936, "\xD6\xD0\xCE\xC4"}, {950, "\xA4\xA4\xA4\xE5"}};
  for (const auto& page : kPages) {
    std::string narrow;
    std::wstring wide;
    for (int i = 0; i < 20000; ++i) {
      narrow += page.pair;
      narrow += " ab";
      wide += L"\u4E2D\u6587 ab";
      if (i % 97 == 0) {
        narrow += "\xFF";
        wide += L"\uFFFD";
      }
    }
    EXPECT_EQ(MultiByteToWide(narrow, page.cp), wide) << page.cp;
    std::string back = narrow;
    for (char& c : back) {
      if (c == '\xFF') c = '?';  // U+FFFD has no place in the page
    }
    EXPECT_EQ(WideToMultiByte(wide, page.cp), back) << page.cp;
  }
}

// Long random text with characters of every UTF-8 length survives the round
// trip across every internal buffer boundary.
TEST(CodePage, LongRandomTextRoundTripsThroughUtf8) {
  std::mt19937 rng(11);
  std::wstring wide;
  while (wide.size() < 50000) {
    const uint32_t limit[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    uint32_t c = 1 + rng() % limit[rng() % 4];
    if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
    wide.push_back(static_cast<wchar_t>(c));
  }
  EXPECT_EQ(MultiByteToWide(WideToMultiByte(wide, 65001), 65001), wide);
}

// Page 936 on text that mixes ASCII and Chinese runs of every length, with
// broken bytes now and then, across every internal buffer boundary: the
// same as iconv gives, each break one U+FFFD.
TEST(CodePage, GbkMixedRunsOfEveryLengthAgreeWithIconv) {
  std::mt19937 rng(9);
  std::string narrow;
  std::wstring expected;
  while (narrow.size() < 300000) {
    const unsigned kind = rng() % 10;
    const size_t run = (rng() % 4 == 0) ? rng() % 3000 : 1 + rng() % 20;
    for (size_t k = 0; k < run; ++k) {
      if (kind < 5) {
        const char c = static_cast<char>(0x20 + rng() % 0x5F);
        narrow += c;
        expected += static_cast<wchar_t>(c);
      } else if (kind < 8) {
        narrow += "\xD6\xD0";  // 中
        expected += L'\u4E2D';
      } else if (kind < 9) {
        narrow += "\x81\x40";  // 丂, whose trail byte is below 0x80
        expected += L'\u4E02';
      } else {
        narrow += "\xFF";
        expected += L'\uFFFD';
        break;
      }
    }
  }
  narrow += "\xD6";  // cut off at the end
  expected += L'\uFFFD';
  EXPECT_EQ(MultiByteToWide(narrow, 936), expected);
  const std::string no_last = narrow.substr(0, narrow.size() - 1);
  EXPECT_EQ(MultiByteToWide(no_last, 936), expected.substr(0, expected.size() - 1));
}

// Page 936 text of every length across the first internal buffers, ASCII
// after a few characters of every width: the last byte once landed one past
// the buffer when the blocks before it had filled it to the step's limit.
TEST(CodePage, GbkTextEndingAtEveryBufferPosition) {
  for (const std::string& prefix : {""s, "\xD6\xD0"s, "\x81\x40x"s, "\xFF"s}) {
    const std::wstring wide_prefix = MultiByteToWide(prefix, 936);
    for (size_t n = 1; n <= 2200; ++n) {
      const std::string narrow = prefix + std::string(n, 'a');
      ASSERT_EQ(MultiByteToWide(narrow, 936), wide_prefix + std::wstring(n, L'a')) << n;
    }
  }
}

// Random page-936 text built from tokens that each convert on their own
// (ASCII, characters, 0x80, 0xFF, a lead byte before an ASCII byte or an
// unassigned trail): the whole converts to the tokens' results in order, at
// every alignment of the blocks inside.
TEST(CodePage, GbkRandomTokensConvertAsTheirParts) {
  const char* kTokens[] = {
      "a",    " ",        "\x7F",     "\xD6\xD0", "\x81\x40", "\xA3\xAC",        "\x80",
      "\xFF", "\x81\x20", "\x81\x7F", "\xA1\x40", "\xFE\xFE", "0123456789abcdef"};
  std::mt19937 rng(21);
  for (int round = 0; round < 200; ++round) {
    std::string narrow;
    std::wstring expected;
    const size_t count = 1 + rng() % 300;
    for (size_t k = 0; k < count; ++k) {
      const std::string token = kTokens[rng() % (sizeof(kTokens) / sizeof(kTokens[0]))];
      narrow += token;
      expected += MultiByteToWide(token, 936);
    }
    ASSERT_EQ(MultiByteToWide(narrow, 936), expected) << round;
  }
}

// Page 936 runs on tables read from iconv's CP936: every double-byte code
// and every BMP character must convert as iconv itself converts it.
TEST(CodePage, GbkTablesAgreeWithIconv) {
  iconv_t to_wide = iconv_open("WCHAR_T", "CP936");
  iconv_t from_wide = iconv_open("CP936", "WCHAR_T");
  ASSERT_NE(to_wide, reinterpret_cast<iconv_t>(-1));
  ASSERT_NE(from_wide, reinterpret_cast<iconv_t>(-1));
  int mismatches = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t out[2] = {};
      char* src = in;
      size_t src_left = 2;
      char* dst = reinterpret_cast<char*>(out);
      size_t dst_left = sizeof(out);
      iconv(to_wide, nullptr, nullptr, nullptr, nullptr);
      const bool assigned = iconv(to_wide, &src, &src_left, &dst, &dst_left) == 0;
      const std::wstring ours = MultiByteToWide(in, 2, 936);
      if (assigned ? ours != std::wstring(1, out[0]) : ours.empty() || ours[0] != L'\uFFFD') {
        ++mismatches;
      }
    }
  }
  for (uint32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    wchar_t in = static_cast<wchar_t>(c);
    char out[4] = {};
    char* src = reinterpret_cast<char*>(&in);
    size_t src_left = sizeof(in);
    char* dst = out;
    size_t dst_left = sizeof(out);
    iconv(from_wide, nullptr, nullptr, nullptr, nullptr);
    const bool encodable = iconv(from_wide, &src, &src_left, &dst, &dst_left) == 0;
    const std::string expected = encodable ? std::string(out, sizeof(out) - dst_left) : "?";
    if (WideToMultiByte(&in, 1, 936) != expected) ++mismatches;
  }
  iconv_close(to_wide);
  iconv_close(from_wide);
  EXPECT_EQ(mismatches, 0);
}

// Memory whose end is followed by an inaccessible page: input copied flush
// against it makes any read beyond the input crash at once.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity = 4096) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_page = (capacity + page - 1) / page * page;
    void* p =
        mmap(nullptr, m_page + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    m_base = static_cast<char*>(p);
    if (mprotect(m_base + m_page, page, PROT_NONE) != 0) abort();
    m_guard = page;
  }
  ~GuardedBuffer() { munmap(m_base, m_page + m_guard); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies size bytes so that they end at the guard page.
  const char* Place(const void* data, size_t size) {
    char* at = m_base + m_page - size;
    memcpy(at, data, size);
    return at;
  }

 private:
  size_t m_page = 0;   // usable bytes, whole pages
  size_t m_guard = 0;  // the inaccessible page after them
  char* m_base = nullptr;
};

const unsigned kAllPages[] = {65001, 1200,  936,   54936, 950,   932,   949,   1250,
                              1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
                              20127, 28591, 28592, 28593, 28594, 28595, 28596, 28597,
                              28598, 28599, 28600, 28601, 28603, 28604, 28605};

const char* IconvName(unsigned cp) {
  switch (cp) {
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 54936:
      return "GB18030";
    case 20127:
      return "ASCII";
    default:
      break;
  }
  static thread_local char name[16];
  if (cp >= 28591 && cp <= 28605) {
    snprintf(name, sizeof(name), "ISO-8859-%u", cp - 28590);
  } else {
    snprintf(name, sizeof(name), "CP%u", cp);
  }
  return name;
}

// What a fresh iconv makes of exactly these bytes; false when it rejects any
// of them or a character is cut off.
bool IconvDecode(iconv_t cd, const std::string& bytes, std::wstring* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  wchar_t buffer[16];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = reinterpret_cast<char*>(buffer);
  size_t dst_left = sizeof(buffer);
  if (iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
  out->assign(buffer, (sizeof(buffer) - dst_left) / sizeof(wchar_t));
  return true;
}

// Every one- and two-byte sequence of every page, against iconv: no byte is
// read beyond the input (it ends at a guard page), a sequence iconv accepts
// gives iconv's characters, one it rejects gives U+FFFD, and the text after
// it is never lost. '!' follows because it is no trail byte of any page.
TEST(CodePage, EveryShortSequenceOfEveryPageAgainstIconv) {
  GuardedBuffer guard;
  for (unsigned cp : kAllPages) {
    iconv_t cd = iconv_open("WCHAR_T", IconvName(cp));
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << cp;
    int failures = 0;
    for (unsigned first = 0; first < 0x10000 && failures < 5; ++first) {
      // One byte (first < 0x100), else two; pure ASCII pairs need no converter.
      // UTF-16LE takes its units whole: two bytes each, framed by units.
      const bool utf16 = cp == 1200;
      std::string seq;
      if (first < 0x100) {
        if (utf16) continue;
        seq.assign(1, static_cast<char>(first));
      } else {
        const unsigned a = first >> 8, b = first & 0xFF;
        if (a < 0x80 && b < 0x80 && !utf16) continue;
        seq = {static_cast<char>(a), static_cast<char>(b)};
      }
      const std::string framed = utf16 ? "x\0"s + seq + "!\0"s : "x" + seq + "!";
      const std::wstring alone =
          MultiByteToWide(guard.Place(seq.data(), seq.size()), seq.size(), cp);
      const std::wstring in_text =
          MultiByteToWide(guard.Place(framed.data(), framed.size()), framed.size(), cp);
      std::wstring expected;
      const bool accepted = IconvDecode(cd, seq, &expected);
      // Inside a text a rejected sequence may read differently than at the
      // end (a cut-off character there is one U+FFFD), but never loses '!'.
      const std::wstring middle =
          in_text.size() >= 2 ? in_text.substr(1, in_text.size() - 2) : std::wstring();
      const bool ok = (accepted ? alone == expected && middle == expected
                                : alone.find(L'\uFFFD') != std::wstring::npos &&
                                      middle.find(L'\uFFFD') != std::wstring::npos) &&
                      in_text.size() >= 2 && in_text.front() == L'x' && in_text.back() == L'!';
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "page " << cp << " bytes " << std::hex << first;
      }
    }
    iconv_close(cd);
  }
}

// The same for every character of the Basic Multilingual Plane (surrogates
// included) into every page: '?' or the page's bytes, nothing after lost.
TEST(CodePage, EveryBmpCharacterIntoEveryPageKeepsWhatFollows) {
  GuardedBuffer guard;
  for (unsigned cp : kAllPages) {
    int failures = 0;
    for (uint32_t c = 0x80; c < 0x10000 && failures < 5; ++c) {
      const wchar_t framed[] = {L'x', static_cast<wchar_t>(c), L'!'};
      const auto* wide = reinterpret_cast<const wchar_t*>(guard.Place(framed, sizeof(framed)));
      const std::string out = WideToMultiByte(wide, 3, cp);
      const auto* one = reinterpret_cast<const wchar_t*>(guard.Place(framed + 1, sizeof(wchar_t)));
      const std::string alone = WideToMultiByte(one, 1, cp);
      const std::string x = cp == 1200 ? "x\0"s : "x", bang = cp == 1200 ? "!\0"s : "!";
      if (alone.empty() || out != x + alone + bang) {
        ++failures;
        ADD_FAILURE() << "page " << cp << " character " << std::hex << c;
      }
    }
  }
}

// CP949 A2 E8 is rejected by iconv after it has moved past it: the text after
// it stays, and at the very end nothing beyond the input is read.
TEST(CodePage, CodeRejectedAfterIconvMovedPastItKeepsTheRest) {
  GuardedBuffer guard(64 * 1024);
  const std::string middle = "x\xA2\xE8y";
  EXPECT_EQ(MultiByteToWide(guard.Place(middle.data(), middle.size()), middle.size(), 949),
            L"x\uFFFDy");
  const std::string end = "x\xA2\xE8";
  EXPECT_EQ(MultiByteToWide(guard.Place(end.data(), end.size()), end.size(), 949), L"x\uFFFD");
  std::string long_text;
  std::wstring expected;
  for (int i = 0; i < 3000; ++i) {
    long_text += "\xB0\xA1 \xA2\xE8";  // 가, space, the rejected code
    expected += L"\uAC00 \uFFFD";
  }
  long_text += "end";
  expected += L"end";
  EXPECT_EQ(MultiByteToWide(guard.Place(long_text.data(), long_text.size()), long_text.size(), 949),
            expected);
}

// GB18030: a lead byte and a digit followed by an ASCII byte is no character;
// the digit and the ASCII byte are kept wherever it stands, also at the end.
// A four-byte form cut off by the end is one U+FFFD.
TEST(CodePage, Gb18030LeadAndDigitNeverSwallowAsciiNearTheEnd) {
  GuardedBuffer guard;
  int failures = 0;
  for (unsigned lead = 0x81; lead <= 0xFE && failures < 5; ++lead) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      for (const char* tail : {"A", "!", " z", "A\xD6\xD0"}) {
        const std::string text = "ab" + std::string(1, static_cast<char>(lead)) + digit + tail;
        const std::wstring expected =
            L"ab\uFFFD" + MultiByteToWide(std::string(1, digit) + tail, 54936);
        const std::wstring got =
            MultiByteToWide(guard.Place(text.data(), text.size()), text.size(), 54936);
        if (got != expected) {
          ++failures;
          ADD_FAILURE() << std::hex << lead << " " << digit << " " << tail;
        }
      }
    }
  }
  EXPECT_EQ(MultiByteToWide("ab\x81\x30"s, 54936), L"ab\uFFFD");
  EXPECT_EQ(MultiByteToWide("ab\x81\x30\x81"s, 54936), L"ab\uFFFD");
  EXPECT_EQ(MultiByteToWide("ab\x81\x30\x81\x30"s, 54936), L"ab\u0080");
}

// Text of one kind of character repeated up to every position around the
// first internal buffers (a kilobyte and four), then one last character of
// every kind, flush against a guard page, both directions of UTF-8 and page
// 936: the fast block paths must neither write past their buffers nor read
// past the input, and the last character comes out as it does alone.
TEST(CodePage, TextOfEveryKindEndingAroundEveryBufferBoundary) {
  GuardedBuffer guard(32 * 1024);
  const wchar_t kHigh = static_cast<wchar_t>(0xD800), kLow = static_cast<wchar_t>(0xDC00);
  const wchar_t kAboveMax = static_cast<wchar_t>(0x110000), kNegative = static_cast<wchar_t>(-1);
  const std::wstring kPair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  struct Unit {
    std::string narrow;
    std::wstring wide;
  };
  struct Page {
    unsigned cp;
    std::vector<Unit> fills;
    std::vector<Unit> tails;       // narrow to wide
    std::vector<Unit> wide_tails;  // wide to narrow
  };
  const Page kPages[] = {
      {65001,
       {{"a", L"a"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xE4\xB8\xAD", L"\u4E2D"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xE4\xB8\xAD", L"a\u4E2D"}},
       {{"z", L"z"},
        {"\xFF", L"\uFFFD"},
        {"\xE4\xB8", L"\uFFFD"},
        {"\xF0\x9F\x98", L"\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\0"s, L"\0"s},
        {"\xC3\xA9", L"\u00E9"}},
       {{"z", L"z"},
        {"\xEF\xBF\xBD", std::wstring(1, kHigh)},
        {"\xEF\xBF\xBD", std::wstring(1, kLow)},
        {"\xEF\xBF\xBD", std::wstring(1, kAboveMax)},
        {"\xEF\xBF\xBD", std::wstring(1, kNegative)},
        {"\xF0\x9F\x98\x80", kPair},
        {"\0"s, L"\0"s},
        {"\xE4\xB8\xAD", L"\u4E2D"}}},
      {936,
       {{"a", L"a"}, {"\xD6\xD0", L"\u4E2D"}, {"\x81\x40", L"\u4E02"}, {"a\xD6\xD0", L"a\u4E2D"}},
       {{"z", L"z"},
        {"\xD6", L"\uFFFD"},
        {"\xFF", L"\uFFFD"},
        {"\x80", L"\u20AC"},
        {"\x81\x20", L"\uFFFD "},
        {"\0"s, L"\0"s},
        {"\xD6\xD0", L"\u4E2D"}},
       {{"z", L"z"},
        {"?", std::wstring(1, kHigh)},
        {"?", std::wstring(1, kLow)},
        {"?", std::wstring(1, kAboveMax)},
        {"?", std::wstring(1, kNegative)},
        {"?", kPair},
        {"\0"s, L"\0"s},
        {"\xD6\xD0", L"\u4E2D"},
        {"\x80", L"\u20AC"}}},
  };
  int failures = 0;
  for (const Page& page : kPages) {
    for (const Unit& fill : page.fills) {
      for (size_t boundary : {size_t{1024}, size_t{4096}}) {
        // Counts whose text ends from 70 elements before to 70 after the
        // boundary, on either side of the conversion.
        auto near = [boundary](size_t length) {
          return length + 70 >= boundary && length <= boundary + 70;
        };
        for (size_t count = 1; count * fill.wide.size() <= boundary + 70; ++count) {
          if (!near(count * fill.narrow.size()) && !near(count * fill.wide.size())) continue;
          std::string narrow;
          std::wstring wide;
          for (size_t k = 0; k < count; ++k) {
            narrow += fill.narrow;
            wide += fill.wide;
          }
          for (const Unit& tail : page.tails) {
            const std::string text = narrow + tail.narrow;
            const std::wstring got =
                MultiByteToWide(guard.Place(text.data(), text.size()), text.size(), page.cp);
            if (got != wide + tail.wide && ++failures <= 5) {
              ADD_FAILURE() << page.cp << " narrow fill " << (&fill - page.fills.data()) << " x"
                            << count << " tail " << (&tail - page.tails.data());
            }
          }
          for (const Unit& tail : page.wide_tails) {
            const std::wstring text = wide + tail.wide;
            const auto* placed = reinterpret_cast<const wchar_t*>(
                guard.Place(text.data(), text.size() * sizeof(wchar_t)));
            if (WideToMultiByte(placed, text.size(), page.cp) != narrow + tail.narrow &&
                ++failures <= 5) {
              ADD_FAILURE() << page.cp << " wide fill " << (&fill - page.fills.data()) << " x"
                            << count << " tail " << (&tail - page.wide_tails.data());
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Path bytes map to wide text and back without loss, whatever they are.
TEST(CodePage, PathBytesSurviveTheRoundTrip) {
  const struct {
    std::string bytes;
    std::wstring wide;
  } kCases[] = {
      {"/home/caf\xC3\xA9", L"/home/caf\u00E9"},  // UTF-8 reads as its characters
      {"/home/caf\xE9", L"/home/caf\xDCE9"},      // Latin-1
      {"/home/\xD6\xD0\xCE\xC4/x", L"/home/\xDCD6\xDCD0\xDCCE\xDCC4/x"},  // GBK
      {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},                            // an encoded surrogate
      {"\xE4\xB8", L"\xDCE4\xDCB8"},                                      // cut off
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PathToWide(c.bytes), c.wide) << c.bytes;
    EXPECT_EQ(WideToPath(c.wide), c.bytes) << c.bytes;
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(1 + rng() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(1 + rng() % 255);
    ASSERT_EQ(WideToPath(PathToWide(bytes)), bytes);
  }
  // A high surrogate followed by U+DC80 is a pair, not an escape.
  EXPECT_EQ(WideToPath(std::wstring{wchar_t(0xD83D), wchar_t(0xDC80)}), "\xF0\x9F\x92\x80");
  // Other text keeps the replacement rule.
  EXPECT_EQ(FromUtf8("caf\xE9"s), L"caf\uFFFD");
  EXPECT_EQ(ToUtf8(L"caf\xDCE9"), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantor::port
