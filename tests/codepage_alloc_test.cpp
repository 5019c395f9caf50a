// Code-page conversion when opening a converter runs out of memory. The test
// program stands in for iconv_open, so that the next opens fail with ENOMEM.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <new>
#include <string>

#include "port/codepage.h"

namespace {
std::atomic<int> g_failing_opens{0};
}  // namespace

extern "C" iconv_t iconv_open(const char* to, const char* from) {
  using Open = iconv_t (*)(const char*, const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
  if (g_failing_opens.load() > 0) {
    g_failing_opens.fetch_sub(1);
    errno = ENOMEM;
    return reinterpret_cast<iconv_t>(-1);
  }
  return real(to, from);
}

namespace vantor::port {
namespace {

// A converter that could not be opened for want of memory is not taken as
// a page iconv lacks: the call fails with std::bad_alloc, and the next call
// opens the converter and converts (before, the thread's conversions in
// that page gave "" for the rest of its life).
TEST(CodePageAllocation, ConverterOpenedAgainAfterRunningOutOfMemory) {
  g_failing_opens = 1;
  EXPECT_THROW(MultiByteToWide("\xA4\xA4 x", 4, 950), std::bad_alloc);
  EXPECT_EQ(MultiByteToWide("\xA4\xA4 x", 4, 950), L"\u4E2D x");
  g_failing_opens = 1;
  EXPECT_THROW(WideToMultiByte(L"\u4E2D x", 950), std::bad_alloc);
  EXPECT_EQ(WideToMultiByte(L"\u4E2D x", 950), "\xA4\xA4 x");
}

// The same for the tables of page 936, the default ANSI page, which are
// filled once for the whole process: a first use that runs out of memory
// must not leave the page empty for good. (The first use of page 936 in
// this program.)
TEST(CodePageAllocation, GbkTablesFilledAgainAfterRunningOutOfMemory) {
  for (int failing = 1; failing <= 2; ++failing) {
    g_failing_opens = failing;
    EXPECT_THROW(MultiByteToWide("\xD6\xD0", 2, 936), std::bad_alloc) << failing;
    g_failing_opens = 0;
  }
  EXPECT_EQ(MultiByteToWide("\xD6\xD0", 2, 936), L"\u4E2D");
  EXPECT_EQ(WideToMultiByte(L"\u4E2D", 936), "\xD6\xD0");
}

}  // namespace
}  // namespace vantor::port
