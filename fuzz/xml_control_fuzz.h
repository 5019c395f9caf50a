// What the DOM wrapper's fuzz targets do with one document and expression.
#ifndef VANTOR_FUZZ_XML_CONTROL_FUZZ_H_
#define VANTOR_FUZZ_XML_CONTROL_FUZZ_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantor/XMLControl.h"

namespace vantor_fuzz {

// Loads text, runs expr, reads the selected nodes, and checks that the
// document's text reads again (the declaration may not be added twice,
// the limits of writing and reading must agree).
inline void ExerciseDom(const wchar_t* text, const wchar_t* expr) {
  CXMLControl xml;
  if (!xml.LoadXml(text)) return;
  try {
    MSXML2::IXMLDOMNodeListPtr list;
    const int n = xml.FindNode(expr, list);
    list = *&list;
    for (int i = 0; i < n && i < 64; ++i) {
      MSXML2::IXMLDOMNodePtr node;
      if (!xml.GetNodeIndex(list, i, node)) continue;
      node = *&node;
      CComVariant name;
      xml.GetNodeName(node, name);
    }
  } catch (const _com_error&) {
    // A failing DOM step is reported this way by contract.
  }
  try {
    xml.CreateXML();
  } catch (const _com_error&) {
    // Refused on a document that has content.
  }
  BSTR text_out = nullptr;
  if (xml.GetXML(text_out)) {
    // libxml2 prints entities declared through a parameter entity into the
    // internal subset as they were inside it, where they are not allowed;
    // documents with a DTD are left out of this check.
    const std::wstring printed(text_out != nullptr ? text_out : L"");
    CXMLControl again;
    if (printed.find(L"<!DOCTYPE") == std::wstring::npos && !again.LoadXml(printed.c_str())) {
      std::fprintf(stderr, "the wrapper's own text does not read again\n");
      std::abort();
    }
  }
  SysFreeString(text_out);
}

}  // namespace vantor_fuzz

#endif  // VANTOR_FUZZ_XML_CONTROL_FUZZ_H_
