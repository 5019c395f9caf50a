// Image decoding called from many threads at once, the first calls included
// (gdk-pixbuf loads its loader modules on first use).
#include "port/image_codec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
const std::vector<uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
                                   0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,
                                   ',', 0, 0, 0, 0, 2, 0, 1, 0, 0,
                                   2, 2, 0x44, 0x0A, 0, ';'};

std::vector<uint8_t> Save(const char* type, bool alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 24, 16);
  gdk_pixbuf_fill(pixbuf, 0x3C64C880u);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::vector<uint8_t> bytes;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) bytes.assign(buffer, buffer + size);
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
          const Sample& s = samples[(i + t) % samples.size()];  // threads start on different formats
          DecodedImage image;
          const bool ok = DecodeImage(s.bytes.data(), s.bytes.size(), &image) == ImageDecodeResult::kOk &&
                          image.width == s.width && image.height == s.height &&
                          image.pixels != nullptr &&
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

}  // namespace
