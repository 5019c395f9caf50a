// Image decoding: PNG through cairo's libpng reader, JPEG through
// libjpeg-turbo, every other format through gdk-pixbuf's loaders; all give
// cairo's premultiplied ARGB32 layout.
#include "port/image_codec.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vantor::port {

namespace {

// What a declared size allows: an empty image is corrupt, one over the
// limits too large, anything else may be decoded.
ImageDecodeResult SizeVerdict(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return ImageDecodeResult::kCorrupt;
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return ImageDecodeResult::kTooLarge;
  }
  return ImageDecodeResult::kOk;
}

bool SizeAllowed(int64_t width, int64_t height) {
  return SizeVerdict(width, height) == ImageDecodeResult::kOk;
}

// Pixels in a malloc'd block, freed with the last owner.
std::shared_ptr<void> AdoptMalloc(void* block) { return std::shared_ptr<void>(block, std::free); }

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

// Deflate codes at most 258 bytes in 2 bits (a length and a distance code
// of one bit each), so compressed data expands at most 1032-fold.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the file is long enough to hold the pixel bytes its header
// declares, at the best ratio deflate can reach. Filter bytes and the
// interlaced passes' rounding only add to the declared size, so they are
// left out of this lower bound.
bool PngCanHoldPixels(const uint8_t* data, size_t size, uint64_t width, uint64_t height) {
  const uint8_t depth = data[24];
  int channels = 0;
  switch (data[25]) {  // colour type
    case 0:
      channels = 1;
      break;  // grey
    case 2:
      channels = 3;
      break;  // RGB
    case 3:
      channels = 1;
      break;  // palette
    case 4:
      channels = 2;
      break;  // grey and alpha
    case 6:
      channels = 4;
      break;  // RGBA
    default:
      return true;  // invalid: libpng reports it
  }
  const uint64_t pixelBits = width * height * static_cast<uint64_t>(channels) * depth;
  const uint64_t compressed = size - 33;  // after the signature and IHDR
  return pixelBits / 8 <= compressed * kMaxDeflateRatio;
}

ImageDecodeResult DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
  // Refuse huge images from the header before the decoder allocates for them,
  // and images the file is too short to hold.
  if (size < 33) return ImageDecodeResult::kCorrupt;
  const uint32_t declaredWidth = ReadBigEndian32(data + 16);
  const uint32_t declaredHeight = ReadBigEndian32(data + 20);
  const ImageDecodeResult sized = SizeVerdict(declaredWidth, declaredHeight);
  if (sized != ImageDecodeResult::kOk) return sized;
  if (!PngCanHoldPixels(data, size, declaredWidth, declaredHeight))
    return ImageDecodeResult::kCorrupt;
  MemoryReader reader{data, size, 0};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadMemory, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return ImageDecodeResult::kCorrupt;
  }
  const int width = cairo_image_surface_get_width(png);
  const int height = cairo_image_surface_get_height(png);
  const cairo_format_t format = cairo_image_surface_get_format(png);
  if ((format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) &&
      cairo_image_surface_get_stride(png) == width * 4) {
    // Cairo's reader already gives packed 32-bit pixels: hand them out as
    // they are (the surface keeps them), opaque where the format has no alpha.
    cairo_surface_flush(png);
    auto* pixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
    if (format == CAIRO_FORMAT_RGB24) {
      const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
      for (size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
    }
    out->storage = std::shared_ptr<void>(png, cairo_surface_destroy);
    out->pixels = pixels;
    out->width = width;
    out->height = height;
    return ImageDecodeResult::kOk;
  }
  // Any other layout cairo may choose is painted into packed ARGB32.
  const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> release(png,
                                                                             cairo_surface_destroy);
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  void* block = std::malloc(bytes);
  if (block == nullptr) return ImageDecodeResult::kTooLarge;
  std::shared_ptr<void> storage = AdoptMalloc(block);
  cairo_surface_t* argb = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(block), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(argb);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(argb);
  cairo_surface_destroy(argb);
  if (!ok) return ImageDecodeResult::kCorrupt;
  out->storage = std::move(storage);
  out->pixels = static_cast<uint32_t*>(block);
  out->width = width;
  out->height = height;
  return ImageDecodeResult::kOk;
}

