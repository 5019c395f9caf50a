// Cryptography benchmarks: CIxMD5, QZEnDecrypt and the envelope, with
// OpenSSL's MD5, BF_ecb_encrypt and BF_set_key side by side on the same
// bytes. Prints each figure and the ratio to OpenSSL.
//
// Each figure is the best of several timed rounds, the two sides of a pair
// alternating, so that other load on the machine hurts both alike.
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "vantor/EnDecrypt.h"
#include "vantor/Envelope.h"
#include "vantor/IxMD5.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every timed lambda adds a byte of its result to this volatile sink, so the compiler cannot drop
// a call whose result nobody reads.
volatile unsigned g_sink;

// Seconds per call of fn: the best of `rounds` rounds of about 0.1 s each.
double TimeOneRound(const std::function<void()>& fn) {
  // Calls fn at least once, then until 100 ms have passed, reading the clock after each call; 250
  // calls in 0.1002 s give about 0.4 ms a call.
  int calls = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    fn();
    ++calls;
    now = Clock::now();
  } while (now - start < std::chrono::milliseconds(100));
  return std::chrono::duration<double>(now - start).count() / calls;
}

struct Pair {
  double ours;
  double theirs;
};

Pair TimePair(const std::function<void()>& ours, const std::function<void()>& theirs,
              int rounds = 9) {
  Pair best{1e9, 1e9};
  // One untimed call of each side first, so that neither pays for cold caches or first-use setup
  // inside a timed round.
  ours();
  theirs();
  for (int i = 0; i < rounds; ++i) {
    best.ours = std::min(best.ours, TimeOneRound(ours));
    best.theirs = std::min(best.theirs, TimeOneRound(theirs));
  }
  return best;
}

void PrintThroughput(const char* what, size_t bytes, Pair t, double target) {
  // Bytes over seconds per call, in decimal MB/s: 65528 bytes in 0.0001 s give 655.3 MB/s; the
  // ratio is above 1 when ours is faster, and the target is only printed.
  const double ours = bytes / t.ours / 1e6;
  const double theirs = bytes / t.theirs / 1e6;
  std::printf("%-34s vantor %8.1f MB/s   OpenSSL %8.1f MB/s   ratio %.2f (target >= %.1f)\n", what,
              ours, theirs, ours / theirs, target);
}

// The textbook Blowfish key that keys OpenSSL exactly like QZEnDecrypt is
// keyed by `key` (the 18 subkey words of the library's schedule, big-endian),
// so both sides encipher with the same subkeys.
void TextbookKey(const char* key, int keyLen, BF_KEY* out) {
  unsigned char words[72];
  // j walks the key cyclically: 18 words of 4 bytes read 72 bytes, so an 8-byte key is passed over
  // 9 times.
  int j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      // The byte is widened through signed char, so a byte of 0x80 or more sets every higher bit
      // of w.
      w |= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[j])));
      w <<= 8;
      if (++j >= keyLen) j = 0;
    }
    // Stores each word most significant byte first; BF_set_key is handed all 72 bytes, 4 for each
    // of the 18 subkeys.
    for (int b = 0; b < 4; ++b) words[4 * i + b] = static_cast<unsigned char>(w >> (24 - 8 * b));
  }
  BF_set_key(out, sizeof words, words);
}

std::vector<char> Data(size_t n) {
  std::vector<char> v(n);
  // A fixed, repeatable byte pattern: i = 300 gives 300 * 131 + 1 = 39301, whose low byte is 0x85.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 131 + (i >> 8));
  return v;
}

void BenchMd5(size_t size, const char* what) {
  const std::vector<char> data = Data(size);
  CIxMD5 md5;
  unsigned char a[16], b[16];
  const Pair t = TimePair(
      [&] {
        md5.Encrypt(data.data(), static_cast<int>(data.size()), a);
        g_sink = g_sink + a[0];
      },
      [&] {
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), b);
        g_sink = g_sink + b[0];
      });
  // a and b hold the digest of the last call on each side; the warm-up calls in TimePair make sure
  // both were written.
  if (std::memcmp(a, b, 16) != 0) std::printf("  MD5 DIGESTS DIFFER\n");
  PrintThroughput(what, size, t, 0.9);
}

