// Drawing helpers: pixel-exact slicing geometry, frames, lines, fills, text
// placement and direction, and image loading.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gif_fixture.h"
#include "vantor/GdiCom.h"

namespace {

using Gdiplus::Bitmap;
using Gdiplus::Color;
using Gdiplus::Graphics;
using Gdiplus::Image;

// Source pixel (x, y) is red 10 + 20x, green 10 + 20y: every column and row
// has its own colour, so each destination pixel tells where it came from.
std::unique_ptr<Bitmap> Source(int width, int height) {
  auto image = std::make_unique<Bitmap>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image->SetPixel(x, y, Color(255, 10 + 20 * x, 10 + 20 * y, 200));
  }
  return image;
}

const Color kMarker(255, 1, 2, 3);  // the canvas before drawing

std::unique_ptr<Bitmap> Canvas(int width, int height) {
  auto canvas = std::make_unique<Bitmap>(width, height);
  Graphics(canvas.get()).Clear(kMarker);
  return canvas;
}

// Source (column, row), or untouched. A row of -1 checks the column alone
// (where a filter blends rows).
using Origin = std::optional<std::pair<int, int>>;

// Checks every canvas pixel against where it should come from.
void ExpectOrigins(Bitmap& canvas, const std::function<Origin(int, int)>& expected) {
  int failures = 0;
  for (int y = 0; y < static_cast<int>(canvas.GetHeight()); ++y) {
    for (int x = 0; x < static_cast<int>(canvas.GetWidth()); ++x) {
      Color c;
      canvas.GetPixel(x, y, &c);
      const Origin want = expected(x, y);
      bool ok = c.GetValue() == kMarker.GetValue();
      if (want && want->second < 0) {
        ok = c.GetR() == 10 + 20 * want->first && c.GetA() == 255;
      } else if (want) {
        ok = c.GetValue() ==
             Color(255, 10 + 20 * want->first, 10 + 20 * want->second, 200).GetValue();
      }
      if (!ok && ++failures <= 5) {
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << c.GetValue()
                      << std::dec
                      << (want ? " want column " + std::to_string(want->first) + " row " +
                                     std::to_string(want->second)
                               : std::string(" want untouched"));
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Columns of a three-slice run: `left` kept columns, `count` copies of the
// middle column, then the right columns.
std::vector<int> Slices(std::vector<int> left, int middle, int count, std::vector<int> right) {
  for (int i = 0; i < count; ++i) left.push_back(middle);
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

class Slicing : public ::testing::TestWithParam<Gdiplus::InterpolationMode> {
 protected:
  void Prepare(Graphics& g) { ASSERT_EQ(g.SetInterpolationMode(GetParam()), Gdiplus::Ok); }
};

TEST_P(Slicing, SourceRectWidthNineIntoTwenty) {
  auto image = Source(12, 4);
  auto canvas = Canvas(30, 10);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{5, 2, 25, 8};
  RECT src{0, 1, 9, 3};  // rows 1..2 stretched to 6 rows
  GDI_COM::GStrechH(&g, &dest, image.get(), &src);
  EXPECT_EQ(g.GetLastStatus(), Gdiplus::Ok);
  const std::vector<int> cols = Slices({0, 1, 2, 3}, 4, 12, {5, 6, 7, 8});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    if (x < 5 || x >= 25 || y < 2 || y >= 8) return std::nullopt;
    const int row = GetParam() == Gdiplus::InterpolationModeNearestNeighbor ? 1 + (y - 2) / 3 : -1;
    return std::make_pair(cols[static_cast<size_t>(x - 5)], row);
  });
}

TEST_P(Slicing, SourceRectWidthEightIntoTwenty) {
  auto image = Source(8, 1);
  auto canvas = Canvas(20, 3);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{0, 1, 20, 2};
  RECT src{0, 0, 8, 1};
  GDI_COM::GStrechH(&g, &dest, image.get(), &src);
  const std::vector<int> cols = Slices({0, 1, 2, 3}, 4, 12, {4, 5, 6, 7});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    if (y != 1) return std::nullopt;
    return std::make_pair(cols[static_cast<size_t>(x)], 0);
  });
}

TEST_P(Slicing, EdgeThreeOverTenIntoThirty) {
  auto image = Source(10, 2);
  auto canvas = Canvas(34, 6);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{2, 2, 32, 4};  // as tall as the image: rows map one to one
  GDI_COM::GStrechH(&g, &dest, image.get(), 3);
  const std::vector<int> cols = Slices({0, 1, 2}, 3, 21, {4, 5, 6, 7, 8, 9});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    if (x < 2 || x >= 32 || y < 2 || y >= 4) return std::nullopt;
    return std::make_pair(cols[static_cast<size_t>(x - 2)], y - 2);
  });
}

TEST_P(Slicing, NarrowerDestinationIsOnePlainDraw) {
  auto image = Source(9, 1);
  auto canvas = Canvas(9, 1);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{0, 0, 9, 1};
  RECT src{0, 0, 9, 1};
  GDI_COM::GStrechH(&g, &dest, image.get(), &src);
  ExpectOrigins(*canvas, [](int x, int) -> Origin { return std::make_pair(x, 0); });
}

TEST_P(Slicing, NineSliceKeepsCornersAndStretchesMiddles) {
  auto image = Source(10, 10);
  auto canvas = Canvas(26, 22);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{3, 4, 23, 20};  // 20 x 16
  RECT src{1, 1, 8, 8};     // 7 x 7: halves of 3, middle column and row 4
  GDI_COM::GStrechVH(&g, &dest, image.get(), &src);
  const std::vector<int> cols = Slices({1, 2, 3}, 4, 14, {5, 6, 7});
  const std::vector<int> rows = Slices({1, 2, 3}, 4, 10, {5, 6, 7});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    if (x < 3 || x >= 23 || y < 4 || y >= 20) return std::nullopt;
    return std::make_pair(cols[static_cast<size_t>(x - 3)], rows[static_cast<size_t>(y - 4)]);
  });
}

