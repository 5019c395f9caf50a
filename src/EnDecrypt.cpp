// QZEnDecrypt: Blowfish with the library's own key schedule and buffer format.
#include "vantor/EnDecrypt.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

#include "blowfish_tables.h"

static_assert(sizeof(QZEnDecrypt) == (18 + 4 * 256) * sizeof(uint32_t),
              "QZEnDecrypt holds exactly the cipher state");
static_assert(std::is_trivially_copyable_v<QZEnDecrypt>, "copying copies the whole state");

namespace {

// The default key: 8 bytes, the terminating zero is not part of it.
constexpr char kDefaultKey[] = "Xq4,7wPa";
constexpr int kDefaultKeyLen = 8;

// The largest input whose ciphertext length still fits 16 bits:
// 65526 + 2 rounds up to 65528.
constexpr unsigned kMaxPlainLen = 65526;

// Block halves are little-endian in the buffer on every host.
inline uint32_t LoadLE32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// True when writing out[0..] could overwrite bytes of in[1..len) before they
// are read by a forward pass that never writes ahead of its reading position.
bool OutRunsAheadOfIn(const char* in, size_t len, const char* out) {
  std::less<const char*> before;
  return before(in, out) && before(out, in + len);
}

}  // namespace

inline uint32_t QZEnDecrypt::F(uint32_t x) const {
  return ((m_S[0][x >> 24] + m_S[1][(x >> 16) & 0xFF]) ^ m_S[2][(x >> 8) & 0xFF]) +
         m_S[3][x & 0xFF];
}

// The published 16 rounds, unrolled with the half swaps folded away: rounds
// i and i + 1 become "r ^= F(l) ^ P[i]; l ^= F(r) ^ P[i + 1]".
inline void QZEnDecrypt::Blowfish_encipher(uint32_t* xl, uint32_t* xr) const {
  const uint32_t* P = m_P;
  uint32_t l = *xl ^ P[0];
  uint32_t r = *xr;
  r ^= F(l) ^ P[1];
  l ^= F(r) ^ P[2];
  r ^= F(l) ^ P[3];
  l ^= F(r) ^ P[4];
  r ^= F(l) ^ P[5];
  l ^= F(r) ^ P[6];
  r ^= F(l) ^ P[7];
  l ^= F(r) ^ P[8];
  r ^= F(l) ^ P[9];
  l ^= F(r) ^ P[10];
  r ^= F(l) ^ P[11];
  l ^= F(r) ^ P[12];
  r ^= F(l) ^ P[13];
  l ^= F(r) ^ P[14];
  r ^= F(l) ^ P[15];
  l ^= F(r) ^ P[16];
  *xl = r ^ P[17];
  *xr = l;
}

inline void QZEnDecrypt::Blowfish_decipher(uint32_t* xl, uint32_t* xr) const {
  const uint32_t* P = m_P;
  uint32_t l = *xl ^ P[17];
  uint32_t r = *xr;
  r ^= F(l) ^ P[16];
  l ^= F(r) ^ P[15];
  r ^= F(l) ^ P[14];
  l ^= F(r) ^ P[13];
  r ^= F(l) ^ P[12];
  l ^= F(r) ^ P[11];
  r ^= F(l) ^ P[10];
  l ^= F(r) ^ P[9];
  r ^= F(l) ^ P[8];
  l ^= F(r) ^ P[7];
  r ^= F(l) ^ P[6];
  l ^= F(r) ^ P[5];
  r ^= F(l) ^ P[4];
  l ^= F(r) ^ P[3];
  r ^= F(l) ^ P[2];
  l ^= F(r) ^ P[1];
  *xl = r ^ P[0];
  *xr = l;
}

QZEnDecrypt::QZEnDecrypt() { InitPassword(kDefaultKey, kDefaultKeyLen); }

QZEnDecrypt::QZEnDecrypt(const char* key, int keyLen) { InitPassword(key, keyLen); }

