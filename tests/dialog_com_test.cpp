// Dialog control helpers, driven through the headless control models.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vantor/DialogCom.h"

namespace {

using namespace WIN32_COM;

void Fill(CComboBox& combo, std::initializer_list<std::pair<const wchar_t*, int>> items) {
  for (const auto& [text, data] : items) {
    const int i = combo.AddString(text);
    combo.SetItemData(i, static_cast<DWORD_PTR>(data));
  }
}

TEST(ComboHelpers, SelectByDataTakesLowestMatchAndClearsOnMiss) {
  CComboBox combo;
  Fill(combo, {{L"a", 7}, {L"b", -3}, {L"c", 7}});
  SetComboSel(combo, 7);
  EXPECT_EQ(combo.GetCurSel(), 0);
  SetComboSel(combo, -3);
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(GetComboSelInt(combo), -3);
  SetComboSel(combo, 99);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  EXPECT_EQ(GetComboSelInt(combo), -1);
  EXPECT_EQ(GetComboSelStr(combo), L"");
}

TEST(ComboHelpers, SelectByTextIsExactAndWhole) {
  CComboBox combo;
  const std::wstring longText(300, L'x');
  Fill(combo, {{L"Beijing", 1}, {L"beijing", 2}, {L"北京", 3}, {L"北京", 4}, {longText.c_str(), 5}});
  std::wstring wanted = L"beijing";
  SetComboSel(combo, wanted);
  EXPECT_EQ(GetComboSelInt(combo), 2);
  wanted = L"北京";
  SetComboSel(combo, wanted);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(GetComboSelStr(combo), L"北京");
  // Long items are compared whole: a 255-character prefix is no match.
  wanted = longText.substr(0, 255);
  SetComboSel(combo, wanted);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  wanted = longText;
  SetComboSel(combo, wanted);
  EXPECT_EQ(GetComboSelInt(combo), 5);
  EXPECT_EQ(GetComboSelStr(combo), longText);
  wanted = L"Bei";
  SetComboSel(combo, wanted);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
}

// A window 200 x 100 with a vertical and a horizontal bar.
class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override { wnd.SetWindowRect(RECT{10, 20, 210, 120}); }
  void SetBar(int bar, int nMin, int nMax, UINT page, int pos) {
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, nMin, nMax, page, pos, 0};
    wnd.SetScrollInfo(bar, &si);
    wnd.ClearRecords();
  }
  CWnd wnd;
};

TEST_F(ScrollTest, RequestCodesMoveThePosition) {
  // Range 0..99, page 10: maxPos 90, step 9.
  struct Case {
    unsigned code;
    int from;
    unsigned thumb;
    int to;
  } cases[] = {
      {SB_LINEUP, 5, 0, 4},       {SB_LINEUP, 0, 0, 0},      {SB_LINEDOWN, 5, 0, 6},
      {SB_LINEDOWN, 90, 0, 90},   {SB_PAGEUP, 20, 0, 11},    {SB_PAGEUP, 9, 0, 0},
      {SB_PAGEUP, 5, 0, 0},       {SB_PAGEDOWN, 20, 0, 29},  {SB_PAGEDOWN, 85, 0, 90},
      {SB_PAGEDOWN, 81, 0, 90},   {SB_THUMBPOSITION, 3, 42, 42}, {SB_THUMBTRACK, 3, 17, 17},
      {SB_TOP, 50, 0, 0},         {SB_BOTTOM, 50, 0, 90},    {SB_ENDSCROLL, 50, 7, 50},
      {99, 50, 7, 50},
  };
  for (const Case& c : cases) {
    SetBar(SB_VERT, 0, 99, 10, c.from);
    const int curOffset = (1000 - 100) * c.from / 90;
    const int offset = Scroll(wnd.GetSafeHwnd(), SB_VERT, c.code, c.thumb, 1000, curOffset);
    SCOPED_TRACE(testing::Message() << "code " << c.code << " from " << c.from);
    EXPECT_EQ(wnd.GetScrollPos(SB_VERT), c.to);
    EXPECT_EQ(offset, (1000 - 100) * c.to / 90);
    if (c.to == c.from) {
      EXPECT_TRUE(wnd.GetScrollRecords().empty());
      EXPECT_EQ(wnd.GetUpdateCount(), 0);
    }
  }
}