TEST_P(Slicing, NineSliceNotTallerIsOneHorizontalPass) {
  auto image = Source(9, 3);
  auto canvas = Canvas(20, 3);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{0, 0, 20, 3};
  RECT src{0, 0, 9, 3};
  GDI_COM::GStrechVH(&g, &dest, image.get(), &src);
  const std::vector<int> cols = Slices({0, 1, 2, 3}, 4, 12, {5, 6, 7, 8});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    return std::make_pair(cols[static_cast<size_t>(x)], y);
  });
}

TEST_P(Slicing, BorderDrawsEdgesAndLeavesTheInside) {
  auto image = Source(9, 9);
  auto canvas = Canvas(40, 30);
  Graphics g(canvas.get());
  Prepare(g);
  RECT dest{4, 3, 34, 25};  // 30 x 22, border 2
  GDI_COM::DrawBorder(&g, &dest, 2, image.get());
  const std::vector<int> band = Slices({0, 1, 2, 3}, 4, 22, {5, 6, 7, 8});
  ExpectOrigins(*canvas, [&](int x, int y) -> Origin {
    if (x < 4 || x >= 34 || y < 3 || y >= 25) return std::nullopt;
    const int dx = x - 4;
    const int dy = y - 3;
    if (dy < 2) return std::make_pair(band[static_cast<size_t>(dx)], dy);
    if (dy >= 20) return std::make_pair(band[static_cast<size_t>(dx)], 7 + dy - 20);
    if (dx < 2) return std::make_pair(dx, 2);
    if (dx >= 28) return std::make_pair(7 + dx - 28, 2);
    return std::nullopt;  // inside the frame
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, Slicing,
                         ::testing::Values(Gdiplus::InterpolationModeNearestNeighbor,
                                           Gdiplus::InterpolationModeBilinear,
                                           Gdiplus::InterpolationModeHighQualityBicubic));

TEST(Graphics, SourceOutsideTheImageIsNotDrawnAndBusyWhileHdcIsOut) {
  auto image = Source(4, 1);
  auto canvas = Canvas(8, 1);
  Graphics g(canvas.get());
  g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  // Source columns -2..5 at scale 1: only columns 0..3 exist.
  EXPECT_EQ(g.DrawImage(image.get(), Gdiplus::Rect(0, 0, 8, 1), -2, 0, 8, 1, Gdiplus::UnitPixel),
            Gdiplus::Ok);
  ExpectOrigins(*canvas, [](int x, int) -> Origin {
    if (x < 2 || x >= 6) return std::nullopt;
    return std::make_pair(x - 2, 0);
  });
  HDC hdc = g.GetHDC();
  ASSERT_NE(hdc, nullptr);
  EXPECT_EQ(g.DrawImage(image.get(), 0, 0), Gdiplus::ObjectBusy);
  EXPECT_EQ(g.GetLastStatus(), Gdiplus::ObjectBusy);
  EXPECT_EQ(g.GetLastStatus(), Gdiplus::Ok);
  g.ReleaseHDC(hdc);
  EXPECT_EQ(g.DrawImage(image.get(), Gdiplus::Rect(0, 0, 1, 1), 0, 0, 1, 1, Gdiplus::UnitInch),
            Gdiplus::NotImplemented);
  EXPECT_EQ(g.DrawImage(nullptr, 0, 0), Gdiplus::InvalidParameter);
}

// Destinations far outside the target, or stretched far beyond it, are cut
// to it before cairo sees them: its fixed-point coordinates would wrap them
// onto the target.
TEST(Graphics, DestinationsReachingFarOutsideAreCutNotWrapped) {
  auto image = Source(10, 10);
  const Gdiplus::Rect outside[] = {
      {(1 << 24) + 20, 20, 10, 10}, {20, (1 << 24) + 20, 10, 10}, {INT_MIN + 20, 20, 10, 10},
      {1 << 30, 20, 10, 10},        {INT_MAX - 5, 20, 10, 10},    {-(1 << 24) + 20, 20, 10, 10},
  };
  for (const Gdiplus::Rect& dest : outside) {
    SCOPED_TRACE(std::to_string(dest.X) + ", " + std::to_string(dest.Y));
    auto canvas = Canvas(100, 100);
    Graphics g(canvas.get());
    EXPECT_EQ(g.DrawImage(image.get(), dest, 0, 0, 10, 10, Gdiplus::UnitPixel), Gdiplus::Ok);
    ExpectOrigins(*canvas, [](int, int) -> Origin { return std::nullopt; });
  }
  // Column 0 stretched across (and, mirrored, back past) the whole canvas.
  for (const int width : {1 << 23, 1 << 24, INT_MAX - 100, -(1 << 24), INT_MIN}) {
    SCOPED_TRACE(width);
    auto canvas = Canvas(100, 100);
    Graphics g(canvas.get());
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    EXPECT_EQ(g.DrawImage(image.get(), Gdiplus::Rect(20, 20, width, 10), 0, 0, 10, 10,
                          Gdiplus::UnitPixel),
              Gdiplus::Ok);
    ExpectOrigins(*canvas, [width](int x, int y) -> Origin {
      const bool across = width > 0 ? x >= 20 : x < 20;
      if (!across || y < 20 || y >= 30) return std::nullopt;
      return std::make_pair(0, y - 20);
    });
  }
}

// ---- HDC helpers ----

class DcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = std::make_unique<Bitmap>(120, 120);
    graphics = std::make_unique<Graphics>(canvas.get());
    graphics->Clear(Color(255, 255, 255, 255));
    hdc = graphics->GetHDC();
    ASSERT_NE(hdc, nullptr);
  }
  void TearDown() override { graphics->ReleaseHDC(hdc); }
  DWORD At(int x, int y) {
    Color c;
    canvas->GetPixel(x, y, &c);
    return c.GetValue() & 0xFFFFFFu;
  }
  // Bounding box of every pixel that is not white.
  RECT Ink() {
    RECT box{1000, 1000, -1, -1};
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 120; ++x) {
        if (At(x, y) == 0xFFFFFF) continue;
        box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                   std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
      }
    }
    return box;
  }
  std::unique_ptr<Bitmap> canvas;
  std::unique_ptr<Graphics> graphics;
  HDC hdc = nullptr;
};