void BenchBlowfish() {
  const char* key = "Xq4,7wPa";
  const QZEnDecrypt cipher(key, 8);
  BF_KEY bf;
  TextbookKey(key, 8, &bf);

  // 65526 bytes plus the two-byte length make 65528, exactly 8191 blocks of 8.
  constexpr unsigned short kPlain = 65526;  // the largest input; 8191 blocks
  constexpr size_t kCipher = 65528;
  constexpr size_t kBlocks = kCipher / 8;
  const std::vector<char> plain = Data(kPlain);
  std::vector<char> sealed(kCipher + 8), opened(kCipher);
  std::vector<unsigned char> bfIn(kCipher), bfOut(kCipher);
  // The OpenSSL input is a two-byte little-endian length (65526 gives 0xF6, then 0xFF) followed by
  // the plaintext.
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
  // Both sides are credited with the 65528 enciphered bytes, not the 65526 plain ones.
  PrintThroughput("QzEncrypt, 64 KiB (8191 blocks)", kCipher, enc, 1.2);

  // Both sides encipher with the same subkeys; only the byte order of the
  // halves differs (little-endian here, big-endian in BF_ecb_encrypt).
  BF_LONG halves[2];
  std::memcpy(halves, bfIn.data(), 8);
  BF_encrypt(halves, &bf);
  // Only the first block is checked, against the output of the last timed QzEncrypt call.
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
          // Writes the original input back into bfIn, so bfIn holds the same bytes after every
          // round.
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
        // The same object is rekeyed on every call; InitPassword gives back nothing to read, so
        // the sink only counts calls.
        rekeyed.InitPassword(key, 8);
        g_sink = g_sink + 1;
      },
      [&] {
        BF_set_key(&fresh, 8, rawKey);
        g_sink = g_sink + fresh.P[0];
      });
  // Unlike the throughput lines, this ratio divides times, so below 1 means ours is faster.
  std::printf("%-34s vantor %8.2f us      OpenSSL %8.2f us      time ratio %.2f (target <= 1.2)\n",
              "InitPassword vs BF_set_key", keying.ours * 1e6, keying.theirs * 1e6,
              keying.ours / keying.theirs);
}

void BenchEnvelope() {
  constexpr size_t kSize = 1 << 20;
  const std::vector<char> payload = Data(kSize);
  char* text = nullptr;
  // Five rounds of its own instead of TimePair, as there is no second side to alternate with.
  const double seal = [&] {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      best = std::min(best, TimeOneRound([&] {
                        // Encrypt allocates *text and the round frees it with delete[], so each
                        // timed call includes that allocation and release.
                        Encrypt(payload.data(), kSize, &text);
                        g_sink = g_sink + static_cast<unsigned char>(text[0]);
                        delete[] text;
                      }));
    }
    return best;
  }();
  // One more envelope, made outside the timing, is the input of every Decrypt round and is freed
  // once at the end.
  Encrypt(payload.data(), kSize, &text);
  char* back = nullptr;
  long backLen = 0;
  const double open = [&] {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      best = std::min(best, TimeOneRound([&] {
                        Decrypt(text, &back, &backLen);
                        g_sink = g_sink + static_cast<unsigned char>(back[0]);
                        delete[] back;
                      }));
    }
    return best;
  }();
  delete[] text;
  std::printf("%-34s %8.1f MB/s of payload (no peer)\n", "Envelope Encrypt, 1 MiB",
              kSize / seal / 1e6);
  std::printf("%-34s %8.1f MB/s of payload (no peer)\n", "Envelope Decrypt, 1 MiB",
              kSize / open / 1e6);
}

}  // namespace

int main() {
  std::printf("Cryptography: vantor against OpenSSL %s\n", OPENSSL_VERSION_TEXT);
  // 64 << 10 is 65536 bytes and 16 << 20 is 16777216.
  BenchMd5(64 << 10, "CIxMD5::Encrypt, 64 KiB");
  BenchMd5(16 << 20, "CIxMD5::Encrypt, 16 MiB");
  BenchBlowfish();
  BenchEnvelope();
  return 0;
}
