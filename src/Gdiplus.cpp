// Gdiplus::Image, Bitmap and Graphics on cairo image surfaces.
#include "vantor/win/gdiplus.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "gdi_internal.h"
#include "port/codepage.h"
#include "port/filesystem.h"
#include "port/image_codec.h"

namespace Gdiplus {

namespace {

// The classes hold cairo's objects as opaque pointers (the header names no
// cairo type); these turn them back and forth.
cairo_surface_t* Raw(vantor::detail::CanvasSurface* surface) {
  return reinterpret_cast<cairo_surface_t*>(surface);
}
cairo_t* Raw(vantor::detail::CanvasContext* context) { return reinterpret_cast<cairo_t*>(context); }
vantor::detail::CanvasSurface* Opaque(cairo_surface_t* surface) {
  return reinterpret_cast<vantor::detail::CanvasSurface*>(surface);
}
vantor::detail::CanvasContext* Opaque(cairo_t* context) {
  return reinterpret_cast<vantor::detail::CanvasContext*>(context);
}

std::string PathToUtf8(const wchar_t* path) { return vantor::port::WideToPath(path); }

// Image files larger than this are refused unread: no image the decoders
// accept (at most 2^26 pixels) needs more.
constexpr uint64_t kMaxImageFileBytes = 512ull << 20;

// Reads a whole regular file; false when it cannot be opened or read, is not
// a regular file (a FIFO or device would block or never end) or is too large.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return vantor::port::ReadWholeFile(path, kMaxImageFileBytes, bytes).ok();
}

// cairo's PNG writer output, collected in a string (no exception may cross
// into cairo).
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

_cairo_surface* NewSurface(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

const cairo_user_data_key_t kPixelOwnerKey{};

void ReleasePixelOwner(void* owner) { delete static_cast<std::shared_ptr<void>*>(owner); }

// A surface over the decoded pixels themselves (no copy): it keeps their
// owner until it is destroyed. Null when memory runs out.
_cairo_surface* AdoptPixels(vantor::port::DecodedImage decoded) {
  // The owner is made first: if memory runs out there, no surface is left behind.
  auto owner = std::make_unique<std::shared_ptr<void>>(std::move(decoded.storage));
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(decoded.pixels), CAIRO_FORMAT_ARGB32, decoded.width,
      decoded.height, decoded.width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  if (cairo_surface_set_user_data(surface, &kPixelOwnerKey, owner.get(), ReleasePixelOwner) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);  // before the pixels go
    return nullptr;
  }
  owner.release();  // now the surface's
  return surface;
}

uint32_t* PixelAt(cairo_surface_t* surface, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) *
                                                cairo_image_surface_get_stride(surface)) +
         x;
}

bool Inside(cairo_surface_t* surface, int x, int y) {
  return surface != nullptr && x >= 0 && y >= 0 && x < cairo_image_surface_get_width(surface) &&
         y < cairo_image_surface_get_height(surface);
}

}  // namespace

// ---- Image ----

Image::Image(const wchar_t* filename, BOOL) {
  if (filename == nullptr) {
    m_status = InvalidParameter;
    return;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(PathToUtf8(filename), &bytes)) {
    m_status = FileNotFound;
    return;
  }
  vantor::port::DecodedImage decoded;
  switch (vantor::port::DecodeImage(bytes.data(), bytes.size(), &decoded)) {
    case vantor::port::ImageDecodeResult::kOk:
      break;
    case vantor::port::ImageDecodeResult::kUnknownFormat:
      m_status = UnknownImageFormat;
      return;
    case vantor::port::ImageDecodeResult::kTooLarge:
      m_status = OutOfMemory;
      return;
    case vantor::port::ImageDecodeResult::kCorrupt:
      m_status = GenericError;
      return;
  }
  m_surface = Opaque(AdoptPixels(std::move(decoded)));
  if (m_surface == nullptr) m_status = OutOfMemory;
}

Image::Image(INT width, INT height) {
  if (width <= 0 || height <= 0) {
    m_status = InvalidParameter;
    return;
  }
  m_surface = Opaque(NewSurface(width, height));
  if (m_surface == nullptr) m_status = OutOfMemory;
}

Image* Image::FromFile(const wchar_t* filename, BOOL useEmbeddedColorManagement) {
  return new Image(filename, useEmbeddedColorManagement);
}

Image::~Image() {
  if (m_surface != nullptr) cairo_surface_destroy(Raw(m_surface));
}

