// QZEnDecrypt (QzEncrypt, QzDecrypt, InitPassword) against OpenSSL's
// BF_ecb_encrypt and BF_set_key, keyed so that both sides use the same
// subkeys; prints each figure and the ratio to OpenSSL.
#include <openssl/blowfish.h>
#include <openssl/opensslv.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto_timing.h"
#include "vantor/EnDecrypt.h"

namespace {

using namespace crypto_bench;

// The textbook Blowfish key that keys OpenSSL exactly like QZEnDecrypt is
// keyed by `key` (the 18 subkey words of the library's schedule, big-endian),
// so both sides encipher with the same subkeys.
void TextbookKey(const char* key, int keyLen, BF_KEY* out) {
  unsigned char words[72];
  int j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      w |= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[j])));
      w <<= 8;
      if (++j >= keyLen) j = 0;
    }
    for (int b = 0; b < 4; ++b) words[4 * i + b] = static_cast<unsigned char>(w >> (24 - 8 * b));
  }
  BF_set_key(out, sizeof words, words);
}

void BenchBlowfish() {
  const char* key = "Xq4,7wPa";
  const QZEnDecrypt cipher(key, 8);
  BF_KEY bf;
  TextbookKey(key, 8, &bf);

  constexpr unsigned short kPlain = 65526;  // the largest input; 8191 blocks
  constexpr size_t kCipher = 65528;
  constexpr size_t kBlocks = kCipher / 8;
  const std::vector<char> plain = Data(kPlain);
  std::vector<char> sealed(kCipher + 8), opened(kCipher);
  std::vector<unsigned char> bfIn(kCipher), bfOut(kCipher);
  std::memcpy(bfIn.data() + 2, plain.data(), kPlain);
  bfIn[0] = kPlain & 0xFF;
  bfIn[1] = kPlain >> 8;

  unsigned short len = 0;
  const Pair enc = TimePair(
      [&] {
        cipher.QzEncrypt(plain.data(), kPlain, sealed.data(), len);
        g_sink = g_sink + static_cast<unsigned char>(sealed[0]);
      },
      [&] {
        for (size_t i = 0; i < kBlocks; ++i) {
          BF_ecb_encrypt(&bfIn[8 * i], &bfOut[8 * i], &bf, BF_ENCRYPT);
        }
        g_sink = g_sink + bfOut[0];
      });
  PrintThroughput("QzEncrypt, 64 KiB (8191 blocks)", kCipher, enc, 1.2);

  // Both sides encipher with the same subkeys; only the byte order of the
  // halves differs (little-endian here, big-endian in BF_ecb_encrypt).
  BF_LONG halves[2];
  std::memcpy(halves, bfIn.data(), 8);
  BF_encrypt(halves, &bf);
  if (std::memcmp(halves, sealed.data(), 8) != 0) std::printf("  CIPHERTEXTS DIFFER\n");

  unsigned short openedLen = 0;
  const Pair dec = TimePair(
      [&] {
        cipher.QzDecrypt(sealed.data(), static_cast<unsigned short>(kCipher), opened.data(),
                         openedLen);
        g_sink = g_sink + static_cast<unsigned char>(opened[0]);
      },
      [&] {
        for (size_t i = 0; i < kBlocks; ++i) {
          BF_ecb_encrypt(&bfOut[8 * i], &bfIn[8 * i], &bf, BF_DECRYPT);
        }
        g_sink = g_sink + bfIn[0];
      });
  if (openedLen != kPlain || std::memcmp(opened.data(), plain.data(), kPlain) != 0) {
    std::printf("  ROUND TRIP FAILED\n");
  }
  PrintThroughput("QzDecrypt, 64 KiB (8191 blocks)", kCipher, dec, 1.2);

  QZEnDecrypt rekeyed;
  BF_KEY fresh;
  const unsigned char rawKey[8] = {'q', '4', ',', 0, 'w', 'P', 'a', 0};
  const Pair keying = TimePair(
      [&] {
        rekeyed.InitPassword(key, 8);
        g_sink = g_sink + 1;
      },
      [&] {
        BF_set_key(&fresh, 8, rawKey);
        g_sink = g_sink + fresh.P[0];
      });
  std::printf("%-34s vantor %8.2f us      OpenSSL %8.2f us      time ratio %.2f (target <= 1.2)\n",
              "InitPassword vs BF_set_key", keying.ours * 1e6, keying.theirs * 1e6,
              keying.ours / keying.theirs);
}

}  // namespace

int main() {
  std::printf("Blowfish: vantor against OpenSSL %s\n", OPENSSL_VERSION_TEXT);
  BenchBlowfish();
  return 0;
}
