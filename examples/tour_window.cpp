// Tour sections: dialog control helpers on the headless control models, and
// the drawing helpers painting a small window into a PNG.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "tour.h"
#include "vantor/DialogCom.h"
#include "vantor/GdiCom.h"

namespace {

// A 24 x 24 button skin: a dark rim, a light bevel and a blue body, so that
// nine-slicing shows kept corners and stretched edges.
Gdiplus::Bitmap* MakeSkin() {
  // The caller owns the returned bitmap and must delete it.
  auto* skin = new Gdiplus::Bitmap(24, 24);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Distance to the nearest border: 0 on the outer ring, 1 to 2 for the bevel, 3 or more for
      // the body; for example x=5, y=1 gives min(1, 5, 18, 22) = 1.
      const int edge = std::min(std::min(x, y), std::min(23 - x, 23 - y));
      Gdiplus::Color c(255, 40, 60, 110);                                    // rim
      if (edge >= 1) c = Gdiplus::Color(255, 170, 200, 240);                 // bevel
      // The shade grows with y: at y=3 the colour is (79,126,210), and at y=20 it is
      // (130,160,210).
      if (edge >= 3) c = Gdiplus::Color(255, 70 + 3 * y, 120 + 2 * y, 210);  // body, shaded down
      // Darkens every rim pixel where x+y is even, so it is visible whether corners are kept or
      // stretched.
      if (edge == 0 && (x + y) % 2 == 0) c = Gdiplus::Color(255, 20, 30, 60);
      skin->SetPixel(x, y, c);
    }
  }
  return skin;
}

}  // namespace

void TourDialogs() {
  TourHeading("Dialog control helpers");
  CComboBox city;
  const wchar_t* names[] = {L"北京", L"上海", L"广州"};
  // AddString returns the new item's index, which SetItemData tags with 100, 101 and 102.
  for (int i = 0; i < 3; ++i) city.SetItemData(city.AddString(names[i]), 100 + i);
  std::wstring wanted = L"上海";
  // Selects by text; the second item carries data 101.
  WIN32_COM::SetComboSel(city, wanted);
  printf("combo: selected by text, index %d data %d\n", city.GetCurSel(),
         WIN32_COM::GetComboSelInt(city));
  // The int overload selects by item data, and 999 matches no item.
  WIN32_COM::SetComboSel(city, 999);
  printf("combo: no item has data 999, selection %d, text \"%s\"\n", city.GetCurSel(),
         Utf8(WIN32_COM::GetComboSelStr(city)).c_str());

  CWnd view;
  view.SetWindowRect(RECT{0, 0, 400, 300});
  // Range 0 to 99, page 10, position 0, in the SCROLLINFO field order nMin, nMax, nPage, nPos.
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 0, 0};
  view.SetScrollInfo(SB_VERT, &si);
  int offset = 0;
  // Scroll returns the new content offset, which is passed back on the next call so that bar and
  // offset stay in step.
  offset = WIN32_COM::Scroll(view.GetSafeHwnd(), SB_VERT, SB_PAGEDOWN, 0, 2000, offset);
  printf("scroll: page down over 2000 px of content -> bar %d, offset %d, content moved %d px\n",
         view.GetScrollPos(SB_VERT), offset, view.GetScrollRecords().back().dy);
  offset = WIN32_COM::Scroll(view.GetSafeHwnd(), SB_VERT, SB_BOTTOM, 0, 2000, offset);
  printf("scroll: bottom -> bar %d, offset %d (content end at the window's bottom)\n",
         view.GetScrollPos(SB_VERT), offset);

  CEdit name;
  CString accepted;
  name.SetWindowText(L"张三");
  // Called before and after the change: in GBK two Chinese characters fill the 4-byte limit at 2
  // bytes each, so the third is rolled back to the accepted text.
  WIN32_COM::SetEditLimit(name, 4, accepted);
  name.SetSel(2, 2);
  name.ReplaceSel(L"丰");
  WIN32_COM::SetEditLimit(name, 4, accepted);
  CString now;
  name.GetWindowText(now);
  printf("edit limit 4 bytes (GBK): typing a third Chinese character is undone -> \"%s\"\n",
         Utf8(now.str()).c_str());

  CTreeCtrl tree;
  tree.SetWindowRect(RECT{500, 100, 700, 400});
  HTREEITEM root = tree.InsertItem(L"联系人");
  tree.InsertItem(L"同事", root);
  tree.InsertItem(L"朋友", root);
  tree.Expand(root, TVE_EXPAND);
  // GetClickItem reads the cursor position, so it must be set before the call; (520,120) lies
  // inside the tree's rectangle, 20 px below its top.
  SetCursorPos(520, 120);  // second row
  HTREEITEM hit = WIN32_COM::GetClickItem(tree);
  printf("tree: click at (520,120) hits \"%s\"\n", Utf8(tree.GetItemText(hit).str()).c_str());
  // Deletes the items under root; the printout shows whether root still has children and how many
  // items remain.
  WIN32_COM::DelTree(tree, root);
  printf("tree: after DelTree the root has children: %d, items left %u\n",
         tree.ItemHasChildren(root), tree.GetCount());
}

