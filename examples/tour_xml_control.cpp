// Tour section: the XML DOM wrapper CXMLControl.
#include <stdio.h>

#include <string>

#include "tour.h"
#include "vantor/XMLControl.h"

namespace {

// Writes the document's text as UTF-8. text starts null so that SysFreeString, which ignores a
// null BSTR, does nothing when GetXML fails.
void PrintXml(CXMLControl& doc) {
  BSTR text = nullptr;
  if (doc.GetXML(text)) printf("%s", Utf8(text).c_str());
  SysFreeString(text);
}

}  // namespace

void TourXmlControl() {
  TourHeading("XML DOM wrapper (CXMLControl)");
  CXMLControl doc;
  MSXML2::IXMLDOMNodePtr root, user, removed;
  doc.CreateXML();
  // A null parent places the node at document level, so config becomes the root element; the later
  // attempt at a second one is caught as _com_error.
  doc.addNode(nullptr, L"config", CComVariant(), root);
  doc.SetAttribute(root, L"version", L"3");
  const wchar_t* names[] = {L"alice", L"李雷", L"bob"};
  // Gives three user children with ids 1 to 3, each holding a name and an admin flag that is true
  // only for the first.
  for (int i = 0; i < 3; ++i) {
    doc.addNode(root, L"user", CComVariant(), user);
    doc.SetAttribute(user, L"id", std::to_wstring(i + 1).c_str());
    MSXML2::IXMLDOMNodePtr field;
    doc.addNode(user, L"name", CComVariant(names[i]), field);
    doc.addNode(user, L"admin", CComVariant(i == 0), field);
  }
  doc.AddCDATA(root, L"free text with <markup> & more");
  printf("built node by node:\n");
  PrintXml(doc);

  MSXML2::IXMLDOMNodeListPtr list;
  const int count = doc.FindNode(L"/config/user[admin='0']/name", list);
  printf("FindNode(\"/config/user[admin='0']/name\") -> %d nodes:", count);
  for (int i = 0; i < count; ++i) {
    MSXML2::IXMLDOMNodePtr name;
    CComVariant value;
    if (doc.GetNodeIndex(list, i, name) && doc.GetNodeName(name, value))
      printf(" %s", Utf8(value.bstrVal).c_str());
  }
  printf("\n");

  doc.FindNode(L"//user[@id='3']", list);
  // removed keeps its own reference to the node, which is why it can still be read after DelNode
  // detaches it.
  doc.GetNodeIndex(list, 0, removed);
  printf("DelNode(user 3) -> %d; the removed node is still readable: ", doc.DelNode(removed));
  CComVariant text;
  doc.GetNodeName(removed, text);
  printf("\"%s\"\n", Utf8(text.bstrVal).c_str());

  try {
    // An unclosed predicate is an invalid expression, reported by throwing _com_error.
    doc.FindNode(L"/config/user[", list);
  } catch (const _com_error& e) {
    printf("FindNode(\"/config/user[\") raised _com_error 0x%08X: %s\n",
           static_cast<unsigned>(e.Error()), e.what());
  }
  MSXML2::IXMLDOMNodePtr second;
  try {
    doc.addNode(nullptr, L"second", CComVariant(), second);
  } catch (const _com_error& e) {
    printf("a second root element raised _com_error: %s\n", e.what());
  }

  const std::string path = TourScratchDir() + "/config.xml";
  // Each byte of the path becomes one wide character.
  const std::wstring wide_path(path.begin(), path.end());
  doc.Save(wide_path.c_str());
  CXMLControl reread;
  printf("saved to %s and opened again: %d\n", path.c_str(), reread.Open(wide_path.c_str()));
  PrintXml(reread);
}
