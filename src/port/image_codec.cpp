// Image decoding: PNG through cairo's libpng reader, JPEG through
// libjpeg-turbo, every other format through gdk-pixbuf's loaders; all give
// cairo's premultiplied ARGB32 layout.
#include "port/image_codec.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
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

// The formats GDI+ reads as bitmaps, by their signatures, with the name of
// the gdk-pixbuf loader for each ("png" and "jpeg" have readers below). The
// loader is chosen here rather than by gdk-pixbuf's sniffing so that only
// these well-used loaders ever see untrusted bytes, whatever other loaders
// (SVG, TGA, XPM...) a machine has installed.
struct Format {
  const char* loader;
  const char* signature;
  size_t length;
};

constexpr Format kFormats[] = {
    {"png", "\x89PNG\r\n\x1A\n", 8},
    {"jpeg", "\xFF\xD8\xFF", 3},
    {"bmp", "BM", 2},
    {"gif", "GIF87a", 6},
    {"gif", "GIF89a", 6},
    {"tiff", "II*\0", 4},
    {"tiff", "MM\0*", 4},
    {"ico", "\0\0\1\0", 4},  // icon
    {"ico", "\0\0\2\0", 4},  // cursor
};

const char* LoaderFor(const uint8_t* data, size_t size) {
  for (const Format& f : kFormats) {
    if (size >= f.length && std::memcmp(data, f.signature, f.length) == 0) return f.loader;
  }
  return nullptr;
}

// ---- PNG ----
//
// Read with cairo's PNG reader (libpng reading the whole image) rather than
// through gdk-pixbuf, whose PNG loader closes without error on a cut file:
// for an interlaced one even every row is reported drawn by then.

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
//
// Read with libjpeg-turbo directly rather than through gdk-pixbuf, whose JPEG
// loader hides the decoder's warnings: a file cut short there loads without
// error, its missing part filled in by the decoder.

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

// ---- Other formats, through gdk-pixbuf ----

// What the loader's signals tell about one decode.
struct Progress {
  bool tooLarge = false;
  // One flag a row of the image, set as the loader reports the row decoded,
  // and the number set.
  std::vector<bool> rows;
  size_t rowsDone = 0;
};

// Called by the loader once the header is read, before the pixels are
// allocated. An image over the limits is shrunk to 0 x 0, which every loader
// refuses without allocating (the way gdk_pixbuf_get_file_info stops early).
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (!SizeAllowed(width, height)) {
    static_cast<Progress*>(data)->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Called once the loader has allocated the image.
void OnAreaPrepared(GdkPixbufLoader* loader, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  progress->rows.assign(static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)), false);
  progress->rowsDone = 0;
}

// Called as rows are decoded (several times for interlaced images).
void OnAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  const int64_t end = std::min<int64_t>(int64_t{y} + height, static_cast<int64_t>(progress->rows.size()));
  for (int64_t row = std::max(y, 0); row < end; ++row) {
    if (!progress->rows[static_cast<size_t>(row)]) {
      progress->rows[static_cast<size_t>(row)] = true;
      ++progress->rowsDone;
    }
  }
}

// Copies 8-bit RGB or RGBA rows (straight alpha, any rowstride; the last row
// may be shorter than the stride) into premultiplied 0xAARRGGBB words.
bool Convert(const GdkPixbuf* pixbuf, DecodedImage* out) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != (alpha ? 4 : 3)) {
    return false;
  }
  const ptrdiff_t stride = gdk_pixbuf_get_rowstride(pixbuf);
  const uint8_t* bits = gdk_pixbuf_read_pixels(pixbuf);
  out->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = bits + y * stride;
    uint32_t* dst = &out->pixels[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x, p += channels) {
      dst[x] = Premultiply(alpha ? p[3] : 255, p[0], p[1], p[2]);
    }
  }
  out->width = width;
  out->height = height;
  return true;
}

ImageDecodeResult Decode(const char* type, const uint8_t* data, size_t size, DecodedImage* out) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return ImageDecodeResult::kUnknownFormat;  // loader not installed
  Progress progress;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &progress);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &progress);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &progress);
  // The loader must be closed even after a failed write (it frees the
  // decoder's state then); its errors are not needed, only success.
  const bool written = gdk_pixbuf_loader_write(loader, data, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  ImageDecodeResult result = ImageDecodeResult::kCorrupt;
  // The loaders report bad data as errors, but most of them close without
  // one on data that simply stops (a download cut short), handing out the
  // rows decoded so far over blank ones. So the image counts only if every
  // row was reported decoded.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr && (static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)) != progress.rows.size() ||
                            progress.rowsDone != progress.rows.size())) {
    pixbuf = nullptr;
  }
  if (progress.tooLarge) {
    result = ImageDecodeResult::kTooLarge;
  } else if (pixbuf != nullptr) {
    // Checked again in case a loader never announced the size.
    if (!SizeAllowed(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
      result = ImageDecodeResult::kTooLarge;
    } else if (Convert(pixbuf, out)) {
      result = ImageDecodeResult::kOk;
    }
  }
  g_object_unref(loader);  // also drops the pixbuf, which the loader owns
  return result;
}

}  // namespace

ImageDecodeResult DecodeImage(const uint8_t* data, size_t size, DecodedImage* out) {
  *out = DecodedImage();
  if (data == nullptr) return ImageDecodeResult::kUnknownFormat;
  const char* type = LoaderFor(data, size);
  if (type == nullptr) return ImageDecodeResult::kUnknownFormat;
  ImageDecodeResult result;
  if (std::strcmp(type, "png") == 0) {
    result = DecodePng(data, size, out);
  } else if (std::strcmp(type, "jpeg") == 0) {
    result = DecodeJpeg(data, size, out);
  } else {
    result = Decode(type, data, size, out);
  }
  if (result != ImageDecodeResult::kOk) *out = DecodedImage();
  return result;
}

}  // namespace vantor::port
