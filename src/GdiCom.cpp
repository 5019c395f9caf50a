// Drawing helpers: three- and nine-slice stretching, frames, lines, fills
// and centred text.
#include "vantor/GdiCom.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "gdi_internal.h"

namespace GDI_COM {

namespace {

// The geometry is computed in 64 bits (rectangles may reach the ends of
// int, where widths and sums overflow) and cut to int where it is drawn.
using Wide = long long;

// Clamps rather than wraps: 3000000000 becomes INT32_MAX and -3000000000 becomes INT32_MIN.
int Narrow(Wide v) { return static_cast<int>(std::clamp<Wide>(v, INT32_MIN, INT32_MAX)); }

RECT MakeRect(Wide left, Wide top, Wide right, Wide bottom) {
  return RECT{Narrow(left), Narrow(top), Narrow(right), Narrow(bottom)};
}

// Draws source (x, y, w, h) of the image into destination (x, y, w, h).
void Piece(Gdiplus::Graphics* g, Gdiplus::Image* image, Wide sx, Wide sy, Wide sw, Wide sh, Wide dx,
           Wide dy, Wide dw, Wide dh) {
  // The image drawing scales the source rectangle onto the destination, which does the stretching.
  // Each value is narrowed on its own.
  g->DrawImage(image, Gdiplus::Rect(Narrow(dx), Narrow(dy), Narrow(dw), Narrow(dh)), Narrow(sx),
               Narrow(sy), Narrow(sw), Narrow(sh), Gdiplus::UnitPixel, nullptr);
}

void SetFace(LOGFONTW& lf, const wchar_t* face) {
  // wcsncpy leaves the name unterminated when face fills LF_FACESIZE - 1 characters, hence the
  // explicit terminator.
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  lf.lfFaceName[LF_FACESIZE - 1] = L'\0';
}

}  // namespace

// Three slices: columns [0, e) are kept, column e is stretched over `middle`, and columns after it
// are kept. For W=20, e=5, dw=100: 5 + 81 + 14 = 100, so the right slice ends exactly at L + dw.
void GStrechH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage, int nEdge) {
  if (pGraphics == nullptr || pDest == nullptr || pImage == nullptr) return;
  const Wide W = pImage->GetWidth();
  const Wide H = pImage->GetHeight();
  const Wide L = pDest->left;
  const Wide T = pDest->top;
  const Wide dw = Wide{pDest->right} - pDest->left;
  const Wide dh = Wide{pDest->bottom} - pDest->top;
  const Wide e = nEdge;
  const Wide middle = dw - W + 1;
  Piece(pGraphics, pImage, 0, 0, e, H, L, T, e, dh);
  Piece(pGraphics, pImage, e, 0, 1, H, L + e, T, middle, dh);
  Piece(pGraphics, pImage, e + 1, 0, W - e - 1, H, L + e + middle, T, W - e - 1, dh);
}

void GStrechH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage, RECT* pSrc) {
  if (pGraphics == nullptr || pDest == nullptr || pImage == nullptr || pSrc == nullptr) return;
  const Wide SL = pSrc->left;
  const Wide ST = pSrc->top;
  const Wide sw = Wide{pSrc->right} - pSrc->left;
  const Wide sh = Wide{pSrc->bottom} - pSrc->top;
  const Wide L = pDest->left;
  const Wide T = pDest->top;
  const Wide dw = Wide{pDest->right} - pDest->left;
  const Wide dh = Wide{pDest->bottom} - pDest->top;
  // A destination no wider than the source gets the whole source scaled in one piece, with no
  // slices.
  if (dw <= sw) {
    Piece(pGraphics, pImage, SL, ST, sw, sh, L, T, dw, dh);
    return;
  }
  // For sw=11, half=5: columns SL..SL+4 and SL+6..SL+10 are kept and column SL+5 is stretched over
  // dw-10. For an even sw the stretched column is also the first of the right half.
  const Wide half = sw / 2;
  Piece(pGraphics, pImage, SL, ST, half, sh, L, T, half, dh);
  Piece(pGraphics, pImage, SL + half, ST, 1, sh, L + half, T, dw - 2 * half, dh);
  Piece(pGraphics, pImage, SL + sw - half, ST, half, sh, L + dw - half, T, half, dh);
}

void GStrechVH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage, RECT* pSrc) {
  if (pGraphics == nullptr || pDest == nullptr || pImage == nullptr || pSrc == nullptr) return;
  const Wide L = pDest->left, T = pDest->top, R = pDest->right, B = pDest->bottom;
  const Wide SL = pSrc->left, ST = pSrc->top, SR = pSrc->right, SB = pSrc->bottom;
  const Wide dh = B - T;
  const Wide sh = SB - ST;
  // The same split on rows. Each row band goes through GStrechH, so corners stay unscaled, edges
  // stretch one way and the centre stretches both ways.
  if (dh <= sh) {
    GStrechH(pGraphics, pDest, pImage, pSrc);
    return;
  }
  const Wide half = sh / 2;
  RECT dest = MakeRect(L, T, R, T + half);
  RECT src = MakeRect(SL, ST, SR, ST + half);
  GStrechH(pGraphics, &dest, pImage, &src);
  dest = MakeRect(L, T + half, R, B - half);
  // A single source row, ST+half, is stretched over the destination height minus both kept bands.
  src = MakeRect(SL, ST + half, SR, ST + half + 1);
  GStrechH(pGraphics, &dest, pImage, &src);
  dest = MakeRect(L, B - half, R, B);
  src = MakeRect(SL, SB - half, SR, SB);
  GStrechH(pGraphics, &dest, pImage, &src);
}