constexpr DWORD kLineArgb = 0x2A8EE3;  // red 42, green 142, blue 227 as 0xRRGGBB

TEST_F(DcTest, LineHasTheFixedColourAndLeavesOutItsEnd) {
  static_assert(RGB(42, 142, 227) == 0xE38E2A);
  HPEN mine = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
  HGDIOBJ original = SelectObject(hdc, mine);
  GDI_COM::DrawLine(hdc, 10, 5, 20, 5);
  GDI_COM::DrawLine(hdc, 30, 40, 30, 30);
  for (int x = 0; x < 120; ++x) EXPECT_EQ(At(x, 5), x >= 10 && x < 20 ? kLineArgb : 0xFFFFFFu) << x;
  for (int y = 0; y < 120; ++y)
    EXPECT_EQ(At(30, y), y > 30 && y <= 40 ? kLineArgb : 0xFFFFFFu) << y;
  EXPECT_EQ(At(10, 4), 0xFFFFFFu);
  EXPECT_EQ(At(10, 6), 0xFFFFFFu);
  // A diagonal starts at its first point and leaves out its end, whichever
  // way it runs; a shallow one colours exactly one pixel per column.
  GDI_COM::DrawLine(hdc, 50, 50, 55, 55);
  GDI_COM::DrawLine(hdc, 75, 55, 70, 50);
  for (int i = 0; i <= 5; ++i) {
    EXPECT_EQ(At(50 + i, 50 + i), i < 5 ? kLineArgb : 0xFFFFFFu) << i;
    EXPECT_EQ(At(70 + i, 50 + i), i > 0 ? kLineArgb : 0xFFFFFFu) << i;
  }
  EXPECT_EQ(At(55, 50), 0xFFFFFFu);
  GDI_COM::DrawLine(hdc, 80, 90, 88, 93);
  for (int x = 80; x < 88; ++x) {
    int inked = 0;
    for (int y = 85; y < 100; ++y) inked += At(x, y) == kLineArgb;
    EXPECT_EQ(inked, 1) << x;
  }
  EXPECT_EQ(At(80, 90), kLineArgb);
  EXPECT_EQ(At(88, 93), 0xFFFFFFu);
  EXPECT_EQ(SelectObject(hdc, original), mine);  // the caller's pen was put back
  DeleteObject(mine);
}

TEST_F(DcTest, FillSolidRectFillsExactlyAndKeepsTheBackgroundColour) {
  RECT r{7, 9, 17, 12};
  GDI_COM::FillSolidRect(hdc, &r, RGB(1, 2, 3));
  EXPECT_EQ(GetBkColor(hdc), RGB(1, 2, 3));
  EXPECT_EQ(Ink().left, 7);
  EXPECT_EQ(Ink().top, 9);
  EXPECT_EQ(Ink().right, 17);
  EXPECT_EQ(Ink().bottom, 12);
  EXPECT_EQ(At(7, 9), 0x010203u);
  EXPECT_EQ(At(16, 11), 0x010203u);
}

LOGFONTW CallerFont() {
  LOGFONTW lf{};
  lf.lfHeight = -20;
  lf.lfWeight = FW_NORMAL;
  std::wcscpy(lf.lfFaceName, L"Arial");
  return lf;
}

TEST_F(DcTest, HorizontalTextChangesTheCallersFontAndIsCentred) {
  LOGFONTW lf = CallerFont();
  RECT r{10, 20, 110, 60};
  GDI_COM::DrawTextW(hdc, L"Hello", &lf, &r, RGB(0, 0, 0), 0);
  EXPECT_EQ(lf.lfHeight, 12);
  EXPECT_STREQ(lf.lfFaceName, L"宋体");
  EXPECT_EQ(GetBkMode(hdc), TRANSPARENT);
  EXPECT_EQ(GetTextColor(hdc), RGB(0, 0, 0));

  // The text cell, from the measured extent, sits at the formula's place.
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(hdc, font);
  SIZE ext{0, 0};
  ASSERT_TRUE(GetTextExtentPoint32W(hdc, L"Hello", 5, &ext));
  SelectObject(hdc, old);
  DeleteObject(font);
  EXPECT_EQ(ext.cy, 12);
  const RECT ink = Ink();
  const int x = (10 + 110 - ext.cx) / 2;
  const int y = (20 + 60 - ext.cy) / 2;
  EXPECT_GE(ink.left, x - 1);
  EXPECT_LE(ink.right, x + ext.cx + 1);
  EXPECT_GE(ink.top, y);
  EXPECT_LE(ink.bottom, y + ext.cy);
  EXPECT_GT(ink.right - ink.left, ink.bottom - ink.top);  // a horizontal run
}

TEST_F(DcTest, VerticalTextLeavesTheCallersFontAndRunsDownCentred) {
  LOGFONTW lf = CallerFont();
  const LOGFONTW before = lf;
  RECT r{40, 0, 80, 120};
  GDI_COM::DrawTextW(hdc, L"Hello", &lf, &r, RGB(0, 0, 255), 1);
  EXPECT_EQ(0, std::memcmp(&lf, &before, sizeof lf));
  EXPECT_EQ(GetTextColor(hdc), RGB(0, 0, 255));

  LOGFONTW vertical = lf;
  vertical.lfHeight = -12;
  vertical.lfEscapement = 2700;
  std::wcscpy(vertical.lfFaceName, L"@黑体");
  HFONT font = CreateFontIndirectW(&vertical);
  HGDIOBJ old = SelectObject(hdc, font);
  SIZE ext{0, 0};
  GetTextExtentPoint32W(hdc, L"Hello", 5, &ext);
  SelectObject(hdc, old);
  DeleteObject(font);
  // The cell's top edge is at x, its bottom at x - cy; the run starts at y.
  const int x = (40 + 80 + ext.cy) / 2 + 2;
  const int y = (0 + 120 - ext.cx) / 2;
  const RECT ink = Ink();
  EXPECT_GE(ink.left, x - ext.cy);
  EXPECT_LE(ink.right, x);
  EXPECT_GE(ink.top, y - 1);
  EXPECT_LE(ink.bottom, y + ext.cx + 1);
  EXPECT_GT(ink.bottom - ink.top, ink.right - ink.left);  // a vertical run
}

