// Gdiplus::Image, Gdiplus::Bitmap and Gdiplus::Graphics on cairo: images in
// memory (32-bit ARGB), loaded from PNG, JPEG, BMP, GIF, TIFF or ICO files,
// drawn scaled into one another and saved as PNG.
//
// An Image owns its pixels. A Graphics draws into the image it was made for
// (the image must outlive it, as in GDI+). Failures are reported through
// Status results and each object's last-status value (GetLastStatus returns
// it and resets it to Ok); nothing throws except std::bad_alloc. Threads: an
// object on one thread at a time; different objects on different threads.
#ifndef VANTOR_WIN_GDIPLUS_H_
#define VANTOR_WIN_GDIPLUS_H_

#include "vantor/export.h"
#include "vantor/win/gdi.h"
#include "vantor/win/types.h"

// The drawing engine's objects, opaque here so that the engine can change
// without changing these classes' layout.
namespace vantor::detail {
struct CanvasContext;
struct CanvasSurface;
}  // namespace vantor::detail

namespace Gdiplus {

using INT = int;
using ARGB = DWORD;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4 };

// Sampling of scaled draws: NearestNeighbor repeats source pixels; the
// others blend neighbours (bilinear, or cairo's "good" filter for the high
// quality modes). Samples never reach outside the source rectangle.
enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

struct Rect {
  Rect() : X(0), Y(0), Width(0), Height(0) {}
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

// A colour with alpha, 0xAARRGGBB.
class Color {
 public:
  Color() : m_argb(0xFF000000u) {}
  Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : m_argb(argb) {}
  BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(m_argb); }
  ARGB GetValue() const { return m_argb; }
  void SetValue(ARGB argb) { m_argb = argb; }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) |
           (static_cast<ARGB>(g) << 8) | b;
  }

 private:
  ARGB m_argb;
};

// Image attributes (colour remapping) are not provided; draws accept null only.
class ImageAttributes;

class VANTOR_EXPORT Image {
 public:
  // Loads a PNG, JPEG, BMP, GIF (first frame), TIFF or ICO file (the format
  // is told by the content, not the name). On failure the image is empty and GetLastStatus gives
  // FileNotFound, UnknownImageFormat, OutOfMemory or GenericError (a
  // truncated or corrupt file). Colour profiles are not applied. An image
  // larger than 32767 pixels a side or 2^26 pixels in all, or a file that
  // declares more pixels than its data could code, fails from its header,
  // before the pixels are allocated. A GIF whose first frame is smaller than
  // its logical screen loads at the screen's size, transparent outside the
  // frame; a frame whose LZW data ends early is transparent where it stops.
  explicit Image(const wchar_t* filename, BOOL useEmbeddedColorManagement = FALSE);
  // As the constructor, on the heap; null only if memory runs out.
  static Image* FromFile(const wchar_t* filename, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Size in pixels; 0 for an image that failed to load, whose failure stays
  // in the last status.
  UINT GetWidth();
  UINT GetHeight();
  // Returns the last failure (Ok if none since the last call) and resets it
  // to Ok. Successful calls do not reset it, as in GDI+.
  Status GetLastStatus();
  // Writes the image as a PNG file.
  Status SaveAsPng(const wchar_t* filename);
  // One pixel as straight (not premultiplied) ARGB.
  Status GetPixel(INT x, INT y, Color* color);

 protected:
  Image(INT width, INT height);

  friend class Graphics;
  vantor::detail::CanvasSurface* m_surface = nullptr;  // null for an image that failed to load
  Status m_status = Ok;
};

// An image made in memory, fully transparent at first.
class VANTOR_EXPORT Bitmap : public Image {
 public:
  Bitmap(INT width, INT height);
  explicit Bitmap(const wchar_t* filename, BOOL useEmbeddedColorManagement = FALSE)
      : Image(filename, useEmbeddedColorManagement) {}
  Status SetPixel(INT x, INT y, const Color& color);
};

class VANTOR_EXPORT Graphics {
 public:
  // Draws into image (which must outlive this object). A null or empty
  // image gives a Graphics whose draws fail with InvalidParameter.
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image);
  // Releases an HDC still taken from this object.
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Draws the source rectangle (srcx, srcy, srcwidth, srcheight) of image
  // scaled into destRect, using the interpolation mode. Only UnitPixel and
  // null attributes are supported (NotImplemented otherwise); a source
  // without area or a null image gives InvalidParameter; a destination with
  // a negative width or height mirrors the image as in GDI+. Parts of the
  // source outside the image are not drawn. Any int destination is
  // accepted; only its part on the target is drawn.
  Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth,
                   INT srcheight, Unit srcUnit, const ImageAttributes* attributes = nullptr);
  // The whole image scaled into destRect / at its own size at (x, y).
  Status DrawImage(Image* image, const Rect& destRect);
  Status DrawImage(Image* image, INT x, INT y);
  // Fills the whole target with a colour (alpha included, replacing pixels).
  Status Clear(const Color& color);

  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return m_mode; }
  // Returns the last failure (Ok if none since the last call) and resets it.
  Status GetLastStatus();

  // A device context over the same image. While it is out, the Graphics'
  // own draws fail with ObjectBusy. Give it back with ReleaseHDC.
  HDC GetHDC();
  void ReleaseHDC(HDC hdc);

 private:
  Status Fail(Status status);

  vantor::detail::CanvasContext* m_cr = nullptr;
  Image* m_target = nullptr;
  HDC m_hdc = nullptr;
  InterpolationMode m_mode = InterpolationModeBilinear;
  Status m_status = Ok;
};

}  // namespace Gdiplus

#endif  // VANTOR_WIN_GDIPLUS_H_
