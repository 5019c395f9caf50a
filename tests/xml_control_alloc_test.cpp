// CXMLControl when operator new fails: every failure point of a set of
// operations in turn. Nothing may be thrown through libxml2's C code or out
// of a noexcept function, and nothing may leak (LeakSanitizer checks the
// rest at exit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "vantor/Platform.h"
#include "vantor/XMLControl.h"

using MSXML2::IXMLDOMNodeListPtr;
using MSXML2::IXMLDOMNodePtr;

namespace {

// The number of operator new calls still allowed; -1 for no limit.
long g_allowed = -1;
long g_calls = 0;

bool Fails() {
  ++g_calls;
  return g_allowed >= 0 && g_allowed-- == 0;
}

}  // namespace

void* operator new(std::size_t size) {
  if (Fails()) throw std::bad_alloc();
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Fails() ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

int QuietBox(const char*, const char*, UINT, void*) { return IDOK; }

// Runs scenario once to count its allocations, then once for each of them
// with that allocation failing. Each run may end in std::bad_alloc or
// _com_error, nothing else.
void FailEachAllocation(const std::function<void()>& scenario) {
  vantor::SetMessageBoxHandler(&QuietBox, nullptr);
  g_calls = 0;
  scenario();
  const long total = g_calls;
  ASSERT_GT(total, 0);
  for (long n = 0; n <= total; ++n) {
    g_allowed = n;
    try {
      scenario();
    } catch (const std::bad_alloc&) {
    } catch (const _com_error&) {
    }
    g_allowed = -1;
  }
  vantor::SetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace

TEST(CXMLControlAllocation, LoadingDocumentsWithDeclarationsAndErrors) {
  FailEachAllocation([] {
    CXMLControl doc;
    doc.LoadXml(L"<?xml version='1.0'?><!DOCTYPE r [<!ATTLIST r a CDATA 'x' long_attribute_name_here CDATA 'y'>"
                L"<!ENTITY e 'v'>]><r>&e;<b/></r>");
    doc.LoadXml(L"<r><unclosed></r>");
  });
}

TEST(CXMLControlAllocation, InvalidExpressions) {
  FailEachAllocation([] {
    CXMLControl doc;
    IXMLDOMNodeListPtr list;
    try {
      doc.FindNode(L"//a[", list);
    } catch (const _com_error&) {
    }
  });
}

TEST(CXMLControlAllocation, ReplacingAttributesWithLongNames) {
  FailEachAllocation([] {
    CXMLControl doc;
    if (!doc.LoadXml(L"<r><a/></r>")) return;
    IXMLDOMNodeListPtr list;
    doc.FindNode(L"//a", list);
    IXMLDOMNodePtr a;
    doc.GetNodeIndex(list, 0, a);
    doc.SetAttribute(a, L"an_attribute_name_longer_than_short_strings", L"1");
    doc.SetAttribute(a, L"an_attribute_name_longer_than_short_strings", L"2");
  });
}
