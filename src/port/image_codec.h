// Port contract: decoding image files.
//
// Turns the bytes of a PNG, JPEG or BMP file into 32-bit pixels. The format
// is told by the content (signature), not by a file name. PNG is read with
// libpng (through cairo's reader), JPEG with libjpeg-turbo, BMP by a small
// reader of our own for the uncompressed forms (1, 4, 8, 16, 24, 32 bits per
// pixel, BI_RGB and BI_BITFIELDS, bottom-up or top-down). Every read is
// bounds-checked: truncated or corrupt data (including a JPEG that the
// decoder can only finish with warnings) is a failure, never a crash.
// Images larger than kMaxImageSide on a side or kMaxImagePixels in all are
// refused. Stateless; may be called from many threads at once; throws only
// std::bad_alloc.
#ifndef VANTOR_PORT_IMAGE_CODEC_H_
#define VANTOR_PORT_IMAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::port {

constexpr int kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

enum class ImageDecodeResult { kOk, kUnknownFormat, kCorrupt, kTooLarge };

struct DecodedImage {
  int width = 0;
  int height = 0;
  // Row-major, width pixels a row, each 0xAARRGGBB with premultiplied alpha
  // (cairo's ARGB32 layout).
  std::vector<uint32_t> pixels;
};

ImageDecodeResult DecodeImage(const uint8_t* data, size_t size, DecodedImage* out);

}  // namespace vantor::port

#endif  // VANTOR_PORT_IMAGE_CODEC_H_
