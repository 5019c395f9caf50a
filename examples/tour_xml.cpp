// Tour: read a document into an XmlValue tree, edit the tree, write it back.
#include <stdio.h>

#include <fstream>
#include <string>

#include "tour.h"
#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

namespace {

// Text held in the ANSI code page (GBK) would not show on a UTF-8
// terminal: bytes above 127 are shown as \xNN.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c < 128 ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

// Prints a tree in the notation {name: value}, [value, ...], 'text'.
std::string Show(XmlValue v) {
  switch (v.getType()) {
    case XmlValue::TYPE_STRING:
      return "'" + Escaped(static_cast<std::string&>(v)) + "'";
    case XmlValue::TYPE_ARRAY: {
      std::string out = "[";
      for (int i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Show(v[i]);
      return out + "]";
    }
    case XmlValue::TYPE_STRUCT: {
      std::string out = "{";
      for (std::string name = v.FirstNodeName(); !name.empty(); name = v.GetNextName(name)) {
        out += (out.size() > 1 ? ", " : "") + name + ": " + Show(v[name]);
      }
      return out + "}";
    }
    default:
      return "(none)";
  }
}

}  // namespace

void TourXml() {
  TourHeading("XML value tree and binder");
  const std::string sample = std::string(VANTOR_EXAMPLES_DIR) + "/library.xml";

  // EM_ENCODING_GBK delivers element text in the ANSI code page (GBK), the
  // page in which the writers expect it; attribute values stay UTF-8.
  CXMLControlEx xml;
  XmlValue doc;
  if (xml.XmlFromFile(sample.c_str(), doc, EM_ENCODING_GBK) != 1) {
    printf("could not read %s\n", sample.c_str());
    return;
  }
  printf("read %s (element text in GBK):\n  %s\n", sample.c_str(), Show(doc).c_str());

  XmlValue& library = doc["library"];
  printf("two <book> siblings became an array of %d; the first title is '%s'\n",
         library["book"].size(), static_cast<std::string&>(library["book"][0]["title"]).c_str());

  // Edit: correct a year, add a third book, set an attribute. Attributes sit
  // on elements that hold only text ("_Pri" beside the text under the
  // element's own name): in a struct with "_Pri" every string member is
  // written as the element's text.
  library["book"][1]["year"] = "2006";
  XmlValue& added = library["book"][2];
  added["code"]["_Pri"]["lang"] = "en";
  added["code"]["code"] = "b3";
  added["title"] = "A Wizard of Earthsea";
  added["author"] = "Ursula K. Le Guin";
  added["year"] = "1968";
  library["branch"]["_Pri"]["updated"] = "2026-12-12";

  const std::string out = TourScratchDir() + "/library.xml";
  if (xml.XmlToFile(out.c_str(), doc) != 1) {
    printf("could not write %s\n", out.c_str());
    return;
  }
  printf("wrote %s (declaration remembered from the read, members in key order):\n", out.c_str());
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) printf("  | %s\n", line.c_str());

  XmlValue again;
  xml.XmlFromFile(out.c_str(), again, EM_ENCODING_GBK);
  printf("read back, the tree is %s\n", again == doc ? "the same" : "DIFFERENT");

  // A member that is only looked up holds no value and writes nothing.
  library["closed"];
  std::string with_lookup;
  xml.XmlToBuf(with_lookup, doc);
  printf("after looking up library[\"closed\"], XmlToBuf still writes no <closed>: %s\n",
         with_lookup.find("<closed") == std::string::npos ? "yes" : "NO");

  std::string compact;
  XmlValue small;
  small["msg"]["_Pri"]["to"] = "all";
  small["msg"]["msg"] = "a < b & c";
  xml.XmlToBuf(compact, small);
  printf("XmlToBuf of %s gives %s", Show(small).c_str(), compact.c_str());

  try {
    XmlValue text("plain");
    text["member"] = "x";
  } catch (const XmlException& e) {
    printf("a member of a string value: XmlException \"%s\" (code %d)\n", e.GetMessage().c_str(),
           e.GetCode());
  }
}
