// CXMLControl against plain libxml2 doing the same work: the cost of the
// counted references, the COM-shaped values and the wide-text conversions.
// Prints the time per run of each and the ratio wrapper / libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <stdio.h>

#include <chrono>
#include <functional>
#include <string>

#include "vantor/XMLControl.h"

namespace {

constexpr int kItems = 2000;

double MicrosPerRun(const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  run();  // warm up
  int runs = 0;
  const auto start = Clock::now();
  auto now = start;
  while (runs < 5 || now - start < std::chrono::milliseconds(700)) {
    run();
    ++runs;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::micro>(now - start).count() / runs;
}

// A ratio above 1 means the wrapper is slower than libxml2 at the same work.
void Report(const char* what, double wrapper, double reference) {
  printf("%-40s %10.1f us  libxml2 %10.1f us  ratio %5.2f\n", what, wrapper, reference,
         wrapper / reference);
}

// Each call starts by loading a fresh <r/> and finding its root through XPath, then adds kItems
// items. Each item gets an id attribute and a name child holding the text.
void BuildWithWrapper(CXMLControl& doc) {
  doc.LoadXml(L"<r/>");
  MSXML2::IXMLDOMNodeListPtr list;
  doc.FindNode(L"/r", list);
  MSXML2::IXMLDOMNodePtr root, item, name;
  doc.GetNodeIndex(list, 0, root);
  for (int i = 0; i < kItems; ++i) {
    // The empty CComVariant gives the item no text, unlike its name child.
    doc.addNode(root, L"item", CComVariant(), item);
    doc.SetAttribute(item, L"id", std::to_wstring(i).c_str());
    doc.addNode(item, L"name", CComVariant(L"名前 name"), name);
  }
}

// Builds the same tree with libxml2. The caller owns the returned document and must pass it to
// xmlFreeDoc; the timed lambda does so inside its timing.
xmlDocPtr BuildWithLibxml2() {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "r", nullptr);
  xmlDocSetRootElement(doc, root);
  for (int i = 0; i < kItems; ++i) {
    xmlNodePtr item = xmlNewChild(root, nullptr, BAD_CAST "item", nullptr);
    xmlNewProp(item, BAD_CAST "id", BAD_CAST std::to_string(i).c_str());
    xmlNewTextChild(item, nullptr, BAD_CAST "name", BAD_CAST "\xE5\x90\x8D\xE5\x89\x8D name");
  }
  return doc;
}

}  // namespace

int main() {
  printf("CXMLControl vs libxml2, %d items of <item id><name>text</name></item>\n", kItems);
  CXMLControl doc;
  Report("build node by node", MicrosPerRun([&] { BuildWithWrapper(doc); }),
         MicrosPerRun([] { xmlFreeDoc(BuildWithLibxml2()); }));

  // These are the trees the later measurements query and print. The wrapper's tree is built once
  // more here, outside any timing.
  BuildWithWrapper(doc);
  xmlDocPtr plain = BuildWithLibxml2();
  // The XPath comparison of @id is numeric, so ids 1001 to 1999 match: 999 name nodes per run.
  Report("FindNode //item[@id>1000]/name + read all", MicrosPerRun([&] {
           MSXML2::IXMLDOMNodeListPtr list;
           const int n = doc.FindNode(L"//item[@id>1000]/name", list);
           for (int i = 0; i < n; ++i) {
             MSXML2::IXMLDOMNodePtr node;
             CComVariant value;
             doc.GetNodeIndex(list, i, node);
             doc.GetNodeName(node, value);
           }
         }),
         MicrosPerRun([&] {
           xmlXPathContextPtr ctx = xmlXPathNewContext(plain);
           xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST "//item[@id>1000]/name", ctx);
           // xmlNodeGetContent returns a new allocation, which is freed at once so repeated runs
           // do not grow memory.
           for (int i = 0; i < result->nodesetval->nodeNr; ++i)
             xmlFree(xmlNodeGetContent(result->nodesetval->nodeTab[i]));
           xmlXPathFreeObject(result);
           xmlXPathFreeContext(ctx);
         }));

  Report("GetXML (text of the document)", MicrosPerRun([&] {
           BSTR text = nullptr;
           doc.GetXML(text);
           SysFreeString(text);
         }),
         MicrosPerRun([&] {
           xmlChar* text = nullptr;
           int size = 0;
           xmlDocDumpMemoryEnc(plain, &text, &size, "UTF-8");
           xmlFree(text);
         }));

  // Each side later parses the text its own writer produced. The wrapper's text is taken as wide
  // characters, with SysStringLen giving the length; libxml2's is taken as UTF-8 bytes.
  BSTR text = nullptr;
  doc.GetXML(text);
  std::wstring xml(text, SysStringLen(text));
  SysFreeString(text);
  xmlChar* utf8 = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(plain, &utf8, &size, "UTF-8");
  const std::string bytes(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
  xmlFree(utf8);
  Report("LoadXml", MicrosPerRun([&] { doc.LoadXml(xml.c_str()); }), MicrosPerRun([&] {
           // XML_PARSE_NONET forbids network fetches. XML_PARSE_NOBLANKS drops text nodes that
           // hold only white space.
           xmlFreeDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS));
         }));
  xmlFreeDoc(plain);

  // Elements at the attribute limit: the wrapper's scan before parsing and
  // its checks while parsing, against libxml2 reading the same bytes (whose
  // own cost grows with the square of the attributes per element).
  constexpr int kElements = 8;
  // Each attribute appends " aN='v'", so every element carries exactly kMaxAttributes attributes.
  std::string heavy = "<r>";
  for (int e = 0; e < kElements; ++e) {
    heavy += "<e";
    for (int i = 0; i < CXMLControl::kMaxAttributes; ++i)
      heavy += " a" + std::to_string(i) + "='v'";
    heavy += "/>";
  }
  heavy += "</r>";
  // Widening byte by byte keeps the text intact because the text is plain ASCII.
  const std::wstring wide_heavy(heavy.begin(), heavy.end());
  // snprintf cuts the label short rather than overrun the 64 bytes.
  char label[64];
  snprintf(label, sizeof(label), "LoadXml, %d elements x %d attributes", kElements,
           CXMLControl::kMaxAttributes);
  Report(label, MicrosPerRun([&] { doc.LoadXml(wide_heavy.c_str()); }), MicrosPerRun([&] {
           xmlFreeDoc(xmlReadMemory(heavy.data(), static_cast<int>(heavy.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS));
         }));
  return 0;
}
