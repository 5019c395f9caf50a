// QZEnDecrypt: the block cipher against published vectors, the key schedule,
// the buffer format byte for byte, buffer bounds and CreatePassword.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "vantor/EnDecrypt.h"

namespace {

std::string Hex(const char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[static_cast<unsigned char>(p[i]) >> 4];
    s += kDigits[static_cast<unsigned char>(p[i]) & 15];
  }
  return s;
}

std::string Bytes(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return s;
}

// Enciphers in and returns the ciphertext, written to a heap buffer of
// exactly the expected size so that AddressSanitizer sees any overrun.
std::string Seal(const QZEnDecrypt& cipher, const std::string& in) {
  const size_t expected = (in.size() + 2 + 7) / 8 * 8;
  std::unique_ptr<char[]> src(new char[in.size() + 1]);
  std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<char[]> out(new char[expected]);
  unsigned short outLen = 0;
  EXPECT_EQ(cipher.QzEncrypt(src.get(), static_cast<unsigned short>(in.size()), out.get(), outLen),
            1);
  EXPECT_EQ(outLen, expected);
  return std::string(out.get(), outLen);
}

// Deciphers in into a heap buffer of exactly the payload's size.
std::string Open(const QZEnDecrypt& cipher, const std::string& in, size_t payload) {
  std::unique_ptr<char[]> src(new char[in.size()]);
  std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<char[]> out(new char[payload]);
  unsigned short outLen = 0xBEEF;
  EXPECT_EQ(cipher.QzDecrypt(src.get(), static_cast<unsigned short>(in.size()), out.get(), outLen),
            1);
  EXPECT_EQ(outLen, payload);
  return std::string(out.get(), outLen);
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Textbook Blowfish with the key bytes t0..t7 produces subkey words t0t1t2t3
// and t4t5t6t7. This library's schedule turns four key bytes k0..k3 (each
// below 0x80) into k1k2k3 00, ignoring k0. So the textbook key t0 t1 t2 00
// t4 t5 t6 00 and the library key x t0 t1 t2 y t4 t5 t6 key the cipher alike,
// for any x and y. The published vectors whose keys end their words in a zero
// byte can therefore be checked through the public interface.
struct PublishedVector {
  const char* textbookKey;  // 16 hex digits
  uint32_t plainL, plainR;
  uint32_t cipherL, cipherR;
};

const PublishedVector kVectors[] = {
    {"0000000000000000", 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78},
    {"0000000000000000", 0xFFFFFFFF, 0xFFFFFFFF, 0x014933E0, 0xCDAFF6E4},
    {"3000000000000000", 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2},
};

QZEnDecrypt KeyedLikeTextbook(const char* textbookKeyHex) {
  const std::string t = Bytes(textbookKeyHex);
  EXPECT_EQ(t[3], '\0');
  EXPECT_EQ(t[7], '\0');
  // First and fifth bytes are arbitrary: they never reach the schedule.
  const std::string key = std::string("\x5A") + t.substr(0, 3) + "\xA5" + t.substr(4, 3);
  return QZEnDecrypt(key.data(), 8);
}

TEST(QZEnDecrypt, BlockCipherMatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.textbookKey);
    const QZEnDecrypt cipher = KeyedLikeTextbook(v.textbookKey);
    // A 14-byte payload puts its bytes 6..13 alone in the second block.
    const std::string block = Le32(v.plainL) + Le32(v.plainR);
    const std::string sealed = Seal(cipher, "sixby." + block);
    EXPECT_EQ(sealed.substr(8), Le32(v.cipherL) + Le32(v.cipherR));

    const std::string forged = sealed.substr(0, 8) + Le32(v.cipherL) + Le32(v.cipherR);
    EXPECT_EQ(Open(cipher, forged, 14).substr(6), block);
  }
}

// Ciphertexts of the format under the default key. Any change to the key
// schedule, the byte order, the length prefix or the fill breaks them.
struct Pinned {
  std::string plain;
  const char* cipherHex;
};