// ---- JPEG ----
//
// Read with libjpeg-turbo directly rather than through gdk-pixbuf, whose JPEG
// loader hides the decoder's warnings: a file cut short there loads without
// error, its missing part filled in by the decoder.

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning about corrupt data (for example a premature end of
  // the file, which the decoder would fill with grey): the image cannot be
  // whole, so decoding stops here rather than running on over made-up data.
  if (level < 0) JpegErrorExit(cinfo);
}

// One decode. It lives in the caller of the function that calls setjmp, so
// what changes in it between setjmp and longjmp keeps its value.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegError error;
  bool created = false;
  // The decoded rows, in a block that grows with them (never beyond the
  // image), so that a file that breaks off early costs only what it coded.
  uint8_t* rows = nullptr;
  size_t capacity = 0;  // rows the block holds
  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
    std::free(rows);
  }
};

// Whether the data after the first scan's header can hold the image's
// blocks: with Huffman coding every block of every component is coded at
// least once in a scan that starts the component (a sequential scan, or a
// progressive DC scan), and there costs at least one bit, its DC code. All
// those scans lie after the first scan's header. Counting every component,
// not only the first scan's, matters for files of several scans: libjpeg
// allocates the coefficients of the whole image before it reads them.
bool JpegCanHoldScans(const jpeg_decompress_struct& cinfo) {
  if (cinfo.arith_code) return true;  // arithmetic coding may spend less than a bit a block
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& component = cinfo.comp_info[i];
    blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks <= uint64_t{cinfo.src->bytes_in_buffer} * 8;
}

// Makes room for `needed` rows of rowBytes; false when memory runs out.
bool GrowRows(JpegJob* job, size_t needed, size_t rowBytes, size_t height) {
  if (needed <= job->capacity) return true;
  const size_t rows =
      std::min(height, std::max({needed, job->capacity + job->capacity / 2, size_t{16}}));
  void* grown = std::realloc(job->rows, rows * rowBytes);
  if (grown == nullptr) return false;
  job->rows = static_cast<uint8_t*>(grown);
  job->capacity = rows;
  return true;
}

ImageDecodeResult RunJpeg(JpegJob* job, const uint8_t* data, size_t size) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  cinfo.err = jpeg_std_error(&job->error.mgr);
  job->error.mgr.error_exit = JpegErrorExit;
  job->error.mgr.emit_message = JpegMessage;
  if (setjmp(job->error.jump) != 0) return ImageDecodeResult::kCorrupt;
  jpeg_create_decompress(&cinfo);
  job->created = true;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const ImageDecodeResult sized = SizeVerdict(cinfo.image_width, cinfo.image_height);
  if (sized != ImageDecodeResult::kOk) return sized;
  if (!JpegCanHoldScans(cinfo)) return ImageDecodeResult::kCorrupt;
  cinfo.out_color_space = JCS_EXT_BGRA;  // bytes B, G, R, A: ARGB32 on little-endian
  jpeg_start_decompress(&cinfo);
  const size_t rowBytes = size_t{cinfo.output_width} * 4;
  const size_t height = cinfo.output_height;
  while (cinfo.output_scanline < cinfo.output_height) {
    if (!GrowRows(job, size_t{cinfo.output_scanline} + 1, rowBytes, height))
      return ImageDecodeResult::kTooLarge;
    JSAMPROW row = job->rows + size_t{cinfo.output_scanline} * rowBytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return ImageDecodeResult::kOk;
}

ImageDecodeResult DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  JpegJob job;
  const ImageDecodeResult result = RunJpeg(&job, data, size);
  if (result != ImageDecodeResult::kOk) return result;
  uint8_t* rows = job.rows;
  job.rows = nullptr;
  out->storage = AdoptMalloc(rows);
  out->pixels = reinterpret_cast<uint32_t*>(rows);
  out->width = static_cast<int>(job.cinfo.output_width);
  out->height = static_cast<int>(job.cinfo.output_height);
  return ImageDecodeResult::kOk;
}

// ---- Other formats, through gdk-pixbuf ----

// What the loader's signals tell about one decode.
struct Progress {
  bool tooLarge = false;
  // Memory ran out in a callback (no exception may cross the loader's C code).
  bool outOfMemory = false;
  // One flag a row of the image, set as the loader reports the row decoded,
  // and the number set.
  std::vector<bool> rows;
  size_t rowsDone = 0;
};

