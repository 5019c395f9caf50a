// Port contract: decoding image files.
//
// Turns the bytes of a PNG, JPEG, BMP, GIF, TIFF or ICO file into 32-bit
// pixels: PNG through libpng (by cairo's reader), JPEG through
// libjpeg-turbo, the others through gdk-pixbuf's loaders. The format is told by the content
// (signature), not by a file name; other content, even one some installed gdk-pixbuf loader could
// read, is kUnknownFormat. A GIF animation gives its first frame, an icon file its largest image.
// Truncated or corrupt data is kCorrupt, never a crash: a file that stops before its last pixel row
// (or, for JPEG, that the decoder can only finish with warnings) is refused; one cut only in what
// follows the pixels (an icon's unused mask) may load, its pixels being whole. Images larger than
// kMaxImageSide on a side or kMaxImagePixels in all are refused as kTooLarge from the header,
// before their pixels are allocated.
//
// Memory: a file that declares more pixels than its size could possibly
// code (a PNG or uncompressed BMP, OS/2 ones included, shorter than its
// rows need, a JPEG with less than one bit for each block of each of its
// components after its first scan header, a GIF that stops
// before its trailer, a TIFF whose strips run past the end or are too small
// for its pixels at their compression's best ratio) is refused as kCorrupt
// from its headers, before
// anything the size of the image is allocated. JPEG rows are decoded into
// a buffer that grows with them, and decoding stops at the first sign of
// damage. The decoded pixels are handed out in the buffer they were
// decoded into, not copied, so a successful decode peaks near the size of
// the result (a progressive JPEG adds libjpeg's coefficient buffer, a BMP,
// TIFF or icon without alpha gdk-pixbuf's 3-byte pixels while they are
// converted).
//
// A GIF frame smaller than the logical screen, or placed inside it, is
// drawn at its place on a screen-sized image that is transparent elsewhere.
// Of an animation only the first frame is decoded (the later frames' block
// structure is still checked to the trailer).
//
// Stateless; may be called from many threads at once; throws only
// std::bad_alloc.
#ifndef VANTOR_PORT_IMAGE_CODEC_H_
#define VANTOR_PORT_IMAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantor::port {

constexpr int kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

enum class ImageDecodeResult { kOk, kUnknownFormat, kCorrupt, kTooLarge };

struct DecodedImage {
  int width = 0;
  int height = 0;
  // Row-major, rows packed (width pixels a row, no padding), each
  // 0xAARRGGBB with premultiplied alpha (cairo's ARGB32 layout). Null when
  // nothing was decoded. The pixels live as long as `storage` (or any copy
  // of it); they may be changed in place.
  uint32_t* pixels = nullptr;
  std::shared_ptr<void> storage;

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// Decodes size bytes at data. The decoders never read outside them. On any
// result but kOk, out is left empty.
ImageDecodeResult DecodeImage(const uint8_t* data, size_t size, DecodedImage* out);

}  // namespace vantor::port

#endif  // VANTOR_PORT_IMAGE_CODEC_H_
