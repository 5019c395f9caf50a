// CIxMD5: RFC 1321 MD5, structured as the RFC's reference implementation.
#include "vantor/IxMD5.h"

#include <cstring>

namespace {

// Callers pass only the round shift counts (4 to 23), never 0 or 32, so both shifts stay below 32
// bits.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds' steps. G is written as a sum of two disjoint parts so that
// the part independent of b can be computed before b is known.
#define MD5_FF(a, b, c, d, x, s, ac)             \
  a += (x) + (ac) + ((((c) ^ (d)) & (b)) ^ (d)); \
  a = RotateLeft(a, s) + (b)
// G is (b & d) | (c & ~d), and the two terms never share a set bit, so adding them one after the
// other gives the same value as OR-ing them.
#define MD5_GG(a, b, c, d, x, s, ac) \
  a += (x) + (ac) + (~(d) & (c));    \
  a += (d) & (b);                    \
  a = RotateLeft(a, s) + (b)
// HH uses the parity of b, c and d, and II uses c XOR (b OR NOT d); each step then rotates a and
// adds b, like FF and GG.
#define MD5_HH(a, b, c, d, x, s, ac)   \
  a += (x) + (ac) + ((b) ^ (c) ^ (d)); \
  a = RotateLeft(a, s) + (b)
#define MD5_II(a, b, c, d, x, s, ac)      \
  a += (x) + (ac) + ((c) ^ ((b) | ~(d))); \
  a = RotateLeft(a, s) + (b)

}  // namespace

// The context is ready once the object is built, so the first Encrypt needs no separate init call.
CIxMD5::CIxMD5() { MD5Init(); }

// The whole input goes through one update, then MD5Final writes the digest and resets the context,
// so the object can hash the next message. A null input or len <= 0 gives the digest of the empty
// message; a null digest leaves the context untouched.
void CIxMD5::Encrypt(const char* in, int len, unsigned char* const digest) {
  if (digest == nullptr) return;
  if (in != nullptr && len > 0) {
    MD5Update(reinterpret_cast<const unsigned char*>(in), static_cast<unsigned int>(len));
  }
  MD5Final(digest);
}

// hex must hold 33 chars: ConvertString writes 32 lowercase digits and a NUL.
void CIxMD5::Encrypt2String(const char* in, int len, char* const hex) {
  if (hex == nullptr) return;
  unsigned char digest[16];
  Encrypt(in, len, digest);
  ConvertString(reinterpret_cast<const char*>(digest), hex);
}

// m_count is a 64-bit count of message bits, with the low word in m_count[0]. m_padding is 0x80
// followed by zeros, which is the padding MD5Final appends.
void CIxMD5::MD5Init() {
  m_count[0] = m_count[1] = 0;
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  MD5_memset(m_buffer, 0, sizeof m_buffer);
  MD5_memset(m_padding, 0, sizeof m_padding);
  m_padding[0] = 0x80;
}

void CIxMD5::MD5Update(const unsigned char* input, unsigned int inputLen) {
  // Bytes already buffered: the bit count divided by 8, modulo 64.
  unsigned int index = (m_count[0] >> 3) & 0x3F;
  const uint32_t bits = static_cast<uint32_t>(inputLen) << 3;
  // A wrap of the low word carries one into the high word, and the high word also takes the bits
  // that inputLen * 8 shifted out. For example, inputLen 2^29 adds 0 to the low word and 1 to the
  // high word.
  if ((m_count[0] += bits) < bits) m_count[1]++;
  m_count[1] += static_cast<uint32_t>(inputLen) >> 29;

  // If the input fills the buffer, the buffer is hashed, then whole blocks are hashed straight
  // from input, and the tail is buffered from 0. For example, index 60 and inputLen 100: 4 bytes
  // complete the buffer, bytes 4..67 form one block, and 32 bytes stay buffered.
  const unsigned int partLen = 64 - index;
  unsigned int i = 0;
  if (inputLen >= partLen) {
    MD5_memcpy(&m_buffer[index], input, partLen);
    MD5Transform(m_state, m_buffer);
    for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(m_state, &input[i]);
    index = 0;
  }
  MD5_memcpy(&m_buffer[index], &input[i], inputLen - i);
}

