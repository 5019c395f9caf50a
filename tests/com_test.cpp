// BSTR, CComVariant, _com_error and the per-thread COM initialisation count.
#include "vantor/win/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// SysAllocStringLen copies exactly the count it is given, so the NUL inside "a\0b" survives and
// SysStringLen reports 3, not 1. Comparing 4 characters also checks the terminator placed after
// the three.
TEST(Bstr, KeepsLengthAndEmbeddedNuls) {
  BSTR text = SysAllocStringLen(L"a\0b", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::wmemcmp(text, L"a\0b", 4), 0);
  SysFreeString(text);

  // The length counts wchar_t units up to the terminator, so the two CJK characters give 2.
  text = SysAllocString(L"中文");
  EXPECT_EQ(SysStringLen(text), 2u);
  EXPECT_STREQ(text, L"中文");
  SysFreeString(text);

  // A null source with a length allocates that many zero-filled characters. Comparing 5 includes
  // the terminator.
  text = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_EQ(std::wmemcmp(text, L"\0\0\0\0", 5), 0);
  SysFreeString(text);

  // Edge cases: a null source gives null, a null BSTR has length 0, a length of 0xFFFFFFFF gives
  // null, and freeing null must not crash.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);
  SysFreeString(nullptr);
}

// The constructor picks vt from the C++ argument type: bool becomes VT_BOOL holding VARIANT_TRUE
// or VARIANT_FALSE, and int becomes VT_I4.
TEST(CComVariant, ConstructsTheWindowsKinds) {
  CComVariant empty, text(L"t"), yes(true), no(false), number(-7);
  EXPECT_EQ(empty.vt, VT_EMPTY);
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_STREQ(text.bstrVal, L"t");
  EXPECT_EQ(yes.vt, VT_BOOL);
  EXPECT_EQ(yes.boolVal, VARIANT_TRUE);
  EXPECT_EQ(no.boolVal, VARIANT_FALSE);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, -7);
  // A null wide pointer still gives VT_BSTR, holding a null BSTR rather than falling back to
  // VT_EMPTY.
  const wchar_t* none = nullptr;
  CComVariant null_text(none);
  EXPECT_EQ(null_text.vt, VT_BSTR);
  EXPECT_EQ(null_text.bstrVal, nullptr);
}

// A copy gets its own BSTR (a different pointer), while == compares contents. After a changes, b
// must keep "one", and b = a followed by self-assignment must leave "two" intact.
TEST(CComVariant, CopiesAreIndependentAndMovesEmptyTheSource) {
  CComVariant a(L"one");
  CComVariant b(a);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_TRUE(a == b);
  a = L"two";
  EXPECT_STREQ(b.bstrVal, L"one");
  b = a;
  b = b;
  EXPECT_STREQ(b.bstrVal, L"two");
  // The moved-from variant is left VT_EMPTY, so it no longer refers to the string that c now
  // holds.
  CComVariant c(std::move(a));
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_STREQ(c.bstrVal, L"two");
  c = 5;
  EXPECT_EQ(c.vt, VT_I4);
  c.Clear();
  EXPECT_EQ(c.vt, VT_EMPTY);
  // Values with different vt are not equal here, even when both read as "true".
  EXPECT_FALSE(CComVariant(1) == CComVariant(true));
}

TEST(CComVariant, ChangeTypeConvertsOrLeavesTheValue) {
  struct Case {
    CComVariant from;
    VARTYPE to;
    HRESULT hr;
    CComVariant expected;
  };
  // Each row gives the start value, the target type, the expected HRESULT and the value
  // afterwards. Failing rows expect the value unchanged. INT_MIN is written as -2147483647 - 1
  // because 2147483648 is not an int literal. true turns into "-1", " -12 " is trimmed to -12,
  // "2147483648" overflows, "3" counts as true, and "yes" is a mismatch.
  const Case cases[] = {
      {CComVariant(42), VT_BSTR, S_OK, CComVariant(L"42")},
      {CComVariant(-2147483647 - 1), VT_BSTR, S_OK, CComVariant(L"-2147483648")},
      {CComVariant(true), VT_BSTR, S_OK, CComVariant(L"-1")},
      {CComVariant(false), VT_BSTR, S_OK, CComVariant(L"0")},
      {CComVariant(), VT_BSTR, S_OK, CComVariant(L"")},
      {CComVariant(L" -12 "), VT_I4, S_OK, CComVariant(-12)},
      {CComVariant(L"2147483648"), VT_I4, DISP_E_OVERFLOW, CComVariant(L"2147483648")},
      {CComVariant(L"12x"), VT_I4, DISP_E_TYPEMISMATCH, CComVariant(L"12x")},
      {CComVariant(L""), VT_I4, DISP_E_TYPEMISMATCH, CComVariant(L"")},
      {CComVariant(L"TRUE"), VT_BOOL, S_OK, CComVariant(true)},
      {CComVariant(L"false"), VT_BOOL, S_OK, CComVariant(false)},
      {CComVariant(L"3"), VT_BOOL, S_OK, CComVariant(true)},
      {CComVariant(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, CComVariant(L"yes")},
      {CComVariant(0), VT_BOOL, S_OK, CComVariant(false)},
      {CComVariant(true), VT_I4, S_OK, CComVariant(-1)},
      {CComVariant(L"x"), VT_EMPTY, S_OK, CComVariant()},
  };
  // The row is copied because ChangeType converts in place. The target type is streamed to
  // identify a failing row.
  for (const Case& c : cases) {
    CComVariant v(c.from);
    EXPECT_EQ(v.ChangeType(c.to), c.hr) << c.to;
    EXPECT_TRUE(v == c.expected) << c.to;
  }
  CComVariant null_value;
  null_value.vt = VT_NULL;
  CComVariant out(L"kept");
  // The two-argument form converts from the given source into out. A VT_NULL source cannot become
  // a BSTR, so out keeps "kept".
  EXPECT_EQ(out.ChangeType(VT_BSTR, &null_value), DISP_E_TYPEMISMATCH);
  EXPECT_STREQ(out.bstrVal, L"kept");
}

TEST(ComError, CarriesCodeMessageAndDescription) {
  try {
    throw _com_error(E_POINTER, L"no node 节点");
  } catch (const std::exception& e) {
    // Catching by std::exception and recovering the type through dynamic_cast checks that
    // _com_error derives from it. what() joins the message and the description with ": ".
    const _com_error* error = dynamic_cast<const _com_error*>(&e);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Error(), E_POINTER);
    EXPECT_STREQ(error->ErrorMessage(), L"Invalid pointer");
    EXPECT_STREQ(error->Description(), L"no node 节点");
    EXPECT_STREQ(e.what(), "Invalid pointer: no node 节点");
  }
  _com_error plain(E_FAIL);
  // Without a description, Description() is an empty string. S_FALSE still counts as success.
  EXPECT_STREQ(plain.Description(), L"");
  EXPECT_TRUE(FAILED(plain.Error()));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