TEST(QZEnDecrypt, DefaultKeyCiphertextsArePinned) {
  const Pinned kPinned[] = {
      {"", "8c54f3bcddfe8cf8"},
      {"a", "4af6754b430f8fb2"},
      {"abcdef", "02727abe6625552b"},
      {"abcdefg", "1cf50194707c75bff9f3882ee89b7cc1"},
      {"Hello, Vantor!", "d5ceeb2a7aac582ca7e378c7802557c5"},
      {std::string("\x80\xff\x00\x01\xfe\x7f\x10\x20\x30", 9), "a85f284617662ae6e65bce4aa4cf68a2"},
      {"The quick brown fox jumps over the lazy dog",
       "67ade9e8c8253fb3d906f1eaaf56a8a6e8c85460b0a571f185dc648bcb0c04db"
       "642cf092bb4a703dc5bf02b59660353c"},
  };
  const QZEnDecrypt byDefault;
  const QZEnDecrypt byKey("Xq4,7wPa", 8);
  for (const auto& p : kPinned) {
    SCOPED_TRACE(p.cipherHex);
    const std::string sealed = Seal(goEnDecrypt, p.plain);
    EXPECT_EQ(Hex(sealed.data(), sealed.size()), p.cipherHex);
    EXPECT_EQ(Seal(byDefault, p.plain), Bytes(p.cipherHex));
    EXPECT_EQ(Seal(byKey, p.plain), Bytes(p.cipherHex));
    EXPECT_EQ(Open(goEnDecrypt, Bytes(p.cipherHex), p.plain.size()), p.plain);
  }
}

// A client's static initialiser runs after the library has loaded; the
// shared cipher must already be keyed then.
struct SealedAtStartUp {
  char cipher[8] = {};
  unsigned short len = 0;
  SealedAtStartUp() { goEnDecrypt.QzEncrypt("", 0, cipher, len); }
} g_sealedAtStartUp;

TEST(QZEnDecrypt, SharedInstanceIsKeyedBeforeClientsStart) {
  ASSERT_EQ(g_sealedAtStartUp.len, 8);
  EXPECT_EQ(Hex(g_sealedAtStartUp.cipher, 8), "8c54f3bcddfe8cf8");
}

TEST(QZEnDecrypt, KeyScheduleIsPinnedForShortAndSignExtendedKeys) {
  // Keys of length 3 and 5 are read cyclically across word boundaries; bytes
  // of 0x80 and above are sign-extended into the bytes above them.
  const struct {
    std::string key;
    const char* cipherHex;  // of the payload "abcdef"
  } kKeys[] = {
      {"abc", "b8f1cbb6d65e74a6"},
      {std::string("\x00\x11\x80\x22", 4), "554e8d31d0243c25"},
      {std::string("\x00\x11\x22\x90", 4), "7b844dbd4f0e30eb"},
      {"\xff\xfe\xfd\xfc\xfb", "5ccc6cd282d57395"},
  };
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.cipherHex);
    const QZEnDecrypt cipher(k.key.data(), static_cast<int>(k.key.size()));
    EXPECT_EQ(Hex(Seal(cipher, "abcdef").data(), 8), k.cipherHex);
  }
}

TEST(QZEnDecrypt, KeyBytesAtMultiplesOfFourNeverMatter) {
  const QZEnDecrypt a("Xq4,7wPa", 8);
  const QZEnDecrypt b("\xC3q4,\x01wPa", 8);
  const QZEnDecrypt c("Yq4,7wPa", 8);
  const QZEnDecrypt d("Xr4,7wPa", 8);
  const std::string text = "a payload of some length";
  EXPECT_EQ(Seal(a, text), Seal(b, text));
  EXPECT_EQ(Seal(a, text), Seal(c, text));
  EXPECT_NE(Seal(a, text), Seal(d, text));
}