TEST_F(DcTest, TextRunsInReadingDirection) {
  // A character followed by blanks: its ink lands at the start of the run.
  struct Case {
    const wchar_t* text;
    int vertical;
  } cases[] = {{L"I    ", 0}, {L"I    ", 1}, {L"中　　　", 0}, {L"中　　　", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vertical " << c.vertical);
    graphics->ReleaseHDC(hdc);
    graphics->Clear(Color(255, 255, 255, 255));
    hdc = graphics->GetHDC();
    LOGFONTW lf = CallerFont();
    RECT r{0, 0, 120, 120};
    GDI_COM::DrawTextW(hdc, c.text, &lf, &r, RGB(0, 0, 0), c.vertical);
    const RECT ink = Ink();
    ASSERT_LT(ink.left, ink.right);
    if (c.vertical != 0) {
      EXPECT_LT(ink.bottom, 60);  // in the upper half: the run goes down
    } else {
      EXPECT_LT(ink.right, 60);  // in the left half: the run goes right
    }
  }
}

TEST_F(DcTest, VerticalFontKeepsChineseUprightAndTurnsLatin) {
  // "一" is a horizontal stroke when upright; "-" lies across the line.
  struct Case {
    const wchar_t* text;
    bool wide;  // ink wider than tall
  } cases[] = {{L"一", true}, {L"-", false}};
  for (const Case& c : cases) {
    graphics->ReleaseHDC(hdc);
    graphics->Clear(Color(255, 255, 255, 255));
    hdc = graphics->GetHDC();
    LOGFONTW lf = CallerFont();
    RECT r{0, 0, 120, 120};
    GDI_COM::DrawTextW(hdc, c.text, &lf, &r, RGB(0, 0, 0), 1);
    const RECT ink = Ink();
    EXPECT_EQ(ink.right - ink.left > ink.bottom - ink.top, c.wide) << (c.wide ? "一" : "-");
  }
}

TEST_F(DcTest, ChineseFacesHaveChineseGlyphs) {
  // Without a CJK font both characters would be the same missing-glyph box.
  std::vector<DWORD> shots[2];
  const wchar_t* texts[2] = {L"中", L"口"};
  for (int i = 0; i < 2; ++i) {
    graphics->ReleaseHDC(hdc);
    graphics->Clear(Color(255, 255, 255, 255));
    hdc = graphics->GetHDC();
    LOGFONTW lf = CallerFont();
    RECT r{0, 0, 40, 40};
    GDI_COM::DrawTextW(hdc, texts[i], &lf, &r, RGB(0, 0, 0), 0);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) shots[i].push_back(At(x, y));
    }
  }
  EXPECT_NE(shots[0], shots[1]);
}

// Made-up, released and deleted GDI handles fail harmlessly, as invalid
// handles do on Windows; an object is freed once only.
TEST_F(DcTest, UnknownGdiHandlesFailHarmlessly) {
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  HGDIOBJ original = SelectObject(hdc, pen);
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(DeleteObject(original), TRUE);  // the DC's default pen: left alone
  EXPECT_EQ(SelectObject(hdc, original), pen);
  EXPECT_EQ(DeleteObject(pen), TRUE);
  EXPECT_EQ(DeleteObject(pen), FALSE);  // freed once only
  EXPECT_EQ(SelectObject(hdc, pen), nullptr);

  const HDC badDCs[] = {reinterpret_cast<HDC>(0x1234), reinterpret_cast<HDC>(pen),
                        reinterpret_cast<HDC>(original)};
  const RECT rect{0, 0, 4, 4};
  LOGFONTW font{};
  RECT text{0, 0, 40, 20};
  for (HDC bad : badDCs) {
    SCOPED_TRACE(testing::Message() << "dc " << bad);
    EXPECT_EQ(SetBkMode(bad, TRANSPARENT), 0);
    EXPECT_EQ(GetBkMode(bad), 0);
    EXPECT_EQ(SetTextColor(bad, 0), CLR_INVALID);
    EXPECT_EQ(GetBkColor(bad), CLR_INVALID);
    EXPECT_EQ(MoveToEx(bad, 1, 1, nullptr), FALSE);
    EXPECT_EQ(LineTo(bad, 3, 3), FALSE);
    SIZE size{};
    EXPECT_EQ(GetTextExtentPoint32W(bad, L"a", 1, &size), FALSE);
    EXPECT_EQ(TextOutW(bad, 0, 0, L"a", 1), FALSE);
    EXPECT_EQ(ExtTextOutW(bad, 0, 0, ETO_OPAQUE, &rect, L"", 0, nullptr), FALSE);
    EXPECT_EQ(SelectObject(bad, original), nullptr);
    GDI_COM::DrawLine(bad, 0, 0, 5, 5);
    GDI_COM::FillSolidRect(bad, &rect, RGB(9, 9, 9));
    GDI_COM::DrawTextW(bad, L"x", &font, &text, 0, 0);
  }
  EXPECT_EQ(DeleteObject(reinterpret_cast<HGDIOBJ>(0x1234)), FALSE);
  EXPECT_EQ(DeleteObject(reinterpret_cast<HGDIOBJ>(hdc)), FALSE);

  // A DC given back is unknown from then on, its default objects too.
  Gdiplus::Bitmap other(4, 4);
  Graphics g(&other);
  HDC released = g.GetHDC();
  ASSERT_NE(released, nullptr);
  HGDIOBJ releasedDefault = SelectObject(released, original);
  g.ReleaseHDC(released);
  EXPECT_EQ(LineTo(released, 2, 2), FALSE);
  EXPECT_EQ(SelectObject(hdc, releasedDefault), nullptr);
  EXPECT_EQ(DeleteObject(releasedDefault), FALSE);
}

