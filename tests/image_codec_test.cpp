// Image decoding called from many threads at once, the first calls included
// (gdk-pixbuf loads its loader modules on first use).
#include "port/image_codec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "gif_fixture.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           size_t),
                                                         void (*on_free)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define VANTOR_ALLOCATOR_HOOKS 1
#endif

#if defined(__SANITIZE_THREAD__)
// GLib, GObject and gdk-pixbuf are not built for ThreadSanitizer and lock with
// futexes it cannot see, so the memory calls they make under those locks
// (type and loader registries, slice caches) look like races between the
// decoding threads. Calls made from these libraries are not checked; our own
// code, libjpeg-turbo's and cairo's still are.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libgmodule-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n"
         "called_from_lib:libgdk_pixbuf-2.0.so\n";
}
#endif

namespace {

using vantor::port::DecodedImage;
using vantor::port::DecodeImage;
using vantor::port::ImageDecodeResult;

// A 2 x 1 GIF: a red then a blue pixel.
const std::vector<uint8_t> kGif = {'G', 'I',  'F',  '8',  '9',  'a',  2,    0,    1,    0, 0x80, 0,
                                   0,   0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, ',',  0,    0, 0,    0,
                                   2,   0,    1,    0,    0,    2,    2,    0x44, 0x0A, 0, ';'};

std::vector<uint8_t> Save(const char* type, bool alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 24, 16);
  gdk_pixbuf_fill(pixbuf, 0x3C64C880u);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::vector<uint8_t> bytes;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr))
    bytes.assign(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

TEST(ImageCodec, DecodesFromManyThreadsAtOnce) {
  struct Sample {
    std::vector<uint8_t> bytes;
    int width;
    int height;
    uint32_t firstPixel;
  };
  const char* root = std::getenv("VANTOR_TEST_DATA");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/gdi/interlaced.png", std::ios::binary);
  const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};
  // 0x3C64C880: red 60, green 100, blue 200, alpha 128, premultiplied.
  const std::vector<Sample> samples = {
      {kGif, 2, 1, 0xFFFF0000u},
      {png, 16, 16, 0xFF0A0AC8u},
      {Save("bmp", false), 24, 16, 0xFF3C64C8u},
      {Save("tiff", false), 24, 16, 0xFF3C64C8u},
      {Save("ico", true), 24, 16, 0x801E3264u},
      {Save("jpeg", false), 24, 16, 0},  // colours approximate
  };
  for (const Sample& s : samples) ASSERT_FALSE(s.bytes.empty());

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
          const Sample& s =
              samples[(i + t) % samples.size()];  // threads start on different formats
          DecodedImage image;
          const bool ok =
              DecodeImage(s.bytes.data(), s.bytes.size(), &image) == ImageDecodeResult::kOk &&
              image.width == s.width && image.height == s.height && image.pixels != nullptr &&
              (s.firstPixel == 0 || image.pixels[0] == s.firstPixel);
          if (!ok) ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(ImageCodec, TellsUnknownAndEmptyInput) {
  DecodedImage image;
  image.width = 5;
  EXPECT_EQ(DecodeImage(nullptr, 0, &image), ImageDecodeResult::kUnknownFormat);
  EXPECT_EQ(image.width, 0);
  const uint8_t text[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(DecodeImage(text, sizeof text, &image), ImageDecodeResult::kUnknownFormat);
  const uint8_t svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  EXPECT_EQ(DecodeImage(svg, sizeof svg - 1, &image), ImageDecodeResult::kUnknownFormat);
  std::vector<uint8_t> cut(kGif.begin(), kGif.end() - 3);
  EXPECT_EQ(DecodeImage(cut.data(), cut.size(), &image), ImageDecodeResult::kCorrupt);
  EXPECT_EQ(image.pixels, nullptr);
}

// ---- Memory ----
//
// How much memory a decode takes at its peak. Under a sanitizer, whose
// allocator serves every malloc of the process (libjpeg's, gdk-pixbuf's,
// cairo's and pixman's included), its hooks count the bytes allocated and
// freed while the decode runs. Elsewhere the decode runs in a child process
// whose address space is capped at what it has plus the bound.

#if defined(VANTOR_ALLOCATOR_HOOKS)
std::atomic<bool> g_counting{false};
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

void OnAllocate(const volatile void*, size_t size) {
  if (!g_counting.load()) return;
  const long long now = g_current += static_cast<long long>(size);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void OnFree(const volatile void* p) {
  if (!g_counting.load() || p == nullptr) return;
  g_current -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}
#endif

// Whether decoding bytes gives `want` without ever holding more than
// `bound` bytes of memory beyond what the process held before.
::testing::AssertionResult DecodesWithin(const std::vector<uint8_t>& bytes, ImageDecodeResult want,
                                         size_t bound) {
#if defined(VANTOR_ALLOCATOR_HOOKS)
  static const int installed = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);
  if (installed == 0)
    return ::testing::AssertionFailure() << "allocator hooks could not be installed";
  g_current = 0;
  g_peak = 0;
  g_counting = true;
  ImageDecodeResult got;
  {
    DecodedImage image;
    got = DecodeImage(bytes.data(), bytes.size(), &image);
  }
  g_counting = false;
  const long long peak = g_peak.load();
  if (got != want) return ::testing::AssertionFailure() << "result " << static_cast<int>(got);
  if (peak > static_cast<long long>(bound)) {
    return ::testing::AssertionFailure() << "peak " << peak << " bytes, bound " << bound;
  }
  return ::testing::AssertionSuccess() << "peak " << peak << " bytes";
#else
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + bound;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      DecodedImage image;
      _exit(DecodeImage(bytes.data(), bytes.size(), &image) == want ? 0 : 1);
    } catch (const std::bad_alloc&) {
      _exit(2);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return ::testing::AssertionFailure() << "no child";
  if (!WIFEXITED(status))
    return ::testing::AssertionFailure() << "child ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case 0:
      return ::testing::AssertionSuccess();
    case 1:
      return ::testing::AssertionFailure() << "wrong result";
    case 2:
      return ::testing::AssertionFailure() << "ran out of the memory bound";
    default:
      return ::testing::AssertionFailure() << "child failed";
  }
#endif
}

// Replaces the frame size of a JPEG (its first SOF marker).
std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> b, int width, int height) {
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<uint8_t>(height >> 8);
      b[i + 6] = static_cast<uint8_t>(height);
      b[i + 7] = static_cast<uint8_t>(width >> 8);
      b[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return b;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Replaces the size in a PNG's header (and mends the header's CRC).
std::vector<uint8_t> WithPngSize(std::vector<uint8_t> b, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uint32_t crc = Crc32(&b[12], 17);
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return b;
}

// A BMP header for a 24-bit bitmap of width x height, with no pixels after it.
std::vector<uint8_t> BmpHeaderOnly(int width, int height) {
  std::vector<uint8_t> b(54 + 64, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  return b;
}

// A little-endian TIFF header for an RGB image of width x height in one
// strip of stripBytes at offset 8 + the directory, compressed as given;
// the file holds only `present` bytes of the strip.
std::vector<uint8_t> TiffHeader(uint32_t width, uint32_t height, uint16_t compression,
                                uint32_t stripBytes, uint32_t present) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t stripAt = 8 + 2 + 8 * 12 + 4 + 6;
  const Entry entries[] = {
      {256, 4, 1, width}, {257, 4, 1, height},  {258, 3, 3, stripAt - 6}, {259, 3, 1, compression},
      {262, 3, 1, 2},     {273, 4, 1, stripAt}, {277, 3, 1, 3},           {279, 4, 1, stripBytes}};
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(8, 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);  // no next directory
  put(8, 2);  // bits per sample: 8, 8, 8
  put(8, 2);
  put(8, 2);
  b.resize(b.size() + present, 0x55);
  return b;
}

constexpr size_t kMiB = size_t{1} << 20;

// Small files that declare an 8000 x 8000 image (256 MB of pixels) but
// cannot hold it are refused before anything that size is allocated.
TEST(ImageCodec, FilesTooShortForTheirImageAreRefusedWithoutAllocatingIt) {
  const std::vector<uint8_t> jpeg = Save("jpeg", false);
  const std::vector<uint8_t> png = Save("png", true);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"jpeg", WithJpegSize(jpeg, 8000, 8000)},
      {"jpeg cut", WithJpegSize(std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 40), 8000, 8000)},
      {"png", WithPngSize(png, 8000, 8000)},
      {"bmp", BmpHeaderOnly(8000, 8000)},
      {"bmp top-down", BmpHeaderOnly(8000, -8000)},
      {"tiff cut", TiffHeader(8000, 8000, 1, 8000u * 8000 * 3, 1000)},
      {"tiff deflate", TiffHeader(8000, 8000, 8, 1000, 1000)},
      {"gif without trailer", vantor::test::MakeGif(8000, 8000, 0, 0, 2, 2, false)},
      {"gif cut in the frame",
       [] {
         std::vector<uint8_t> b = vantor::test::MakeGif(8000, 8000, 0, 0, 40, 40);
         b.resize(b.size() - 30);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.bytes.size(), 30u);
    EXPECT_LT(c.bytes.size(), 2048u);
    EXPECT_TRUE(DecodesWithin(c.bytes, ImageDecodeResult::kCorrupt, 8 * kMiB));
  }
}

