// COM-shaped types at the interface of the XML DOM wrapper (CXMLControl).
//
// Windows callers of the DOM wrapper hold status codes (HRESULT), OLE strings
// (BSTR), self-clearing variants (CComVariant) and catch _com_error. These are
// Vantor's own versions of those types, kept in the Windows shape so that
// caller code ports unchanged. No COM runtime is involved.
//
// Ownership: a BSTR is a caller-owned wide string; whoever receives one from
// SysAllocString / SysAllocStringLen (or from CXMLControl::GetXML) frees it
// with SysFreeString exactly once. A CComVariant owns the BSTR it holds and
// frees it when it is cleared, reassigned or destroyed.
//
// Thread-safety: none of these objects may be changed by two threads at once;
// distinct objects are independent. The Sys* functions may be called from any
// thread.
#ifndef VANTOR_WIN_COM_H_
#define VANTOR_WIN_COM_H_

#include <exception>
#include <string>

#include "vantor/export.h"
#include "vantor/win/types.h"

// ---------------------------------------------------------------- status codes
// Negative is failure, 0 plain success, 1 success without a result.
#ifndef S_OK
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

// ---------------------------------------------------------------- BSTR
using OLECHAR = wchar_t;
using LPCOLESTR = const OLECHAR*;
// A length-prefixed, NUL-terminated wide string allocated by SysAllocString.
// May hold embedded NULs; a null BSTR means the empty string.
using BSTR = OLECHAR*;

// Returns a new BSTR holding a copy of text, or nullptr when text is nullptr
// or memory runs out.
VANTOR_EXPORT BSTR SysAllocString(const OLECHAR* text) noexcept;
// Returns a new BSTR of length characters copied from text (zeroed when text
// is nullptr), NUL-terminated; nullptr when memory runs out or length is too large.
VANTOR_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept;
// Frees a BSTR; nullptr is ignored. REQUIRES: text came from the Sys*Alloc
// functions and has not been freed.
VANTOR_EXPORT void SysFreeString(BSTR text) noexcept;
// Length in characters (not counting the terminating NUL); 0 for nullptr.
VANTOR_EXPORT UINT SysStringLen(BSTR text) noexcept;

// ---------------------------------------------------------------- VARIANT
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
#ifndef VARIANT_TRUE
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#endif

// The variant kinds this library reads and writes.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,  // no value
  VT_NULL = 1,   // SQL-style null
  VT_I4 = 3,     // lVal
  VT_BSTR = 8,   // bstrVal (owned by the variant)
  VT_BOOL = 11,  // boolVal (VARIANT_TRUE / VARIANT_FALSE)
};

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
};
using VARIANT = tagVARIANT;

// A VARIANT that frees what it holds. Public members vt, lVal, boolVal and
// bstrVal read as on Windows; write them only together with vt, and only a
// BSTR from SysAllocString into bstrVal (the variant frees it).
// Nothing throws except copy construction and assignment, which throw
// std::bad_alloc when a string cannot be copied.
class VANTOR_EXPORT CComVariant : public tagVARIANT {
 public:
  CComVariant() noexcept;
  // VT_BSTR holding a copy of text (a null BSTR when text is nullptr).
  CComVariant(const wchar_t* text);  // NOLINT: implicit as on Windows
  CComVariant(bool value) noexcept;  // NOLINT: VT_BOOL
  CComVariant(int value) noexcept;   // NOLINT: VT_I4
  // Narrow text would silently become a bool; pass wide text.
  CComVariant(const char*) = delete;
  CComVariant(const CComVariant& other);
  CComVariant(CComVariant&& other) noexcept;
  ~CComVariant();

  CComVariant& operator=(const CComVariant& other);
  CComVariant& operator=(CComVariant&& other) noexcept;
  CComVariant& operator=(const wchar_t* text);
  CComVariant& operator=(bool value) noexcept;
  CComVariant& operator=(int value) noexcept;
  CComVariant& operator=(const char*) = delete;

  // Frees what the variant holds and makes it VT_EMPTY. Returns S_OK.
  HRESULT Clear() noexcept;
  // Replaces the content with a copy of src. Returns S_OK, E_POINTER for a
  // null src, DISP_E_TYPEMISMATCH for a kind this library does not know
  // (the variant is then VT_EMPTY), E_OUTOFMEMORY.
  HRESULT Copy(const VARIANT* src) noexcept;
  // Converts src (this variant when src is nullptr) to the kind vtNew and
  // stores the result here. Text to number accepts an optional sign and
  // decimal digits, with blanks around; text to bool accepts "true"/"false"
  // (any case) or a number; bool to text gives "-1" or "0"; VT_EMPTY gives
  // "", 0 or false. Returns S_OK; DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
  // (this variant unchanged) when the value does not convert.
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr) noexcept;

  // Same kind and same value (texts compared by content).
  bool operator==(const CComVariant& other) const noexcept;
  bool operator!=(const CComVariant& other) const noexcept { return !(*this == other); }
};

// ---------------------------------------------------------------- _com_error
// The exception the DOM wrapper raises for a failing DOM step: a status code
// and a description of what failed. Catch it by reference. what() gives
// "<message>: <description>" in UTF-8.
class VANTOR_EXPORT _com_error : public std::exception {
 public:
  explicit _com_error(HRESULT hr, const wchar_t* description = nullptr);
  _com_error(const _com_error& other);
  _com_error& operator=(const _com_error& other);
  ~_com_error() override;

  // The status code, e.g. E_POINTER for a missing node.
  HRESULT Error() const noexcept { return m_hr; }
  // A fixed English text for the status code ("Invalid pointer", ...).
  const wchar_t* ErrorMessage() const noexcept;
  // What failed, as the DOM reported it; "" when nothing was reported.
  const wchar_t* Description() const noexcept { return m_description.c_str(); }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  HRESULT m_hr;
  std::wstring m_description;
  std::string m_what;
};

#endif  // VANTOR_WIN_COM_H_
