// Dialog control helpers, driven through the headless control models.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vantor/DialogCom.h"

namespace {

using namespace WIN32_COM;

// Stores each int as item data at the index AddString returned, not at the loop position; negative
// ints such as -3 pass through DWORD_PTR, and GetComboSelInt is expected to return them unchanged.
void Fill(CComboBox& combo, std::initializer_list<std::pair<const wchar_t*, int>> items) {
  for (const auto& [text, data] : items) {
    const int i = combo.AddString(text);
    combo.SetItemData(i, static_cast<DWORD_PTR>(data));
  }
}

// Items 0 and 2 both carry 7, and index 0 is expected, so the data search takes the lowest
// matching index. A value that no item carries clears the selection to CB_ERR, after which the int
// getter gives -1 and the text getter an empty string.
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

// Matching is case-sensitive: "beijing" selects item 1 (data 2), not "Beijing". Of the two "北京"
// items at indexes 2 and 3, the first is chosen. A prefix such as "Bei" never matches.
TEST(ComboHelpers, SelectByTextIsExactAndWhole) {
  CComboBox combo;
  const std::wstring longText(300, L'x');
  Fill(combo,
       {{L"Beijing", 1}, {L"beijing", 2}, {L"北京", 3}, {L"北京", 4}, {longText.c_str(), 5}});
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
  // Sets every SCROLLINFO field, then drops the records, so later checks on scroll records and
  // update counts see only what Scroll itself did.
  void SetBar(int bar, int nMin, int nMax, UINT page, int pos) {
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, nMin, nMax, page, pos, 0};
    wnd.SetScrollInfo(bar, &si);
    wnd.ClearRecords();
  }
  CWnd wnd;
};

// Line codes move by 1 and page codes by 9, clamped to 0..90: PAGEUP from 5 gives 0 and PAGEDOWN
// from 85 gives 90. Both thumb codes take the thumb value. TOP and BOTTOM go to the ends.
// SB_ENDSCROLL and an unknown code (99) leave the position alone.
TEST_F(ScrollTest, RequestCodesMoveThePosition) {
  // Range 0..99, page 10: maxPos 90, step 9.
  struct Case {
    unsigned code;
    int from;
    unsigned thumb;
    int to;
  } cases[] = {
      {SB_LINEUP, 5, 0, 4},     {SB_LINEUP, 0, 0, 0},          {SB_LINEDOWN, 5, 0, 6},
      {SB_LINEDOWN, 90, 0, 90}, {SB_PAGEUP, 20, 0, 11},        {SB_PAGEUP, 9, 0, 0},
      {SB_PAGEUP, 5, 0, 0},     {SB_PAGEDOWN, 20, 0, 29},      {SB_PAGEDOWN, 85, 0, 90},
      {SB_PAGEDOWN, 81, 0, 90}, {SB_THUMBPOSITION, 3, 42, 42}, {SB_THUMBTRACK, 3, 17, 17},
      {SB_TOP, 50, 0, 0},       {SB_BOTTOM, 50, 0, 90},        {SB_ENDSCROLL, 50, 7, 50},
      {99, 50, 7, 50},
  };
  for (const Case& c : cases) {
    SetBar(SB_VERT, 0, 99, 10, c.from);
    // Maps bar position to content offset as (content 1000 - visible height 100) * pos / maxPos
    // 90; for example, pos 20 gives 900 * 20 / 90 = 200.
    const int curOffset = (1000 - 100) * c.from / 90;
    const int offset = Scroll(wnd.GetSafeHwnd(), SB_VERT, c.code, c.thumb, 1000, curOffset);
    SCOPED_TRACE(testing::Message() << "code " << c.code << " from " << c.from);
    EXPECT_EQ(wnd.GetScrollPos(SB_VERT), c.to);
    // Same mapping for the new position: PAGEDOWN from 20 reaches 29, so 900 * 29 / 90 = 290.
    EXPECT_EQ(offset, (1000 - 100) * c.to / 90);
    // An unchanged position must neither scroll the window nor request an update.
    if (c.to == c.from) {
      EXPECT_TRUE(wnd.GetScrollRecords().empty());
      EXPECT_EQ(wnd.GetUpdateCount(), 0);
    }
  }
}

