// Timing shared by the cryptography benchmarks (bench_en_decrypt,
// bench_envelope, bench_ixmd5): each figure is the best of several timed
// rounds, the two sides of a pair alternating, so that other load on the
// machine hurts both alike.
#ifndef VANTOR_BENCH_CRYPTO_TIMING_H_
#define VANTOR_BENCH_CRYPTO_TIMING_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

namespace crypto_bench {

using Clock = std::chrono::steady_clock;

inline volatile unsigned g_sink;

// Seconds per call of fn: the best of `rounds` rounds of about 0.1 s each.
inline double TimeOneRound(const std::function<void()>& fn) {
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

inline Pair TimePair(const std::function<void()>& ours, const std::function<void()>& theirs,
                     int rounds = 9) {
  Pair best{1e9, 1e9};
  ours();
  theirs();
  for (int i = 0; i < rounds; ++i) {
    best.ours = std::min(best.ours, TimeOneRound(ours));
    best.theirs = std::min(best.theirs, TimeOneRound(theirs));
  }
  return best;
}

inline void PrintThroughput(const char* what, size_t bytes, Pair t, double target) {
  const double ours = bytes / t.ours / 1e6;
  const double theirs = bytes / t.theirs / 1e6;
  std::printf("%-34s vantor %8.1f MB/s   OpenSSL %8.1f MB/s   ratio %.2f (target >= %.1f)\n", what,
              ours, theirs, ours / theirs, target);
}

inline std::vector<char> Data(size_t n) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 131 + (i >> 8));
  return v;
}

}  // namespace crypto_bench

#endif  // VANTOR_BENCH_CRYPTO_TIMING_H_
