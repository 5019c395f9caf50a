// Internal: the device context behind HDC and the GDI objects behind HGDIOBJ,
// shared by the GDI subset (Gdi.cpp) and Gdiplus::Graphics (Gdiplus.cpp).
#ifndef VANTOR_GDI_INTERNAL_H_
#define VANTOR_GDI_INTERNAL_H_

#include <cairo.h>

#include <string>

#include "vantor/win/gdi.h"

struct HGDIOBJ__ {
  enum class Kind { kPen, kFont };
  explicit HGDIOBJ__(Kind k) : kind(k) {}

  Kind kind;
  // Pen.
  int penWidth = 1;
  COLORREF penColor = 0;
  // Font: the description and the installed family that serves its face.
  LOGFONTW font{};
  std::string family;
};

struct HDC__ {
  cairo_t* cr = nullptr;
  int bkMode = OPAQUE;
  COLORREF textColor = 0x000000;
  COLORREF bkColor = 0xFFFFFF;
  POINT pos{0, 0};
  HGDIOBJ__ defaultPen{HGDIOBJ__::Kind::kPen};
  HGDIOBJ__ defaultFont{HGDIOBJ__::Kind::kFont};
  // What is selected: a copy of the object's values and the handle that
  // SelectObject hands back when it is replaced.
  HGDIOBJ__ pen{HGDIOBJ__::Kind::kPen};
  HGDIOBJ__ font{HGDIOBJ__::Kind::kFont};
  HGDIOBJ selectedPen = nullptr;
  HGDIOBJ selectedFont = nullptr;
};

namespace vantor::detail {

// A DC that draws on surface (which it references while it lives).
HDC CreateSurfaceDC(cairo_surface_t* surface);
void DeleteSurfaceDC(HDC hdc);

// What a DC has selected: the pen's and font's values and their handles.
// A helper that selects objects of its own saves this first and puts it back
// afterwards, so the DC's pen and font are unchanged even when the caller
// deleted the ones it had selected (their handles could not be selected again).
struct DcSelection {
  HGDIOBJ__ pen{HGDIOBJ__::Kind::kPen};
  HGDIOBJ__ font{HGDIOBJ__::Kind::kFont};
  HGDIOBJ penHandle = nullptr;
  HGDIOBJ fontHandle = nullptr;
};
// False (and nothing saved) for a DC that is not live.
bool SaveSelection(HDC hdc, DcSelection* saved);
// Nothing for a DC that is not live.
void RestoreSelection(HDC hdc, const DcSelection& saved);

}  // namespace vantor::detail

#endif  // VANTOR_GDI_INTERNAL_H_
