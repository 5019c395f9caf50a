// The text envelope: format, round trips, fixed texts and malformed input.
#include "vantor/Envelope.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Seal encrypts payload, expects status 1, copies the text up to its terminator and frees
// Encrypt's buffer with delete[]. Any NUL byte in the payload must therefore come out as hex
// digits, never as a raw zero.
std::string Seal(const std::string& payload) {
  // The non-null value means the EXPECT_NE below only passes if Encrypt really stored its own
  // pointer.
  char* text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(Encrypt(payload.data(), static_cast<long>(payload.size()), &text), 1);
  EXPECT_NE(text, nullptr);
  std::string result(text);
  delete[] text;
  return result;
}

// Opens text, checking the zero byte after the payload.
std::string Open(const std::string& text) {
  // The null and -1 start values show whether Decrypt filled both outputs.
  char* out = nullptr;
  long len = -1;
  EXPECT_EQ(Decrypt(text.c_str(), &out, &len), 1);
  // When Decrypt gave no buffer, this marker makes the caller's comparison fail with a message
  // instead of a crash.
  if (out == nullptr) return "<null>";
  EXPECT_EQ(out[len], '\0');
  std::string result(out, static_cast<size_t>(len));
  delete[] out;
  return result;
}

// The feedback stream, written out here as an independent reading of the
// format, to look inside envelopes that Encrypt made.
std::string Unscramble(const std::string& hex, unsigned key) {
  // Each pair of hex digits becomes a byte c, which is XORed with bits 8 to 15 of key; key 256,
  // for example, XORs with 1. The key is then stepped from c, the encrypted byte, and kept to 16
  // bits. Every later byte therefore depends on all the encrypted bytes before it.
  std::string out;
  // The i + 1 < size test drops a lone trailing digit. std::stoi throws on a pair that is not hex.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const unsigned c = static_cast<unsigned>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out += static_cast<char>(c ^ ((key >> 8) & 0xFF));
    key = ((c + key) * 88570u + 99083u) & 0xFFFFu;
  }
  return out;
}

TEST(Envelope, TextHasTwoDigitsPerByteAndSixForTheHeader) {
  // Multiplying by 31 and truncating to char mixes zero bytes and high bytes into each payload. A
  // length of 0 checks that the header alone is 6 digits.
  for (size_t n : {0, 1, 2, 17, 255, 1000}) {
    SCOPED_TRACE(n);
    std::string payload(n, '\0');
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 31);
    const std::string text = Seal(payload);
    EXPECT_EQ(text.size(), 2 * n + 6);
    // The output must be digits and lowercase a-f only.
    for (char ch : text) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'a' && ch <= 'f')) << ch;
    EXPECT_EQ(Open(text), payload);
  }
}

TEST(Envelope, BuffersHaveExactlyTheDocumentedSizes) {
  // Decrypt reads Encrypt's own buffer of 2n + 7 bytes, and the payload it
  // hands out is n + 1 bytes; AddressSanitizer catches a byte beyond either.
  for (long n : {0L, 6L, 7L, 8L, 14L, 65526L, 65527L}) {
    SCOPED_TRACE(n);
    std::string payload(static_cast<size_t>(n), '\0');
    for (long i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 5 + 3);
    char* text = nullptr;
    ASSERT_EQ(Encrypt(payload.data(), n, &text), 1);
    char* out = nullptr;
    long len = -1;
    ASSERT_EQ(Decrypt(text, &out, &len), 1);
    ASSERT_EQ(len, n);
    EXPECT_EQ(std::string(out, len), payload);
    EXPECT_EQ(out[n], '\0');
    delete[] out;
    delete[] text;
  }
}

// Each bad text is copied into a heap buffer of exactly its length plus terminator, so any read
// past the NUL goes out of bounds. The three texts cover a short header, an odd digit count and a
// non-hex digit.
TEST(Envelope, ValidationStopsAtTheTerminator) {
  for (const char* bad : {"12345", "1234567", "12345z"}) {
    const size_t size = std::strlen(bad) + 1;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), bad, size);
    char* out = nullptr;
    long len = 0;
    EXPECT_EQ(Decrypt(text.get(), &out, &len), -2) << bad;
  }
}