// An OS/2 bitmap (12-byte header, 16-bit sizes) of width x height at 24
// bits, its pixels all blue; `rows` of them are present.
std::vector<uint8_t> Os2Bmp(int width, int height, int rows) {
  const size_t stride = (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
  std::vector<uint8_t> b(26, 0);
  auto put16 = [&b](size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  b[0] = 'B';
  b[1] = 'M';
  const size_t total = 26 + stride * static_cast<size_t>(rows);
  put16(2, static_cast<uint32_t>(total));
  put16(4, static_cast<uint32_t>(total >> 16));
  b[10] = 26;
  b[14] = 12;
  put16(18, static_cast<uint32_t>(width));
  put16(20, static_cast<uint32_t>(height));
  put16(22, 1);
  put16(24, 24);
  for (int y = 0; y < rows; ++y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x) * 3] = 0xFF;  // B, G, R
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// A 32 x 32 JPEG whose three components come in scans of their own (the
// chroma ones, at a quarter of the luma's resolution each way, first),
// sequential or progressive.
std::vector<uint8_t> MultiScanJpeg(bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = 32;
  c.image_height = 32;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 4;
  c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
  c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  const jpeg_scan_info sequential[] = {
      {1, {2}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {0}, 0, 63, 0, 0}};
  const jpeg_scan_info stepwise[] = {{1, {2}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},
                                     {1, {0}, 0, 0, 0, 0},  {1, {0}, 1, 63, 0, 0},
                                     {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
  c.scan_info = progressive ? stepwise : sequential;
  c.num_scans = progressive ? 6 : 3;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(32 * 3, 128);
  while (c.next_scanline < 32) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + outSize);
  std::free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

// Puts `bytes` of comment segments before the JPEG's end marker.
std::vector<uint8_t> WithJpegComment(std::vector<uint8_t> b, size_t bytes) {
  std::vector<uint8_t> comments;
  while (bytes > 0) {
    const size_t n = std::min<size_t>(bytes, 60000);
    comments.insert(comments.end(),
                    {0xFF, 0xFE, static_cast<uint8_t>((n + 2) >> 8), static_cast<uint8_t>(n + 2)});
    comments.insert(comments.end(), n, 'x');
    bytes -= n;
  }
  b.insert(b.end() - 2, comments.begin(), comments.end());
  return b;
}

// The bound counts every block of the image, not only those of the first
// scan: a JPEG of several scans whose first is small (one chroma component)
// makes libjpeg allocate the whole image's coefficients before it reads
// them, and an OS/2 bitmap's header makes the loader allocate its pixels.
TEST(ImageCodec, SmallFirstScansAndOs2HeadersDoNotAllocateTheImage) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const std::vector<uint8_t> whole = MultiScanJpeg(progressive);
    DecodedImage image;
    ASSERT_EQ(DecodeImage(whole.data(), whole.size(), &image), ImageDecodeResult::kOk);
    EXPECT_EQ(image.width, 32);
    // 8192 x 8192: 144 MiB of coefficients; the first scan's 65536 blocks
    // fit the 9000 bytes that follow it, the image's 1.1 million do not.
    const std::vector<uint8_t> big = WithJpegComment(WithJpegSize(whole, 8192, 8192), 9000);
    EXPECT_TRUE(DecodesWithin(big, ImageDecodeResult::kCorrupt, 8 * kMiB));
  }
  const std::vector<uint8_t> os2 = Os2Bmp(3, 2, 2);
  DecodedImage image;
  ASSERT_EQ(DecodeImage(os2.data(), os2.size(), &image), ImageDecodeResult::kOk);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels[0], 0xFF0000FFu);
  EXPECT_EQ(image.pixels[5], 0xFF0000FFu);
  EXPECT_TRUE(DecodesWithin(Os2Bmp(8000, 8000, 0), ImageDecodeResult::kCorrupt, 8 * kMiB));
  EXPECT_TRUE(DecodesWithin(Os2Bmp(3000, 3000, 2), ImageDecodeResult::kCorrupt, 8 * kMiB));
}

// A bitmap whose header or pixel offset lies beyond the end of the file is
// refused before the loader makes room for what precedes the pixels
// (gigabytes for a few bytes).
TEST(ImageCodec, BmpHeaderOrPixelsBeyondTheFileAreRefused) {
  const struct {
    size_t at;
    uint32_t value;
  } cases[] = {{14, 0xE6E6E6E6u}, {14, 0x80000028u}, {14, 200u},
               {10, 0x80000036u}, {10, 0xE6E6E6E6u}, {10, 200u}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b = BmpHeaderOnly(4, 4);
    for (int i = 0; i < 4; ++i) b[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    EXPECT_TRUE(DecodesWithin(b, ImageDecodeResult::kCorrupt, 8 * kMiB)) << c.at << ": " << c.value;
  }
}

// A JPEG cut in the middle of its pixel data costs no more than the rows it
// coded: decoding stops at the cut instead of filling in the rest.
TEST(ImageCodec, CutJpegStopsAtTheCut) {
  // 1024 x 1024 of noise: every block costs many bits, so the first scan's
  // bound lets the cut file through to the decoder.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1024, 1024);
  uint32_t seed = 12345;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (size_t i = 0; i < static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)) * 1024; ++i) {
    seed = seed * 1103515245u + 12345u;
    pixels[i] = static_cast<guchar>(seed >> 24);
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr));
  std::vector<uint8_t> jpeg(buffer, buffer + size / 4);  // about the first quarter of the rows
  g_free(buffer);
  g_object_unref(pixbuf);
  // The whole image would be 4 MiB of pixels.
  EXPECT_TRUE(DecodesWithin(jpeg, ImageDecodeResult::kCorrupt, 2 * kMiB));
}