void CIxMD5::MD5Final(unsigned char* const digest) {
  unsigned char bits[8];
  // The length is encoded before padding, because the padding updates change m_count.
  Encode(bits, m_count, 8);
  const unsigned int index = (m_count[0] >> 3) & 0x3F;
  // The padding ends the data at 56 mod 64 so that the 8 length bytes close a block. At index 56
  // or more an extra block is used: index 60 takes 60 pad bytes, and 60 + 60 + 8 = 128.
  const unsigned int padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(m_padding, padLen);
  MD5Update(bits, 8);
  // The digest is the four state words, least significant byte first.
  Encode(digest, m_state, 16);
  // Clear the context and make it ready for the next message.
  MD5_memset(reinterpret_cast<unsigned char*>(m_state), 0, sizeof m_state);
  MD5_memset(reinterpret_cast<unsigned char*>(m_count), 0, sizeof m_count);
  MD5Init();
}

// Each step updates the next word in turn, because the arguments rotate a, d, c, b; the four
// rounds' results are then added into state.
void CIxMD5::MD5Transform(uint32_t* const state, const unsigned char* const block) {
  uint32_t x[16];
  Decode(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_FF(a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_FF(d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_FF(c, d, a, b, x[2], 17, 0x242070db);
  MD5_FF(b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_FF(a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_FF(d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_FF(c, d, a, b, x[6], 17, 0xa8304613);
  MD5_FF(b, c, d, a, x[7], 22, 0xfd469501);
  MD5_FF(a, b, c, d, x[8], 7, 0x698098d8);
  MD5_FF(d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_FF(c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_FF(b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_FF(a, b, c, d, x[12], 7, 0x6b901122);
  MD5_FF(d, a, b, c, x[13], 12, 0xfd987193);
  MD5_FF(c, d, a, b, x[14], 17, 0xa679438e);
  MD5_FF(b, c, d, a, x[15], 22, 0x49b40821);

  MD5_GG(a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_GG(d, a, b, c, x[6], 9, 0xc040b340);
  MD5_GG(c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_GG(a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_GG(d, a, b, c, x[10], 9, 0x02441453);
  MD5_GG(c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_GG(a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_GG(d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_GG(c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_GG(b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_GG(a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_GG(c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  MD5_HH(a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_HH(d, a, b, c, x[8], 11, 0x8771f681);
  MD5_HH(c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_HH(b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_HH(a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_HH(b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_HH(a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_HH(d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_HH(c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_HH(b, c, d, a, x[6], 23, 0x04881d05);
  MD5_HH(a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_HH(d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_HH(b, c, d, a, x[2], 23, 0xc4ac5665);

  MD5_II(a, b, c, d, x[0], 6, 0xf4292244);
  MD5_II(d, a, b, c, x[7], 10, 0x432aff97);
  MD5_II(c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_II(b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_II(a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_II(d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_II(c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_II(b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_II(a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_II(c, d, a, b, x[6], 15, 0xa3014314);
  MD5_II(b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_II(a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_II(d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_II(b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// len counts bytes and must be a multiple of 4; word i fills bytes 4i..4i+3, least significant
// first.
void CIxMD5::Encode(unsigned char* output, const uint32_t* input, unsigned int len) {
  for (unsigned int i = 0, j = 0; j < len; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xFF);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
  }
}

// Decode is the reverse of Encode, so each four input bytes become one word whatever the host byte
// order.
void CIxMD5::Decode(uint32_t* output, const unsigned char* input, unsigned int len) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    std::memcpy(output, input, len);  // the words are already in host order
  } else {
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4) {
      output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                  (static_cast<uint32_t>(input[j + 2]) << 16) |
                  (static_cast<uint32_t>(input[j + 3]) << 24);
    }
  }
}

// A zero length copies nothing; MD5Update passes one whenever the input ends exactly on a block
// boundary.
void CIxMD5::MD5_memcpy(unsigned char* output, const unsigned char* input, unsigned int len) {
  if (len > 0) std::memcpy(output, input, len);
}

void CIxMD5::MD5_memset(unsigned char* output, int value, unsigned int len) {
  std::memset(output, value, len);
}

// Each of the 16 digest bytes becomes two lowercase digits, high nibble first, so 0x3c gives "3c".
void CIxMD5::ConvertString(const char* digest, char* hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    const auto byte = static_cast<unsigned char>(digest[i]);
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 0x0F];
  }
  hex[32] = '\0';
}
