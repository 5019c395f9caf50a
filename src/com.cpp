// BSTR, CComVariant and _com_error: the COM-shaped value types of the DOM
// wrapper's interface.
#include "vantor/win/com.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include "port/codepage.h"

// ---------------------------------------------------------------- BSTR
// Layout as on Windows: a 32-bit byte count, then the characters, then NUL.
// The BSTR points at the first character. wchar_t is 4 bytes, so the
// characters stay aligned after the 4-byte prefix.
namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
static_assert(kPrefix % alignof(wchar_t) == 0, "BSTR characters must stay aligned");
// Caps the length so that the 32-bit byte count in the prefix, the prefix itself and the
// terminator all fit in UINT32_MAX.
constexpr UINT kMaxBstrLength = (UINT32_MAX - kPrefix) / sizeof(wchar_t) - 1;

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept {
  if (length > kMaxBstrLength) return nullptr;
  // Example: a length of 3 gives a 4-byte prefix holding 12, then 16 bytes for the three
  // characters and the NUL, 20 bytes in all.
  void* block = std::malloc(kPrefix + (static_cast<size_t>(length) + 1) * sizeof(wchar_t));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(wchar_t));
  std::memcpy(block, &bytes, kPrefix);
  BSTR chars = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
  if (text != nullptr) {
    std::wmemcpy(chars, text, length);
  } else {
    // A null text gives length zero characters, not a null BSTR. Only a zero-size allocation
    // failure or an oversized length returns null.
    std::wmemset(chars, L'\0', length);
  }
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) noexcept {
  // Unlike SysAllocStringLen, a null input gives a null result rather than an empty string.
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  if (length > kMaxBstrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) noexcept {
  // The pointer is moved back over the prefix, so only pointers returned by SysAllocStringLen may
  // be passed in.
  if (text != nullptr) std::free(reinterpret_cast<char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) noexcept {
  // A null BSTR has length 0, so the comparison and trimming code treats it like an empty string.
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - kPrefix, kPrefix);
  return bytes / static_cast<uint32_t>(sizeof(wchar_t));
}

// ---------------------------------------------------------------- CComVariant
namespace {

// Only these five kinds are supported. Copy and ChangeType reject any other vt with
// DISP_E_TYPEMISMATCH.
bool IsKnownKind(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_I4 || vt == VT_BSTR || vt == VT_BOOL;
}

std::wstring Trimmed(BSTR text) {
  // The length comes from the prefix, not from a NUL search, so embedded NULs are kept. Only
  // space, tab, CR and LF are trimmed.
  std::wstring s(text != nullptr ? text : L"", SysStringLen(text));
  const size_t first = s.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = s.find_last_not_of(L" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Text to a 32-bit number: optional sign, decimal digits, blanks around.
HRESULT ParseLong(BSTR text, LONG* out) {
  const std::wstring s = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  // An empty text, or a sign on its own, is a mismatch rather than zero.
  if (i == s.size()) return DISP_E_TYPEMISMATCH;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < L'0' || s[i] > L'9') return DISP_E_TYPEMISMATCH;
    value = value * 10 + (s[i] - L'0');
    // The running value is allowed to reach 2147483648 so that "-2147483648" parses. The same
    // digits without a minus sign are rejected as overflow by the range check after negation.
    if (value > 2147483648LL) return DISP_E_OVERFLOW;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return DISP_E_OVERFLOW;
  *out = static_cast<LONG>(value);
  return S_OK;
}

HRESULT ParseBool(BSTR text, VARIANT_BOOL* out) {
  const std::wstring s = Trimmed(text);
  std::wstring lower;
  // Matching is case-insensitive after trimming, so " TRUE " gives VARIANT_TRUE. Any other text
  // falls back to the number rule, where any nonzero value is true.
  for (wchar_t c : s) lower += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  if (lower == L"true") {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  if (lower == L"false") {
    *out = VARIANT_FALSE;
    return S_OK;
  }
  LONG number = 0;
  const HRESULT hr = ParseLong(text, &number);
  if (FAILED(hr)) return hr;
  *out = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace

CComVariant::CComVariant() noexcept {
  vt = VT_EMPTY;
  // The reserved fields are zeroed so that the whole-struct copies in Copy and the move assignment
  // never carry garbage.
  wReserved1 = wReserved2 = wReserved3 = 0;
  bstrVal = nullptr;
}

// A null text gives VT_BSTR with a null bstrVal, which compares equal to an empty string.
CComVariant::CComVariant(const wchar_t* text) : CComVariant() { *this = text; }

CComVariant::CComVariant(bool value) noexcept : CComVariant() {
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(int value) noexcept : CComVariant() {
  vt = VT_I4;
  lVal = value;
}

CComVariant::CComVariant(const CComVariant& other) : CComVariant() { *this = other; }

CComVariant::CComVariant(CComVariant&& other) noexcept : CComVariant() { *this = std::move(other); }

CComVariant::~CComVariant() { Clear(); }

CComVariant& CComVariant::operator=(const CComVariant& other) {
  if (this == &other) return *this;
  const HRESULT hr = Copy(&other);
  // Only an out-of-memory failure throws. When Copy meets an unsupported source kind, it returns a
  // mismatch, and this value is left cleared as VT_EMPTY.
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  // The whole VARIANT is copied, including any BSTR pointer. Other is then reset to VT_EMPTY so
  // that the string is freed only once.
  static_cast<tagVARIANT&>(*this) = static_cast<const tagVARIANT&>(other);
  other.vt = VT_EMPTY;
  other.bstrVal = nullptr;
  return *this;
}

CComVariant& CComVariant::operator=(const wchar_t* text) {
  // The copy is allocated before Clear, so a failed allocation throws and leaves the old value
  // intact.
  BSTR copy = nullptr;
  if (text != nullptr) {
    copy = SysAllocString(text);
    if (copy == nullptr) throw std::bad_alloc();
  }
  Clear();
  vt = VT_BSTR;
  bstrVal = copy;
  return *this;
}

CComVariant& CComVariant::operator=(bool value) noexcept {
  Clear();
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return *this;
}

CComVariant& CComVariant::operator=(int value) noexcept {
  Clear();
  vt = VT_I4;
  lVal = value;
  return *this;
}

HRESULT CComVariant::Clear() noexcept {
  // Only VT_BSTR owns heap memory. The other kinds keep their data inline.
  if (vt == VT_BSTR) SysFreeString(bstrVal);
  vt = VT_EMPTY;
  bstrVal = nullptr;
  return S_OK;
}

HRESULT CComVariant::Copy(const VARIANT* src) noexcept {
  if (src == nullptr) return E_POINTER;
  if (src == this) return S_OK;
  if (!IsKnownKind(src->vt)) {
    Clear();
    return DISP_E_TYPEMISMATCH;
  }
  if (src->vt == VT_BSTR) {
    // The string is duplicated before the old value is cleared, so on E_OUTOFMEMORY this value is
    // left unchanged.
    BSTR copy = nullptr;
    if (src->bstrVal != nullptr) {
      copy = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    Clear();
    vt = VT_BSTR;
    bstrVal = copy;
    return S_OK;
  }
  Clear();
  static_cast<tagVARIANT&>(*this) = *src;
  return S_OK;
}

HRESULT CComVariant::ChangeType(VARTYPE vtNew, const VARIANT* src) noexcept {
  // When src is null, this value is converted in place.
  if (src == nullptr) src = this;
  if (!IsKnownKind(src->vt) || !IsKnownKind(vtNew)) return DISP_E_TYPEMISMATCH;
  if (vtNew == src->vt) return src == this ? S_OK : Copy(src);
  if (vtNew == VT_EMPTY) {
    Clear();
    return S_OK;
  }
  // VT_NULL converts only to itself or to VT_EMPTY. Every other pairing involving it is a
  // mismatch.
  if (src->vt == VT_NULL || vtNew == VT_NULL) return DISP_E_TYPEMISMATCH;

  switch (vtNew) {
    case VT_BSTR: {
      std::wstring text;
      if (src->vt == VT_I4) text = std::to_wstring(src->lVal);
      // A boolean becomes the text "-1" for true and "0" for false, matching the -1 used for VT_I4
      // below.
      if (src->vt == VT_BOOL) text = src->boolVal != VARIANT_FALSE ? L"-1" : L"0";
      BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (copy == nullptr) return E_OUTOFMEMORY;
      Clear();
      vt = VT_BSTR;
      bstrVal = copy;
      return S_OK;
    }
    case VT_I4: {
      LONG value = 0;
      if (src->vt == VT_BOOL) value = src->boolVal != VARIANT_FALSE ? -1 : 0;
      if (src->vt == VT_BSTR) {
        const HRESULT hr = ParseLong(src->bstrVal, &value);
        // A parse failure returns before Clear, so the source value is left unchanged.
        if (FAILED(hr)) return hr;
      }
      Clear();
      vt = VT_I4;
      lVal = value;
      return S_OK;
    }
    case VT_BOOL: {
      VARIANT_BOOL value = VARIANT_FALSE;
      // Any nonzero number becomes VARIANT_TRUE, so 5 and -1 both give true.
      if (src->vt == VT_I4) value = src->lVal != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      if (src->vt == VT_BSTR) {
        const HRESULT hr = ParseBool(src->bstrVal, &value);
        if (FAILED(hr)) return hr;
      }
      Clear();
      vt = VT_BOOL;
      boolVal = value;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

bool CComVariant::operator==(const CComVariant& other) const noexcept {
  if (vt != other.vt) return false;
  switch (vt) {
    case VT_I4:
      return lVal == other.lVal;
    case VT_BOOL:
      // Any non-false boolVal counts as true, so two different true bit patterns still compare
      // equal.
      return (boolVal != VARIANT_FALSE) == (other.boolVal != VARIANT_FALSE);
    case VT_BSTR: {
      const UINT n = SysStringLen(bstrVal);
      // Lengths come from the prefixes. A null BSTR and an empty one both have length 0 and
      // compare equal.
      return n == SysStringLen(other.bstrVal) &&
             (n == 0 || std::wmemcmp(bstrVal, other.bstrVal, n) == 0);
    }
    default:
      // The remaining supported kinds, VT_EMPTY and VT_NULL, carry no payload, so matching vt is
      // enough.
      return true;
  }
}

// ---------------------------------------------------------------- _com_error
namespace {

std::string BuildWhat(const wchar_t* message, const std::wstring& description) {
  std::wstring text = message;
  // Example: E_POINTER with description L"x" gives "Invalid pointer: x". An empty description adds
  // nothing.
  if (!description.empty()) text += L": " + description;
  return vantor::port::ToUtf8(text);
}

}  // namespace

_com_error::_com_error(HRESULT hr, const wchar_t* description)
    : m_hr(hr), m_description(description != nullptr ? description : L"") {
  // The UTF-8 message is built once here and stored with the error, so it is ready whenever it is
  // read later.
  m_what = BuildWhat(ErrorMessage(), m_description);
}

_com_error::_com_error(const _com_error& other) = default;
_com_error& _com_error::operator=(const _com_error& other) = default;
_com_error::~_com_error() = default;

const wchar_t* _com_error::ErrorMessage() const noexcept {
  switch (m_hr) {
    case S_OK:
      return L"No error";
    case E_NOTIMPL:
      return L"Not implemented";
    case E_POINTER:
      return L"Invalid pointer";
    case E_FAIL:
      return L"Unspecified error";
    case E_UNEXPECTED:
      return L"Catastrophic failure";
    case E_ACCESSDENIED:
      return L"Access is denied.";
    case E_OUTOFMEMORY:
      return L"Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
      return L"The parameter is incorrect.";
    case DISP_E_TYPEMISMATCH:
      return L"Type mismatch.";
    case DISP_E_OVERFLOW:
      return L"Out of present range.";
    // Any HRESULT not listed above, including other failure codes, gets this generic text.
    default:
      return L"Unknown error";
  }
}
