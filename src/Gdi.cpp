// The GDI subset on cairo: pens, fonts, lines, text and fills on an HDC.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "font_cache.h"
#include "gdi_handles.h"
#include "gdi_internal.h"
#include "module.h"
#include "port/codepage.h"

namespace {

using vantor::detail::GdiHandles;

// Whether hdc is a live device context; made-up and released ones are not.
bool LiveDC(HDC hdc) { return vantor::detail::LiveGdiHandles().Is(hdc, GdiHandles::Kind::kDC); }

// Whether obj is a live pen or font (the caller's or a DC's default one).
bool LiveObject(HGDIOBJ obj) {
  GdiHandles& handles = vantor::detail::LiveGdiHandles();
  return handles.Is(obj, GdiHandles::Kind::kObject) ||
         handles.Is(obj, GdiHandles::Kind::kStockObject);
}

// Pens are at most this wide (wider ones are drawn this wide), which bounds
// how far outside the image a line's pixels can reach into it.
constexpr int kMaxPenWidth = 1 << 16;

constexpr double kPi = 3.14159265358979323846;

// FreeType takes at most 65535 pixels to the em. Cairo turns a larger size
// into a font error that, worse, stays with the font face: every size not
// used before then fails too, in every DC of the process. Larger fonts are
// drawn at this size.
constexpr double kMaxFontSize = 65535;

void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                       GetBValue(color) / 255.0);
}

using vantor::port::ToUtf8;

struct FontMetrics {
  double ascent;
  double descent;
  double Cell() const { return ascent + descent; }
};

// Makes the font current on cr: face, slant, weight and size. A positive
// height is the cell (ascent + descent), a negative one the em size.
FontMetrics ApplyFont(cairo_t* cr, const HGDIOBJ__& font) {
  const LOGFONTW& lf = font.font;
  cairo_select_font_face(cr, font.family.empty() ? "sans-serif" : font.family.c_str(),
                         lf.lfItalic != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         lf.lfWeight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Unhinted metrics: the cell height comes out as asked, and advances are
  // summed before rounding, as one extent.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_font_extents_t fe;
  double size = 12;
  if (lf.lfHeight < 0) {
    size = -static_cast<double>(lf.lfHeight);
  } else if (lf.lfHeight > 0) {
    cairo_set_font_size(cr, 100);
    cairo_font_extents(cr, &fe);
    size =
        fe.ascent + fe.descent > 0 ? lf.lfHeight * 100.0 / (fe.ascent + fe.descent) : lf.lfHeight;
  }
  cairo_set_font_size(cr, std::min(size, kMaxFontSize));
  cairo_font_extents(cr, &fe);
  return FontMetrics{fe.ascent, fe.descent};
}

// Characters that a vertical ("@") font keeps upright: the full-width CJK
// ranges. Everything else lies along the line.
bool Upright(wchar_t c) {
  const auto u = static_cast<uint32_t>(c);
  return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x2E80 && u <= 0xA4CF) ||
         (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
         (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6) || u >= 0x20000;
}

double Advance(cairo_t* cr, const std::string& utf8) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, utf8.c_str(), &te);
  return te.x_advance;
}

