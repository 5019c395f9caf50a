// Port contract: decoding image files.
//
// Turns the bytes of a PNG, JPEG, BMP, GIF, TIFF or ICO file into 32-bit
// pixels: PNG through libpng (by cairo's reader), JPEG through
// libjpeg-turbo, the others through gdk-pixbuf's loaders. The format is told by the content (signature), not by a file
// name; other content, even one some installed gdk-pixbuf loader could read,
// is kUnknownFormat. A GIF animation gives its first frame, an icon file its
// largest image. Truncated or corrupt data is kCorrupt, never a crash: a
// file that stops before its last pixel row (or, for JPEG, that the decoder
// can only finish with warnings) is refused; one cut only in what follows
// the pixels (an icon's unused mask) may load, its pixels being whole. Images larger than kMaxImageSide on a
// side or kMaxImagePixels in all are refused as kTooLarge from the header,
// before their pixels are allocated. Stateless; may be called from many
// threads at once; throws only std::bad_alloc.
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