TEST(QZEnDecrypt, HighThirdKeyByteFillsTheTopByte) {
  // k2 >= 0x80 sets bits 24..31, so the second byte no longer matters;
  // k3 >= 0x80 sets bits 16..31, so neither the second nor the third does.
  const std::string text = "abcdef";
  EXPECT_EQ(Seal(QZEnDecrypt("\x00\x11\x80\x22", 4), text),
            Seal(QZEnDecrypt("\x00\xFF\x80\x22", 4), text));
  EXPECT_EQ(Seal(QZEnDecrypt("\x00\x11\x22\x90", 4), text),
            Seal(QZEnDecrypt("\x00\x77\x66\x90", 4), text));
  EXPECT_NE(Seal(QZEnDecrypt("\x00\x11\x7F\x22", 4), text),
            Seal(QZEnDecrypt("\x00\xFF\x7F\x22", 4), text));
}

TEST(QZEnDecrypt, KeysLongerThanSeventyTwoBytesActAsTheirFirstSeventyTwo) {
  std::string key(100, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 37 + 11);
  std::string other = key;
  other[72] ^= 0x55;
  other[99] ^= 0x55;
  const std::string text = "long keys";
  const std::string sealed = Seal(QZEnDecrypt(key.data(), 72), text);
  EXPECT_EQ(Seal(QZEnDecrypt(key.data(), 100), text), sealed);
  EXPECT_EQ(Seal(QZEnDecrypt(other.data(), 100), text), sealed);
  EXPECT_NE(Seal(QZEnDecrypt(key.data(), 71), text), sealed);
}

TEST(QZEnDecrypt, NonPositiveKeyLengthReadsOnlyTheFirstByte) {
  const std::string text = "empty key";
  const std::string zero = Seal(QZEnDecrypt("\0", 1), text);
  EXPECT_EQ(Seal(QZEnDecrypt("", 0), text), zero);
  EXPECT_EQ(Seal(QZEnDecrypt("abc", -3), text), Seal(QZEnDecrypt("a", 1), text));
  EXPECT_EQ(Seal(QZEnDecrypt("abc", 0), text), Seal(QZEnDecrypt("aaaa", 4), text));
  // A null key cannot be read: it acts as one zero byte.
  EXPECT_EQ(Seal(QZEnDecrypt(nullptr, 0), text), zero);
  EXPECT_EQ(Seal(QZEnDecrypt(nullptr, 16), text), zero);
}

TEST(QZEnDecrypt, InitPasswordReplacesTheWholeState) {
  QZEnDecrypt cipher("first key", 9);
  cipher.InitPassword("second key", 10);
  EXPECT_EQ(Seal(cipher, "text"), Seal(QZEnDecrypt("second key", 10), "text"));
  cipher.InitPassword("Xq4,7wPa", 8);
  EXPECT_EQ(Seal(cipher, "text"), Seal(goEnDecrypt, "text"));
}

TEST(QZEnDecrypt, CopiesEncipherLikeTheirSource) {
  const QZEnDecrypt source("copy me", 7);
  const QZEnDecrypt copy(source);
  QZEnDecrypt assigned;
  assigned = source;
  const std::string sealed = Seal(source, "a copied cipher");
  EXPECT_EQ(Open(copy, sealed, 15), "a copied cipher");
  EXPECT_EQ(Open(assigned, sealed, 15), "a copied cipher");
}

TEST(QZEnDecrypt, LayoutIsLengthPayloadAndZeroFill) {
  const struct {
    size_t inLen;
    size_t outLen;
  } kSizes[] = {{0, 8}, {1, 8}, {6, 8}, {7, 16}, {8, 16}, {14, 16}, {15, 24}, {65526, 65528}};
  for (const auto& s : kSizes) {
    SCOPED_TRACE(s.inLen);
    std::string text(s.inLen, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 1);
    const std::string sealed = Seal(goEnDecrypt, text);
    ASSERT_EQ(sealed.size(), s.outLen);
    EXPECT_EQ(Open(goEnDecrypt, sealed, s.inLen), text);
  }
}

