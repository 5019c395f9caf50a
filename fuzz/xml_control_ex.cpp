// The XML binder on untrusted text: a read into an empty value, a write of
// what was read, and a second read of that text. Reads may fail (0) or raise
// XmlException; nothing may crash or leak. The second read must succeed, and
// must give an equal tree unless the tree is one that XMLControlEx.h lists as not
// coming back equal (ComesBackEqual).
// Element text is read into the ANSI code page, the page the writer converts
// from, so that text survives the round trip whatever bytes it started as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/xml_test_util.h"
#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CXMLControlEx binder;
  XmlValue first;
  try {
    if (binder.XmlFromBuf(text.c_str(), first, EM_ENCODING_GBK) != 1) return 0;
  } catch (const XmlException&) {
    return 0;  // a document the mapping cannot hold (text before child elements)
  }
  std::string written;
  try {
    if (binder.XmlToBuf(written, first) != 1) return 0;
  } catch (const XmlException&) {
    return 0;
  }
  XmlValue second;
  if (binder.XmlFromBuf(written.c_str(), second, EM_ENCODING_GBK) != 1) std::abort();
  if (ComesBackEqual(first) && !(first == second)) std::abort();
  return 0;
}
