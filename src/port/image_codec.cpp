// Image decoding: PNG through cairo's libpng reader, JPEG through
// libjpeg-turbo, uncompressed BMP by a bounds-checked reader of our own.
#include "port/image_codec.h"

#include <cairo.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vantor::port {

namespace {

bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

uint32_t Premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  if (a != 255) {
    r = (r * a + 127) / 255;
    g = (g * a + 127) / 255;
    b = (b * a + 127) / 255;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// ---- PNG ----

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

cairo_status_t ReadMemory(void* closure, unsigned char* buffer, unsigned int length) {
  auto* reader = static_cast<MemoryReader*>(closure);
  if (reader->size - reader->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(buffer, reader->data + reader->pos, length);
  reader->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

ImageDecodeResult DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
  // Refuse huge images from the header before the decoder allocates for them.
  if (size < 24) return ImageDecodeResult::kCorrupt;
  if (!SizeAllowed(ReadBigEndian32(data + 16), ReadBigEndian32(data + 20))) {
    return ImageDecodeResult::kTooLarge;
  }
  MemoryReader reader{data, size, 0};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadMemory, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return ImageDecodeResult::kCorrupt;
  }
  const int width = cairo_image_surface_get_width(png);
  const int height = cairo_image_surface_get_height(png);
  // Whatever format cairo chose (RGB24, ARGB32, A8...), paint it into ARGB32.
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(argb);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  if (ok) {
    cairo_surface_flush(argb);
    const unsigned char* bits = cairo_image_surface_get_data(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    out->width = width;
    out->height = height;
    out->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(&out->pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                  bits + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width) * 4);
    }
  }
  cairo_surface_destroy(argb);
  return ok ? ImageDecodeResult::kOk : ImageDecodeResult::kCorrupt;
}

// ---- JPEG ----

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings;
};

void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning about corrupt data (for example a premature end of
  // the file, which the decoder would fill with grey): treated as failure.
  if (level < 0) ++reinterpret_cast<JpegError*>(cinfo->err)->warnings;
}

ImageDecodeResult DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegErrorExit;
  error.mgr.emit_message = JpegMessage;
  error.warnings = 0;
  // Everything that must survive a longjmp lives outside this frame's locals
  // that change after setjmp: the output vector is the caller's.
  ImageDecodeResult result = ImageDecodeResult::kCorrupt;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    out->pixels.clear();
    out->pixels.shrink_to_fit();
    return ImageDecodeResult::kCorrupt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!SizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return ImageDecodeResult::kTooLarge;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;  // bytes B, G, R, A: ARGB32 on little-endian
  jpeg_start_decompress(&cinfo);
  const size_t width = cinfo.output_width;
  const size_t height = cinfo.output_height;
  out->pixels.assign(width * height, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&out->pixels[cinfo.output_scanline * width]);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (error.warnings == 0) {
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    result = ImageDecodeResult::kOk;
  }
  return result;
}

// ---- BMP ----

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One channel through a bit mask, scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    max = mask >> shift;
    while ((max & (max + 1)) != 0) max >>= 1;  // keep the lowest contiguous run
  }
  uint32_t Get(uint32_t v) const { return max == 0 ? 0 : (((v & mask) >> shift & max) * 255 + max / 2) / max; }
};

ImageDecodeResult DecodeBmp(const uint8_t* data, size_t size, DecodedImage* out) {
  if (size < 26) return ImageDecodeResult::kCorrupt;
  const uint32_t pixelOffset = Le32(data + 10);
  const uint32_t headerSize = Le32(data + 14);
  if (headerSize < 12 || 14 + static_cast<uint64_t>(headerSize) > size) return ImageDecodeResult::kCorrupt;
  const uint8_t* h = data + 14;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bpp = 0;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t paletteEntry = 4;
  if (headerSize == 12) {  // OS/2 core header
    width = Le16(h + 4);
    height = static_cast<int16_t>(Le16(h + 6));
    bpp = Le16(h + 10);
    paletteEntry = 3;
  } else {
    if (headerSize < 40) return ImageDecodeResult::kCorrupt;
    width = static_cast<int32_t>(Le32(h + 4));
    height = static_cast<int32_t>(Le32(h + 8));
    bpp = Le16(h + 14);
    compression = Le32(h + 16);
    colorsUsed = Le32(h + 32);
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
      const int count = compression == 6 ? 4 : 3;
      // Masks follow a 40-byte header; larger headers hold them inside.
      const uint64_t at = 14 + 40;
      if (at + 4u * count > size) return ImageDecodeResult::kCorrupt;
      for (int i = 0; i < count; ++i) masks[i] = Le32(data + at + 4 * i);
      if (headerSize >= 56) masks[3] = Le32(h + 52);
    } else if (compression != 0) {
      return ImageDecodeResult::kUnknownFormat;  // RLE, embedded JPEG/PNG
    }
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!SizeAllowed(width, height)) return width > 0 && height > 0 ? ImageDecodeResult::kTooLarge : ImageDecodeResult::kCorrupt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return ImageDecodeResult::kUnknownFormat;
  if ((compression == 3 || compression == 6) && bpp != 16 && bpp != 32) return ImageDecodeResult::kCorrupt;

  // The palette sits right after the header (and the masks of a 40-byte one).
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    const uint32_t entries = colorsUsed != 0 && colorsUsed <= (1u << bpp) ? colorsUsed : (1u << bpp);
    const uint64_t at = 14 + static_cast<uint64_t>(headerSize);
    if (at + static_cast<uint64_t>(entries) * paletteEntry > size) return ImageDecodeResult::kCorrupt;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* p = data + at + i * paletteEntry;
      palette.push_back(Premultiply(255, p[2], p[1], p[0]));
    }
  }
  if (compression == 0 && bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  if (pixelOffset > size || stride * static_cast<uint64_t>(height) > size - pixelOffset) {
    return ImageDecodeResult::kCorrupt;
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.assign(static_cast<size_t>(width * height), 0);
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* src = data + pixelOffset + stride * static_cast<uint64_t>(row);
    const int64_t y = topDown ? row : height - 1 - row;
    uint32_t* dst = &out->pixels[static_cast<size_t>(y * width)];
    for (int64_t x = 0; x < width; ++x) {
      uint32_t pixel = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = static_cast<uint64_t>(x) * bpp;
          const uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          if (index >= palette.size()) return ImageDecodeResult::kCorrupt;
          pixel = palette[index];
          break;
        }
        case 24: {
          const uint8_t* p = src + x * 3;
          pixel = Premultiply(255, p[2], p[1], p[0]);
          break;
        }
        case 16:
        case 32: {
          const uint32_t v = bpp == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
          if (compression == 0 && bpp == 32) {
            // Plain 32-bit rows carry no alpha: the fourth byte is unused.
            pixel = 0xFF000000u | (v & 0x00FFFFFFu);
          } else {
            pixel = Premultiply(masks[3] != 0 ? alpha.Get(v) : 255, red.Get(v), green.Get(v), blue.Get(v));
          }
          break;
        }
      }
      dst[x] = pixel;
    }
  }
  return ImageDecodeResult::kOk;
}

}  // namespace

ImageDecodeResult DecodeImage(const uint8_t* data, size_t size, DecodedImage* out) {
  *out = DecodedImage();
  ImageDecodeResult result = ImageDecodeResult::kUnknownFormat;
  if (data == nullptr) return result;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    result = DecodePng(data, size, out);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    result = DecodeJpeg(data, size, out);
  } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    result = DecodeBmp(data, size, out);
  }
  if (result != ImageDecodeResult::kOk) *out = DecodedImage();
  return result;
}

}  // namespace vantor::port