TEST(QZEnDecrypt, EmptyInputIsTheAllZeroBlock) {
  // Length word 0 and six zero bytes: under the zero key that is the first
  // published vector.
  const QZEnDecrypt cipher = KeyedLikeTextbook("0000000000000000");
  const std::string sealed = Seal(cipher, "");
  EXPECT_EQ(sealed, Le32(0x4EF99745) + Le32(0x6198DD78));
  EXPECT_EQ(Open(cipher, sealed, 0), "");
}

TEST(QZEnDecrypt, BlocksAreEncipheredIndependently) {
  // Same length and the same aligned second block give the same ciphertext
  // block; the first block differs with the first six bytes.
  const std::string a = Seal(goEnDecrypt, "AAAAAA12345678");
  const std::string b = Seal(goEnDecrypt, "BBBBBB12345678");
  EXPECT_NE(a.substr(0, 8), b.substr(0, 8));
  EXPECT_EQ(a.substr(8), b.substr(8));
}

TEST(QZEnDecrypt, TooLongInputIsRejectedWithoutWriting) {
  std::vector<char> in(65535, 'x');
  std::vector<char> out(65535 + 9, '#');
  for (unsigned len : {65527u, 65535u}) {
    unsigned short outLen = 77;
    EXPECT_EQ(
        goEnDecrypt.QzEncrypt(in.data(), static_cast<unsigned short>(len), out.data(), outLen), -1);
    EXPECT_EQ(outLen, 77);
    EXPECT_EQ(out, std::vector<char>(out.size(), '#'));
  }
}

TEST(QZEnDecrypt, NullBuffersAreRejected) {
  char out[16];
  unsigned short outLen = 77;
  EXPECT_EQ(goEnDecrypt.QzEncrypt(nullptr, 3, out, outLen), -1);
  EXPECT_EQ(goEnDecrypt.QzEncrypt("abc", 3, nullptr, outLen), -1);
  EXPECT_EQ(goEnDecrypt.QzDecrypt(nullptr, 8, out, outLen), -1);
  EXPECT_EQ(goEnDecrypt.QzDecrypt(out, 8, nullptr, outLen), -1);
  EXPECT_EQ(outLen, 77);
  EXPECT_EQ(goEnDecrypt.QzEncrypt(nullptr, 0, out, outLen), 1);
  EXPECT_EQ(outLen, 8);
}

TEST(QZEnDecrypt, DecryptRejectsLengthsThatAreNotWholeBlocks) {
  const std::string sealed = Seal(goEnDecrypt, "twelve bytes+");  // 16 bytes
  char out[32];
  std::memset(out, '#', sizeof out);
  for (unsigned short len : {0, 1, 7, 12, 15}) {
    unsigned short outLen = 77;
    EXPECT_EQ(goEnDecrypt.QzDecrypt(sealed.data(), len, out, outLen), -1) << len;
    EXPECT_EQ(outLen, 77);
  }
  EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
}

TEST(QZEnDecrypt, DecodedLengthBeyondTheInputFailsAfterSettingIt) {
  // The first block of a 14-byte payload, alone, claims 14 bytes in 8.
  const std::string first = Seal(goEnDecrypt, "fourteen bytes").substr(0, 8);
  std::unique_ptr<char[]> in(new char[8]);
  std::memcpy(in.get(), first.data(), 8);
  char out[8];
  std::memset(out, '#', sizeof out);
  unsigned short outLen = 0;
  EXPECT_EQ(goEnDecrypt.QzDecrypt(in.get(), 8, out, outLen), -1);
  EXPECT_EQ(outLen, 14);
  EXPECT_EQ(std::string(out, 8), std::string(8, '#'));
}

TEST(QZEnDecrypt, WrongKeyFailsOrGivesOtherBytes) {
  const QZEnDecrypt other("another key", 11);
  const std::string text(200, 'q');
  const std::string sealed = Seal(goEnDecrypt, text);
  std::vector<char> out(sealed.size());
  unsigned short outLen = 0;
  const int rc = other.QzDecrypt(sealed.data(), static_cast<unsigned short>(sealed.size()),
                                 out.data(), outLen);
  if (rc == 1) {
    EXPECT_NE(std::string(out.data(), outLen), text);
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_GT(outLen, sealed.size() - 2);
  }
}

