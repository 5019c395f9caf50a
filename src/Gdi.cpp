// The GDI subset on cairo: pens, fonts, lines, text and fills on an HDC.
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "font_cache.h"
#include "gdi_internal.h"
#include "module.h"
#include "port/codepage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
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
    size = fe.ascent + fe.descent > 0 ? lf.lfHeight * 100.0 / (fe.ascent + fe.descent) : lf.lfHeight;
  }
  cairo_set_font_size(cr, size);
  cairo_font_extents(cr, &fe);
  return FontMetrics{fe.ascent, fe.descent};
}

// Characters that a vertical ("@") font keeps upright: the full-width CJK
// ranges. Everything else lies along the line.
bool Upright(wchar_t c) {
  const auto u = static_cast<uint32_t>(c);
  return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6) || u >= 0x20000;
}

double Advance(cairo_t* cr, const std::string& utf8) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, utf8.c_str(), &te);
  return te.x_advance;
}

// The extent of text in the current font of cr: the sum of the characters'
// advances and the cell height, rounded to pixels.
SIZE Extent(cairo_t* cr, const FontMetrics& m, const wchar_t* text, int c) {
  double along = 0;
  for (int i = 0; i < c; ++i) along += Advance(cr, ToUtf8(text + i, 1));
  return SIZE{static_cast<LONG>(std::lround(along)), static_cast<LONG>(std::lround(m.Cell()))};
}

void DrawText(HDC hdc, int x, int y, const wchar_t* text, int c) {
  cairo_t* cr = hdc->cr;
  cairo_save(cr);
  const FontMetrics m = ApplyFont(cr, hdc->font);
  const SIZE ext = Extent(cr, m, text, c);
  const double angle = -hdc->font.font.lfEscapement * kPi / 1800.0;
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  if (hdc->bkMode == OPAQUE) {
    SetSource(cr, hdc->bkColor);
    cairo_rectangle(cr, 0, 0, ext.cx, ext.cy);
    cairo_fill(cr);
  }
  SetSource(cr, hdc->textColor);
  const bool vertical = hdc->font.font.lfFaceName[0] == L'@';
  double along = 0;
  for (int i = 0; i < c; ++i) {
    const std::string one = ToUtf8(text + i, 1);
    const double advance = Advance(cr, one);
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

void FillRect(cairo_t* cr, double x, double y, double w, double h, COLORREF color) {
  cairo_save(cr);
  SetSource(cr, color);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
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
  return dc;
}

void DeleteSurfaceDC(HDC hdc) {
  if (hdc == nullptr) return;
  cairo_surface_flush(cairo_get_target(hdc->cr));
  cairo_destroy(hdc->cr);
  delete hdc;
}

}  // namespace vantor::detail

HPEN CreatePen(int, int cWidth, COLORREF color) {
  auto* pen = new HGDIOBJ__(HGDIOBJ__::Kind::kPen);
  pen->penWidth = cWidth < 1 ? 1 : cWidth;
  pen->penColor = color & 0xFFFFFFu;
  return pen;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) return nullptr;
  auto* font = new HGDIOBJ__(HGDIOBJ__::Kind::kFont);
  font->font = *lf;
  font->font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  font->family = vantor::detail::FontFamilies().Lookup(font->font.lfFaceName);
  return font;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  if (hdc == nullptr || obj == nullptr) return nullptr;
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
  if (obj == nullptr) return FALSE;
  delete obj;
  return TRUE;
}

int SetBkMode(HDC hdc, int mode) {
  if (hdc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int previous = hdc->bkMode;
  hdc->bkMode = mode;
  return previous;
}

int GetBkMode(HDC hdc) { return hdc != nullptr ? hdc->bkMode : 0; }

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  if (hdc == nullptr) return CLR_INVALID;
  const COLORREF previous = hdc->textColor;
  hdc->textColor = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetTextColor(HDC hdc) { return hdc != nullptr ? hdc->textColor : CLR_INVALID; }

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  if (hdc == nullptr) return CLR_INVALID;
  const COLORREF previous = hdc->bkColor;
  hdc->bkColor = color & 0xFFFFFFu;
  return previous;
}

COLORREF GetBkColor(HDC hdc) { return hdc != nullptr ? hdc->bkColor : CLR_INVALID; }

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  if (hdc == nullptr) return FALSE;
  if (previous != nullptr) *previous = hdc->pos;
  hdc->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  if (hdc == nullptr) return FALSE;
  const LONG x0 = hdc->pos.x;
  const LONG y0 = hdc->pos.y;
  hdc->pos = POINT{x, y};
  const int w = hdc->pen.penWidth;
  const int before = (w - 1) / 2;  // a wide pen is centred on the line
  cairo_t* cr = hdc->cr;
  // Axis-parallel lines are filled as exact pixel runs; the end point is
  // left out, as GDI does.
  if (y0 == y && x0 != x) {
    const LONG first = x0 < x ? x0 : x + 1;
    FillRect(cr, first, y - before, std::labs(x - x0), w, hdc->pen.penColor);
  } else if (x0 == x && y0 != y) {
    const LONG first = y0 < y ? y0 : y + 1;
    FillRect(cr, x - before, first, w, std::labs(y - y0), hdc->pen.penColor);
  } else if (x0 != x || y0 != y) {
    // Other lines step one pixel along the major axis at a time (Bresenham),
    // from the start point up to, not including, the end point, as GDI does.
    cairo_save(cr);
    SetSource(cr, hdc->pen.penColor);
    const long dx = std::labs(static_cast<long>(x) - x0);
    const long dy = -std::labs(static_cast<long>(y) - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    long err = dx + dy;
    long cx = x0;
    long cy = y0;
    while (cx != x || cy != y) {
      cairo_rectangle(cr, cx - before, cy - before, w, w);
      const long e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        cx += sx;
      }
      if (e2 <= dx) {
        err += dx;
        cy += sy;
      }
    }
    cairo_fill(cr);
    cairo_restore(cr);
  }
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

BOOL GetTextExtentPoint32W(HDC hdc, const wchar_t* text, int c, SIZE* size) {
  if (hdc == nullptr || text == nullptr || c < 0 || size == nullptr) return FALSE;
  cairo_save(hdc->cr);
  const FontMetrics m = ApplyFont(hdc->cr, hdc->font);
  *size = Extent(hdc->cr, m, text, c);
  cairo_restore(hdc->cr);
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, const wchar_t* text, int c) {
  if (hdc == nullptr || text == nullptr || c < 0) return FALSE;
  DrawText(hdc, x, y, text, c);
  return cairo_status(hdc->cr) == CAIRO_STATUS_SUCCESS;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT c,
                 const int*) {
  if (hdc == nullptr) return FALSE;
  if ((options & ETO_OPAQUE) != 0 && rect != nullptr) {
    FillRect(hdc->cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             hdc->bkColor);
  }
  if (text != nullptr && c > 0) DrawText(hdc, x, y, text, static_cast<int>(c));
  return cairo_status(hdc->cr) == CAIRO_STATUS_SUCCESS;
}
