// The DOM wrapper on untrusted documents and queries: the first line of the
// input is an XPath expression, the rest the document. Loading may fail and
// FindNode may raise _com_error; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vantor/NlsCom.h"
#include "vantor/XMLControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  const std::string expr = input.substr(0, eol);
  const std::string doc = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  const std::wstring wexpr = NLS_COM::AStringToWString(expr.c_str(), 65001);
  const std::wstring wdoc = NLS_COM::AStringToWString(doc.c_str(), 65001);

  CXMLControl xml;
  if (!xml.LoadXml(wdoc.c_str())) return 0;
  try {
    MSXML2::IXMLDOMNodeListPtr list;
    const int n = xml.FindNode(wexpr.c_str(), list);
    for (int i = 0; i < n && i < 64; ++i) {
      MSXML2::IXMLDOMNodePtr node;
      if (!xml.GetNodeIndex(list, i, node)) continue;
      CComVariant name;
      xml.GetNodeName(node, name);
    }
    BSTR text = nullptr;
    if (xml.GetXML(text)) SysFreeString(text);
  } catch (const _com_error&) {
    // A failing DOM step is reported this way by contract.
  }
  return 0;
}