// PAGEDOWN from 0 moves to position 9, so the offset is 900 * 9 / 90 = 90. The content moves by
// old minus new offset, 0 - 90 = -90, with one update and at least one scroll-bar redraw.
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
  // Horizontal offset (500 - 200) * 1 / 5 = 60, so the window scrolls by dx -60.
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_HORZ, SB_PAGEDOWN, 0, 500, 0), (500 - 200) * 1 / 5);
  ASSERT_EQ(wnd.GetScrollRecords().size(), 1u);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dx, -60);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dy, 0);
}

// Content 100 equals the visible height, so (100 - 100) * pos / 90 is 0 before and after. The bar
// still moves from 3 to 4, but nothing is scrolled or updated.
TEST_F(ScrollTest, SameOffsetMovesTheBarWithoutScrolling) {
  SetBar(SB_VERT, 0, 99, 10, 3);
  // Content no larger than the window: every offset is 0.
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_LINEDOWN, 0, 100, 0), 0);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 4);
  EXPECT_TRUE(wnd.GetScrollRecords().empty());
  EXPECT_EQ(wnd.GetUpdateCount(), 0);
}

// maxPos = nMax - page + 1 = 9 - 10 + 1 = 0; any code is expected to give offset 0 rather than
// dividing by that zero.
TEST_F(ScrollTest, PageCoveringTheRangeGivesOffsetZero) {
  SetBar(SB_VERT, 0, 9, 10, 0);  // maxPos 0
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBTRACK, 0, 1000, 0), 0);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_LINEDOWN, 0, 1000, 0), 0);
  SetBar(SB_VERT, 5, 9, 10, 5);  // the page is cut to the range: maxPos 5 = nMin
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBTRACK, 9, 1000, 0), 0);
}

// A thumb of 5000 clamps to maxPos 90 (offset 900). The thumb (unsigned)-4 ends at 0 instead of
// 90, so the thumb value is read as signed.
TEST_F(ScrollTest, ThumbBeyondTheBarStopsAtItsEnds) {
  SetBar(SB_VERT, 0, 99, 10, 50);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBPOSITION, 5000, 1000, 500), 900);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 90);
  EXPECT_EQ(
      Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_THUMBPOSITION, static_cast<unsigned>(-4), 1000, 900),
      0);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 0);
}

// A null handle and SB_CTL both return the caller's current offset, 123, and leave the bar at 50.
TEST_F(ScrollTest, BadWindowOrBarChangesNothing) {
  SetBar(SB_VERT, 0, 99, 10, 50);
  EXPECT_EQ(Scroll(nullptr, SB_VERT, SB_LINEDOWN, 0, 1000, 123), 123);
  EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_CTL, SB_LINEDOWN, 0, 1000, 123), 123);
  EXPECT_EQ(wnd.GetScrollPos(SB_VERT), 50);
}

