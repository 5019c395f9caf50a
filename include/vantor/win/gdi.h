// A device context (HDC) and the GDI subset the drawing helpers use: pens,
// fonts from a LOGFONTW, text extent and output, lines, background mode and
// colours, opaque fills.
//
// An HDC draws into an image; get one from Gdiplus::Graphics::GetHDC and give
// it back with ReleaseHDC (see <vantor/win/gdiplus.h>). Coordinates are
// pixels of that image; colours are COLORREF (0x00BBGGRR).
//
// Fonts: a face name is looked up through fontconfig. "宋体"/"SimSun" and
// "黑体"/"SimHei" (with or without the "@" of vertical fonts) map to installed
// CJK fonts (WenQuanYi Micro Hei, Noto CJK, ...) and fall back to the default
// sans font; other names are looked up as they are. lfHeight > 0 is the cell
// height (ascent + descent), lfHeight < 0 the character (em) height, 0 means
// 12; fonts larger than 65535 pixels (FreeType's limit) are drawn at 65535.
// lfEscapement turns the text line (tenths of a degree, counter-clockwise);
// with a face name starting with "@", CJK characters stay upright, so that
// escapement 2700 gives vertical text running downwards. lfWeight >= 600 is
// bold, lfItalic italic; underline and strike-out are not drawn.
//
// Ownership: objects from CreatePen/CreateFontIndirectW belong to the caller
// until DeleteObject; a DC keeps a copy of what is selected into it, so
// deleting a selected object is harmless. Handles are checked against the
// live ones, as Windows does: a made-up handle, a released DC or a deleted
// object makes a call fail (FALSE, null, CLR_INVALID, 0) without touching
// it, and a second DeleteObject of one object returns FALSE. A DC's default
// pen and font (what the first SelectObject hands back) are like stock
// objects: DeleteObject leaves them alone and returns TRUE. Threads: one DC and its objects on
// one thread at a time. Nothing throws except std::bad_alloc; failures are
// results (FALSE, null, CLR_INVALID).
#ifndef VANTOR_WIN_GDI_H_
#define VANTOR_WIN_GDI_H_

#include "vantor/export.h"
#include "vantor/win/geometry.h"
#include "vantor/win/types.h"

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using WCHAR = wchar_t;

#define LF_FACESIZE 32

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTW;

#define TRANSPARENT 1
#define OPAQUE 2
#define PS_SOLID 0
#define ETO_OPAQUE 0x0002u
#define CLR_INVALID 0xFFFFFFFFu
#define FW_NORMAL 400
#define FW_BOLD 700

// A pen for lines: PS_SOLID only (other styles draw solid); width < 1 is 1,
// width > 65536 is 65536.
VANTOR_EXPORT HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
// A font made from the description (copied); null for a null description.
VANTOR_EXPORT HFONT CreateFontIndirectW(const LOGFONTW* lf);
// Selects a pen or font into the DC; returns the one it replaces (null on failure).
VANTOR_EXPORT HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
VANTOR_EXPORT BOOL DeleteObject(HGDIOBJ obj);

// Background mode (TRANSPARENT, OPAQUE) and colours; each returns the previous
// value (0 or CLR_INVALID for a null DC). New DCs: OPAQUE, black text, white
// background.
VANTOR_EXPORT int SetBkMode(HDC hdc, int mode);
VANTOR_EXPORT int GetBkMode(HDC hdc);
VANTOR_EXPORT COLORREF SetTextColor(HDC hdc, COLORREF color);
VANTOR_EXPORT COLORREF GetTextColor(HDC hdc);
VANTOR_EXPORT COLORREF SetBkColor(HDC hdc, COLORREF color);
VANTOR_EXPORT COLORREF GetBkColor(HDC hdc);

// Current position and lines with the selected pen; LineTo draws from the
// current position to (x, y), leaving out the end point, and moves there.
// Any int coordinates are accepted: a line much longer than the image is
// cut to the image before it is stepped, so its cost follows the image's
// size (its pixels may then differ by one from the uncut line's).
VANTOR_EXPORT BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous);
VANTOR_EXPORT BOOL LineTo(HDC hdc, int x, int y);

// Extent of c characters of text in the selected font: cx along the line
// (the sum of advances), cy the font's cell height.
VANTOR_EXPORT BOOL GetTextExtentPoint32W(HDC hdc, const wchar_t* text, int c, SIZE* size);
// Draws c characters with the top-left of their cell at (x, y) (before the
// font's escapement turns the line), in the text colour; OPAQUE mode fills
// the cell with the background colour first. Any int position is accepted;
// only the part of the line near the image is drawn.
VANTOR_EXPORT BOOL TextOutW(HDC hdc, int x, int y, const wchar_t* text, int c);
// TextOutW that, with ETO_OPAQUE, first fills rect with the background colour.
VANTOR_EXPORT BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect,
                               const wchar_t* text, UINT c, const int* dx);

#endif  // VANTOR_WIN_GDI_H_