void QZEnDecrypt::InitPassword(const char* key, int keyLen) {
  // With a length of 0 or less every read takes key[0], as stored
  // ciphertexts were made; a null key reads as one zero byte (what the first
  // read of an empty C string gives) instead of crashing.
  static const char kZero = 0;
  if (key == nullptr) key = &kZero;
  if (key == &kZero || keyLen <= 0) keyLen = 1;

  std::memcpy(m_S, vantor::detail::kBlowfishInitS, sizeof(m_S));

  // Each byte is sign-extended and ORed in, and the word shifted after every
  // byte, the fourth included. This is the format's schedule, not the
  // textbook one; see the header.
  int j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      w |= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[j])));
      w <<= 8;
      if (++j >= keyLen) j = 0;
    }
    m_P[i] = vantor::detail::kBlowfishInitP[i] ^ w;
  }

  uint32_t xl = 0;
  uint32_t xr = 0;
  for (int i = 0; i < 18; i += 2) {
    Blowfish_encipher(&xl, &xr);
    m_P[i] = xl;
    m_P[i + 1] = xr;
  }
  for (auto& box : m_S) {
    for (int k = 0; k < 256; k += 2) {
      Blowfish_encipher(&xl, &xr);
      box[k] = xl;
      box[k + 1] = xr;
    }
  }
}

int QZEnDecrypt::QzEncrypt(const char* in, unsigned short inLen, char* out,
                           unsigned short& outLen) const {
  if (out == nullptr || (in == nullptr && inLen > 0) || inLen > kMaxPlainLen) return -1;
  const size_t n = (static_cast<size_t>(inLen) + 2 + 7) & ~size_t{7};

  // Lay the plaintext out in out itself (memmove: in and out may overlap),
  // then encipher in place. Nothing is allocated, so nothing can fail.
  auto* p = reinterpret_cast<unsigned char*>(out);
  if (inLen > 0) std::memmove(p + 2, in, inLen);
  p[0] = static_cast<unsigned char>(inLen & 0xFF);
  p[1] = static_cast<unsigned char>(inLen >> 8);
  std::memset(p + 2 + inLen, 0, n - 2 - inLen);

  for (size_t off = 0; off < n; off += 8) {
    uint32_t xl = LoadLE32(p + off);
    uint32_t xr = LoadLE32(p + off + 4);
    Blowfish_encipher(&xl, &xr);
    StoreLE32(p + off, xl);
    StoreLE32(p + off + 4, xr);
  }
  outLen = static_cast<unsigned short>(n);
  return 1;
}

int QZEnDecrypt::QzDecrypt(const char* in, unsigned short inLen, char* out,
                           unsigned short& outLen) const {
  if (in == nullptr || out == nullptr || inLen == 0 || inLen % 8 != 0) return -1;

  // The pass below writes each block at most 2 bytes before where it read it,
  // so it may run in place; only an out that starts inside in, after it,
  // needs the ciphertext copied aside first.
  std::unique_ptr<unsigned char[]> copy;
  if (OutRunsAheadOfIn(in, inLen, out)) {
    copy.reset(new (std::nothrow) unsigned char[inLen]);
    if (!copy) return -1;
    std::memcpy(copy.get(), in, inLen);
  }
  const auto* src = copy ? copy.get() : reinterpret_cast<const unsigned char*>(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);

  unsigned char block[8];
  uint32_t xl = LoadLE32(src);
  uint32_t xr = LoadLE32(src + 4);
  Blowfish_decipher(&xl, &xr);
  StoreLE32(block, xl);
  StoreLE32(block + 4, xr);
  const size_t len = block[0] | (static_cast<size_t>(block[1]) << 8);
  outLen = static_cast<unsigned short>(len);
  if (len > static_cast<size_t>(inLen) - 2) return -1;

  size_t pos = len < 6 ? len : 6;
  std::memcpy(dst, block + 2, pos);
  // Blocks past the payload hold only fill and are not deciphered.
  for (size_t off = 8; pos < len; off += 8) {
    xl = LoadLE32(src + off);
    xr = LoadLE32(src + off + 4);
    Blowfish_decipher(&xl, &xr);
    if (len - pos >= 8) {
      StoreLE32(dst + pos, xl);
      StoreLE32(dst + pos + 4, xr);
      pos += 8;
    } else {
      StoreLE32(block, xl);
      StoreLE32(block + 4, xr);
      std::memcpy(dst + pos, block, len - pos);
      pos = len;
    }
  }
  return 1;
}

void QZEnDecrypt::CreatePassword(char* buf, const int& len) const {
  if (buf == nullptr || len <= 0) return;
  // A linear congruential generator of the classic C-runtime kind (15-bit
  // results), seeded from the calendar time on every call. Kept in a local
  // so that it neither disturbs nor races with other users of rand().
  uint32_t state = static_cast<uint32_t>(std::time(nullptr));
  for (int i = 0; i < len; ++i) {
    state = state * 214013u + 2531011u;
    const unsigned r = (state >> 16) & 0x7FFFu;  // 0..32767
    buf[i] = static_cast<char>(r / 255);         // 0..128
  }
}