// Ranges that reach the ends of int: cur + step and cur - step, and the
// offset's product, are computed without overflow.
TEST_F(ScrollTest, HugeRangesDoNotOverflow) {
  struct Case {
    int nMin, nMax;
    UINT page;
    int from;
    unsigned code;
    int to;
  } cases[] = {
      {0, INT_MAX, 1, INT_MAX - 5, SB_PAGEDOWN, INT_MAX},      // cur + step beyond int
      {INT_MIN, INT_MAX, 1, INT_MIN + 5, SB_PAGEUP, INT_MIN},  // cur - step below int
      {INT_MIN, INT_MAX, 1, INT_MIN, SB_BOTTOM, INT_MAX},
      {INT_MIN, INT_MAX, 1, INT_MAX, SB_TOP, INT_MIN},
      {INT_MIN, INT_MAX, 1, 0, SB_PAGEDOWN, INT_MAX / 10},
      {0, INT_MAX, 0, INT_MAX - 1, SB_LINEDOWN, INT_MAX},  // page 0: maxPos is INT_MAX + 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << c.nMin << ".." << c.nMax << " from " << c.from
                                    << " code " << c.code);
    SetBar(SB_VERT, c.nMin, c.nMax, c.page, c.from);
    ASSERT_EQ(wnd.GetScrollPos(SB_VERT), c.from);
    // Computed in 64 bits; with page 0 and nMax INT_MAX, maxPos is INT_MAX + 1, which int cannot
    // hold.
    const long long maxPos = static_cast<long long>(c.nMax) - c.page + 1;
    // The scrollable extent is 1000100 - 100 = 1000000. With negative positions the expected
    // offset is negative too, since the mapping uses the position itself, not its distance from
    // nMin.
    const long long want = 1000000LL * c.to / maxPos;  // content 1000100, window 100 high
    EXPECT_EQ(Scroll(wnd.GetSafeHwnd(), SB_VERT, c.code, 0, 1000100, 7), want);
    EXPECT_EQ(wnd.GetScrollPos(SB_VERT), c.to);
  }
  // A content offset beyond int is cut to INT_MAX, and the scroll by the
  // difference to INT_MIN, instead of wrapping around.
  SetBar(SB_VERT, 0, 99, 10, 0);
  EXPECT_EQ(
      Scroll(wnd.GetSafeHwnd(), SB_VERT, SB_BOTTOM, 0, 0xFFFFFFFFu, static_cast<unsigned>(INT_MIN)),
      INT_MAX);
  ASSERT_EQ(wnd.GetScrollRecords().size(), 1u);
  EXPECT_EQ(wnd.GetScrollRecords()[0].dy, INT_MIN);
}

// Handles that belong to no live window are refused as on Windows: made-up
// values, the handle of a destroyed window, a tooltip not yet created.
TEST(WindowHandles, UnknownHandlesFailHarmlessly) {
  // The handle is kept past its window's lifetime so that the lookups below test a handle of a
  // destroyed window.
  HWND stale = nullptr;
  {
    CWnd gone;
    gone.SetWindowRect(RECT{0, 0, 100, 100});
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 5, 0};
    gone.SetScrollInfo(SB_VERT, &si);
    stale = gone.GetSafeHwnd();
    ASSERT_EQ(CWnd::FromHandle(stale), &gone);
  }
  CWnd later;  // a window made afterwards never takes the old handle
  EXPECT_NE(later.GetSafeHwnd(), stale);
  // Stale, arbitrary, one-past-a-live-handle, object-address and all-ones values. Each must map to
  // no window, leave Scroll returning the offset 77 it was given, and let RedrawWindow return
  // without effect.
  const HWND handles[] = {
      stale,
      reinterpret_cast<HWND>(0x1234),
      reinterpret_cast<HWND>(1),
      reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(later.GetSafeHwnd()) + 1),
      reinterpret_cast<HWND>(&later),  // the object's address is no handle
      reinterpret_cast<HWND>(~uintptr_t{0})};
  for (HWND h : handles) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
    // Codes 0..8 run from SB_LINEUP to SB_ENDSCROLL, so every standard request is tried on each
    // bad handle.
    for (unsigned code = 0; code <= 8; ++code) EXPECT_EQ(Scroll(h, SB_VERT, code, 3, 1000, 77), 77);
    WIN32_COM::RedrawWindow(h);
  }
  // A tooltip has no handle until Create; after that its handle resolves to it and its parent is
  // the given window.
  CToolTipCtrl tip;
  EXPECT_EQ(tip.GetSafeHwnd(), nullptr);
  tip.Create(&later);
  EXPECT_EQ(CWnd::FromHandle(tip.GetSafeHwnd()), &tip);
  EXPECT_EQ(tip.GetParent(), &later);
}

