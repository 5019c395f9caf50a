// The code-page service of the platform layer, called with explicit lengths.
#include "port/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

namespace vantor::port {
namespace {

using namespace std::string_literals;

TEST(CodePage, KnowsTheListedPages) {
  for (unsigned cp : {0u, 3u, 65001u, 936u, 54936u, 950u, 932u, 949u, 1250u, 1258u, 20127u,
                      28591u, 28599u, 28603u, 28605u, 1200u}) {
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
  EXPECT_EQ(MultiByteToWide("A\0B"s, 1200), L"A\uFFFD");              // odd byte at the end
  EXPECT_EQ(MultiByteToWide("\x00\xDC" "A\0"s, 1200), L"\uFFFDA");      // lone low surrogate
  EXPECT_EQ(MultiByteToWide("\x3D\xD8"s, 1200), L"\uFFFD");            // lone high at the end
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

}  // namespace
}  // namespace vantor::port