// Like GDI+, a successful call leaves the last status as it was.
UINT Image::GetWidth() {
  if (m_surface == nullptr) return 0;
  return static_cast<UINT>(cairo_image_surface_get_width(Raw(m_surface)));
}

UINT Image::GetHeight() {
  if (m_surface == nullptr) return 0;
  return static_cast<UINT>(cairo_image_surface_get_height(Raw(m_surface)));
}

Status Image::GetLastStatus() {
  const Status status = m_status;
  m_status = Ok;
  return status;
}

Status Image::SaveAsPng(const wchar_t* filename) {
  if (filename == nullptr || m_surface == nullptr) return m_status = InvalidParameter;
  cairo_surface_flush(Raw(m_surface));
  // Encoded in memory, then the file is replaced whole: a failed write
  // leaves an existing file as it was.
  std::string png;
  const cairo_status_t status =
      cairo_surface_write_to_png_stream(Raw(m_surface), AppendToString, &png);
  if (status == CAIRO_STATUS_SUCCESS &&
      vantor::port::WriteWholeFile(PathToUtf8(filename), png.data(), png.size()).ok()) {
    return Ok;
  }
  return m_status = status == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : Win32Error;
}

Status Image::GetPixel(INT x, INT y, Color* color) {
  if (color == nullptr || !Inside(Raw(m_surface), x, y)) return m_status = InvalidParameter;
  cairo_surface_flush(Raw(m_surface));
  const uint32_t p = *PixelAt(Raw(m_surface), x, y);
  const uint32_t a = p >> 24;
  auto straight = [a](uint32_t c) { return static_cast<BYTE>(a == 0 ? 0 : (c * 255 + a / 2) / a); };
  *color = Color(static_cast<BYTE>(a), straight((p >> 16) & 0xFF), straight((p >> 8) & 0xFF),
                 straight(p & 0xFF));
  return Ok;
}

Bitmap::Bitmap(INT width, INT height) : Image(width, height) {}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!Inside(Raw(m_surface), x, y)) return m_status = InvalidParameter;
  cairo_surface_flush(Raw(m_surface));
  const uint32_t a = color.GetA();
  auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
  *PixelAt(Raw(m_surface), x, y) =
      (a << 24) | (pre(color.GetR()) << 16) | (pre(color.GetG()) << 8) | pre(color.GetB());
  cairo_surface_mark_dirty(Raw(m_surface));
  return Ok;
}

// ---- Graphics ----

Graphics::Graphics(Image* image) : m_target(image) {
  if (image != nullptr && image->m_surface != nullptr) {
    m_cr = Opaque(cairo_create(Raw(image->m_surface)));
  } else {
    m_status = InvalidParameter;
  }
}

Graphics* Graphics::FromImage(Image* image) { return new Graphics(image); }

Graphics::~Graphics() {
  if (m_hdc != nullptr) vantor::detail::DeleteSurfaceDC(m_hdc);
  if (m_cr != nullptr) {
    cairo_surface_flush(cairo_get_target(Raw(m_cr)));
    cairo_destroy(Raw(m_cr));
  }
}

Status Graphics::Fail(Status status) {
  m_status = status;
  return status;
}

