// The binder's writer: an XmlValue tree printed as XML text, straight from
// the tree, in the bytes TinyXML's printers give for the element tree that
// the member rules describe. The same walk can also build that element tree
// with TinyXML (BuildXmlElementTree), which the tests and a fuzz target use
// to compare the two printers byte for byte.
#ifndef VANTOR_XML_PRINT_H_
#define VANTOR_XML_PRINT_H_

#include <string>

#include "vantor/XmlValue.h"

class TiXmlDocument;

namespace vantor::detail {

enum class XmlPrintStyle {
  kBuffer,  // TiXmlPrinter, indentation "", line break LF (XmlToBuf)
  kFile,    // TiXmlDocument::SaveFile: four spaces a level (XmlToFile)
};

// The declaration XmlToFile writes; all empty: none.
struct XmlDeclarationText {
  std::string version, encoding, standalone;
  bool Empty() const { return version.empty() && encoding.empty() && standalone.empty(); }
};

// Prints value into out (replacing it). declaration is printed in the file
// style only, when given and not Empty(). Returns false, out untouched, when
// the tree names no root element or nests deeper than kXmlMaxDepth.
// Throws XmlException as the writers document. The admission test (one root)
// is the caller's.
bool PrintXmlTree(const XmlValue& value, XmlPrintStyle style, const XmlDeclarationText* declaration,
                  std::string& out);

// Builds the same element tree under document with TinyXML (declaration
// included when given and not Empty()). Returns false when PrintXmlTree
// would; document may then hold part of the tree.
bool BuildXmlElementTree(const XmlValue& value, const XmlDeclarationText* declaration,
                         TiXmlDocument& document);

// True when text is the same bytes in UTF-8 and in the ANSI code page, and
// so needs no conversion: ASCII, unless the ANSI code page is UTF-16.
bool SameInUtf8AndAnsi(const std::string& text);

// TinyXML's escaping of text and attribute values (TiXmlBase::EncodeString
// of Debian's TinyXML 2.6.2): & < > " ' become entities, bytes below 32
// "&#xHH;". Appends to out.
void EncodeXmlText(const std::string& text, std::string& out);

}  // namespace vantor::detail

#endif  // VANTOR_XML_PRINT_H_
