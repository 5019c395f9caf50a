// CXMLControl when operator new fails: every failure point of a set of
// operations in turn. Nothing may be thrown through libxml2's C code or out
// of a noexcept function, and nothing may leak (LeakSanitizer checks the
// rest at exit).
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <string.h>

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
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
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
    doc.LoadXml(
        L"<?xml version='1.0'?><!DOCTYPE r [<!ATTLIST r a CDATA 'x' long_attribute_name_here CDATA "
        L"'y'>"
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

namespace {

// libxml2's allocations fail from the Nth one on (-1: none fail).
long g_xml_allowed = -1;
long g_xml_calls = 0;

bool XmlFails() {
  ++g_xml_calls;
  return g_xml_allowed >= 0 && g_xml_allowed-- == 0;
}
void* XmlMalloc(size_t size) { return XmlFails() ? nullptr : std::malloc(size); }
void* XmlRealloc(void* p, size_t size) { return XmlFails() ? nullptr : std::realloc(p, size); }
char* XmlStrdup(const char* s) { return XmlFails() ? nullptr : strdup(s); }

}  // namespace

TEST(CXMLControlAllocation, NodesMovedBetweenDocumentsWhenLibxml2RunsOutOfMemory) {
  // Moving a namespaced subtree to another document runs out of memory at
  // each of libxml2's allocations in turn; the subtree stays in its old
  // document for the references to it, and dropping every reference frees
  // each document once (AddressSanitizer checks the rest).
  auto move = [](long fail_at) {
    CXMLControl from;
    CXMLControl to;
    ASSERT_TRUE(from.LoadXml(L"<r xmlns:p='u'><p:a p:x='1' xml:lang='en'><c/>t</p:a></r>"));
    ASSERT_TRUE(to.LoadXml(L"<s/>"));
    IXMLDOMNodeListPtr list;
    ASSERT_EQ(from.FindNode(L"/r/*", list), 1);
    IXMLDOMNodePtr a;
    ASSERT_TRUE(from.GetNodeIndex(list, 0, a));
    ASSERT_EQ(to.FindNode(L"/s", list), 1);
    IXMLDOMNodePtr s;
    ASSERT_TRUE(to.GetNodeIndex(list, 0, s));
    g_xml_allowed = fail_at;
    try {
      to.SetNodeInfo(s, a);
    } catch (const _com_error&) {
    }
    g_xml_allowed = -1;
    ASSERT_EQ(from.FindNode(L"/", list), 1);
    CComVariant text;
    EXPECT_TRUE(from.GetNodeName(a, text));
  };
  xmlMemSetup(std::free, XmlMalloc, XmlRealloc, XmlStrdup);
  g_xml_calls = 0;
  g_xml_allowed = -1;
  move(-1);
  const long calls = g_xml_calls;
  for (long n = 0; n < calls; ++n) move(n);
  xmlMemSetup(std::free, std::malloc, std::realloc, strdup);
}

TEST(CXMLControlAllocation, NodesLibxml2CouldNotFinishAreNeverHandedOut) {
  // libxml2 does not report every failed copy of a name or text: a parse,
  // a copy or a new node can come back with a null name. Such nodes must
  // never reach the tree, where the next look-up by name would read them.
  auto run = [](long fail_at) {
    CXMLControl doc;
    g_xml_allowed = fail_at;
    bool loaded = false;
    try {
      loaded = doc.LoadXml(
          L"<?xml version='1.0'?><r xmlns:p='u'><p:a p:x='1' y='2'>t<![CDATA[c]]></p:a><b/></r>");
    } catch (const std::bad_alloc&) {
    }
    g_xml_allowed = -1;
    if (!loaded) return;
    IXMLDOMNodeListPtr list;
    const int n = doc.FindNode(L"//*", list);
    for (int i = 0; i < n; ++i) {
      IXMLDOMNodePtr e;
      ASSERT_TRUE(doc.GetNodeIndex(list, i, e));
      IXMLDOMNodePtr copy;
      doc.GetNodeInfo(e, copy, CComVariant(true));
      g_xml_allowed = fail_at;
      try {
        IXMLDOMNodePtr added;
        doc.addNode(e, L"n", CComVariant(L"v"), added);
        doc.SetAttribute(e, L"z", L"1");
        doc.AddCDATA(e, L"d");
      } catch (const std::bad_alloc&) {
      } catch (const _com_error&) {
      }
      g_xml_allowed = -1;
      doc.SetAttribute(e, L"p:x", L"2");
      if (copy) doc.SetAttribute(copy, L"y", L"3");
    }
    BSTR text = nullptr;
    if (doc.GetXML(text)) SysFreeString(text);
  };
  xmlMemSetup(std::free, XmlMalloc, XmlRealloc, XmlStrdup);
  g_xml_calls = 0;
  g_xml_allowed = -1;
  run(-1);
  const long calls = g_xml_calls;
  for (long n = 0; n < calls; ++n) run(n);
  xmlMemSetup(std::free, std::malloc, std::realloc, strdup);
}