// Lines far longer than the image are cut to it first: they are drawn in
// steps as few as the image is large (not one for each of billions of
// pixels outside), and their visible pixels are those of the whole line.
TEST_F(DcTest, LinesReachingTheEndsOfIntAreCutToTheImage) {
  GDI_COM::DrawLine(hdc, INT_MIN, 7, INT_MAX, 7);
  GDI_COM::DrawLine(hdc, 9, INT_MAX, 9, INT_MIN);
  GDI_COM::DrawLine(hdc, -1000000000, -1000000000, 1000000000, 1000000000);
  GDI_COM::DrawLine(hdc, 2000000000, -2000000000 + 100, -2000000000,
                    2000000000 + 100);  // x + y = 100
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(At(i, 7), kLineArgb) << i;
    EXPECT_EQ(At(9, i), kLineArgb) << i;
    EXPECT_EQ(At(i, i), kLineArgb) << i;
    if (i <= 100) {
      EXPECT_EQ(At(i, 100 - i), kLineArgb) << i;
    }
  }
  EXPECT_EQ(At(30, 40), 0xFFFFFFu);
  // A line wholly outside draws nothing; a far one just outside neither.
  graphics->ReleaseHDC(hdc);
  graphics->Clear(Color(255, 255, 255, 255));
  hdc = graphics->GetHDC();
  GDI_COM::DrawLine(hdc, INT_MIN, -5, INT_MAX, -5);
  GDI_COM::DrawLine(hdc, 2000000000, 2000000000, 2000000005, 2000000003);
  GDI_COM::DrawLine(hdc, INT_MIN, INT_MIN, INT_MIN + 3, INT_MAX);
  EXPECT_EQ(Ink().right, -1);
}

// Rectangles that reach the ends of int: widths and centres are computed
// without overflow, and fills are cut to the image.
TEST_F(DcTest, RectanglesReachingTheEndsOfIntDoNotOverflow) {
  const RECT everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  const RECT inverted{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  GDI_COM::FillSolidRect(hdc, &everything, RGB(1, 2, 3));
  EXPECT_EQ(At(0, 0), 0x010203u);
  EXPECT_EQ(At(119, 119), 0x010203u);
  GDI_COM::FillSolidRect(hdc, &inverted, RGB(4, 5, 6));  // drawn as its normalised self, as before
  EXPECT_EQ(At(60, 60), 0x040506u);
  RECT text = everything;
  LOGFONTW font{};
  GDI_COM::DrawTextW(hdc, L"abc", &font, &text, RGB(0, 0, 0), 0);
  GDI_COM::DrawTextW(hdc, L"abc", &font, &text, RGB(0, 0, 0), 1);
  text = inverted;
  GDI_COM::DrawTextW(hdc, L"abc", &font, &text, RGB(0, 0, 0), 0);
  graphics->ReleaseHDC(hdc);
  hdc = nullptr;

  auto source = Source(10, 10);
  RECT src{0, 0, 10, 10};
  RECT dest = everything;
  RECT huge = everything;
  GDI_COM::GStrechH(graphics.get(), &dest, source.get(), &src);
  GDI_COM::GStrechH(graphics.get(), &dest, source.get(), 3);
  GDI_COM::GStrechVH(graphics.get(), &dest, source.get(), &src);
  GDI_COM::GStrechVH(graphics.get(), &dest, source.get(), &huge);
  GDI_COM::DrawBorder(graphics.get(), &dest, INT_MAX, source.get());
  GDI_COM::DrawBorder(graphics.get(), &dest, INT_MIN, source.get());
  dest = inverted;
  GDI_COM::GStrechVH(graphics.get(), &dest, source.get(), &huge);
  GDI_COM::DrawBorder(graphics.get(), &dest, 2, source.get());
  hdc = graphics->GetHDC();
}

// The helpers leave the DC's pen and font as they found them, even when the
// caller has deleted the ones it selected (their handles cannot be selected
// again, but the DC keeps drawing with their copies).
TEST_F(DcTest, HelpersKeepTheSelectionOfDeletedObjects) {
  HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
  LOGFONTW big{};
  big.lfHeight = -40;
  HFONT font = CreateFontIndirectW(&big);
  HGDIOBJ defaultPen = SelectObject(hdc, red);
  HGDIOBJ defaultFont = SelectObject(hdc, font);
  SIZE before{};
  ASSERT_TRUE(GetTextExtentPoint32W(hdc, L"A", 1, &before));
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(font));
  GDI_COM::DrawLine(hdc, 0, 100, 100, 100);
  LOGFONTW caller{};
  RECT box{0, 0, 120, 40};
  GDI_COM::DrawTextW(hdc, L"A", &caller, &box, RGB(0, 0, 0), 0);
  GDI_COM::DrawTextW(hdc, L"A", &caller, &box, RGB(0, 0, 0), 1);
  SIZE after{};
  ASSERT_TRUE(GetTextExtentPoint32W(hdc, L"A", 1, &after));
  EXPECT_EQ(after.cy, before.cy);
  MoveToEx(hdc, 0, 60, nullptr);
  LineTo(hdc, 100, 60);
  EXPECT_EQ(At(50, 59), 0xFF0000u);  // three pixels wide, red
  EXPECT_EQ(At(50, 61), 0xFF0000u);
  EXPECT_EQ(SelectObject(hdc, defaultPen), red);  // the handles they replaced come back
  EXPECT_EQ(SelectObject(hdc, defaultFont), font);
}

// Text placed far outside the image draws nothing there (cairo's
// fixed-point coordinates would wrap it onto the image), and an extreme
// escapement is no overflow.
TEST_F(DcTest, TextFarOutsideTheImageDrawsNothing) {
  SetBkMode(hdc, OPAQUE);
  SetBkColor(hdc, RGB(255, 0, 0));
  const POINT far[] = {{(1 << 24) + 10, 20}, {20, (1 << 24) + 10},  {INT_MIN, 20},
                       {INT_MAX - 10, 20},   {-(1 << 24) + 10, 20}, {20, INT_MIN}};
  for (const POINT& at : far) {
    EXPECT_TRUE(TextOutW(hdc, at.x, at.y, L"HelloWorld", 10));
    EXPECT_EQ(Ink().right, -1) << at.x << ", " << at.y;
  }
  LOGFONTW lf{};
  lf.lfHeight = -12;
  for (const LONG escapement : {INT_MIN, INT_MAX}) {
    lf.lfEscapement = escapement;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ previous = SelectObject(hdc, font);
    EXPECT_TRUE(TextOutW(hdc, 60, 60, L"Hi", 2));
    SelectObject(hdc, previous);
    DeleteObject(font);
  }
  EXPECT_NE(Ink().right, -1);
  // A long line that starts far to the left still shows its end.
  graphics->ReleaseHDC(hdc);
  graphics->Clear(Color(255, 255, 255, 255));
  hdc = graphics->GetHDC();
  SetBkMode(hdc, OPAQUE);
  SetBkColor(hdc, RGB(255, 0, 0));
  const std::wstring line(2000, L'W');
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(hdc, line.c_str(), 2000, &extent));
  ASSERT_GT(extent.cx, 200);
  EXPECT_TRUE(TextOutW(hdc, 60 - extent.cx, 10, line.c_str(), 2000));
  EXPECT_EQ(At(0, 10), 0xFF0000u);   // background reaches the image's left edge
  EXPECT_EQ(At(80, 10), 0xFFFFFFu);  // and stops where the line ends
}