void TourDrawing() {
  TourHeading("Drawing helpers");
  const std::string skinPath = TourScratchDir() + "/skin.png";
  // The skin is saved and then loaded back, so the drawing goes through the file loader and not
  // the in-memory bitmap.
  Gdiplus::Bitmap* made = MakeSkin();
  made->SaveAsPng(Wide(skinPath).c_str());
  delete made;
  Gdiplus::Image* skin = nullptr;
  // LoadImageW sets skin through the reference, and it stays null on failure, which is checked
  // below.
  GDI_COM::LoadImageW(skin, Wide(skinPath).c_str());
  if (skin == nullptr) {
    printf("could not load %s\n", skinPath.c_str());
    return;
  }
  printf("loaded a %ux%u skin from %s\n", skin->GetWidth(), skin->GetHeight(), skinPath.c_str());

  Gdiplus::Bitmap window(360, 220);
  {
    Gdiplus::Graphics g(&window);
    g.Clear(Gdiplus::Color(255, 245, 245, 240));
    RECT skinRect{0, 0, 24, 24};
    RECT panel{16, 16, 296, 116};
    // Nine-slicing keeps the 24x24 skin's corners and stretches its edges and centre over the
    // 280x100 panel (296-16 by 116-16).
    GDI_COM::GStrechVH(&g, &panel, skin, &skinRect);
    // Read right after each call, because the next call replaces the last status.
    const bool panelOk = g.GetLastStatus() == Gdiplus::Ok;
    RECT frame{16, 132, 296, 204};
    GDI_COM::DrawBorder(&g, &frame, 3, skin);
    const bool frameOk = g.GetLastStatus() == Gdiplus::Ok;
    printf("24x24 skin nine-sliced into a 280x100 panel: %s; 3-pixel frame around 280x72: %s\n",
           panelOk ? "drawn" : "failed", frameOk ? "drawn" : "failed");

    // GDI drawing needs a device context, and g must not be used for drawing until ReleaseHDC.
    HDC hdc = g.GetHDC();
    RECT side{308, 16, 344, 204};
    GDI_COM::FillSolidRect(hdc, &side, RGB(255, 250, 220));
    GDI_COM::DrawLine(hdc, 16, 124, 296, 124);
    // A zeroed font with only the weight set; DrawTextW fills in the height and face, which the
    // next printf shows.
    LOGFONTW font{};
    font.lfWeight = FW_NORMAL;
    RECT title = panel;
    GDI_COM::DrawTextW(hdc, L"水平文字 Horizontal", &font, &title, RGB(255, 255, 255), 0);
    printf("horizontal text: the caller's font became height %d, face \"%s\"\n", font.lfHeight,
           Utf8(font.lfFaceName).c_str());
    // The last argument 1 draws vertically in the 36-pixel side column, while 0 draws
    // horizontally.
    GDI_COM::DrawTextW(hdc, L"竖排文字 Vertical", &font, &side, RGB(200, 40, 40), 1);
    // Inside the frame by exactly its 3-pixel width on each side: 16+3=19, 296-3=293, 132+3=135,
    // 204-3=201.
    RECT inside{19, 135, 293, 201};
    GDI_COM::DrawTextW(hdc, L"边框内部未绘制 inside untouched", &font, &inside, RGB(60, 60, 60), 0);
    g.ReleaseHDC(hdc);
  }
  // g was destroyed at the end of the block above, so all drawing is finished before the bitmap is
  // saved.
  const std::string out = TourScratchDir() + "/drawing.png";
  if (window.SaveAsPng(Wide(out).c_str()) == Gdiplus::Ok) {
    printf("wrote %s (nine-slice panel, border, line, horizontal and vertical text)\n",
           out.c_str());
  }
  // Deleted here, after all drawing that uses it is done.
  delete skin;
}
