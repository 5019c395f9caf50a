// Image loading when memory runs out: every C++ allocation of a load is made
// to fail in turn. The load then throws std::bad_alloc or gives null, never
// crashes, and leaves nothing behind (LeakSanitizer checks at exit); no
// exception crosses the image libraries' C code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "vantor/GdiCom.h"

namespace {

// Counts down the allocations of this thread; the one at zero fails.
thread_local long t_failAfter = -1;
thread_local long t_failures = 0;

}  // namespace

void* operator new(size_t size) {
  if (t_failAfter >= 0 && t_failAfter-- == 0) {
    ++t_failures;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Loads path with the n-th allocation failing, for n = 0, 1, ... until a load
// meets no failure; that one must give the image.
void SweepAllocationFailures(const std::string& path) {
  SCOPED_TRACE(path);
  const std::wstring wide = Wide(path);
  for (long n = 0; n < 1000; ++n) {
    Gdiplus::Image* image = nullptr;
    t_failures = 0;
    t_failAfter = n;
    try {
      GDI_COM::LoadImageW(image, wide.c_str());
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(image, nullptr);
    }
    t_failAfter = -1;
    const bool failed = t_failures != 0;
    if (!failed) {
      ASSERT_NE(image, nullptr) << "allocation " << n;
      EXPECT_GT(image->GetWidth(), 0u);
      delete image;
      return;
    }
    delete image;
  }
  ADD_FAILURE() << "never loaded";
}

TEST(ImageAllocation, EveryFailedAllocationIsSurvivedAndLeavesNothing) {
  const char* root = std::getenv("VANTOR_TEST_DATA");
  ASSERT_NE(root, nullptr);
  const std::string corpus = std::string(root) + "/../../fuzz/corpus/gdi_com/";
  for (const char* name : {"tiny.png", "tiny.jpg", "tiny.bmp", "frame_offset.gif"})
    SweepAllocationFailures(corpus + name);
  SweepAllocationFailures(std::string(root) + "/gdi/interlaced.png");
}

}  // namespace