// A font beyond FreeType's largest size is drawn at that size. Cairo would
// fail it, and the failure would stay with the face: every later font of a
// size not used before would fail too, in any DC.
TEST_F(DcTest, HugeFontsDoNotBreakLaterText) {
  for (const LONG height : {-70000, 100000, INT_MIN, INT_MAX}) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ previous = SelectObject(hdc, font);
    SIZE extent{};
    EXPECT_TRUE(GetTextExtentPoint32W(hdc, L"A", 1, &extent)) << height;
    EXPECT_GT(extent.cy, 60000) << height;
    EXPECT_TRUE(TextOutW(hdc, 0, 0, L"A", 1)) << height;
    SelectObject(hdc, previous);
    DeleteObject(font);
  }
  graphics->ReleaseHDC(hdc);
  graphics->Clear(Color(255, 255, 255, 255));
  hdc = graphics->GetHDC();
  // Sizes that no other test uses, so that none is cached from before.
  for (const LONG height : {-173, 171}) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ previous = SelectObject(hdc, font);
    SIZE extent{};
    EXPECT_TRUE(GetTextExtentPoint32W(hdc, L"A", 1, &extent)) << height;
    EXPECT_GT(extent.cy, 100) << height;
    EXPECT_TRUE(TextOutW(hdc, 0, 0, L"A", 1)) << height;
    SelectObject(hdc, previous);
    DeleteObject(font);
  }
  EXPECT_NE(Ink().right, -1);
  EXPECT_TRUE(MoveToEx(hdc, 0, 5, nullptr));
  EXPECT_TRUE(LineTo(hdc, 10, 5));
  // A line longer than LONG holds has the largest extent, not a wrapped one.
  LOGFONTW lf{};
  lf.lfHeight = -65535;
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ previous = SelectObject(hdc, font);
  const std::wstring line(40000, L'W');
  SIZE extent{};
  EXPECT_TRUE(GetTextExtentPoint32W(hdc, line.c_str(), static_cast<int>(line.size()), &extent));
  EXPECT_EQ(extent.cx, INT_MAX);
  SelectObject(hdc, previous);
  DeleteObject(font);
}

// ---- Loading ----

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-gdi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(dir.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    files.push_back(path);
    return path;
  }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::unique_ptr<Image> Load(const std::string& path) {
    Image* image = reinterpret_cast<Image*>(1);
    GDI_COM::LoadImageW(image, Wide(path).c_str());
    return std::unique_ptr<Image>(image);
  }
  // Every proper prefix of a good file and many damaged copies load as null
  // or as an image, never crash. Prefixes never load, except those missing
  // only the last `trailer` bytes, which hold no pixels (an icon's mask).
  void ExpectDamageRefused(const std::vector<uint8_t>& good, size_t step, size_t trailer = 0) {
    for (size_t n = 0; n < good.size(); n += step) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      auto image = Load(Write("cut", cut));
      if (n + trailer < good.size()) {
        EXPECT_EQ(image, nullptr) << "prefix of " << n << " bytes";
      }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 150; ++i) {
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
      Load(Write("bad", bad));
    }
  }
  std::string dir;
  std::vector<std::string> files;
};

std::vector<uint8_t> Bmp24(int width, int height) {
  const int stride = (width * 3 + 3) / 4 * 4;
  const uint32_t size = 54 + static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));  // bottom-up
  b[26] = 1;
  b[28] = 24;
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &b[54 + static_cast<size_t>(row * stride + x * 3)];
      p[0] = 200;                                // blue
      p[1] = static_cast<uint8_t>(10 + 20 * y);  // green
      p[2] = static_cast<uint8_t>(10 + 20 * x);  // red
    }
  }
  return b;
}