TEST(Envelope, HeaderCarriesAThreeDigitSeedThatKeysThePayload) {
  const std::string payload("with \0 zero bytes", 17);
  const std::string text = Seal(payload);
  // The first 6 digits decrypt to three ASCII digits, and their value keys the rest of the text.
  const std::string seed = Unscramble(text.substr(0, 6), 52761);
  ASSERT_EQ(seed.size(), 3u);
  for (char ch : seed) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << seed;
  const int value = std::atoi(seed.c_str());
  EXPECT_GE(value, 256);
  EXPECT_LE(value, 999);
  EXPECT_EQ(Unscramble(text.substr(6), static_cast<unsigned>(value)), payload);
}

TEST(Envelope, FixedTextsOpenToTheirPayloads) {
  // Made independently from the format's description, with chosen seeds;
  // a header without leading digits gives seed 0, as atoi reads it.
  const struct {
    const char* text;
    std::string payload;
  } kTexts[] = {
      {"fd541349f903460bb63917ee8a8c7bcbcd3714f2", std::string("Hello, envelope\0!", 17)},
      {"FD541349F903460BB63917EE8A8C7BCBCD3714F2", std::string("Hello, envelope\0!", 17)},
      {"f7719d03be518abb54bbf434aedb85fa040c90",
       std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)},
      {"b6418e738b74a840db218c62", "seed zero"},
      {"fa641a73d4ea80400a51", "seed 42"},
  };
  for (const auto& t : kTexts) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(Open(t.text), t.payload);
  }
}

TEST(Envelope, UpperCaseTextOpensToTheSamePayload) {
  const std::string payload = "Mixed Case payload 123";
  std::string text = Seal(payload);
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Open(text), payload);
}

TEST(Envelope, EmptyPayloadGivesSixDigitsAndOpensToOneZeroByte) {
  const std::string text = Seal("");
  ASSERT_EQ(text.size(), 6u);
  char* out = nullptr;
  long len = -1;
  ASSERT_EQ(Decrypt(text.c_str(), &out, &len), 1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], '\0');
  delete[] out;
}

// Besides each check in the loop, a failing Decrypt must leave both outputs untouched. The
// sentinel pointer and 12345 prove it.
TEST(Envelope, MalformedTextsGiveMinusTwoAndLeaveOutputsAlone) {
  const char* kBad[] = {"",       "12345",     "1234567",           "12345g", "abcdefx1", "12 456",
                        "0x1234", "123456789", "ab\xe1\xe2\xe3\xe4"};
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    char sentinel = 0;
    char* out = &sentinel;
    long len = 12345;
    EXPECT_EQ(Decrypt(text, &out, &len), -2);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(len, 12345);
  }
}

TEST(Envelope, NullArgumentsAreRejected) {
  char* out = nullptr;
  long len = 7;
  EXPECT_EQ(Decrypt(nullptr, &out, &len), -2);
  // Every null argument is refused before any output is written, so len keeps its 7.
  EXPECT_EQ(Decrypt("abcdef", nullptr, &len), -2);
  EXPECT_EQ(Decrypt("abcdef", &out, nullptr), -2);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(Encrypt("abc", 3, nullptr), -2);
  char* text = reinterpret_cast<char*>(0x1);
  // Even on refusal Encrypt resets text to nullptr, which the 0x1 start value reveals.
  EXPECT_EQ(Encrypt("abc", -1, &text), -2);
  EXPECT_EQ(text, nullptr);
  text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(Encrypt(nullptr, 3, &text), -2);
  EXPECT_EQ(text, nullptr);
}

TEST(Envelope, AChangedByteAltersItselfAndWhatFollows) {
  const std::string payload = "a payload of thirty-two bytes...";
  std::string text = Seal(payload);
  // 6 header digits + 2 × 10 = 26, the first digit of payload byte 10.
  const size_t at = 6 + 2 * 10;  // payload byte 10
  text[at] = text[at] == '0' ? '1' : '0';
  const std::string opened = Open(text);
  // Bytes before the change decrypt as before. Since the key is stepped from the encrypted bytes,
  // byte 10 and the bytes after it all go wrong.
  EXPECT_EQ(opened.substr(0, 10), payload.substr(0, 10));
  EXPECT_NE(opened[10], payload[10]);
  EXPECT_NE(opened.substr(11), payload.substr(11));
}

TEST(Envelope, EveryEncryptionOfOnePayloadOpensToIt) {
  const std::string payload = "same payload, many envelopes";
  // Repeating 200 times lets the round trip meet many of the seeds Encrypt may choose.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Open(Seal(payload)), payload);
}

}  // namespace
