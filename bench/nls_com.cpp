// Code-page conversion and URL coding against glibc iconv and libcurl, side
// by side on the same bytes. Prints each figure and our ratio to the
// reference (above 1 means faster than the reference).
//
// The iconv references do the same job as our calls: they produce a
// std::wstring / std::string sized for the worst case and trimmed after. The
// libcurl functions escape by other rules; only their speed is compared.
#include <curl/curl.h>
#include <iconv.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "vantor/NlsCom.h"

namespace {

volatile size_t g_sink;  // keeps results observable

// CPU time of the calling thread, in seconds: time the thread spent waiting
// for a core while other programs ran is not counted.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Time of one call, in seconds, for a round of repeated calls.
double RoundTime(const std::function<size_t()>& op, double min_round_seconds) {
  // The clock is a system call: read it once per batch, so that a call of
  // a few nanoseconds is not drowned by it.
  size_t calls = 0;
  size_t batch = 1;
  const double start = ThreadSeconds();
  double elapsed = 0;
  do {
    for (size_t k = 0; k < batch; ++k) g_sink = op();
    calls += batch;
    elapsed = ThreadSeconds() - start;
    if (batch < 1024) batch *= 2;
  } while (elapsed < min_round_seconds);
  return elapsed / static_cast<double>(calls);
}

// Runs both sides in alternating rounds, so that load from other programs
// falls on both alike, and keeps each side's best round.
void Compare(const char* name, size_t bytes, double goal, const std::function<size_t()>& ours,
             const std::function<size_t()>& reference, const char* reference_name) {
  const bool per_call = bytes <= 64;
  const double round = per_call ? 0.03 : 0.1;
  double t_ours = 1e30, t_ref = 1e30;
  for (int i = 0; i < 9; ++i) {
    t_ours = std::min(t_ours, RoundTime(ours, round));
    t_ref = std::min(t_ref, RoundTime(reference, round));
  }
  const double ratio = t_ref / t_ours;
  if (per_call) {
    printf("%-30s ours %7.0f ns/call  %-24s %7.0f ns/call  ratio %5.2fx (goal %.1fx) %s\n", name,
           t_ours * 1e9, reference_name, t_ref * 1e9, ratio, goal, ratio >= goal ? "ok" : "BELOW");
  } else {
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    printf("%-30s ours %7.0f MiB/s    %-24s %7.0f MiB/s    ratio %5.2fx (goal %.1fx) %s\n", name,
           mib / t_ours, reference_name, mib / t_ref, ratio, goal, ratio >= goal ? "ok" : "BELOW");
  }
  fflush(stdout);
}

// Narrow to wide with a descriptor opened once.
std::wstring IconvToWide(iconv_t cd, const std::string& in) {
  std::wstring out(in.size() + 1, L'\0');
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = reinterpret_cast<char*>(&out[0]);
  size_t dst_left = out.size() * sizeof(wchar_t);
  iconv(cd, &src, &src_left, &dst, &dst_left);
  out.resize(out.size() - dst_left / sizeof(wchar_t));
  return out;
}

std::string IconvFromWide(iconv_t cd, const std::wstring& in, size_t bytes_per_char) {
  std::string out(in.size() * bytes_per_char + 8, '\0');
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = reinterpret_cast<char*>(const_cast<wchar_t*>(in.data()));
  size_t src_left = in.size() * sizeof(wchar_t);
  char* dst = &out[0];
  size_t dst_left = out.size();
  iconv(cd, &src, &src_left, &dst, &dst_left);
  out.resize(out.size() - dst_left);
  return out;
}

constexpr size_t kMiB = 1024 * 1024;

// About 1 MiB of text: ASCII words with an occasional accented or Chinese word.
std::wstring MostlyAsciiText() {
  std::mt19937 rng(1);
  const wchar_t* words[] = {L"the",     L"library",   L"converts",   L"text",
                            L"between", L"pages,",    L"quickly",    L"and",
                            L"safely.", L"caf\u00E9", L"na\u00EFve", L"\u4E2D\u6587"};
  std::wstring text;
  while (text.size() < kMiB) {
    const unsigned pick = rng() % 100;
    text += words[pick < 96 ? pick % 9 : 9 + pick % 3];
    text += (rng() % 12 == 0) ? L"\n" : L" ";
  }
  return text;
}

// About 1 MiB (as UTF-8) of Chinese text: CJK ideographs, a full-width comma
// now and then and a line break every 40 characters.
std::wstring ChineseText() {
  std::mt19937 rng(2);
  std::wstring text;
  while (text.size() * 3 < kMiB) {
    for (int i = 0; i < 40; ++i) {
      text += (rng() % 10 == 0) ? L'\uFF0C' : static_cast<wchar_t>(0x4E00 + rng() % 0x51A6);
    }
    text += L'\n';
  }
  return text;
}

std::string OurNarrow(const std::wstring& text, unsigned cp) {
  return NLS_COM::WStringToAString(text.c_str(), cp);
}

void ConversionBenchmarks() {
  iconv_t utf8_to_wide = iconv_open("WCHAR_T", "UTF-8");
  iconv_t wide_to_utf8 = iconv_open("UTF-8", "WCHAR_T");
  iconv_t gbk_to_wide = iconv_open("WCHAR_T", "CP936");
  iconv_t wide_to_gbk = iconv_open("CP936", "WCHAR_T");

  const std::wstring ascii_wide = MostlyAsciiText();
  const std::wstring chinese_wide = ChineseText();
  const std::string ascii_utf8 = OurNarrow(ascii_wide, 65001);
  const std::string chinese_utf8 = OurNarrow(chinese_wide, 65001);
  const std::string chinese_gbk = OurNarrow(chinese_wide, 936);

  // The references must give the same text, or the comparison means nothing.
  if (IconvToWide(utf8_to_wide, chinese_utf8) != chinese_wide ||
      IconvToWide(gbk_to_wide, chinese_gbk) != chinese_wide ||
      IconvFromWide(wide_to_utf8, ascii_wide, 4) != ascii_utf8 ||
      IconvFromWide(wide_to_gbk, chinese_wide, 2) != chinese_gbk) {
    printf("reference conversions disagree with ours\n");
  }

  const char* kRef = "iconv, reused descriptor";
  Compare(
      "UTF-8 -> wide, mostly ASCII", ascii_utf8.size(), 1.5,
      [&] { return NLS_COM::AStringToWString(ascii_utf8.c_str(), 65001).size(); },
      [&] { return IconvToWide(utf8_to_wide, ascii_utf8).size(); }, kRef);
  Compare(
      "wide -> UTF-8, mostly ASCII", ascii_utf8.size(), 1.5,
      [&] { return NLS_COM::WStringToAString(ascii_wide.c_str(), 65001).size(); },
      [&] { return IconvFromWide(wide_to_utf8, ascii_wide, 4).size(); }, kRef);
  Compare(
      "UTF-8 -> wide, Chinese", chinese_utf8.size(), 1.5,
      [&] { return NLS_COM::AStringToWString(chinese_utf8.c_str(), 65001).size(); },
      [&] { return IconvToWide(utf8_to_wide, chinese_utf8).size(); }, kRef);
  Compare(
      "wide -> UTF-8, Chinese", chinese_utf8.size(), 1.5,
      [&] { return NLS_COM::WStringToAString(chinese_wide.c_str(), 65001).size(); },
      [&] { return IconvFromWide(wide_to_utf8, chinese_wide, 4).size(); }, kRef);
  // Mixed: Chinese words between ASCII words and punctuation, as in
  // messages and file names; the ASCII runs are short.
  std::wstring mixed_wide;
  {
    std::mt19937 rng(4);
    const wchar_t* ascii_words[] = {L"id=",      L"42", L", ", L"name: ",
                                    L"file.txt", L" ",  L"OK", L"(v2)"};
    while (mixed_wide.size() * 2 < kMiB) {
      if (rng() % 2 == 0) {
        mixed_wide += ascii_words[rng() % 8];
      } else {
        for (unsigned k = 1 + rng() % 4; k > 0; --k)
          mixed_wide += static_cast<wchar_t>(0x4E00 + rng() % 0x51A6);
      }
    }
  }
  const std::string mixed_gbk = OurNarrow(mixed_wide, 936);
  if (IconvToWide(gbk_to_wide, mixed_gbk) != mixed_wide)
    printf("reference conversions disagree with ours\n");
  Compare(
      "GBK -> wide, mixed Chinese/ASCII", mixed_gbk.size(), 1.2,
      [&] { return NLS_COM::AStringToWString(mixed_gbk.c_str(), 936).size(); },
      [&] { return IconvToWide(gbk_to_wide, mixed_gbk).size(); }, kRef);
  Compare(
      "GBK -> wide, Chinese", chinese_gbk.size(), 1.0,
      [&] { return NLS_COM::AStringToWString(chinese_gbk.c_str(), 936).size(); },
      [&] { return IconvToWide(gbk_to_wide, chinese_gbk).size(); }, kRef);
  Compare(
      "wide -> GBK, Chinese", chinese_gbk.size(), 1.0,
      [&] { return NLS_COM::WStringToAString(chinese_wide.c_str(), 936).size(); },
      [&] { return IconvFromWide(wide_to_gbk, chinese_wide, 2).size(); }, kRef);

  // One short call: 16 bytes, with iconv_open + iconv + iconv_close per call.
  const std::string gbk16 = chinese_gbk.substr(0, 16);
  const std::string utf8_16 = "16 bytes \xE4\xB8\xAD\xE6\x96\x87!";
  const char* kPerCall = "iconv_open per call";
  Compare(
      "16-byte GBK -> wide call", 16, 3.0,
      [&] { return NLS_COM::AStringToWString(gbk16.c_str(), 936).size(); },
      [&] {
        iconv_t cd = iconv_open("WCHAR_T", "CP936");
        const size_t n = IconvToWide(cd, gbk16).size();
        iconv_close(cd);
        return n;
      },
      kPerCall);
  Compare(
      "16-byte UTF-8 -> wide call", 16, 3.0,
      [&] { return NLS_COM::AStringToWString(utf8_16.c_str(), 65001).size(); },
      [&] {
        iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
        const size_t n = IconvToWide(cd, utf8_16).size();
        iconv_close(cd);
        return n;
      },
      kPerCall);

  iconv_close(utf8_to_wide);
  iconv_close(wide_to_utf8);
  iconv_close(gbk_to_wide);
  iconv_close(wide_to_gbk);
}

void UrlBenchmarks() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  // Mixed text: form fields with ASCII words, punctuation, spaces and UTF-8
  // Chinese.
  std::string mixed;
  std::mt19937 rng(3);
  const char* parts[] = {
      "name=", "value",        "&",   " ",     "key_", "2024-01-01", "\xE4\xB8\xAD\xE6\x96\x87",
      "a.b",   "path/to/file", "x+y", "Hello", "World"};
  while (mixed.size() < kMiB) mixed += parts[rng() % 12];
  const std::string encoded = UrlEncoding(mixed.c_str());
  const int length = static_cast<int>(mixed.size());
  const int encoded_length = static_cast<int>(encoded.size());

