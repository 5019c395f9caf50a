// The text encryption envelope: a feedback byte stream with a 16-bit key,
// written as hexadecimal digits.
#include "vantor/Envelope.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr unsigned kHeaderKey = 52761;
constexpr unsigned kMultiplier = 88570;
constexpr unsigned kIncrement = 99083;
constexpr int kHeaderBytes = 3;

// The key advances with the enciphered byte in both directions, so the two
// directions are exact inverses. Only the low 16 bits of the key are used.
inline unsigned NextKey(unsigned key, unsigned char cipher) {
  return ((cipher + key) * kMultiplier + kIncrement) & 0xFFFFu;
}

void EncipherBytes(unsigned char* p, size_t n, unsigned key) {
  key &= 0xFFFFu;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i] ^ (key >> 8));
    p[i] = c;
    key = NextKey(key, c);
  }
}

void DecipherBytes(unsigned char* p, size_t n, unsigned key) {
  key &= 0xFFFFu;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    p[i] = static_cast<unsigned char>(c ^ (key >> 8));
    key = NextKey(key, c);
  }
}

// The seed: the millisecond field of the current (UTC) time, moved up into
// 256..999 so that it always has three decimal digits.
int SeedFromClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  int m = static_cast<int>(((ms % 1000) + 1000) % 1000);
  return m < 256 ? m + 256 : m;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Value of every byte as a hexadecimal digit in either case, or -1.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      value['A' + i] = static_cast<signed char>(10 + i);
      value['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

inline int HexValue(unsigned char ch) { return kHex.value[ch]; }

void BytesToHex(const unsigned char* p, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[p[i] >> 4];
    out[2 * i + 1] = kHexDigits[p[i] & 0x0F];
  }
}

// REQUIRES: text holds 2n hexadecimal digits (checked by the caller).
void HexToBytes(const char* text, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>((HexValue(static_cast<unsigned char>(text[2 * i])) << 4) |
                                        HexValue(static_cast<unsigned char>(text[2 * i + 1])));
  }
}

}  // namespace

int Encrypt(const char* payload, long n, char** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (n < 0 || (payload == nullptr && n > 0)) return -2;
  if (static_cast<unsigned long>(n) > (static_cast<unsigned long>(LONG_MAX) - 7) / 2) {
    throw std::bad_alloc();
  }
  const size_t len = static_cast<size_t>(n);

  // Header and payload are scrambled in one work buffer, then written out
  // as digits; the digits buffer is zero-filled so it ends in a zero byte.
  unsigned char* work = new unsigned char[kHeaderBytes + len];
  const int seed = SeedFromClock();
  char header[kHeaderBytes + 1];
  std::snprintf(header, sizeof header, "%03d", seed);
  std::memcpy(work, header, kHeaderBytes);
  EncipherBytes(work, kHeaderBytes, kHeaderKey);
  if (len > 0) std::memcpy(work + kHeaderBytes, payload, len);
  EncipherBytes(work + kHeaderBytes, len, static_cast<unsigned>(seed));

  char* text;
  try {
    text = new char[2 * len + 7]();
  } catch (...) {
    delete[] work;
    throw;
  }
  BytesToHex(work, kHeaderBytes + len, text);
  delete[] work;
  *out = text;
  return 1;
}

int Decrypt(const char* text, char** out, long* outLen) {
  if (text == nullptr || out == nullptr || outLen == nullptr) return -2;
  size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    if (HexValue(static_cast<unsigned char>(text[length])) < 0) return -2;
  }
  if (length < 2 * kHeaderBytes || length % 2 != 0) return -2;

  unsigned char header[kHeaderBytes];
  HexToBytes(text, kHeaderBytes, header);
  DecipherBytes(header, kHeaderBytes, kHeaderKey);
  // The seed is read as atoi reads it: leading decimal digits of the three
  // bytes, 0 when there are none.
  char digits[kHeaderBytes + 1] = {};
  std::memcpy(digits, header, kHeaderBytes);
  const int seed = std::atoi(digits);

  const size_t n = (length - 2 * kHeaderBytes) / 2;
  auto* payload = new unsigned char[n + 1]();
  HexToBytes(text + 2 * kHeaderBytes, n, payload);
  DecipherBytes(payload, n, static_cast<unsigned>(seed));
  *out = reinterpret_cast<char*>(payload);
  *outLen = static_cast<long>(n);
  return 1;
}