// Called by the loader once the header is read, before the pixels are
// allocated. An image over the limits is shrunk to 0 x 0, which every loader
// refuses without allocating (the way gdk_pixbuf_get_file_info stops early).
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (SizeVerdict(width, height) == ImageDecodeResult::kTooLarge) {
    static_cast<Progress*>(data)->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Called once the loader has allocated the image.
void OnAreaPrepared(GdkPixbufLoader* loader, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  try {
    progress->rows.assign(static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)), false);
  } catch (const std::bad_alloc&) {
    progress->outOfMemory = true;
    progress->rows.clear();
  }
  progress->rowsDone = 0;
}

// Called as rows are decoded (several times for interlaced images).
void OnAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  const int64_t end =
      std::min<int64_t>(int64_t{y} + height, static_cast<int64_t>(progress->rows.size()));
  for (int64_t row = std::max(y, 0); row < end; ++row) {
    if (!progress->rows[static_cast<size_t>(row)]) {
      progress->rows[static_cast<size_t>(row)] = true;
      ++progress->rowsDone;
    }
  }
}

// Turns 8-bit RGB or RGBA rows (straight alpha, any rowstride; the last row
// may be shorter than the stride) into packed premultiplied 0xAARRGGBB
// words. Packed RGBA is converted in place, and the pixels stay in the
// pixbuf (which out then keeps alive); RGB needs a block of its own.
ImageDecodeResult Convert(GdkPixbuf* pixbuf, DecodedImage* out) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != (alpha ? 4 : 3)) {
    return ImageDecodeResult::kCorrupt;
  }
  const ptrdiff_t stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (alpha && stride == static_cast<ptrdiff_t>(width) * 4) {
    uint8_t* bits = gdk_pixbuf_get_pixels(pixbuf);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint32_t* words = reinterpret_cast<uint32_t*>(bits);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = bits + i * 4;
      words[i] = Premultiply(p[3], p[0], p[1], p[2]);
    }
    out->storage = std::shared_ptr<void>(g_object_ref(pixbuf), g_object_unref);
    out->pixels = words;
  } else {
    void* block = std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (block == nullptr) return ImageDecodeResult::kTooLarge;
    out->storage = AdoptMalloc(block);
    out->pixels = static_cast<uint32_t*>(block);
    const uint8_t* bits = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = bits + y * stride;
      uint32_t* dst = out->pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x, p += channels) {
        dst[x] = Premultiply(alpha ? p[3] : 255, p[0], p[1], p[2]);
      }
    }
  }
  out->width = width;
  out->height = height;
  return ImageDecodeResult::kOk;
}

// What a walk over a GIF's blocks found.
struct GifLayout {
  // The blocks run whole up to the trailer (or to bytes the walk does not
  // know, which are left to the loader to judge).
  bool whole = false;
  // Where the first image's data ends (after its terminating sub-block);
  // 0 when the walk met no whole image.
  size_t firstFrameEnd = 0;
};

// Walks a GIF's block structure by the block lengths alone (no pixel is
// decoded). gdk-pixbuf's loader refuses a GIF that stops before its
// trailer ("not all frames loaded"), but only after it has allocated the
// logical screen and decoded what it could; this walk lets such a file go
// before anything is allocated, and tells where the first frame ends.
GifLayout WalkGif(const uint8_t* data, size_t size) {
  GifLayout layout;
  constexpr size_t kHeader = 13;  // signature, screen size, flags, background, aspect
  if (size < kHeader) return layout;
  size_t pos = kHeader;
  if ((data[10] & 0x80) != 0) pos += size_t{3} << ((data[10] & 7) + 1);  // global colour table
  // Skips data sub-blocks up to their zero-length terminator.
  auto skipSubBlocks = [&]() {
    while (pos < size) {
      const uint8_t length = data[pos++];
      if (length == 0) return true;
      pos += length;
    }
    return false;
  };
  while (pos < size) {
    switch (data[pos++]) {
      case 0x21:  // extension: label, sub-blocks
        if (pos >= size) return layout;
        ++pos;
        if (!skipSubBlocks()) return layout;
        break;
      case 0x2C: {  // image: descriptor, local colour table, LZW code size, sub-blocks
        if (size - pos < 9) return layout;
        const uint8_t flags = data[pos + 8];
        pos += 9;
        if ((flags & 0x80) != 0) pos += size_t{3} << ((flags & 7) + 1);
        if (pos >= size) return layout;
        ++pos;
        if (!skipSubBlocks()) return layout;
        if (layout.firstFrameEnd == 0) layout.firstFrameEnd = pos;
        break;
      }
      default:  // the trailer, or bytes for the loader to judge
        layout.whole = true;
        return layout;
    }
  }
  return layout;
}