TEST_F(ScrollTest, ScrollsContentByTheOffsetDifferenceAndRepaints) {
  SetBar(SB_VERT, 0, 99, 10, 0);
  const int offset = Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_PAGEDOWN, 0, 1000, 0);
  EXPECT_EQ(offset, 900 * 9 / 90);
  ASSERT_EQ(wnd.GetScrollRecords().size(), 1u);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dx, 0);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dy, -90);
  EXPECT_EQ(wnd.GetUpdateCount(), 1);
  EXPECT_GE(wnd.GetScrollBarRedrawCount(), 1);

  // Horizontal: the visible extent is the client width (200).
  SetBar(SB_HORZ, 0, 9, 5, 0);  // maxPos 5, step 1
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_HORZ, SB_PAGEDOWN, 0, 500, 0), (500 - 200) * 1 / 5);
  ASSERT_EQ(wnd.GetScrollRecords().size(), 1u);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dx, -60);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dy, 0);
}

TEST_F(ScrollTest, SameOffsetMovesTheBarWithoutScrolling) {
  SetBar(SB_VERT, 0, 99, 10, 3);
  // Content no larger than the window: every offset is 0.
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_LINEDOWN, 0, 100, 0), 0);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 4);
  EXPECT_TRUE(wnd.GetScrollRecords().empty());
  EXPECT_EQ(wnd.GetUpdateCount(), 0);
}

TEST_F(ScrollTest, PageCoveringTheRangeGivesOffsetZero) {
  SetBar(SB_VERT, 0, 9, 10, 0);  // maxPos 0
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBTRACK, 0, 1000, 0), 0);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_LINEDOWN, 0, 1000, 0), 0);
  SetBar(SB_VERT, 5, 9, 10, 5);  // the page is cut to the range: maxPos 5 = nMin
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBTRACK, 9, 1000, 0), 0);
}

TEST_F(ScrollTest, ThumbBeyondTheBarStopsAtItsEnds) {
  SetBar(SB_VERT, 0, 99, 10, 50);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBPOSITION, 5000, 1000, 500), 900);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 90);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBPOSITION, static_cast<unsigned>(-4), 1000, 900), 0);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 0);
}

TEST_F(ScrollTest, BadWindowOrBarChangesNothing) {
  SetBar(SB_VERT, 0, 99, 10, 50);
  EXPECT_EQ(Scroll(nullptr, SB_VERT, SB_LINEDOWN, 0, 1000, 123), 123);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_CTL, SB_LINEDOWN, 0, 1000, 123), 123);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 50);
}

TEST(ToolTipHelper, CreatesOnFirstUseThenUpdates) {
  CWnd button;
  button.SetWindowRect(RECT{100, 100, 180, 124});
  button.SetDlgCtrlID(1001);
  CToolTipCtrl tip;
  SetToolTip(tip, &button, L"保存", 1);
  ASSERT_NE(tip.GetSafeHwnd(), nullptr);
  EXPECT_EQ(tip.GetParent(), &button);
  EXPECT_EQ(tip.GetStyle() & TTS_ALWAYSTIP, TTS_ALWAYSTIP);
  EXPECT_EQ(tip.GetMaxTipWidth(), 400);
  EXPECT_TRUE(tip.IsActive());
  ASSERT_EQ(tip.GetToolCount(), 1);
  const CToolTipCtrl::Tool& tool = tip.GetTools()[0];
  EXPECT_EQ(tool.hwnd, button.GetSafeHwnd());
  EXPECT_EQ(tool.id, 1001u);
  EXPECT_EQ(tool.text, L"保存");
  EXPECT_EQ(tool.rect.right, 80);
  EXPECT_EQ(tool.rect.bottom, 24);

  SetToolTip(tip, &button, L"Save", 0);
  EXPECT_EQ(tip.GetToolCount(), 1);
  EXPECT_EQ(tip.GetTools()[0].text, L"Save");
  EXPECT_FALSE(tip.IsActive());
}

TEST(ToolTipHelper, NullTextDoesNothing) {
  CWnd button;
  CToolTipCtrl tip;
  SetToolTip(tip, &button, nullptr, 1);
  EXPECT_EQ(tip.GetSafeHwnd(), nullptr);
  EXPECT_EQ(tip.GetToolCount(), 0);
}

TEST(TreeHelpers, DelTreeEmptiesASubtreeAndKeepsTheItem) {
  CTreeCtrl tree;
  HTREEITEM root = tree.InsertItem(L"root");
  HTREEITEM keep = tree.InsertItem(L"sibling");
  HTREEITEM a = tree.InsertItem(L"a", root);
  tree.InsertItem(L"b", root);
  HTREEITEM deep = a;
  for (int i = 0; i < 50; ++i) deep = tree.InsertItem(L"deep", deep);
  tree.SelectItem(deep);
  ASSERT_EQ(tree.GetCount(), 54u);

  DelTree(tree, keep);  // a leaf: nothing happens
  EXPECT_EQ(tree.GetCount(), 54u);

  DelTree(tree, root);
  EXPECT_EQ(tree.GetCount(), 2u);
  EXPECT_FALSE(tree.ItemHasChildren(root));
  EXPECT_EQ(tree.GetItemText(root), L"root");
  EXPECT_EQ(tree.GetNextSiblingItem(root), keep);
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
  EXPECT_FALSE(tree.DeleteItem(a));  // its handle is gone

  // A null item stands for the root: every top-level item goes.
  DelTree(tree, nullptr);
  EXPECT_EQ(tree.GetCount(), 0u);
}

