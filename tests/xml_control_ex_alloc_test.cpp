// CXMLControlEx reads when operator new fails: every failure point of reads
// of documents large enough that the reader releases the parsed document in
// several batches while it maps it. Each read ends in std::bad_alloc or
// succeeds; no block may be left behind, except the node that TinyXML itself
// loses when an allocation fails while it parses (it allocates a node before
// linking it into the document), which this test lets through.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <new>
#include <string>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"
#include "xml_test_util.h"

namespace {

// The number of operator new calls still allowed; -1 for no limit.
long g_allowed = -1;
// Blocks from operator new not yet deleted.
long g_live = 0;
bool g_in_parse = false;
bool g_failed_in_parse = false;

bool Fails() {
  if (g_allowed < 0 || g_allowed-- != 0) return false;
  g_failed_in_parse = g_in_parse;
  return true;
}

}  // namespace

void* operator new(std::size_t size) {
  if (Fails()) throw std::bad_alloc();
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++g_live;
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) --g_live;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

// TinyXML's parse, wrapped to know whether a failure fell inside it.
const char* TiXmlDocument::Parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) {
  using ParseFn = const char* (*)(TiXmlDocument*, const char*, TiXmlParsingData*, TiXmlEncoding);
  static const ParseFn real = reinterpret_cast<ParseFn>(
      dlsym(RTLD_NEXT, "_ZN13TiXmlDocument5ParseEPKcP16TiXmlParsingData13TiXmlEncoding"));
  if (real == nullptr) std::abort();
  g_in_parse = true;
  try {
    const char* end = real(this, p, data, encoding);
    g_in_parse = false;
    return end;
  } catch (...) {
    g_in_parse = false;
    throw;
  }
}

namespace {

// Reads text into a value that holds held, once for each allocation of the
// read failing; every run that gets through must give the full result, and
// every failed one must leave nothing behind unless it failed in the parser.
void FailEachAllocation(const std::string& text, const XmlValue& held) {
  XmlValue expected = held;
  CXMLControlEx reader;
  ASSERT_EQ(reader.XmlFromBuf(text.c_str(), expected, EM_ENCODING_GBK), 1);
  const std::string want = Dump(expected);
  for (long n = 0;; ++n) {
    const long live = g_live;
    g_failed_in_parse = false;
    bool failed = false;
    {
      XmlValue out = held;
      CXMLControlEx xml;
      g_allowed = n;
      try {
        ASSERT_EQ(xml.XmlFromBuf(text.c_str(), out, EM_ENCODING_GBK), 1);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      const bool all_used = g_allowed < 0;
      g_allowed = -1;
      if (!failed) {
        ASSERT_FALSE(all_used) << "failure point " << n << " passed without an error";
        EXPECT_EQ(Dump(out), want);
        return;
      }
    }
    if (!g_failed_in_parse) {
      ASSERT_EQ(g_live, live) << "failure point " << n;
    }
  }
}

TEST(CXMLControlExAllocation, ReadsThatReleaseTheDocumentInBatches) {
  std::string wide = "<?xml version='1.0'?><r x='1'>t";
  for (int i = 0; i < 150; ++i) {
    wide += "<a id='" + std::to_string(i) + "'>v<b>1</b></a><!--c--><e/>";
  }
  wide += "<e>2</e></r><r><![CDATA[q]]></r>";
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<n><m>" + std::to_string(i) + "</m>";
  for (int i = 0; i < 300; ++i) deep += "</n><k/>";
  XmlValue held;
  held["r"]["x"] = "y";
  held["n"] = "s";
  FailEachAllocation(wide, XmlValue());
  FailEachAllocation(deep, held);
}

}  // namespace