// What an uncompressed BMP's pixel rows need, against the file's size. The
// header's own size stands in for the pixel offset (which may lie), so
// this is a lower bound; compressed bitmaps are left to the loader. A
// header or pixel offset that runs past the end of the file is refused too. The
// OS/2 header of 12 bytes (16-bit sizes, never compressed) counts too: the
// loader allocates the image from it as from the others.
bool BmpCanHoldPixels(const uint8_t* data, size_t size) {
  if (size < 18) return true;
  auto le16 = [data](size_t at) { return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8; };
  auto le32 = [le16](size_t at) { return le16(at) | le16(at + 2) << 16; };
  const uint32_t headerSize = le32(14);
  // The loader makes room for everything up to the declared pixel offset
  // before it reads it: a file must hold its header and reach its pixels.
  if (uint64_t{14} + headerSize > size || le32(10) > size) return false;
  int64_t width = 0;
  int64_t height = 0;
  int64_t bitCount = 0;
  if (headerSize == 12) {
    if (size < 26) return true;
    width = le16(18);
    height = le16(20);
    bitCount = le16(24);
  } else {
    if (size < 34) return true;
    const uint32_t compression = le32(30);
    if (headerSize < 40 || (compression != 0 && compression != 3 && compression != 6)) return true;
    width = static_cast<int32_t>(le32(18));
    height = static_cast<int32_t>(le32(22));
    bitCount = le16(28);
  }
  if (!SizeAllowed(width, height < 0 ? -height : height)) return true;  // refused by size
  const uint64_t stride = static_cast<uint64_t>((width * bitCount + 31) / 32 * 4);
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  return uint64_t{14} + headerSize + stride * rows <= size;
}