// Encodes an image with gdk-pixbuf's savers; colour(x, y) gives straight
// (not premultiplied) 0xAARRGGBB.
std::vector<uint8_t> Encode(const char* type, int width, int height, bool alpha,
                            const std::function<uint32_t(int, int)>& colour) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < height; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      guchar* p = row + x * channels;
      p[0] = static_cast<guchar>(c >> 16);
      p[1] = static_cast<guchar>(c >> 8);
      p[2] = static_cast<guchar>(c);
      if (alpha) p[3] = static_cast<guchar>(c >> 24);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  std::vector<uint8_t> bytes;
  if (saved) bytes.assign(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

// Two flat halves, which survive JPEG compression.
uint32_t Halves(int x, int) { return x < 8 ? 0xFFDC281Eu : 0xFF1428E6u; }

std::vector<uint8_t> Jpeg() { return Encode("jpeg", 16, 8, false, Halves); }

// A 2 x 1 GIF: a red then a blue pixel from a two-entry colour table (LZW
// codes clear, 0, 1, end in 3 bits each).
const std::vector<uint8_t> kGif = {
    'G',  'I',  'F',  '8',  '9',  'a',  2, 0, 1, 0, 0x80, 0, 0,  // screen 2 x 1, global table of 2
    0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,                          // red, blue
    ',',  0,    0,    0,    0,    2,    0, 1, 0, 0,              // image 2 x 1 at 0, 0
    2,    2,    0x44, 0x0A, 0,  // code size 2, one block of 2 bytes
    ';'};

// An 8 x 8 run-length coded 8-bit BMP: file row r (bottom-up) is four
// pixels of palette entry r, then four of entry r + 1 (mod 8); entry i is
// red 255 - 30i, blue 30i.
std::vector<uint8_t> Rle8Bmp() {
  std::vector<uint8_t> palette;
  std::vector<uint8_t> runs;
  for (uint8_t i = 0; i < 8; ++i) {
    palette.insert(palette.end(),
                   {static_cast<uint8_t>(30 * i), 0, static_cast<uint8_t>(255 - 30 * i), 0});
    runs.insert(runs.end(),
                {4, i, 4, static_cast<uint8_t>((i + 1) % 8), 0, 0});  // two runs, end of line
  }
  runs.back() = 1;  // the last end of line becomes end of bitmap
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  std::vector<uint8_t> b(offset, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, offset + static_cast<uint32_t>(runs.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, 8);
  put32(22, 8);
  b[26] = 1;
  b[28] = 8;
  put32(30, 1);  // BI_RLE8
  put32(34, static_cast<uint32_t>(runs.size()));
  put32(46, 8);
  std::copy(palette.begin(), palette.end(), b.begin() + 54);
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

uint32_t Rle8BmpColour(int x, int y) {
  const uint32_t entry = static_cast<uint32_t>(x < 4 ? 7 - y : (8 - y) % 8);
  return 0xFF000000u | (255 - 30 * entry) << 16 | 30 * entry;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST_F(LoadTest, MissingFileAndOtherFormatsGiveNull) {
  EXPECT_EQ(Load(dir + "/none.png"), nullptr);
  EXPECT_EQ(Load(dir), nullptr);  // a folder
  EXPECT_EQ(Load(Write("text.png", {'h', 'e', 'l', 'l', 'o'})), nullptr);
  EXPECT_EQ(Load(Write("empty.bmp", {})), nullptr);
  // Files that are no regular files: a FIFO without a writer would block a
  // plain read, an endless device would fill memory.
  const std::string fifo = dir + "/pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files.push_back(fifo);
  EXPECT_EQ(Load(fifo), nullptr);
  EXPECT_EQ(Load("/dev/zero"), nullptr);
  Image* image = reinterpret_cast<Image*>(1);
  GDI_COM::LoadImageW(image, nullptr);
  EXPECT_EQ(image, nullptr);
}

TEST_F(LoadTest, PngRoundTripsWithAlpha) {
  auto source = Source(5, 4);
  source->SetPixel(2, 2, Color(128, 250, 0, 0));
  const std::string path = dir + "/round.png";
  files.push_back(path);
  ASSERT_EQ(source->SaveAsPng(Wide(path).c_str()), Gdiplus::Ok);
  auto loaded = Load(path);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->GetWidth(), 5u);
  ASSERT_EQ(loaded->GetHeight(), 4u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      Color a;
      Color b;
      source->GetPixel(x, y, &a);
      loaded->GetPixel(x, y, &b);
      EXPECT_EQ(a.GetValue(), b.GetValue()) << x << "," << y;
    }
  }
  ExpectDamageRefused(Read(path), 1);
}

// An interlaced PNG cut anywhere is refused, though its early passes
// already cover every row.
TEST_F(LoadTest, InterlacedPngLoadsAndTruncationIsRefused) {
  const char* root = std::getenv("VANTOR_TEST_DATA");
  ASSERT_NE(root, nullptr);
  const std::vector<uint8_t> png = Read(std::string(root) + "/gdi/interlaced.png");
  ASSERT_FALSE(png.empty());
  auto image = Load(Write("i.png", png));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetWidth(), 16u);
  ASSERT_EQ(image->GetHeight(), 16u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      Color c;
      image->GetPixel(x, y, &c);
      EXPECT_EQ(c.GetValue(), Color(255, 10 + 15 * x, 10 + 15 * y, 200).GetValue())
          << x << "," << y;
    }
  }
  ExpectDamageRefused(png, 3);
}

TEST_F(LoadTest, BmpLoadsBottomUpRowsWithPadding) {
  const std::vector<uint8_t> bmp = Bmp24(3, 2);  // 9 bytes a row, padded to 12
  auto image = Load(Write("a.bmp", bmp));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetWidth(), 3u);
  ASSERT_EQ(image->GetHeight(), 2u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      Color c;
      image->GetPixel(x, y, &c);
      EXPECT_EQ(c.GetValue(), Color(255, 10 + 20 * x, 10 + 20 * y, 200).GetValue());
    }
  }
  ExpectDamageRefused(bmp, 1);
  std::vector<uint8_t> huge = bmp;
  huge[21] = 0x7F;  // width 0x7F000003
  EXPECT_EQ(Load(Write("huge.bmp", huge)), nullptr);
}

TEST_F(LoadTest, JpegLoadsAndTruncationIsRefused) {
  const std::vector<uint8_t> jpeg = Jpeg();
  auto image = Load(Write("a.jpg", jpeg));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetWidth(), 16u);
  Color left;
  Color right;
  image->GetPixel(1, 4, &left);
  image->GetPixel(14, 4, &right);
  EXPECT_NEAR(left.GetR(), 220, 12);
  EXPECT_NEAR(left.GetB(), 30, 12);
  EXPECT_NEAR(right.GetR(), 20, 12);
  EXPECT_NEAR(right.GetB(), 230, 12);
  EXPECT_EQ(left.GetA(), 255);
  ExpectDamageRefused(jpeg, 7);
}