Status Graphics::GetLastStatus() {
  const Status status = m_status;
  m_status = Ok;
  return status;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) {
    return Fail(InvalidParameter);
  }
  m_mode = mode;
  return Ok;
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth,
                           INT srcheight, Unit srcUnit, const ImageAttributes* attributes) {
  if (m_hdc != nullptr) return Fail(ObjectBusy);
  if (m_cr == nullptr || image == nullptr || image->m_surface == nullptr || srcwidth < 0 ||
      srcheight < 0) {
    return Fail(InvalidParameter);
  }
  if (srcUnit != UnitPixel || attributes != nullptr) return Fail(NotImplemented);
  if (srcwidth == 0 || srcheight == 0 || dest.Width == 0 || dest.Height == 0) return Ok;

  // Only the part of the source inside the image is drawn, at the scale of
  // the whole source rectangle.
  cairo_surface_t* surface = Raw(image->m_surface);
  const long long width = cairo_image_surface_get_width(surface);
  const long long height = cairo_image_surface_get_height(surface);
  const long long x0 = std::max<long long>(srcx, 0);
  const long long y0 = std::max<long long>(srcy, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(srcx) + srcwidth, width);
  const long long y1 = std::min<long long>(static_cast<long long>(srcy) + srcheight, height);
  if (x0 >= x1 || y0 >= y1) return Ok;
  const double sx = static_cast<double>(dest.Width) / srcwidth;
  const double sy = static_cast<double>(dest.Height) / srcheight;
  const double dx = dest.X + (x0 - srcx) * sx;
  const double dy = dest.Y + (y0 - srcy) * sy;
  // The area drawn, cut to the target widened by a pixel: cairo's
  // fixed-point device coordinates cannot hold points far outside the
  // target (they would wrap onto it), so none is handed to it.
  cairo_surface_t* target = cairo_get_target(Raw(m_cr));
  const double clipLeft = std::max(std::min(dx, dx + (x1 - x0) * sx), -1.0);
  const double clipTop = std::max(std::min(dy, dy + (y1 - y0) * sy), -1.0);
  const double clipRight =
      std::min(std::max(dx, dx + (x1 - x0) * sx), cairo_image_surface_get_width(target) + 1.0);
  const double clipBottom =
      std::min(std::max(dy, dy + (y1 - y0) * sy), cairo_image_surface_get_height(target) + 1.0);
  if (clipLeft >= clipRight || clipTop >= clipBottom) return Ok;

  // The source is cut out as a surface of its own and padded at its edges,
  // so that no filter samples pixels outside the source rectangle.
  cairo_surface_t* part = nullptr;
  if (m_target != nullptr && surface == Raw(m_target->m_surface)) {
    // Drawing an image into itself: copy the part first.
    part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(x1 - x0),
                                      static_cast<int>(y1 - y0));
    cairo_t* copy = cairo_create(part);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(copy, surface, static_cast<double>(-x0), static_cast<double>(-y0));
    cairo_paint(copy);
    cairo_destroy(copy);
  } else {
    part = cairo_surface_create_for_rectangle(surface, static_cast<double>(x0),
                                              static_cast<double>(y0), static_cast<double>(x1 - x0),
                                              static_cast<double>(y1 - y0));
  }
  cairo_save(Raw(m_cr));
  cairo_rectangle(Raw(m_cr), clipLeft, clipTop, clipRight - clipLeft, clipBottom - clipTop);
  cairo_clip(Raw(m_cr));
  cairo_translate(Raw(m_cr), dx, dy);
  cairo_scale(Raw(m_cr), sx, sy);
  cairo_set_source_surface(Raw(m_cr), part, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(Raw(m_cr));
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  switch (m_mode) {
    case InterpolationModeNearestNeighbor:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
      break;
    case InterpolationModeHighQuality:
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBilinear:
    case InterpolationModeHighQualityBicubic:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
      break;
    default:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
      break;
  }
  cairo_paint(Raw(m_cr));
  cairo_restore(Raw(m_cr));
  cairo_surface_destroy(part);
  return cairo_status(Raw(m_cr)) == CAIRO_STATUS_SUCCESS ? Ok : Fail(GenericError);
}

Status Graphics::DrawImage(Image* image, const Rect& destRect) {
  if (image == nullptr || image->m_surface == nullptr) return Fail(InvalidParameter);
  return DrawImage(image, destRect, 0, 0, static_cast<INT>(image->GetWidth()),
                   static_cast<INT>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (image == nullptr || image->m_surface == nullptr) return Fail(InvalidParameter);
  const INT w = static_cast<INT>(image->GetWidth());
  const INT h = static_cast<INT>(image->GetHeight());
  return DrawImage(image, Rect(x, y, w, h), 0, 0, w, h, UnitPixel);
}

Status Graphics::Clear(const Color& color) {
  if (m_hdc != nullptr) return Fail(ObjectBusy);
  if (m_cr == nullptr) return Fail(InvalidParameter);
  cairo_save(Raw(m_cr));
  cairo_set_operator(Raw(m_cr), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(Raw(m_cr), color.GetR() / 255.0, color.GetG() / 255.0, color.GetB() / 255.0,
                        color.GetA() / 255.0);
  cairo_paint(Raw(m_cr));
  cairo_restore(Raw(m_cr));
  return Ok;
}

HDC Graphics::GetHDC() {
  if (m_cr == nullptr || m_hdc != nullptr) {
    Fail(m_cr == nullptr ? InvalidParameter : ObjectBusy);
    return nullptr;
  }
  cairo_surface_flush(cairo_get_target(Raw(m_cr)));
  m_hdc = vantor::detail::CreateSurfaceDC(cairo_get_target(Raw(m_cr)));
  return m_hdc;
}

void Graphics::ReleaseHDC(HDC hdc) {
  if (hdc == nullptr || hdc != m_hdc) return;
  vantor::detail::DeleteSurfaceDC(m_hdc);
  m_hdc = nullptr;
}

}  // namespace Gdiplus