// The extent of text in the current font of cr: the sum of the characters'
// advances and the cell height, rounded to pixels (a line longer than LONG
// holds is cut to it).
SIZE Extent(cairo_t* cr, const FontMetrics& m, const wchar_t* text, int c) {
  double along = 0;
  for (int i = 0; i < c; ++i) along += Advance(cr, ToUtf8(text + i, 1));
  along = std::clamp(along, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  return SIZE{static_cast<LONG>(std::lround(along)), static_cast<LONG>(std::lround(m.Cell()))};
}

// The target's area widened by a pixel on each side: what is drawn is cut to
// it first, since cairo's fixed-point coordinates cannot hold values near
// the ends of int (they would wrap onto the image).
struct Area {
  long long left, top, right, bottom;
};

Area TargetArea(cairo_t* cr) {
  cairo_surface_t* target = cairo_get_target(cr);
  return Area{-1, -1, cairo_image_surface_get_width(target) + 1LL,
              cairo_image_surface_get_height(target) + 1LL};
}

// Adds the rectangle (x, y, w, h), w and h not negative, cut to the area, to
// the path; nothing when it lies outside.
void AddRect(cairo_t* cr, const Area& area, long long x, long long y, long long w, long long h) {
  const long long left = std::max(x, area.left);
  const long long top = std::max(y, area.top);
  const long long right = std::min(x + w, area.right);
  const long long bottom = std::min(y + h, area.bottom);
  if (left < right && top < bottom) {
    cairo_rectangle(cr, static_cast<double>(left), static_cast<double>(top),
                    static_cast<double>(right - left), static_cast<double>(bottom - top));
  }
}

// Fills (x, y, w, h); a negative width or height extends to the left or up.
void FillRect(cairo_t* cr, long long x, long long y, long long w, long long h, COLORREF color) {
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  cairo_save(cr);
  SetSource(cr, color);
  AddRect(cr, TargetArea(cr), x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Cuts the segment (x0, y0)-(x1, y1) to the area (Liang-Barsky): the
// parameters t0 <= t1 of the part inside; false when no part is inside.
bool ClipSegment(const Area& area, double x0, double y0, double x1, double y1, double* t0,
                 double* t1) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - static_cast<double>(area.left), static_cast<double>(area.right) - x0,
                       y0 - static_cast<double>(area.top), static_cast<double>(area.bottom) - y0};
  *t0 = 0;
  *t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      *t0 = std::max(*t0, t);
    } else {
      *t1 = std::min(*t1, t);
    }
  }
  return *t0 <= *t1;
}

void DrawText(HDC hdc, int x, int y, const wchar_t* text, int c) {
  cairo_t* cr = hdc->cr;
  cairo_save(cr);
  const FontMetrics m = ApplyFont(cr, hdc->font);
  const SIZE ext = Extent(cr, m, text, c);
  const double angle = -static_cast<double>(hdc->font.font.lfEscapement) * kPi / 1800.0;
  // Only the part of the line near the image is drawn: cairo's fixed-point
  // device coordinates cannot hold points far outside it (they would wrap
  // onto the image). The line's stretch within `margin` of the image, as
  // distances along the line, is [first, last]; glyphs and background
  // outside it cannot reach the image.
  const double margin = 4 * m.Cell() + 64;
  const Area target = TargetArea(cr);
  const Area reach{target.left - static_cast<long long>(margin),
                   target.top - static_cast<long long>(margin),
                   target.right + static_cast<long long>(margin),
                   target.bottom + static_cast<long long>(margin)};
  const double length = std::max<double>(ext.cx, 1);
  double t0 = 0;
  double t1 = 1;
  if (!ClipSegment(reach, x, y, x + length * std::cos(angle), y + length * std::sin(angle), &t0,
                   &t1)) {
    cairo_restore(cr);
    return;
  }
  const double first = t0 * length - margin;
  const double last = t1 * length + margin;
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  if (hdc->bkMode == OPAQUE) {
    SetSource(cr, hdc->bkColor);
    const double from = std::max<double>(first, 0);
    const double to = std::min<double>(last, ext.cx);
    if (from < to) {
      cairo_rectangle(cr, from, 0, to - from, ext.cy);
      cairo_fill(cr);
    }
  }
  SetSource(cr, hdc->textColor);
  const bool vertical = hdc->font.font.lfFaceName[0] == L'@';
  double along = 0;
  for (int i = 0; i < c && along <= last; ++i) {
    const std::string one = ToUtf8(text + i, 1);
    const double advance = Advance(cr, one);
    if (along + advance < first) {
      along += advance;
      continue;
    }
    if (vertical && Upright(text[i])) {
      // Turn the glyph back upright, centred in its square of the line.
      cairo_save(cr);
      cairo_translate(cr, along + advance / 2, m.Cell() / 2);
      cairo_rotate(cr, -angle);
      cairo_move_to(cr, -advance / 2, -m.Cell() / 2 + m.ascent);
      cairo_show_text(cr, one.c_str());
      cairo_restore(cr);
    } else {
      cairo_move_to(cr, along, m.ascent);
      cairo_show_text(cr, one.c_str());
    }
    along += advance;
  }
  cairo_restore(cr);
}

}  // namespace

