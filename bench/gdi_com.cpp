// Drawing and dialog helpers: what a window's paint and an edit's change
// handler cost.
//   BM_NineSlice / BM_PlainScale: GStrechVH of a 24x24 skin into a 300x120
//     panel against one scaled DrawImage of the same area (the reference);
//   BM_DrawTextHorizontal / BM_DrawTextVertical: DrawTextW of a short mixed
//     Chinese/Latin label (font lookup, measuring and drawing);
//   BM_LoadPng: LoadImageW of a 64x64 PNG;
//   BM_SetEditLimit: the byte-limit check of a 100-character Chinese text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vantor/DialogCom.h"
#include "vantor/GdiCom.h"

namespace {

Gdiplus::Bitmap* Skin(int side) {
  auto* skin = new Gdiplus::Bitmap(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) skin->SetPixel(x, y, Gdiplus::Color(255, x * 4, y * 4, 128));
  }
  return skin;
}

void BM_NineSlice(benchmark::State& state) {
  Gdiplus::Bitmap* skin = Skin(24);
  Gdiplus::Bitmap canvas(320, 140);
  Gdiplus::Graphics g(&canvas);
  RECT src{0, 0, 24, 24};
  RECT dest{10, 10, 310, 130};
  for (auto _ : state) GDI_COM::GStrechVH(&g, &dest, skin, &src);
  delete skin;
}
BENCHMARK(BM_NineSlice);

void BM_PlainScale(benchmark::State& state) {
  Gdiplus::Bitmap* skin = Skin(24);
  Gdiplus::Bitmap canvas(320, 140);
  Gdiplus::Graphics g(&canvas);
  for (auto _ : state)
    g.DrawImage(skin, Gdiplus::Rect(10, 10, 300, 120), 0, 0, 24, 24, Gdiplus::UnitPixel);
  delete skin;
}
BENCHMARK(BM_PlainScale);

void DrawText(benchmark::State& state, int vertical) {
  Gdiplus::Bitmap canvas(200, 200);
  Gdiplus::Graphics g(&canvas);
  HDC hdc = g.GetHDC();
  RECT r{0, 0, 200, 200};
  for (auto _ : state) {
    LOGFONTW lf{};
    GDI_COM::DrawTextW(hdc, L"联系人 Contacts", &lf, &r, RGB(0, 0, 0), vertical);
  }
  g.ReleaseHDC(hdc);
}
void BM_DrawTextHorizontal(benchmark::State& state) { DrawText(state, 0); }
void BM_DrawTextVertical(benchmark::State& state) { DrawText(state, 1); }
BENCHMARK(BM_DrawTextHorizontal);
BENCHMARK(BM_DrawTextVertical);

void BM_LoadPng(benchmark::State& state) {
  char path[] = "/tmp/vantor-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const std::wstring wide(path, path + std::string(path).size());
  Gdiplus::Bitmap* skin = Skin(64);
  skin->SaveAsPng(wide.c_str());
  delete skin;
  for (auto _ : state) {
    Gdiplus::Image* image = nullptr;
    GDI_COM::LoadImageW(image, wide.c_str());
    benchmark::DoNotOptimize(image);
    delete image;
  }
  std::remove(path);
}
BENCHMARK(BM_LoadPng);

void BM_SetEditLimit(benchmark::State& state) {
  CEdit edit;
  edit.SetWindowText(std::wstring(100, L'中').c_str());
  CString last;
  for (auto _ : state) WIN32_COM::SetEditLimit(edit, 400, last);
}
BENCHMARK(BM_SetEditLimit);

}  // namespace

BENCHMARK_MAIN();