// A whole image is handed out in the memory it was decoded into: the peak
// stays near the size of the result, not a multiple of it.
TEST(ImageCodec, DecodingPeaksNearTheResultsSize) {
  // A 2 x 2 frame on a 2048 x 2048 screen: 16 MiB of pixels, almost all clear.
  const size_t result = size_t{2048} * 2048 * 4;
  EXPECT_TRUE(DecodesWithin(vantor::test::MakeGif(2048, 2048, 100, 100, 2, 2),
                            ImageDecodeResult::kOk, result + result / 4));
}

// An image that declares no pixels is corrupt, not too large (which the
// loader reports as out of memory).
TEST(ImageCodec, EmptyImagesAreCorrupt) {
  const std::vector<uint8_t> png = Save("png", true);
  const std::vector<uint8_t> jpeg = Save("jpeg", false);
  const std::vector<std::vector<uint8_t>> cases = {
      vantor::test::MakeGif(0, 0, 0, 0, 2, 2),
      vantor::test::MakeGif(4, 0, 0, 0, 2, 2),
      WithPngSize(png, 0, 16),
      WithPngSize(png, 24, 0),
      WithJpegSize(jpeg, 0, 16),
      BmpHeaderOnly(0, 16),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    DecodedImage image;
    EXPECT_EQ(DecodeImage(cases[i].data(), cases[i].size(), &image), ImageDecodeResult::kCorrupt)
        << "case " << i;
  }
}