namespace vantor::detail {

HDC CreateSurfaceDC(cairo_surface_t* surface) {
  auto* dc = new HDC__;
  dc->cr = cairo_create(surface);
  dc->defaultFont.font.lfHeight = -12;
  dc->defaultFont.font.lfWeight = FW_NORMAL;
  dc->defaultFont.family = "sans-serif";
  dc->pen = dc->defaultPen;
  dc->font = dc->defaultFont;
  dc->selectedPen = &dc->defaultPen;
  dc->selectedFont = &dc->defaultFont;
  GdiHandles& handles = LiveGdiHandles();
  handles.Add(&dc->defaultPen, GdiHandles::Kind::kStockObject);
  handles.Add(&dc->defaultFont, GdiHandles::Kind::kStockObject);
  handles.Add(dc, GdiHandles::Kind::kDC);
  return dc;
}

void DeleteSurfaceDC(HDC hdc) {
  GdiHandles& handles = LiveGdiHandles();
  if (!handles.Take(hdc, GdiHandles::Kind::kDC)) return;
  handles.Take(&hdc->defaultPen, GdiHandles::Kind::kStockObject);
  handles.Take(&hdc->defaultFont, GdiHandles::Kind::kStockObject);
  cairo_surface_flush(cairo_get_target(hdc->cr));
  cairo_destroy(hdc->cr);
  delete hdc;
}

bool SaveSelection(HDC hdc, DcSelection* saved) {
  if (!LiveDC(hdc)) return false;
  saved->pen = hdc->pen;
  saved->font = hdc->font;
  saved->penHandle = hdc->selectedPen;
  saved->fontHandle = hdc->selectedFont;
  return true;
}

void RestoreSelection(HDC hdc, const DcSelection& saved) {
  if (!LiveDC(hdc)) return;
  hdc->pen = saved.pen;
  hdc->font = saved.font;
  hdc->selectedPen = saved.penHandle;
  hdc->selectedFont = saved.fontHandle;
}

}  // namespace vantor::detail

HPEN CreatePen(int, int cWidth, COLORREF color) {
  auto* pen = new HGDIOBJ__(HGDIOBJ__::Kind::kPen);
  pen->penWidth = std::clamp(cWidth, 1, kMaxPenWidth);
  pen->penColor = color & 0xFFFFFFu;
  vantor::detail::LiveGdiHandles().Add(pen, GdiHandles::Kind::kObject);
  return pen;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) return nullptr;
  auto* font = new HGDIOBJ__(HGDIOBJ__::Kind::kFont);
  font->font = *lf;
  font->font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  font->family = vantor::detail::FontFamilies().Lookup(font->font.lfFaceName);
  vantor::detail::LiveGdiHandles().Add(font, GdiHandles::Kind::kObject);
  return font;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  if (!LiveDC(hdc) || !LiveObject(obj)) return nullptr;
  HGDIOBJ previous = nullptr;
  if (obj->kind == HGDIOBJ__::Kind::kPen) {
    previous = hdc->selectedPen;
    hdc->pen = *obj;
    hdc->selectedPen = obj;
  } else {
    previous = hdc->selectedFont;
    hdc->font = *obj;
    hdc->selectedFont = obj;
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ obj) {
  GdiHandles& handles = vantor::detail::LiveGdiHandles();
  // A DC's default object, like a stock object on Windows, is not deleted.
  if (handles.Is(obj, GdiHandles::Kind::kStockObject)) return TRUE;
  if (!handles.Take(obj, GdiHandles::Kind::kObject)) return FALSE;
  delete obj;
  return TRUE;
}

