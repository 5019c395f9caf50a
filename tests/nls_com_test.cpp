// Code-page conversion and URL coding through the exported interface.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "vantor/NlsCom.h"

namespace {

std::wstring ToWide(const std::string& bytes, unsigned cp) {
  // Pages 0 and 3 both follow the current ANSI page, as kRoundTrips and AnsiPageIsGbkUntilChanged
  // show.
  return NLS_COM::AStringToWString(bytes.c_str(), cp);
}
std::string ToNarrow(const std::wstring& text, unsigned cp) {
  return NLS_COM::WStringToAString(text.c_str(), cp);
}

// Narrow bytes and the wide text they stand for in one page; both directions
// must hold.
struct RoundTrip {
  // Code page number passed straight to the conversion functions.
  unsigned cp;
  // Bytes in that page, NUL-terminated.
  const char* bytes;
  // The same text as wide characters.
  const wchar_t* wide;
};

// Each row must be lossless both ways, so it holds only bytes that decode to one text and encode
// back to the same bytes. The 1258 row needs decoding to compose the base letter and mark into one
// character, and encoding to split it again.
const RoundTrip kRoundTrips[] = {
    {0, "\xD6\xD0\xCE\xC4", L"\u4E2D\u6587"},  // "中文" in the default ANSI page, GBK
    {3, "\xD6\xD0\xCE\xC4", L"\u4E2D\u6587"},
    {936, "GBK \xD6\xD0\xCE\xC4 \x80", L"GBK \u4E2D\u6587 \u20AC"},
    {936, "plain ascii text only", L"plain ascii text only"},
    {65001, "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
    {65001, "smile \xF0\x9F\x98\x80!", L"smile \U0001F600!"},
    {65001, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
     L"\u0080\u07FF\u0800\uFFFF\U0010FFFF"},  // the edges of each length
    {54936, "\xD6\xD0\x94\x39\xFC\x36", L"\u4E2D\U0001F600"},
    {950, "\xA4\xA4\xA4\xE5", L"\u4E2D\u6587"},
    {932, "\x93\xFA\x96\x7B\x8C\xEA", L"\u65E5\u672C\u8A9E"},
    {949, "\xC7\xD1\xB1\xB9", L"\uD55C\uAD6D"},
    {1251, "\xC6\xF3\xEA", L"\u0416\u0443\u043A"},
    {1252, "caf\xE9 \x80", L"caf\u00E9 \u20AC"},
    {1253, "\xD9\xEC", L"\u03A9\u03BC"},
    {1258, "Vi\xEA\xF2t", L"Vi\u1EC7t"},  // base letter and combining mark compose
    {20127, "ascii", L"ascii"},
    {28591, "\xE9\xFF", L"\u00E9\u00FF"},
    {28603, "\xE0", L"\u0105"},
    {28605, "\xA4", L"\u20AC"},
};

TEST(NlsCom, ConvertsKnownPagesBothWays) {
  for (const RoundTrip& c : kRoundTrips) {
    // The trace prints the raw bytes, so the page number is the reliable way to identify a failing
    // row.
    SCOPED_TRACE(testing::Message() << "page " << c.cp << " bytes " << c.bytes);
    EXPECT_EQ(ToWide(c.bytes, c.cp), c.wide);
    EXPECT_EQ(ToNarrow(c.wide, c.cp), c.bytes);
  }
}

// Checks that the six entry points agree. The namespaced and global forms of each direction must
// match, and so must the T-string forms. AStringToTString compares equal to a std::wstring, so
// T-strings are wide in this build.
TEST(NlsCom, AllSixConversionsAgree) {
  for (const RoundTrip& c : kRoundTrips) {
    std::string narrow = c.bytes;
    std::wstring wide = c.wide;
    const std::wstring w = NLS_COM::AStringToWString(narrow.c_str(), c.cp);
    // The global forms take a non-const pointer, so a modifiable local copy is passed instead of
    // the table's literal.
    EXPECT_EQ(::AStringToWString(&narrow[0], c.cp), w);
    EXPECT_EQ(NLS_COM::AStringToTString(narrow.c_str(), c.cp), w);
    const std::string a = NLS_COM::WStringToAString(wide.c_str(), c.cp);
    EXPECT_EQ(::WStringToAString(&wide[0], c.cp), a);
    EXPECT_EQ(NLS_COM::TStringToAString(wide.c_str(), c.cp), a);
  }
}

// Invalid narrow input: every bad sequence is one U+FFFD, nothing else lost.
TEST(NlsCom, ReplacesInvalidBytesWithReplacementCharacter) {
  // Each row gives a page, invalid narrow bytes and the exact wide result.
  const struct {
    unsigned cp;
    const char* bytes;
    const wchar_t* wide;
  } kCases[] = {
      {65001, "a\x80z", L"a\uFFFDz"},                            // stray continuation byte
      {65001, "\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong form
      {65001, "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {65001, "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {65001, "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {65001, "\xF5\xFF", L"\uFFFD\uFFFD"},
      {65001, "\xE4\xB8", L"\uFFFD"},                    // cut off at the end
      {65001, "\xF0\x9F\x98z", L"\uFFFDz"},              // broken off by ASCII
      {65001, "\xE4\xB8\xE4\xB8\xAD", L"\uFFFD\u4E2D"},  // broken off by a new lead
      {936, "\xD6\xD0\xFF", L"\u4E2D\uFFFD"},
      {936, "\xD6", L"\uFFFD"},        // lead byte at the end
      {936, "\xD6<x>", L"\uFFFD<x>"},  // ASCII is never swallowed
      {936, "\x80\x80", L"\u20AC\u20AC"},
      {950, "\xA4\xA4\xFF\xFFok", L"\u4E2D\uFFFD\uFFFDok"},
      {54936, "a\x81\x30", L"a\uFFFD"},               // four-byte form cut off
      {932, "\x85\x80z", L"\uFFFDz"},                 // unassigned double byte: one U+FFFD
      {932, "\x85\x40z", L"\uFFFD@z"},                // ... but an ASCII trail stays
      {1255, "\xE0\xCA\xE0", L"\u05D0\uFFFD\u05D0"},  // order kept around the gap
      {20127, "a\xC3\xA9", L"a\uFFFD\uFFFD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "page " << c.cp << " bytes " << testing::PrintToString(c.bytes));
    EXPECT_EQ(ToWide(c.bytes, c.cp), c.wide);
  }
}

// Characters the target cannot hold become '?' (U+FFFD in UTF-8 for values
// that are no characters at all); surrogate pairs count as one character.
TEST(NlsCom, ReplacesUnencodableCharactersWithQuestionMark) {
  // The wide side is a std::wstring built from wchar_t casts, so it can hold lone surrogates and
  // values above U+10FFFF, which a literal cannot.
  const struct {
    unsigned cp;
    std::wstring wide;
    std::string bytes;
  } kCases[] = {
      {936, L"\u4E2D\U0001F600x", "\xD6\xD0?x"},
      {936, L"\u0629\u0416", "?\xA7\xA8"},
      {1252, L"\u4E2Dz", "?z"},
      {20127, L"caf\u00E9", "caf?"},
      {28591, L"\u20AC", "?"},
      {936, std::wstring(1, wchar_t(0xD800)) + L"a", "?a"},
      {65001, std::wstring(1, wchar_t(0xD800)) + L"a",
       "\xEF\xBF\xBD"
       "a"},
      {65001, std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
      {65001, std::wstring(1, wchar_t(0xDE00)), "\xEF\xBF\xBD"},
      {65001, std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
      {54936, std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\x94\x39\xFC\x36"},
      {936, std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "page " << c.cp);
    // Only the narrow direction is checked, because '?' cannot decode back to the lost character.
    EXPECT_EQ(ToNarrow(c.wide, c.cp), c.bytes);
  }
}

TEST(NlsCom, EmptyInputUnknownPageAndNullGiveEmptyResult) {
  // Empty input gives empty output for known pages, the default page 0 and the unknown 12345
  // alike.
  for (unsigned cp : {0u, 936u, 65001u, 12345u}) {
    EXPECT_EQ(NLS_COM::AStringToWString("", cp), L"");
    EXPECT_EQ(NLS_COM::WStringToAString(L"", cp), "");
  }
  // Non-empty input in a page the module does not support gives an empty result. This includes
  // 1200, 28602 and 65000, not only made-up numbers.
  for (unsigned cp : {1u, 2u, 42u, 1200u, 12345u, 28602u, 65000u}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(NLS_COM::AStringToWString("abc", cp), L"");
    EXPECT_EQ(NLS_COM::WStringToAString(L"abc", cp), "");
  }
  EXPECT_EQ(NLS_COM::AStringToWString(nullptr, 65001), L"");
  EXPECT_EQ(NLS_COM::WStringToAString(nullptr, 65001), "");
  // A null document yields page 0, the same as finding no UTF-8 declaration.
  EXPECT_EQ(NLS_COM::GetXMLCodePage(nullptr), 0u);
}

TEST(NlsCom, EmojiSurvivesUtf8RoundTrip) {
  // The last pair is a base emoji followed by a skin-tone modifier: two code points that must stay
  // two wide characters.
  const std::string text = "\xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const std::wstring wide = ToWide(text, 65001);
  EXPECT_EQ(wide, L"\U0001F600 \U0001F389 \U0001F44D\U0001F3FD");
  EXPECT_EQ(ToNarrow(wide, 65001), text);
}

// ASCII runs are copied eight bytes at a time; a non-ASCII character at any
// offset and any length around that must come out right.
TEST(NlsCom, Utf8NonAsciiAtEveryOffset) {
  // Lengths 0 to 19 and every insertion point put the character before, inside and after runs
  // shorter than, equal to and longer than the eight-byte step. ASSERT stops at the first failure
  // rather than flooding the log.
  for (size_t length = 0; length < 20; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      std::string narrow(length, 'a');
      std::wstring wide(length, L'a');
      narrow.insert(at, "\xE4\xB8\xAD");
      wide.insert(at, L"\u4E2D");
      ASSERT_EQ(ToWide(narrow, 65001), wide) << length << " " << at;
      ASSERT_EQ(ToNarrow(wide, 65001), narrow) << length << " " << at;
      // The GBK result is the UTF-8 bytes with the three-byte form at `at` replaced by the two GBK
      // bytes.
      ASSERT_EQ(ToNarrow(wide, 936), std::string(narrow).replace(at, 3, "\xD6\xD0"));
    }
  }
}

// Random valid text survives wide -> UTF-8 -> wide; random bytes never give
// anything but characters.
TEST(NlsCom, RandomTextRoundTripsAndRandomBytesDecodeToCharacters) {
  // Fixed seed, so every run draws the same text.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> cp_dist(1, 0x10FFFF);
  for (int round = 0; round < 200; ++round) {
    std::wstring wide;
    for (int i = 0; i < 50; ++i) {
      // Shifting by 0 to 20 bits skews values toward small code points. A shift of 20 leaves at
      // most 0x10FFFF >> 20 = 1. This way one-, two- and three-byte UTF-8 forms appear, not almost
      // only four-byte ones.
      uint32_t c = cp_dist(rng) >> (rng() % 21);
      // Zero would end the text passed through c_str(), and surrogates are not scalar values. Both
      // become 'x'.
      if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 'x';
      wide.push_back(static_cast<wchar_t>(c));
    }
    ASSERT_EQ(ToWide(ToNarrow(wide, 65001), 65001), wide);

    std::string bytes;
    // Bytes 1 to 255, never 0, which would end the text passed through c_str().
    for (int i = 0; i < 50; ++i) bytes.push_back(static_cast<char>(1 + rng() % 255));
    for (unsigned cp : {65001u, 936u, 54936u, 950u, 932u, 949u}) {
      for (wchar_t c : ToWide(bytes, cp)) {
        // Every decoded unit must be a non-zero Unicode scalar value: no surrogate and nothing
        // above U+10FFFF.
        ASSERT_TRUE(c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) << cp;
      }
    }
  }
}

TEST(NlsCom, AnsiPageIsGbkUntilChanged) {
  // Expects the process-wide default of 936. The test restores 936 at its end, so later tests in
  // the process see GBK again.
  EXPECT_EQ(NLS_COM::GetAnsiCodePage(), 936u);
  EXPECT_TRUE(NLS_COM::SetAnsiCodePage(1252));
  EXPECT_EQ(NLS_COM::GetAnsiCodePage(), 1252u);
  // Both page 0 and page 3 now decode and encode in 1252.
  EXPECT_EQ(ToWide("\xE9", 0), L"\u00E9");
  EXPECT_EQ(ToNarrow(L"\u00E9", 3), "\xE9");
  // 0 and 3 are refused as targets even though they are accepted as conversion pages. A refusal
  // leaves 1252 in place.
  for (unsigned refused : {0u, 3u, 1200u, 12345u}) {
    EXPECT_FALSE(NLS_COM::SetAnsiCodePage(refused)) << refused;
    EXPECT_EQ(NLS_COM::GetAnsiCodePage(), 1252u);
  }
  EXPECT_TRUE(NLS_COM::SetAnsiCodePage(936));
  EXPECT_EQ(ToWide("\xD6\xD0", 0), L"\u4E2D");
}

TEST(NlsCom, GetXMLCodePageLooksAtFirstFortyBytes) {
  const struct {
    const char* text;
    unsigned cp;
  } kCases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", 65001},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0},
      {"<?xml version=\"1.0\" encoding = \"utf-8\"?>", 65001},              // 40 bytes
      {"<?xml version=\"1.0\" standalone=\"1\" encoding=\"utf-8\"?>", 0},   // word at 36
      {"<?xml version=\"1.0\" standalone=\"y\"  encoding=\"utf-8\"?>", 0},  // word at 37
      {"<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0},
      {"<?xml version=\"1.0\"?><a>utf-8</a>", 0},  // no "encoding"
      {"utf-8 encoding", 0},                       // "utf-8" before it
      {"encoding=\"utf-8\"", 65001},
      {"", 0},
  };
  // The rows show the rules. "encoding" must come before "utf-8", and both must lie in the first
  // forty bytes. The match is case-sensitive ("UTF-8" gives 0). No "<?xml" prefix is needed.
  for (const auto& c : kCases) EXPECT_EQ(NLS_COM::GetXMLCodePage(c.text), c.cp) << c.text;
}

TEST(UrlCoding, EncodesByteByByte) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"a b", "a+b"},
      {"a\tb", "a+b"},
      {"\n\v\f\r", "++++"},
      {"a-b.c_d~", "a%2Db%2Ec%5Fd%7E"},
      {"x=1&y=2", "x%3D1%26y%3D2"},
      {"\xD6\xD0", "%D6%D0"},
      {"AZaz09", "AZaz09"},
      {"%+/", "%25%2B%2F"},
      {"\x7F\x80\xFF", "%7F%80%FF"},
      {"", ""},
  };
  // Only ASCII letters and digits pass through unchanged. Space and the five controls from '\t' to
  // '\r' become '+'. Every other byte, including "-._~", becomes '%' and two upper-case hex
  // digits.
  for (const auto& c : kCases) EXPECT_EQ(UrlEncoding(c.in.c_str()), c.out) << c.in;
  // Passed as a three-byte std::string, the embedded NUL is encoded as %00, so the string's size
  // bounds the input, not a terminator.
  EXPECT_EQ(UrlEncoding(std::string("a\0b", 3)), "a%00b");
}

TEST(UrlCoding, DecodesPercentSequencesAndPlus) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"a+b%41", "a bA"},
      {"%D6%D0", "\xD6\xD0"},
      {"%d6%d0", "\xD6\xD0"},  // lower-case digits are digits
      {"%e4%B8%aD", "\xE4\xB8\xAD"},
      {"50%zz", "50%zz"},  // not hexadecimal: kept as it stands
      {"%G1%41", "%G1A"},
      {"%4G+", "%4G "},
      {"%+5+", "%+5 "},  // the kept characters are not decoded
      {"%%41", "%%41"},
      {"%00x", std::string("\0x", 2)},
      {"no escapes", "no escapes"},
      {"", ""},
  };
  // '+' becomes a space, and '%' with two hex digits of either case becomes one byte. A '%' whose
  // next two characters are not both hex is copied together with them unchanged, and scanning
  // resumes after them. That is why "%%41" and the '+' in "%+5" stay as they are.
  for (const auto& c : kCases) EXPECT_EQ(UrlDecoding(c.in.c_str()), c.out) << c.in;
}

TEST(UrlCoding, CutOffPercentSequenceThrowsOutOfRange) {
  // A '%' followed by fewer than two characters throws, even when the single remaining character
  // is not hex ("ab%z").
  for (const char* text : {"100%", "%4", "%", "ab%z", "ok%4"}) {
    EXPECT_THROW(UrlDecoding(text), std::out_of_range) << text;
  }
}

TEST(UrlCoding, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string expected =
        b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' ? std::string(" ") : one;
    // Single bytes round-trip, except the five whitespace controls, which encode to '+' and come
    // back as spaces.
    EXPECT_EQ(UrlDecoding(UrlEncoding(one)), expected) << b;
    all += one;
  }
  // All 256 bytes in one string, NUL first. The size check shows both directions keep the embedded
  // NUL.
  const std::string decoded = UrlDecoding(UrlEncoding(all));
  ASSERT_EQ(decoded.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // '\t' through '\r' are 9 to 13, the bytes that come back as spaces.
    if (b >= '\t' && b <= '\r') continue;
    EXPECT_EQ(static_cast<unsigned char>(decoded[b]), b);
  }
}

}  // namespace
