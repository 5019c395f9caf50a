// Drawing helpers: stretch an image across a wider (three-slice) or larger
// (nine-slice) area keeping its ends, draw a frame from an image, and draw a
// line, a filled rectangle and centred text in fixed fonts.
//
// The image functions draw through Gdiplus::Graphics and leave their status
// in its last-status value; the others draw through an HDC. Rectangles are
// right/bottom exclusive. None keeps state; each runs on the thread that
// paints. Null pointers make a function do nothing. Nothing throws except
// std::bad_alloc.
#ifndef VANTOR_GDICOM_H_
#define VANTOR_GDICOM_H_

#include "vantor/export.h"
#include "vantor/win/gdi.h"
#include "vantor/win/gdiplus.h"

namespace GDI_COM {

// Draws the whole image across pDest: the left nEdge columns as they are,
// column nEdge stretched, the rest kept at the right. All pieces span the
// image's height stretched to pDest's. REQUIRES: dest width >= image width - 1,
// 0 <= nEdge < image width.
VANTOR_EXPORT void GStrechH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage,
                            int nEdge);
// Draws pSrc of the image across pDest: when pDest is wider, the left and
// right halves (sw / 2 columns) keep their width and the middle column
// (the first of the right half for an even width) is stretched between them;
// otherwise pSrc is scaled into pDest.
VANTOR_EXPORT void GStrechH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage,
                            RECT* pSrc);
// Nine-slice: the same rule down (top and bottom halves of pSrc kept, its
// middle row stretched), each band drawn with GStrechH.
VANTOR_EXPORT void GStrechVH(Gdiplus::Graphics* pGraphics, RECT* pDest, Gdiplus::Image* pImage,
                             RECT* pSrc);
// Draws a frame nBorder pixels wide along the edges of pDest from the image:
// top and bottom bands from its top and bottom nBorder rows (corners kept),
// the sides from row nBorder of its left and right nBorder columns. The
// inside of the frame is left untouched.
VANTOR_EXPORT void DrawBorder(Gdiplus::Graphics* pGraphics, RECT* pDest, int nBorder,
                              Gdiplus::Image* pImage);

// A 1-pixel solid line in RGB(42, 142, 227) from (x1, y1) to (x2, y2), end
// point excluded. The DC's pen is unchanged afterwards (also when the caller
// has deleted the pen it had selected).
VANTOR_EXPORT void DrawLine(HDC hdc, int x1, int y1, int x2, int y2);
// Draws text centred in pRect in colour clr; sets the DC's background mode
// to TRANSPARENT and its text colour to clr (both stay set); the DC's font
// is unchanged afterwards.
// Horizontal (bVertical 0): sets pLogFont's height to 12 and face to "宋体"
// (the caller sees these changes) and draws at ((l + r - cx) / 2, (t + b - cy) / 2).
// Vertical: uses a copy of pLogFont with height -12, escapement 2700 and face
// "@黑体" (pLogFont is unchanged) and draws the text running downwards with
// the top of its cell at x = (l + r + cy) / 2 + 2, y = (t + b - cx) / 2.
// (cx, cy) is the text's extent in the font used.
VANTOR_EXPORT void DrawTextW(HDC hdc, const wchar_t* pszText, LOGFONTW* pLogFont, RECT* pRect,
                             DWORD clr, int bVertical);
// Fills pRect with clr and makes clr the DC's background colour.
VANTOR_EXPORT void FillSolidRect(HDC hdc, const RECT* pRect, DWORD clr);
// Loads an image file (PNG, JPEG, BMP, GIF, TIFF or ICO). pImage receives a
// new image, owned by the caller (delete it), or null when the file is
// missing, truncated, corrupt, too large or of another format.
VANTOR_EXPORT void LoadImageW(Gdiplus::Image*& pImage, const wchar_t* pszPath);

}  // namespace GDI_COM

#endif  // VANTOR_GDICOM_H_