  Compare(
      "UrlEncoding, mixed text", mixed.size(), 3.0,
      [&] { return UrlEncoding(mixed.c_str()).size(); },
      [&] {
        char* out = curl_easy_escape(curl, mixed.data(), length);
        const size_t n = strlen(out);
        curl_free(out);
        return n;
      },
      "curl_easy_escape");
  Compare(
      "UrlDecoding, its output", encoded.size(), 1.5,
      [&] { return UrlDecoding(encoded.c_str()).size(); },
      [&] {
        int n = 0;
        char* out = curl_easy_unescape(curl, encoded.data(), encoded_length, &n);
        curl_free(out);
        return static_cast<size_t>(n);
      },
      "curl_easy_unescape");
  // Dense with escapes: UTF-8 Chinese text, every byte of which is "%XX".
  std::string chinese;
  while (chinese.size() < kMiB) chinese += "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";
  const std::string dense = UrlEncoding(chinese.c_str());
  const int dense_length = static_cast<int>(dense.size());
  Compare(
      "UrlDecoding, %-dense text", dense.size(), 1.5,
      [&] { return UrlDecoding(dense.c_str()).size(); },
      [&] {
        int n = 0;
        char* out = curl_easy_unescape(curl, dense.data(), dense_length, &n);
        curl_free(out);
        return static_cast<size_t>(n);
      },
      "curl_easy_unescape");
  // Plain text: nothing to decode.
  std::string plain;
  while (plain.size() < kMiB) plain += "The quick brown fox jumps over the lazy dog, 12 times. ";
  const int plain_length = static_cast<int>(plain.size());
  Compare(
      "UrlDecoding, plain text", plain.size(), 1.5,
      [&] { return UrlDecoding(plain.c_str()).size(); },
      [&] {
        int n = 0;
        char* out = curl_easy_unescape(curl, plain.data(), plain_length, &n);
        curl_free(out);
        return static_cast<size_t>(n);
      },
      "curl_easy_unescape");
  curl_easy_cleanup(curl);
  curl_global_cleanup();
}

}  // namespace

int main() {
  // Keep big buffers in the heap and the heap untrimmed, so that neither side
  // pays for fresh pages from the kernel on every call and the figures show
  // the conversions, not the page-fault history of the allocator.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  printf(
      "Code pages and URL coding (thread CPU time, best of 9 alternating rounds; sizes are of the "
      "narrow side)\n");
  ConversionBenchmarks();
  UrlBenchmarks();
  return 0;
}
