// Many threads converting at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vantor/NlsCom.h"

namespace {

struct Sample {
  unsigned cp;
  std::string narrow;
  std::wstring wide;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples = {
      {0, "\xD6\xD0\xCE\xC4 GBK", L"\u4E2D\u6587 GBK"},
      {936, "\xD6\xD0\xCE\xC4\xFF", L"\u4E2D\u6587\uFFFD"},
      {65001, "\xE4\xB8\xAD\xF0\x9F\x98\x80", L"\u4E2D\U0001F600"},
      {950, "\xA4\xA4\xA4\xE5", L"\u4E2D\u6587"},
      {932, "\x93\xFA\x96\x7B", L"\u65E5\u672C"},
      {1252, "caf\xE9", L"caf\u00E9"},
      {54936, "\x94\x39\xFC\x36", L"\U0001F600"},
  };
  // One long sample so that threads overlap inside one conversion.
  Sample big{936, "", L""};
  for (int i = 0; i < 2000; ++i) {
    big.narrow += "\xD6\xD0 x";
    big.wide += L"\u4E2D x";
  }
  samples.push_back(big);
  return samples;
}

TEST(CodePageThreads, ConcurrentConversionsAreCorrect) {
  const std::vector<Sample> samples = Samples();
  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const Sample& s = samples[(t + round) % samples.size()];
        if (NLS_COM::AStringToWString(s.narrow.c_str(), s.cp) != s.wide) ++failures[t];
        if (s.narrow.back() != '\xFF' &&
            NLS_COM::WStringToAString(s.wide.c_str(), s.cp) != s.narrow) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Threads that come and go each open and release their own converters.
TEST(CodePageThreads, ShortLivedThreadsConvert) {
  for (int wave = 0; wave < 10; ++wave) {
    std::vector<std::thread> threads;
    std::vector<std::wstring> results(6);
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&results, t] {
        results[t] = NLS_COM::AStringToWString("\xD6\xD0", t % 2 == 0 ? 936 : 54936);
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& r : results) EXPECT_EQ(r, L"\u4E2D");
  }
}

}  // namespace

// A thread_local object made before the thread's first conversion is
// destroyed after the thread's converters are released; a conversion in its
// destructor still works (it used to reach a closed converter and crash).
struct ConvertsWhenDestroyed {
  std::wstring* wide = nullptr;
  std::string* narrow = nullptr;
  ~ConvertsWhenDestroyed() {
    if (wide != nullptr) *wide = NLS_COM::AStringToWString("\xA4\xA4 x \xA4\xE5", 950);
    if (narrow != nullptr) *narrow = NLS_COM::WStringToAString(L"\u4E2D x \u6587", 950);
  }
};
thread_local ConvertsWhenDestroyed t_converts_when_destroyed;

TEST(CodePageThreads, ConversionsInThreadLocalDestructorsAfterTheConvertersAreReleased) {
  std::wstring wide;
  std::string narrow;
  std::thread([&] {
    t_converts_when_destroyed.wide = &wide;  // made first, destroyed last
    t_converts_when_destroyed.narrow = &narrow;
    EXPECT_EQ(NLS_COM::AStringToWString("\xA4\xA4", 950), L"\u4E2D");
    EXPECT_EQ(NLS_COM::WStringToAString(L"\u6587", 950), "\xA4\xE5");
  }).join();
  EXPECT_EQ(wide, L"\u4E2D x \u6587");
  EXPECT_EQ(narrow, "\xA4\xA4 x \xA4\xE5");
}