// Only a frame: top and bottom use the image's first and last b rows at full width. The sides
// stretch one row, taken just below the top corner, and the centre is left undrawn.
void DrawBorder(Gdiplus::Graphics* pGraphics, RECT* pDest, int nBorder, Gdiplus::Image* pImage) {
  if (pGraphics == nullptr || pDest == nullptr || pImage == nullptr) return;
  const Wide W = pImage->GetWidth();
  const Wide H = pImage->GetHeight();
  const Wide L = pDest->left, T = pDest->top, R = pDest->right, B = pDest->bottom;
  const Wide b = nBorder;
  RECT dest = MakeRect(L, T, R, T + b);
  RECT src = MakeRect(0, 0, W, b);
  GStrechH(pGraphics, &dest, pImage, &src);
  // Source and destination are both b wide, so GStrechH draws this as one piece scaled only
  // vertically.
  dest = MakeRect(L, T + b, L + b, B - b);
  src = MakeRect(0, b, b, b + 1);
  GStrechH(pGraphics, &dest, pImage, &src);
  dest = MakeRect(R - b, T + b, R, B - b);
  src = MakeRect(W - b, b, W, b + 1);
  GStrechH(pGraphics, &dest, pImage, &src);
  dest = MakeRect(L, B - b, R, B);
  src = MakeRect(0, H - b, W, H);
  GStrechH(pGraphics, &dest, pImage, &src);
}

void DrawLine(HDC hdc, int x1, int y1, int x2, int y2) {
  // The DC's selection is saved as well as handed back: selecting the
  // previous pen again fails when the caller has deleted it.
  vantor::detail::DcSelection saved;
  // Returns on a dead DC before the pen is created, so no pen is left undeleted.
  if (!vantor::detail::SaveSelection(hdc, &saved)) return;
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(42, 142, 227));
  HGDIOBJ previous = SelectObject(hdc, pen);
  MoveToEx(hdc, x1, y1, nullptr);
  LineTo(hdc, x2, y2);
  SelectObject(hdc, previous);
  // Restores the saved pen values and handle even when `previous` was deleted and SelectObject
  // therefore changed nothing.
  vantor::detail::RestoreSelection(hdc, saved);
  // Deleted only after RestoreSelection has replaced the DC's reference to it.
  DeleteObject(pen);
}

void DrawTextW(HDC hdc, const wchar_t* pszText, LOGFONTW* pLogFont, RECT* pRect, DWORD clr,
               int bVertical) {
  if (hdc == nullptr || pszText == nullptr || pLogFont == nullptr || pRect == nullptr) return;
  vantor::detail::DcSelection saved;  // see DrawLine
  // Unlike DrawLine, it goes on with a dead DC: each GDI call below then fails its own check, and
  // the font is still created and deleted.
  const bool live = vantor::detail::SaveSelection(hdc, &saved);
  // Background mode and text colour are not saved, so they stay changed on the DC after the call.
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, clr);
  const int length = static_cast<int>(std::wcslen(pszText));
  HFONT font = nullptr;
  if (bVertical != 0) {
    LOGFONTW vertical = *pLogFont;
    // A -12 height is a 12-pixel em size; escapement 2700 (tenths of a degree) turns the line to
    // run downward, and the "@" face keeps CJK glyphs upright.
    vertical.lfHeight = -12;
    vertical.lfEscapement = 2700;
    SetFace(vertical, L"@黑体");
    font = CreateFontIndirectW(&vertical);
  } else {
    // Writes the height and face into the caller's LOGFONTW. A positive 12 is the cell height.
    pLogFont->lfHeight = 12;
    SetFace(*pLogFont, L"宋体");
    font = CreateFontIndirectW(pLogFont);
  }
  HGDIOBJ previous = SelectObject(hdc, font);
  SIZE extent{0, 0};
  GetTextExtentPoint32W(hdc, pszText, length, &extent);
  Wide x = 0;
  Wide y = 0;
  if (bVertical != 0) {
    // For vertical text the extent's cx runs along y and cy across x. Horizontally, a rect 0..100
    // with cx=40 gives x=30.
    x = (Wide{pRect->left} + pRect->right + extent.cy) / 2 + 2;
    y = (Wide{pRect->top} + pRect->bottom - extent.cx) / 2;
  } else {
    x = (Wide{pRect->left} + pRect->right - extent.cx) / 2;
    y = (Wide{pRect->top} + pRect->bottom - extent.cy) / 2;
  }
  TextOutW(hdc, Narrow(x), Narrow(y), pszText, length);
  SelectObject(hdc, previous);
  if (live) vantor::detail::RestoreSelection(hdc, saved);
  DeleteObject(font);
}

void FillSolidRect(HDC hdc, const RECT* pRect, DWORD clr) {
  if (hdc == nullptr || pRect == nullptr) return;
  // The background colour stays set on the DC. ETO_OPAQUE with empty text only fills the
  // rectangle, and a reversed rectangle is normalised by FillRect.
  SetBkColor(hdc, clr);
  ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, pRect, L"", 0, nullptr);
}

void LoadImageW(Gdiplus::Image*& pImage, const wchar_t* pszPath) {
  // Cleared first, so every failure leaves null. On success the caller owns the image and must
  // delete it.
  pImage = nullptr;
  if (pszPath == nullptr) return;
  auto* image = new Gdiplus::Image(pszPath, FALSE);
  if (image->GetLastStatus() != Gdiplus::Ok) {
    delete image;
    return;
  }
  pImage = image;
}

}  // namespace GDI_COM
