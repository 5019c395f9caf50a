// Windows-shaped geometry and colour types: RECT, POINT, SIZE, COLORREF.
//
// Rectangles are in pixels with right and bottom exclusive: width is
// right - left, height is bottom - top. A COLORREF is 0x00BBGGRR, as on
// Windows (RGB(42, 142, 227) is 0xE38E2A). Plain values; no ownership.
#ifndef VANTOR_WIN_GEOMETRY_H_
#define VANTOR_WIN_GEOMETRY_H_

#include "vantor/win/types.h"

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};

using COLORREF = DWORD;

#ifndef RGB
#define RGB(r, g, b)                                                       \
  (static_cast<COLORREF>((static_cast<BYTE>(r)) |                          \
                         (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))
#endif

#endif  // VANTOR_WIN_GEOMETRY_H_