int SetBkMode(HDC hdc, int mode) {
  if (!LiveDC(hdc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int previous = hdc->bkMode;
  hdc->bkMode = mode;
  return previous;
}

int GetBkMode(HDC hdc) { return LiveDC(hdc) ? hdc->bkMode : 0; }

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  if (!LiveDC(hdc)) return CLR_INVALID;
  const COLORREF previous = hdc->textColor;
  hdc->textColor = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetTextColor(HDC hdc) { return LiveDC(hdc) ? hdc->textColor : CLR_INVALID; }

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  if (!LiveDC(hdc)) return CLR_INVALID;
  const COLORREF previous = hdc->bkColor;
  hdc->bkColor = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetBkColor(HDC hdc) { return LiveDC(hdc) ? hdc->bkColor : CLR_INVALID; }

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  if (!LiveDC(hdc)) return FALSE;
  if (previous != nullptr) *previous = hdc->pos;
  hdc->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  if (!LiveDC(hdc)) return FALSE;
  // Wide arithmetic: the points may lie anywhere in int.
  const long long x0 = hdc->pos.x;
  const long long y0 = hdc->pos.y;
  const long long x1 = x;
  const long long y1 = y;
  hdc->pos = POINT{x, y};
  const long long w = hdc->pen.penWidth;
  const long long before = (w - 1) / 2;  // a wide pen is centred on the line
  cairo_t* cr = hdc->cr;
  // Axis-parallel lines are filled as exact pixel runs; the end point is
  // left out, as GDI does.
  if (y0 == y1 && x0 != x1) {
    const long long first = x0 < x1 ? x0 : x1 + 1;
    FillRect(cr, first, y1 - before, std::llabs(x1 - x0), w, hdc->pen.penColor);
  } else if (x0 == x1 && y0 != y1) {
    const long long first = y0 < y1 ? y0 : y1 + 1;
    FillRect(cr, x1 - before, first, w, std::llabs(y1 - y0), hdc->pen.penColor);
  } else if (x0 != x1 || y0 != y1) {
    // Other lines step one pixel along the major axis at a time (Bresenham),
    // from the start point up to, not including, the end point, as GDI does.
    // Only the pen's squares that reach the image are drawn. A line much
    // longer than the image is first cut to the image (widened by the pen),
    // so that the steps stay as few as the image is large; its pixels then
    // follow the cut part's own end points, which may differ by a pixel from
    // those of the whole line.
    const Area area = TargetArea(cr);
    const Area reach{area.left - w, area.top - w, area.right + w, area.bottom + w};
    long long ax = x0;
    long long ay = y0;
    long long bx = x1;
    long long by = y1;
    bool drawEnd = false;
    const long long steps = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    if (steps > 2 * ((reach.right - reach.left) + (reach.bottom - reach.top))) {
      double t0 = 0;
      double t1 = 1;
      if (!ClipSegment(reach, static_cast<double>(x0), static_cast<double>(y0),
                       static_cast<double>(x1), static_cast<double>(y1), &t0, &t1)) {
        return TRUE;  // nothing of it on the image
      }
      ax = std::llround(static_cast<double>(x0) + t0 * static_cast<double>(x1 - x0));
      ay = std::llround(static_cast<double>(y0) + t0 * static_cast<double>(y1 - y0));
      bx = std::llround(static_cast<double>(x0) + t1 * static_cast<double>(x1 - x0));
      by = std::llround(static_cast<double>(y0) + t1 * static_cast<double>(y1 - y0));
      drawEnd = t1 < 1;  // a cut end is not the line's own end point
    }
    cairo_save(cr);
    SetSource(cr, hdc->pen.penColor);
    const long long dx = std::llabs(bx - ax);
    const long long dy = -std::llabs(by - ay);
    const int sx = ax < bx ? 1 : -1;
    const int sy = ay < by ? 1 : -1;
    long long err = dx + dy;
    long long cx = ax;
    long long cy = ay;
    while (cx != bx || cy != by) {
      AddRect(cr, area, cx - before, cy - before, w, w);
      const long long e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        cx += sx;
      }
      if (e2 <= dx) {
        err += dx;
        cy += sy;
      }
    }
    if (drawEnd) AddRect(cr, area, bx - before, by - before, w, w);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

BOOL GetTextExtentPoint32W(HDC hdc, const wchar_t* text, int c, SIZE* size) {
  if (!LiveDC(hdc) || text == nullptr || c < 0 || size == nullptr) return FALSE;
  cairo_save(hdc->cr);
  const FontMetrics m = ApplyFont(hdc->cr, hdc->font);
  *size = Extent(hdc->cr, m, text, c);
  cairo_restore(hdc->cr);
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, const wchar_t* text, int c) {
  if (!LiveDC(hdc) || text == nullptr || c < 0) return FALSE;
  DrawText(hdc, x, y, text, c);
  return cairo_status(hdc->cr) == CAIRO_STATUS_SUCCESS;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT c,
                 const int*) {
  if (!LiveDC(hdc)) return FALSE;
  if ((options & ETO_OPAQUE) != 0 && rect != nullptr) {
    FillRect(hdc->cr, rect->left, rect->top, static_cast<long long>(rect->right) - rect->left,
             static_cast<long long>(rect->bottom) - rect->top, hdc->bkColor);
  }
  if (text != nullptr && c > 0) DrawText(hdc, x, y, text, static_cast<int>(c));
  return cairo_status(hdc->cr) == CAIRO_STATUS_SUCCESS;
}