// Of an animation only the first frame is decoded: the others cost
// nothing, however many there are.
TEST(ImageCodec, AnimationCostsOneFrame) {
  const std::vector<uint8_t> animation = vantor::test::MakeGif(256, 256, 0, 0, 256, 256, true, 40);
  const size_t frame = size_t{256} * 256 * 4;  // 256 KiB; gdk-pixbuf keeps one such image a frame
  EXPECT_TRUE(DecodesWithin(animation, ImageDecodeResult::kOk, 3 * frame + animation.size() / 40));
  DecodedImage image;
  ASSERT_EQ(DecodeImage(animation.data(), animation.size(), &image), ImageDecodeResult::kOk);
  EXPECT_EQ(image.pixels[0], 0xFFFF0000u);
  EXPECT_EQ(image.pixels[1], 0xFF0000FFu);
  // A later frame cut short still makes the file corrupt, as before.
  std::vector<uint8_t> cut(animation.begin(), animation.end() - 100);
  EXPECT_EQ(DecodeImage(cut.data(), cut.size(), &image), ImageDecodeResult::kCorrupt);
}

// Every prefix of every format's sample, placed flush against a page that
// cannot be read: no decoder reads past the end of its input.
TEST(ImageCodec, NoDecoderReadsPastItsInput) {
  const char* root = std::getenv("VANTOR_TEST_DATA");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/gdi/interlaced.png", std::ios::binary);
  const std::vector<std::vector<uint8_t>> samples = {
      kGif,
      vantor::test::MakeGif(6, 5, 1, 2, 3, 2),
      std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}),
      Save("png", true),
      Save("bmp", false),
      Save("tiff", false),
      Save("ico", true),
      Save("jpeg", false),
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const std::vector<uint8_t>& sample : samples) {
    ASSERT_FALSE(sample.empty());
    const size_t span = (sample.size() + page - 1) / page * page;
    void* map =
        mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
    int loaded = 0;
    for (size_t n = 1; n <= sample.size(); ++n) {
      uint8_t* at = base + span - n;
      std::memcpy(at, sample.data(), n);
      DecodedImage image;
      if (DecodeImage(at, n, &image) == ImageDecodeResult::kOk) ++loaded;
    }
    EXPECT_GE(loaded, 1);  // the whole sample at least
    munmap(map, span + page);
  }
}

}  // namespace
