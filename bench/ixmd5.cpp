// CIxMD5 against OpenSSL's MD5 on the same bytes; prints each figure and
// the ratio to OpenSSL.
#include "vantor/IxMD5.h"

#include <openssl/md5.h>
#include <openssl/opensslv.h>

#include <cstring>
#include <vector>

#include "crypto_timing.h"

namespace {

using namespace crypto_bench;

void BenchMd5(size_t size, const char* what) {
  const std::vector<char> data = Data(size);
  CIxMD5 md5;
  unsigned char a[16], b[16];
  const Pair t = TimePair(
      [&] {
        // The int cast holds the sizes used here, the largest being 16 << 20 = 16777216 bytes.
        md5.Encrypt(data.data(), static_cast<int>(data.size()), a);
        g_sink = g_sink + a[0];
      },
      [&] {
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), b);
        g_sink = g_sink + b[0];
      });
  // a and b hold the last digest from each side; the untimed warm-up calls in TimePair make sure
  // both were written.
  if (std::memcmp(a, b, 16) != 0) std::printf("  MD5 DIGESTS DIFFER\n");
  // 0.9 is only printed as the target; nothing fails when the ratio is below it.
  PrintThroughput(what, size, t, 0.9);
}

}  // namespace

int main() {
  std::printf("MD5: vantor against OpenSSL %s\n", OPENSSL_VERSION_TEXT);
  BenchMd5(64 << 10, "CIxMD5::Encrypt, 64 KiB");
  BenchMd5(16 << 20, "CIxMD5::Encrypt, 16 MiB");
  return 0;
}
