// The text envelope (Encrypt and Decrypt) on 1 MiB of payload. No peer
// library writes this format, so it prints throughput only.
#include "vantor/Envelope.h"

#include <vector>

#include "crypto_timing.h"

namespace {

using namespace crypto_bench;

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
  // One envelope made outside the timing feeds every Decrypt round and is freed after them.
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
  // MB/s counts the 1048576 payload bytes, not the size of the envelope text.
  std::printf("%-34s %8.1f MB/s of payload (no peer)\n", "Envelope Encrypt, 1 MiB",
              kSize / seal / 1e6);
  std::printf("%-34s %8.1f MB/s of payload (no peer)\n", "Envelope Decrypt, 1 MiB",
              kSize / open / 1e6);
}

}  // namespace

int main() {
  BenchEnvelope();
  return 0;
}