// What the first image of a TIFF file needs, against what its strips or
// tiles hold. A strip or tile that runs past the end of the file, or strips
// too small for the declared pixels at the best ratio of their compression,
// mean the image cannot be whole. Compressions without such a ratio (fax,
// JPEG...) and headers the walk does not understand are left to the loader.
bool TiffCanHoldPixels(const uint8_t* data, size_t size) {
  if (size < 8) return true;
  const bool little = data[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t{data[at]} | uint32_t{data[at + 1]} << 8
                  : uint32_t{data[at]} << 8 | data[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const uint64_t ifd = u32(4);
  if (ifd + 2 > size) return true;
  const uint32_t entries = u16(ifd);
  if (ifd + 2 + uint64_t{entries} * 12 > size) return true;
  // A SHORT or LONG field: its type, count, first value (when it fits the
  // entry) and where the entry's value lies.
  struct Field {
    uint32_t type = 0, count = 0, value = 0;
    size_t at = 0;  // where the value itself lies (in the entry)
  };
  Field width, height, bits, compression, samples, offsets, counts;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + size_t{i} * 12;
    Field f{u16(at + 2), u32(at + 4), 0, at + 8};
    if (f.type != 3 && f.type != 4) continue;  // SHORT or LONG only
    f.value = f.type == 3 ? u16(at + 8) : u32(at + 8);
    switch (u16(at)) {
      case 256:
        width = f;
        break;
      case 257:
        height = f;
        break;
      case 258:
        bits = f;
        break;
      case 259:
        compression = f;
        break;
      case 277:
        samples = f;
        break;
      case 273:
      case 324:
        offsets = f;
        break;  // strip or tile offsets
      case 279:
      case 325:
        counts = f;
        break;  // strip or tile byte counts
      default:
        break;
    }
  }
  if (width.count != 1 || height.count != 1 || offsets.count == 0 || offsets.count != counts.count)
    return true;
  // Entry i of an array field: in the entry when it fits 4 bytes, else at
  // its offset; false when that lies outside the file.
  auto element = [&](const Field& f, uint32_t i, uint64_t* v) {
    const uint64_t unit = f.type == 3 ? 2 : 4;
    const uint64_t base = uint64_t{f.count} * unit <= 4 ? f.at : u32(f.at);
    const uint64_t at = base + i * unit;
    if (at + unit > size) return false;
    *v = unit == 2 ? u16(at) : u32(at);
    return true;
  };
  uint64_t total = 0;
  for (uint32_t i = 0; i < offsets.count; ++i) {
    uint64_t offset = 0;
    uint64_t count = 0;
    if (!element(offsets, i, &offset) || !element(counts, i, &count)) return true;
    if (offset + count > size) return false;  // cut short
    total += count;
  }
  uint64_t ratio = 0;
  switch (compression.count == 0 ? 1 : compression.value) {
    case 1:
      ratio = 1;
      break;  // none
    case 32773:
      ratio = 64;
      break;  // PackBits: 2 bytes give at most 128
    case 5:
      ratio = 3641;
      break;  // LZW: a code of 9 bits or more gives at most 4096 bytes
    case 8:
    case 32946:
      ratio = kMaxDeflateRatio;
      break;
    default:
      return true;
  }
  const uint64_t sampleCount = samples.count == 0 ? 1 : std::max<uint64_t>(samples.value, 1);
  uint64_t sampleBits = 1;  // of the first sample; the others are not smaller in practice
  if (bits.count != 0 && !element(bits, 0, &sampleBits)) return true;
  sampleBits = std::max<uint64_t>(sampleBits, 1);
  if (!SizeAllowed(width.value, height.value) || sampleCount > 16 || sampleBits > 64) return true;
  const uint64_t pixelBytes = uint64_t{width.value} * height.value * sampleCount * sampleBits / 8;
  return pixelBytes <= total * ratio;
}

ImageDecodeResult Decode(const char* type, const uint8_t* data, size_t size, DecodedImage* out) {
  const bool gif = std::strcmp(type, "gif") == 0;
  // Only the first frame of an animation is wanted, but gdk-pixbuf's loader
  // decodes and keeps every frame (each as large as its frame, up to the
  // screen). So once the whole file has been walked, the loader gets only
  // what precedes the end of the first frame, and a trailer.
  std::vector<uint8_t> firstFrame;
  if (gif) {
    const GifLayout layout = WalkGif(data, size);
    if (!layout.whole) return ImageDecodeResult::kCorrupt;
    if (layout.firstFrameEnd != 0 && layout.firstFrameEnd < size - 1) {
      firstFrame.reserve(layout.firstFrameEnd + 1);
      firstFrame.assign(data, data + layout.firstFrameEnd);
      firstFrame.push_back(0x3B);
      data = firstFrame.data();
      size = firstFrame.size();
    }
  }
  if (std::strcmp(type, "bmp") == 0 && !BmpCanHoldPixels(data, size))
    return ImageDecodeResult::kCorrupt;
  if (std::strcmp(type, "tiff") == 0 && !TiffCanHoldPixels(data, size))
    return ImageDecodeResult::kCorrupt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return ImageDecodeResult::kUnknownFormat;  // loader not installed
  // Released however this function ends (the pixbuf stays while out holds it).
  const std::unique_ptr<GdkPixbufLoader, void (*)(gpointer)> release(loader, g_object_unref);
  Progress progress;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &progress);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &progress);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &progress);
  // The loader must be closed even after a failed write (it frees the
  // decoder's state then); its errors are not needed, only success.
  const bool written = gdk_pixbuf_loader_write(loader, data, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  ImageDecodeResult result = ImageDecodeResult::kCorrupt;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr &&
      static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)) != progress.rows.size()) {
    pixbuf = nullptr;
  }
  // Most loaders close without error on data that simply stops (a download
  // cut short), handing out the rows decoded so far over blank ones, so
  // their image counts only if every row was reported decoded. The GIF
  // loader instead decodes the whole file when it is closed and fails the
  // close when a frame is cut; it reports the first frame once, at the
  // frame's own size (not its place on the screen), so there it is enough
  // that the frame was reported.
  const bool whole = gif ? progress.rowsDone > 0 : progress.rowsDone == progress.rows.size();
  if (!whole) pixbuf = nullptr;
  if (progress.tooLarge || progress.outOfMemory) {
    result = ImageDecodeResult::kTooLarge;
  } else if (pixbuf != nullptr) {
    // Checked again in case a loader never announced the size.
    result = SizeVerdict(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    if (result == ImageDecodeResult::kOk) result = Convert(pixbuf, out);
  }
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