TEST(QZEnDecrypt, EncryptAndDecryptWorkInPlace) {
  const std::string text = "in place, twenty-one";
  std::vector<char> buf(text.size() + 9);
  std::memcpy(buf.data(), text.data(), text.size());
  unsigned short len = 0;
  ASSERT_EQ(
      goEnDecrypt.QzEncrypt(buf.data(), static_cast<unsigned short>(text.size()), buf.data(), len),
      1);
  EXPECT_EQ(std::string(buf.data(), len), Seal(goEnDecrypt, text));
  unsigned short plainLen = 0;
  ASSERT_EQ(goEnDecrypt.QzDecrypt(buf.data(), len, buf.data(), plainLen), 1);
  EXPECT_EQ(std::string(buf.data(), plainLen), text);
}

TEST(QZEnDecrypt, OverlappingBuffersGiveTheSameResultAsSeparateOnes) {
  const std::string text = "overlapping buffers of thirty-seven b";
  const std::string sealed = Seal(goEnDecrypt, text);
  for (int shift : {-5, -1, 1, 2, 9}) {
    SCOPED_TRACE(shift);
    // Plaintext at base, ciphertext written at base + shift, and back.
    std::vector<char> buf(sealed.size() + 20, '\0');
    char* in = buf.data() + 10;
    std::memcpy(in, text.data(), text.size());
    unsigned short len = 0;
    ASSERT_EQ(goEnDecrypt.QzEncrypt(in, static_cast<unsigned short>(text.size()), in + shift, len),
              1);
    EXPECT_EQ(std::string(in + shift, len), sealed);
    unsigned short plainLen = 0;
    ASSERT_EQ(goEnDecrypt.QzDecrypt(in + shift, len, in, plainLen), 1);
    EXPECT_EQ(std::string(in, plainLen), text);
    std::memcpy(in, sealed.data(), sealed.size());
    ASSERT_EQ(goEnDecrypt.QzDecrypt(in, len, in + shift, plainLen), 1);
    EXPECT_EQ(std::string(in + shift, plainLen), text);
  }
}

TEST(QZEnDecrypt, CreatePasswordGivesBytesFromZeroToOneHundredTwentyEight) {
  std::vector<char> buf(100000, '#');
  const int len = static_cast<int>(buf.size()) - 1;
  goEnDecrypt.CreatePassword(buf.data(), len);
  int seen[256] = {};
  for (int i = 0; i < len; ++i) ++seen[static_cast<unsigned char>(buf[i])];
  for (int v = 129; v < 256; ++v) EXPECT_EQ(seen[v], 0) << v;
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[128], 0);
  EXPECT_EQ(buf.back(), '#');  // nothing past len, no terminating zero
}

TEST(QZEnDecrypt, CreatePasswordRepeatsWithinOneSecond) {
  // Retried until both calls fall in the same second of the clock.
  for (int attempt = 0; attempt < 50; ++attempt) {
    char a[32], b[32];
    const int len = 32;
    const std::time_t before = std::time(nullptr);
    goEnDecrypt.CreatePassword(a, len);
    goEnDecrypt.CreatePassword(b, len);
    if (std::time(nullptr) != before) continue;
    EXPECT_EQ(std::string(a, len), std::string(b, len));
    return;
  }
  FAIL() << "never managed two calls within one second";
}

TEST(QZEnDecrypt, CreatePasswordWithNoRoomWritesNothing) {
  char buf[4] = {'#', '#', '#', '#'};
  goEnDecrypt.CreatePassword(buf, 0);
  goEnDecrypt.CreatePassword(buf, -4);
  goEnDecrypt.CreatePassword(nullptr, 4);
  EXPECT_EQ(std::string(buf, 4), "####");
}

}  // namespace