// Each further format gdk-pixbuf reads for us, with partly transparent
// pixels where the format has alpha: colours come back exact (alpha
// premultiplied into the surface and taken out again by GetPixel).
TEST_F(LoadTest, GifRleBmpTiffAndIconLoadExactly) {
  auto pattern = [](int x, int y, bool half) {
    const uint32_t alpha = x == 1 && y == 1 && half ? 0x80u : x == 2 && y == 0 ? 0u : 0xFFu;
    return alpha == 0 ? 0u
                      : alpha << 24 | static_cast<uint32_t>(10 + 20 * x) << 16 |
                            static_cast<uint32_t>(10 + 20 * y) << 8 | 200u;
  };
  // gdk-pixbuf's TIFF saver and loader disagree on half-transparent colours,
  // so the TIFF case keeps to opaque and clear pixels.
  auto solid = [&](int x, int y) { return pattern(x, y, false); };
  auto blended = [&](int x, int y) { return pattern(x, y, true); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int width;
    int height;
    std::function<uint32_t(int, int)> expected;
    size_t trailer;
  };
  const Case cases[] = {
      {"gif", kGif, 2, 1, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; }, 0},
      {"rle bmp", Rle8Bmp(), 8, 8, Rle8BmpColour, 0},
      {"tiff", Encode("tiff", 4, 3, true, solid), 4, 3, solid, 0},
      // The 32-bit icon's 1-bit mask (three rows of 4 bytes) ends the file.
      {"ico", Encode("ico", 4, 3, true, blended), 4, 3, blended, 3 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    auto image = Load(Write(c.name, c.bytes));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), static_cast<UINT>(c.width));
    ASSERT_EQ(image->GetHeight(), static_cast<UINT>(c.height));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        Color got;
        image->GetPixel(x, y, &got);
        const uint32_t want = c.expected(x, y);
        if ((want >> 24) == 0) {
          EXPECT_EQ(got.GetA(), 0) << x << "," << y;
        } else {
          // Half-transparent colours lose a little to premultiplication.
          const int slack = (want >> 24) == 0xFF ? 0 : 2;
          EXPECT_EQ(got.GetA(), want >> 24) << x << "," << y;
          EXPECT_NEAR(got.GetR(), (want >> 16) & 0xFF, slack) << x << "," << y;
          EXPECT_NEAR(got.GetG(), (want >> 8) & 0xFF, slack) << x << "," << y;
          EXPECT_NEAR(got.GetB(), want & 0xFF, slack) << x << "," << y;
        }
      }
    }
    ExpectDamageRefused(c.bytes, 1, c.trailer);
  }
}

// A GIF whose first frame covers only part of its logical screen loads at
// the screen's size: the frame at its place, transparent everywhere else.
TEST_F(LoadTest, GifFrameSmallerThanTheScreenIsPlacedOnATransparentScreen) {
  struct Case {
    int screenWidth, screenHeight, frameX, frameY, frameWidth, frameHeight;
  };
  const Case cases[] = {
      {4, 3, 1, 1, 2, 1},  // inside, offset
      {5, 4, 0, 0, 3, 2},  // smaller, at the origin
      {3, 5, 0, 2, 3, 3},  // as wide, at the bottom
      {6, 2, 4, 0, 2, 2},  // as tall, at the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "screen " << c.screenWidth << "x" << c.screenHeight
                                      << ", frame at " << c.frameX << "," << c.frameY);
    auto image =
        Load(Write("part.gif", vantor::test::MakeGif(c.screenWidth, c.screenHeight, c.frameX,
                                                     c.frameY, c.frameWidth, c.frameHeight)));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), static_cast<UINT>(c.screenWidth));
    ASSERT_EQ(image->GetHeight(), static_cast<UINT>(c.screenHeight));
    for (int y = 0; y < c.screenHeight; ++y) {
      for (int x = 0; x < c.screenWidth; ++x) {
        Color got;
        ASSERT_EQ(image->GetPixel(x, y, &got), Gdiplus::Ok);
        const int fx = x - c.frameX;
        const int fy = y - c.frameY;
        if (fx < 0 || fy < 0 || fx >= c.frameWidth || fy >= c.frameHeight) {
          EXPECT_EQ(got.GetA(), 0) << x << "," << y;
        } else {
          const bool blue = (fy * c.frameWidth + fx) % 2 == 1;
          EXPECT_EQ(got.GetValue(), blue ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;
        }
      }
    }
  }
  // Cut anywhere, such a file still gives null.
  ExpectDamageRefused(vantor::test::MakeGif(4, 3, 1, 1, 2, 1), 1);
}

// Headers that announce more than 32767 pixels a side or 2^26 in all are
// refused as out of memory, whatever the format.
TEST_F(LoadTest, OversizeHeadersAreRefused) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  auto png = [&](uint32_t width, uint32_t height) {
    std::vector<uint8_t> b = Encode("png", 2, 2, false, Halves);
    PutBig32(&b, 16, width);  // IHDR data starts at 16; its CRC follows at 29
    PutBig32(&b, 20, height);
    PutBig32(&b, 29, Crc32(&b[12], 17));
    return b;
  };
  cases.emplace_back("png wide", png(40000, 1));
  cases.emplace_back("png many", png(32767, 2049));
  auto jpeg = [&](int width, int height) {
    std::vector<uint8_t> b = Jpeg();
    for (size_t i = 2; i + 9 < b.size(); ++i) {
      if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {  // frame header
        b[i + 5] = static_cast<uint8_t>(height >> 8);
        b[i + 6] = static_cast<uint8_t>(height);
        b[i + 7] = static_cast<uint8_t>(width >> 8);
        b[i + 8] = static_cast<uint8_t>(width);
        break;
      }
    }
    return b;
  };
  cases.emplace_back("jpeg tall", jpeg(8, 40000));
  cases.emplace_back("jpeg many", jpeg(32767, 2049));
  auto bmp = [&](int32_t width, int32_t height) {
    std::vector<uint8_t> b = Bmp24(3, 2);
    for (int i = 0; i < 4; ++i) {
      b[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
      b[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
    }
    return b;
  };
  cases.emplace_back("bmp wide", bmp(40000, 2));
  cases.emplace_back("bmp many top-down", bmp(32767, -2049));
  std::vector<uint8_t> gif = kGif;
  gif[6] = gif[26] = 0x40;  // screen and frame 40000 wide
  gif[7] = gif[27] = 0x9C;
  cases.emplace_back("gif wide", gif);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Image image(Wide(Write("huge", c.second)).c_str());
    EXPECT_EQ(image.GetLastStatus(), Gdiplus::OutOfMemory);
    EXPECT_EQ(Load(Write("huge", c.second)), nullptr);
  }
}

}  // namespace