TEST(TreeHelpers, ClickItemHitTestsAtTheCursorAndSelects) {
  CTreeCtrl tree;
  tree.SetWindowRect(RECT{300, 200, 500, 400});
  tree.SetItemHeight(20);
  HTREEITEM first = tree.InsertItem(L"first");
  HTREEITEM child = tree.InsertItem(L"child", first);
  HTREEITEM second = tree.InsertItem(L"second");

  SetCursorPos(350, 225);  // client (50, 25): second row, "second" while first is collapsed
  EXPECT_EQ(GetClickItem(tree), second);
  EXPECT_EQ(tree.GetSelectedItem(), second);

  tree.Expand(first, TVE_EXPAND);
  EXPECT_EQ(GetClickItem(tree), child);
  EXPECT_EQ(tree.GetSelectedItem(), child);

  SetCursorPos(350, 290);  // below the last row: no item, selection unchanged
  EXPECT_EQ(GetClickItem(tree), nullptr);
  EXPECT_EQ(tree.GetSelectedItem(), child);
  SetCursorPos(299, 205);  // left of the tree
  EXPECT_EQ(GetClickItem(tree), nullptr);
  SetCursorPos(0, 0);
}

TEST(EditLimit, CountsAnsiBytes) {
  struct Case {
    const wchar_t* text;
    int limit;
    bool accepted;
  } cases[] = {
      {L"abcd", 4, true},          {L"abcde", 4, false},        {L"中文", 4, true},
      {L"中文a", 4, false},         {L"0123456789", 10, true},    {L"一二三四五", 10, true},
      {L"一二三四五六", 10, false},  {L"", 0, true},               {L"a", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " text of " << wcslen(c.text));
    CEdit edit;
    CString last = L"old";
    edit.SetWindowText(c.text);
    SetEditLimit(edit, c.limit, last);
    CString now;
    edit.GetWindowText(now);
    EXPECT_EQ(last, c.accepted ? c.text : L"old");
    EXPECT_EQ(now, c.accepted ? c.text : L"old");
  }
}

TEST(EditLimit, OverLimitRestoresAndMovesSelectionBack) {
  CEdit edit;
  CString last;
  edit.SetWindowText(L"abcd");
  SetEditLimit(edit, 4, last);
  EXPECT_EQ(last, L"abcd");
  edit.SetSel(4, 4);
  edit.ReplaceSel(L"e");  // the user types a fifth character
  int start = 0;
  int end = 0;
  edit.GetSel(start, end);
  ASSERT_EQ(start, 5);
  const int scrolls = edit.GetCaretScrollCount();
  SetEditLimit(edit, 4, last);
  CString now;
  edit.GetWindowText(now);
  EXPECT_EQ(now, L"abcd");
  EXPECT_EQ(last, L"abcd");
  edit.GetSel(start, end);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(edit.GetCaretScrollCount(), scrolls + 1);
}

TEST(RedrawHelper, InvalidatesTheChildsAreaOfTheParent) {
  CWnd dialog;
  dialog.SetWindowRect(RECT{100, 100, 500, 400});
  dialog.SetClientArea(RECT{104, 130, 496, 396});  // frame and caption
  CWnd child(&dialog);
  child.SetWindowRect(RECT{150, 200, 250, 230});
  WIN32_COM::RedrawWindow(child.GetSafeHwnd());
  ASSERT_EQ(dialog.GetInvalidRecords().size(), 1u);
  const CWnd::InvalidRecord& r = dialog.GetInvalidRecords()[0];
  EXPECT_EQ(std::tie(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom),
            std::make_tuple(46, 70, 146, 100));
  EXPECT_TRUE(r.erase);
  EXPECT_TRUE(child.GetInvalidRecords().empty());

  WIN32_COM::RedrawWindow(dialog.GetSafeHwnd());  // top level: nothing
  EXPECT_EQ(dialog.GetInvalidRecords().size(), 1u);
  WIN32_COM::RedrawWindow(nullptr);
}

}  // namespace
