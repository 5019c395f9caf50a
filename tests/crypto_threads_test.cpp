// The cryptography family under threads: one keyed cipher (goEnDecrypt
// included) serving many threads, concurrent envelopes, one digest per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vantor/EnDecrypt.h"
#include "vantor/Envelope.h"
#include "vantor/IxMD5.h"

namespace {

// With 8 threads of 200 rounds each, every test makes 1600 passes over its body.
constexpr int kThreads = 8;
constexpr int kRounds = 200;

std::string PayloadFor(int thread, int round) {
  std::string s = "thread " + std::to_string(thread) + " round " + std::to_string(round) + " ";
  // The tail length (thread * 13 + round) % 90 varies the size of each payload. For example,
  // thread 2 in round 5 appends 31 'C's. The longest payload stays near 108 bytes, inside the
  // 256-byte buffers used below.
  s.append(static_cast<size_t>((thread * 13 + round) % 90), static_cast<char>('A' + thread));
  return s;
}

// Runs body(thread) on kThreads threads at once and returns the number of
// failed checks they reported.
template <typename Body>
int RunOnThreads(Body body) {
  // failures is atomic because every thread adds to it. ready works as a start barrier: each
  // thread spins until all kThreads have arrived, so the bodies really overlap.
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      failures.fetch_add(body(t));
    });
  }
  for (auto& th : threads) th.join();
  return failures.load();
}

// Enciphers and deciphers on one shared object from every thread; each
// result is compared with what a private copy of the object gives.
int ShareOneCipher(const QZEnDecrypt& shared, int thread) {
  // The copy is made on this thread and used only by it, so if the shared cipher were disturbed by
  // concurrent use, its ciphertext would differ from this reference.
  const QZEnDecrypt own(shared);
  int failures = 0;
  for (int r = 0; r < kRounds; ++r) {
    const std::string text = PayloadFor(thread, r);
    const auto len = static_cast<unsigned short>(text.size());
    char a[256], b[256], back[256];
    unsigned short aLen = 0, bLen = 0, backLen = 0;
    // Up to five failures can be counted per round: both encryptions, matching length and bytes,
    // decryption, and the round trip.
    if (shared.QzEncrypt(text.data(), len, a, aLen) != 1) ++failures;
    if (own.QzEncrypt(text.data(), len, b, bLen) != 1) ++failures;
    if (aLen != bLen || std::memcmp(a, b, aLen) != 0) ++failures;
    if (shared.QzDecrypt(a, aLen, back, backLen) != 1) ++failures;
    if (std::string(back, backLen) != text) ++failures;
  }
  return failures;
}

TEST(CryptoThreads, SharedInstanceServesManyThreads) {
  // goEnDecrypt is the module-wide cipher, used here with no keying call of its own.
  EXPECT_EQ(RunOnThreads([](int t) { return ShareOneCipher(goEnDecrypt, t); }), 0);
}

TEST(CryptoThreads, OneKeyedObjectServesManyThreads) {
  // 18 is the length of the key text.
  const QZEnDecrypt cipher("a key for everyone", 18);
  EXPECT_EQ(RunOnThreads([&](int t) { return ShareOneCipher(cipher, t); }), 0);
}

TEST(CryptoThreads, EnvelopesRunOnManyThreads) {
  EXPECT_EQ(RunOnThreads([](int t) {
              int failures = 0;
              for (int r = 0; r < kRounds; ++r) {
                const std::string text = PayloadFor(t, r);
                char* sealed = nullptr;
                if (Encrypt(text.data(), static_cast<long>(text.size()), &sealed) != 1) ++failures;
                char* back = nullptr;
                long len = 0;
                if (Decrypt(sealed, &back, &len) != 1 || std::string(back, len) != text) {
                  ++failures;
                }
                // Encrypt and Decrypt hand back buffers that the caller releases with delete[].
                delete[] sealed;
                delete[] back;
              }
              return failures;
            }),
            0);
}

TEST(CryptoThreads, DigestsOnSeparateObjectsAreIndependent) {
  EXPECT_EQ(RunOnThreads([](int) {
              // Each thread owns its digest object and reuses it in every round. The fixed
              // expected digest must come back on every call, so no state may carry over from one
              // call to the next.
              CIxMD5 md5;
              char hex[33];
              int failures = 0;
              for (int r = 0; r < kRounds; ++r) {
                // Writes 32 hex characters and a terminator into hex.
                md5.Encrypt2String("abc", 3, hex);
                if (std::strcmp(hex, "900150983cd24fb0d6963f7d28e17f72") != 0) ++failures;
              }
              return failures;
            }),
            0);
}

TEST(CryptoThreads, CreatePasswordRunsOnManyThreads) {
  EXPECT_EQ(RunOnThreads([](int) {
              int failures = 0;
              char key[64];
              // The whole 64-byte buffer is filled on each call, and every byte, read as unsigned,
              // must be at most 128.
              const int len = sizeof key;
              for (int r = 0; r < kRounds; ++r) {
                goEnDecrypt.CreatePassword(key, len);
                for (char c : key) {
                  if (static_cast<unsigned char>(c) > 128) ++failures;
                }
              }
              return failures;
            }),
            0);
}

}  // namespace