// A child whose parent is gone has no parent any more: redrawing it does
// nothing instead of reaching into the destroyed parent.
TEST(WindowHandles, ChildOutlivingItsParentHasNoParent) {
  // Held in a unique_ptr so that the parent can be destroyed while the child still lives.
  auto parent = std::make_unique<CWnd>();
  CWnd child(parent.get());
  child.SetWindowRect(RECT{10, 10, 20, 20});
  EXPECT_EQ(child.GetParent(), parent.get());
  parent.reset();
  EXPECT_EQ(child.GetParent(), nullptr);
  WIN32_COM::RedrawWindow(child.GetSafeHwnd());
  CWnd other;
  // SetParent returns the previous parent, which is null here because the old one has already been
  // destroyed.
  EXPECT_EQ(child.SetParent(&other), nullptr);
  EXPECT_EQ(child.GetParent(), &other);
}

// Windows made and destroyed on several threads at once keep their own
// handles, and lookups of other handles meanwhile never find a wrong window.
TEST(WindowHandles, RegistryServesManyThreads) {
  // Four threads each run 500 rounds. A round creates a window, checks that its own handle
  // resolves to it, and checks that an arbitrary value and up to 16 handles of windows from
  // earlier rounds resolve to nothing.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      std::vector<HWND> dead;
      for (int round = 0; round < 500; ++round) {
        CWnd window;
        if (CWnd::FromHandle(window.GetSafeHwnd()) != &window) ++failures;
        if (CWnd::FromHandle(reinterpret_cast<HWND>(0x1234)) != nullptr) ++failures;
        for (HWND h : dead) {
          if (CWnd::FromHandle(h) != nullptr) ++failures;
        }
        // The window is destroyed at the end of this iteration, so its handle is dead from the
        // next round on. Capping the list at 16 bounds the lookups per round.
        if (dead.size() < 16) dead.push_back(window.GetSafeHwnd());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// The members of CString, in and out of range: out-of-range arguments are
// cut to the text or give an empty result, never throw or read outside it.
TEST(CStringMembers, InAndOutOfRange) {
  // All rows are evaluated while the table is built, so a throwing or crashing call fails the test
  // before any comparison. The rules shown: negative counts give empty strings, counts beyond the
  // length clamp to it, and a negative start for Mid or Find acts as 0. Out-of-range GetAt and []
  // give L'\0', and a null pointer acts as empty text.
  const CString s(L"abcde");
  // Single characters and ints are turned into wstrings so that every row compares the same way.
  auto ch = [](wchar_t c) { return std::wstring(1, c); };
  auto num = [](int n) { return std::to_wstring(n); };
  struct Row {
    const char* call;
    std::wstring got;
    std::wstring want;
  };
  const Row rows[] = {
      {"Left(2)", s.Left(2).str(), L"ab"},
      {"Left(0)", s.Left(0).str(), L""},
      {"Left(-1)", s.Left(-1).str(), L""},
      {"Left(5)", s.Left(5).str(), L"abcde"},
      {"Left(99)", s.Left(99).str(), L"abcde"},
      {"Right(2)", s.Right(2).str(), L"de"},
      {"Right(0)", s.Right(0).str(), L""},
      {"Right(-3)", s.Right(-3).str(), L""},
      {"Right(5)", s.Right(5).str(), L"abcde"},
      {"Right(6)", s.Right(6).str(), L"abcde"},
      {"Right(INT_MAX)", s.Right(INT_MAX).str(), L"abcde"},
      {"Mid(1)", s.Mid(1).str(), L"bcde"},
      {"Mid(5)", s.Mid(5).str(), L""},
      {"Mid(99)", s.Mid(99).str(), L""},
      {"Mid(-2)", s.Mid(-2).str(), L"abcde"},
      {"Mid(1, 2)", s.Mid(1, 2).str(), L"bc"},
      {"Mid(1, 99)", s.Mid(1, 99).str(), L"bcde"},
      {"Mid(-1, 2)", s.Mid(-1, 2).str(), L"ab"},
      {"Mid(3, -1)", s.Mid(3, -1).str(), L""},
      {"GetAt(0)", ch(s.GetAt(0)), L"a"},
      {"GetAt(4)", ch(s.GetAt(4)), L"e"},
      {"GetAt(5)", ch(s.GetAt(5)), ch(L'\0')},
      {"GetAt(-1)", ch(s.GetAt(-1)), ch(L'\0')},
      {"GetAt(INT_MAX)", ch(s.GetAt(INT_MAX)), ch(L'\0')},
      {"[2]", ch(s[2]), L"c"},
      {"[6]", ch(s[6]), ch(L'\0')},
      {"[INT_MIN]", ch(s[INT_MIN]), ch(L'\0')},
      {"Find(cd)", num(s.Find(L"cd")), L"2"},
      {"Find(cd, 3)", num(s.Find(L"cd", 3)), L"-1"},
      {"Find(cd, -7)", num(s.Find(L"cd", -7)), L"2"},
      {"Find(null)", num(s.Find(static_cast<const wchar_t*>(nullptr))), L"-1"},
      {"Find('e', 99)", num(s.Find(L'e', 99)), L"-1"},
      {"Find('e', 4)", num(s.Find(L'e', 4)), L"4"},
      {"ReverseFind('z')", num(s.ReverseFind(L'z')), L"-1"},
      {"ReverseFind('a')", num(s.ReverseFind(L'a')), L"0"},
      {"GetLength()", num(s.GetLength()), L"5"},
      {"Compare(null)", num(s.Compare(nullptr) > 0), L"1"},
      {"CString(null)", CString(static_cast<const wchar_t*>(nullptr)).str(), L""},
      {"CString(abc, 2)", CString(L"abc", 2).str(), L"ab"},
      {"CString(abc, -1)", CString(L"abc", -1).str(), L""},
      {"CString('x', 3)", CString(L'x', 3).str(), L"xxx"},
      {"CString('x', -3)", CString(L'x', -3).str(), L""},
      {"+", (s + L"f").str(), L"abcdef"},
      {"+ null", (s + static_cast<const wchar_t*>(nullptr)).str(), L"abcde"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.call;

  struct SetRow {
    int index;
    std::wstring want;
  };
  // SetAt writes only at indexes 0..4; 5, -1 and INT_MAX leave the text unchanged.
  const SetRow sets[] = {
      {0, L"xbcde"}, {4, L"abcdx"}, {5, L"abcde"}, {-1, L"abcde"}, {INT_MAX, L"abcde"}};
  for (const SetRow& r : sets) {
    CString t(L"abcde");
    t.SetAt(r.index, L'x');
    EXPECT_EQ(t.str(), r.want) << "SetAt(" << r.index << ")";
  }
  CString formatted;
  // Printf-style formatting, where %ls takes a wide string; a null format leaves an empty string.
  formatted.Format(L"%d-%ls", 7, L"x");
  EXPECT_EQ(formatted.str(), L"7-x");
  formatted.Format(nullptr);
  EXPECT_EQ(formatted.str(), L"");
}

// The first call creates the tip as a child of the button, with TTS_ALWAYSTIP, a maximum width of
// 400 and one tool. The tool is keyed by the button's handle and control ID 1001, and covers the
// button's client rect, 80 x 24. A second call reuses that tool, replaces its text, and with last
// argument 0 leaves the tip inactive.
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

// With null text the tip is not created and gets no tools.
TEST(ToolTipHelper, NullTextDoesNothing) {
  CWnd button;
  CToolTipCtrl tip;
  SetToolTip(tip, &button, nullptr, 1);
  EXPECT_EQ(tip.GetSafeHwnd(), nullptr);
  EXPECT_EQ(tip.GetToolCount(), 0);
}

// root, sibling, a, b and a 50-item chain under a make 54 items. DelTree removes only descendants:
// root keeps its text and its place before the sibling, the selected deep item is unselected, and
// a's handle no longer deletes anything.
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

// A tree as deep as it is long: deleting, hit-testing and destroying it
// walk it without recursion, which would exhaust the stack.
TEST(TreeHelpers, VeryDeepTreesNeedNoDeepStack) {
  // Every parent is expanded as the chain grows, so all 100000 levels are visible, and the row at
  // y = item height + 1 is top's child.
  constexpr int kDepth = 100000;
  auto tree = std::make_unique<CTreeCtrl>();
  tree->SetWindowRect(RECT{0, 0, 100, 100});
  HTREEITEM top = tree->InsertItem(L"top");
  HTREEITEM item = top;
  for (int i = 0; i < kDepth; ++i) {
    item = tree->InsertItem(L"x", item);
    tree->Expand(tree->GetParentItem(item), TVE_EXPAND);
  }
  tree->SelectItem(item);
  POINT second{5, tree->GetItemHeight() + 1};
  ASSERT_EQ(tree->HitTest(second), tree->GetChildItem(top));
  WIN32_COM::DelTree(*tree, top);
  EXPECT_EQ(tree->GetCount(), 1u);
  EXPECT_EQ(tree->GetChildItem(top), nullptr);
  EXPECT_EQ(tree->GetSelectedItem(), nullptr);
  item = top;
  for (int i = 0; i < kDepth; ++i) item = tree->InsertItem(L"x", item);
  // Deleting the grandchild of top removes it and all its descendants, leaving top and its child,
  // a count of 2.
  HTREEITEM middle = tree->GetChildItem(tree->GetChildItem(top));
  EXPECT_TRUE(tree->DeleteItem(middle));
  EXPECT_EQ(tree->GetCount(), 2u);
  item = tree->GetChildItem(top);
  for (int i = 0; i < kDepth; ++i) item = tree->InsertItem(L"x", item);
  EXPECT_EQ(tree->GetCount(), 2u + kDepth);
  tree.reset();  // destroyed with a deep tree in it
}

// The tree's client origin is at screen (300, 200) and rows are 20 high. Cursor (350, 225) is
// client (50, 25), row 25 / 20 = 1, the second visible row. That row is "second" while first is
// collapsed and "child" once it is expanded.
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

  // Client y 90 is row 4 of only 3 visible rows. Client x -1 lies left of the tree. Neither yields
  // an item, and a miss leaves the selection as it was.
  SetCursorPos(350, 290);  // below the last row: no item, selection unchanged
  EXPECT_EQ(GetClickItem(tree), nullptr);
  EXPECT_EQ(tree.GetSelectedItem(), child);
  SetCursorPos(299, 205);  // left of the tree
  EXPECT_EQ(GetClickItem(tree), nullptr);
  // The cursor is set through a free function, so it is put back to (0, 0) for later tests.
  SetCursorPos(0, 0);
}

// Each CJK character counts as two bytes: "中文" is 4 and fits a limit of 4, while "中文a" is 5.
// Accepted text is kept and copied into last. Rejected text is replaced by the previous value,
// "old".
TEST(EditLimit, CountsAnsiBytes) {
  struct Case {
    const wchar_t* text;
    int limit;
    bool accepted;
  } cases[] = {
      {L"abcd", 4, true},
      {L"abcde", 4, false},
      {L"中文", 4, true},
      {L"中文a", 4, false},
      {L"0123456789", 10, true},
      {L"一二三四五", 10, true},
      {L"一二三四五六", 10, false},
      {L"", 0, true},
      {L"a", 0, false},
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

// After a fifth character is typed at the end, the text is restored to "abcd", the caret lands at
// 4, and one more caret scroll brings it into view.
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

// Windows that span all of int: sizes and conversions are cut to LONG
// rather than overflowing, in the models and in the helpers that use them.
TEST(ExtremeCoordinates, SizesAndConversionsAreCutNotOverflowed) {
  // The true width, 2^32 - 1, is cut to INT_MAX. ScreenToClient gives x INT_MAX - INT_MIN, cut to
  // INT_MAX, and y INT_MIN - INT_MIN = 0. Going back gives INT_MAX + INT_MIN = -1.
  const RECT everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  CWnd parent;
  parent.SetWindowRect(everything);
  RECT client;
  parent.GetClientRect(&client);
  EXPECT_EQ(std::tie(client.left, client.top, client.right, client.bottom),
            std::make_tuple(0, 0, INT_MAX, INT_MAX));
  POINT pt{INT_MAX, INT_MIN};
  parent.ScreenToClient(&pt);
  EXPECT_EQ(std::make_pair(pt.x, pt.y), std::make_pair(INT_MAX, 0));
  parent.ClientToScreen(&pt);  // the cut x does not come back
  EXPECT_EQ(std::make_pair(pt.x, pt.y), std::make_pair(-1, INT_MIN));
  RECT r{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  CWnd corner;
  corner.SetWindowRect(RECT{INT_MAX - 10, INT_MIN, INT_MAX, INT_MIN + 10});
  // The origin is (INT_MAX - 10, INT_MIN). left is INT_MIN + INT_MAX - 10 = -11 and bottom is
  // INT_MAX + INT_MIN = -1; top and right overflow and are cut. Converting back gives -11 -
  // (INT_MAX - 10) = INT_MIN and -1 - INT_MIN = INT_MAX.
  corner.ClientToScreen(&r);
  EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(-11, INT_MIN, INT_MAX, -1));
  corner.ScreenToClient(&r);
  EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(INT_MIN, 0, 10, INT_MAX));

  CWnd child(&corner);
  child.SetWindowRect(everything);
  // The child spans everything, so its area in corner's client coordinates goes through the same
  // cut conversion as r above.
  WIN32_COM::RedrawWindow(child.GetSafeHwnd());
  ASSERT_EQ(corner.GetInvalidRecords().size(), 1u);
  const RECT& invalid = corner.GetInvalidRecords()[0].rect;
  EXPECT_EQ(std::tie(invalid.left, invalid.top, invalid.right, invalid.bottom),
            std::make_tuple(INT_MIN, 0, 10, INT_MAX));

  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 0, 0};
  parent.SetScrollInfo(SB_VERT, &info);
  // Visible extent INT_MAX: (100 - INT_MAX) * 1 / 90 pixels.
  EXPECT_EQ(WIN32_COM::Scroll(parent.GetSafeHwnd(), SB_VERT, SB_LINEDOWN, 0, 100, 0),
            (100LL - INT_MAX) / 90);

  // Both rows are INT_MAX high: the second row's top is INT_MAX, and its bottom, 2 * INT_MAX, is
  // cut to INT_MAX.
  CTreeCtrl tree;
  tree.SetWindowRect(everything);
  tree.InsertItem(L"a");
  HTREEITEM second = tree.InsertItem(L"b");
  tree.SetItemHeight(INT_MAX);
  RECT row;
  ASSERT_TRUE(tree.GetItemRect(second, &row));
  EXPECT_EQ(std::tie(row.top, row.bottom), std::make_tuple(INT_MAX, INT_MAX));
  SetCursorPos(INT_MAX, INT_MAX);
  EXPECT_EQ(WIN32_COM::GetClickItem(tree), nullptr);  // beyond the client area, cut to its edge
  SetCursorPos(0, 0);
}

TEST(RedrawHelper, InvalidatesTheChildsAreaOfTheParent) {
  CWnd dialog;
  dialog.SetWindowRect(RECT{100, 100, 500, 400});
  // The client area starts at screen (104, 130), so the child's rect (150, 200)-(250, 230) is (46,
  // 70)-(146, 100) in dialog client coordinates.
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

  // A window with no parent and a null handle both leave every invalid list unchanged.
  WIN32_COM::RedrawWindow(dialog.GetSafeHwnd());  // top level: nothing
  EXPECT_EQ(dialog.GetInvalidRecords().size(), 1u);
  WIN32_COM::RedrawWindow(nullptr);
}

}  // namespace
