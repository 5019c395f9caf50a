// CXMLControlEx: reads XML text or files into an XmlValue tree and writes a
// tree back as XML, on TinyXML.
//
// Reading (XmlFromFile, XmlFromBuf) maps the element tree onto the caller's
// value, merging into what it already holds (it must be empty or a struct):
//   - an element becomes the member of its parent's struct named like it;
//   - an element with only text becomes a string, one with nothing an empty
//     member, one with child elements a struct of them;
//   - attributes go into the member "_Pri" (a struct, attribute name to
//     value) of the element's value; text of an element that has attributes
//     moves into the member named like the element;
//   - a repeated name turns the member into an array in document order. A
//     repetition is appended to the end of that name's array, whether the
//     same-named siblings are adjacent or not (<r><a>1</a><b/><a>2</a></r>
//     gives {r: {a: ['1', '2'], b: (none)}}), and an empty member is replaced
//     rather than repeated;
//   - only text that is the element's first child node counts; CDATA is text.
// White space in element text is condensed (trimmed, inner runs become one
// space); CDATA and attribute values keep theirs. CR LF and lone CR become LF
// before parsing. The XML declaration, when it is the document's first node,
// replaces the remembered version, encoding and standalone texts.
//
//   CXMLControlEx xml;
//   XmlValue doc;
//   if (xml.XmlFromFile("/etc/app/users.xml", doc, EM_ENCODING_UTF8)) {
//     std::string& name = doc["users"]["user"][0]["name"];
//     doc["users"]["_Pri"]["count"] = "2";
//     xml.XmlToFile("/etc/app/users.xml", doc);
//   }
//
// Code pages: with EM_ENCODING_GBK, element text is converted from UTF-8 to
// the process's ANSI code page (GBK unless changed with
// NLS_COM::SetAnsiCodePage); with EM_ENCODING_UTF8 it arrives as parsed;
// with any other page element text is left out. Attribute values are never
// converted. Writing always converts element text from the ANSI code page to
// UTF-8 and writes attribute values byte for byte, so read a tree that is to
// be written back with EM_ENCODING_GBK: with EM_ENCODING_UTF8 its non-ASCII
// text would be converted twice. Bytes that are not valid
// in the source page become U+FFFD, characters the target page lacks '?'.
//
// Documents nested deeper than vantor::kXmlMaxDepth (512) elements, or with
// an element of more than vantor::kXmlMaxAttributes (4096) attributes, are
// refused (result 0), text that may nest deeper than 4096 levels before it
// reaches the parser; trees that would nest deeper are refused by the
// writers. The writers take any number of attributes: a tree with more than
// kXmlMaxAttributes on one element is written, but that text is refused on
// reading. The parser never reads past the caller's text. Sibling count is
// not limited: a million sibling elements read and write in linear time.
//
// Trees that cannot come back equal from XmlToBuf or XmlToFile and a read
// with EM_ENCODING_GBK (every other tree does), and why:
//   - a string root ({r: 't'} reads back as {r: {r: 't'}}): the member
//     rules nest it;
//   - empty members below the root, and empty array items: they write
//     nothing; a struct holding only such members writes an empty element,
//     which reads back as an empty member;
//   - empty strings, also an empty CDATA section read (<a><![CDATA[]]></a>
//     reads as ''): '' is written <a></a>, which reads as an empty member;
//   - arrays of fewer than two items, arrays inside arrays: written item by
//     item, they read back as a single member or as one flat array;
//   - in a struct with "_Pri": any string member other than one named like
//     the element that comes before all child elements in key order: every
//     string member is text of the element, and the reader keeps only the
//     first text node (text printed together reads back as one text);
//   - "_Pri" that is not a non-empty struct of strings: an empty one writes
//     nothing, a string is text, a struct inside becomes an attribute
//     holding nothing readable;
//   - text whose spaces matter (leading, trailing, repeated) and that also
//     holds "]]>", a NUL byte or a CR: it cannot be a CDATA section that
//     reads back the same (TinyXML prints CDATA up to a NUL, the reader
//     turns CR into LF), so it is printed plainly and its spaces condense;
//   - element text outside the ANSI code page (it becomes '?'), names that
//     are not XML names.
// ComesBackEqual in tests/xml_test_util.h checks exactly this list.
//
// Ownership: the caller owns both the object and every value; a read or write
// keeps nothing but the remembered declaration and the encoding page.
// Thread-safety: no locks. One object must not be used by two threads at
// once; separate objects (and values) on separate threads are independent.
// TinyXML's process-wide white-space condensing switch
// (TiXmlBase::SetCondenseWhiteSpace) must stay on, its default.
// Exceptions: XmlException from XmlValue when the value cannot take what is
// read (see XmlFromBuf) or an attribute is not text (see XmlToBuf);
// std::bad_alloc. Every other failure is a result of 0.
#ifndef VANTOR_XMLCONTROLEX_H_
#define VANTOR_XMLCONTROLEX_H_

#include <cstddef>
#include <string>

#include "vantor/XmlValue.h"
#include "vantor/export.h"

// How element text is delivered by a read; any other value leaves it out.
// The underlying type is fixed so that any 32-bit value may be passed.
enum EM_ENCODING_PAGE : int {
  EM_ENCODING_GBK = 0,   // converted from UTF-8 to the ANSI code page
  EM_ENCODING_UTF8 = 1,  // as parsed
};

namespace vantor {
// The deepest element nesting that reading and writing accept.
constexpr int kXmlMaxDepth = 512;
// The most attributes one element may have in a document that is read.
constexpr int kXmlMaxAttributes = 4096;
}  // namespace vantor

class VANTOR_EXPORT CXMLControlEx {
 public:
  // Empty declaration texts, encoding page EM_ENCODING_GBK.
  CXMLControlEx();
  CXMLControlEx(const CXMLControlEx& other);
  CXMLControlEx& operator=(const CXMLControlEx& other);
  virtual ~CXMLControlEx();

  // Remembers the declaration that XmlToFile writes; "" (or a null pointer)
  // means that part is absent.
  void SetXmlDeclaration(const char* version, const char* encoding, const char* standalone);
  // Kept for callers of the Windows library: has no effect.
  void GetXmlDeclaration(const char* version, const char* encoding, const char* standalone);

  // Parses the file at path (up to its first NUL byte, where the parser
  // stops) and merges its elements into out. Stores page first (also when
  // the read then fails). Returns 1 on success; 0 when path
  // is null, the file cannot be opened or read (a directory included; a
  // FIFO or device gives 0 at once, never blocks), is larger than 1 GiB, is
  // empty, does not parse, nests deeper than kXmlMaxDepth or has an element
  // with more than kXmlMaxAttributes attributes; on 0, out and
  // the remembered declaration are untouched.
  // Throws XmlException (code -1) when out or a member of it has a kind the
  // mapping cannot use: "type error: expected a struct" for a string or an
  // array where a struct is needed (out itself, or an element whose text is
  // followed by child elements and that has no attribute). out then keeps
  // what was merged so far; the parsed document is released.
  int XmlFromFile(const char* path, XmlValue& out, EM_ENCODING_PAGE page);
  // The same for NUL-terminated text in memory; "" and a null pointer give 0.
  int XmlFromBuf(const char* text, XmlValue& out, EM_ENCODING_PAGE page);

  // Writes value as an XML file at path (no byte-order mark, LF line ends),
  // preceded by the remembered declaration when any part of it is non-empty;
  // each level is indented by four spaces. The text goes to a temporary
  // file in the same folder, is flushed and renamed over the old file, so a
  // failed write (a full disk included) leaves the old file as it was.
  // Returns 1 when the whole file was written; 0 when the tree is refused
  // (see XmlToBuf), or the file cannot be created or written. Throws as
  // XmlToBuf.
  int XmlToFile(const char* path, const XmlValue& value);
  // Prints value as XML into out: no declaration, no indentation, every line
  // ended by LF. Returns 1; 0 with out untouched when the tree is refused.
  // Both writers only read value (taken by reference rather than copied, so
  // that writing a large tree costs no copy of it).
  //
  // The tree must name one root: a struct with at most one member besides
  // "_Pri" (the root element; a top-level "_Pri" struct gives the root's
  // attributes). Refused: an empty value, more than one root, a tree with no
  // root element (an empty struct, a struct holding only "_Pri", an empty
  // array or string), or elements nested deeper than kXmlMaxDepth.
  //
  // Members are written in key order (byte order of the names, not insertion
  // order): a struct becomes an element of its member's name holding its
  // members; an array becomes one element per item, all of its member's
  // name (an array inside an array adds items the same way); a string
  // becomes an element holding the text; an empty member (TYPE_NONE) writes
  // nothing, and the members after it are written. In a struct that has
  // "_Pri", its members become the attributes of the struct's element (an
  // empty attribute value for an empty member; an array or struct throws
  // XmlException "type error"), and every string member becomes text of the
  // struct's element, in key order among its child elements. The root
  // member is written as a member of no element: a struct or an array
  // becomes the root element; a string s becomes <N>s</N> inside a root <N>,
  // or the root's own text when the top level has "_Pri"; an empty member
  // <N />. Text that reading would condense or drop (leading, trailing or
  // repeated spaces, text of white space only) is written as a CDATA
  // section, unless it holds "]]>", a NUL byte or a CR (see the top of this
  // file for the trees that cannot come back equal). Names are not checked:
  // a name that is not a valid XML name gives text that does not parse. The bytes are
  // those TinyXML's printers give for the same element tree.
  //
  // Rarely used shapes: a "_Pri" member holding a string is written as the
  // element's text; one holding an array throws "type error: expected a
  // struct". A top-level one-element array names its root by the member
  // "ARRAY_NAME" of that element (absent: the empty name; a string element
  // throws "type error: expected a struct") and writes the element once more
  // inside the root, "ARRAY_NAME" included. A top-level one-byte string x is
  // written as <x><x>x</x></x>.
  int XmlToBuf(std::string& out, const XmlValue& value);

 private:
  // Element text conversions; the result is a NUL-terminated buffer the
  // caller releases with delete[]. A null text gives an empty buffer.
  char* UTF8ToGBK(const char* text);
  char* GBKToUTF8(const char* text);

  // Parses text (line ends already normalised) and maps it into out.
  int ReadDocument(const char* text, size_t length, XmlValue& out);

  std::string m_strVersion;
  std::string m_strEncoding;
  std::string m_strStandalone;
  EM_ENCODING_PAGE m_emEncodingPage;
};

#endif  // VANTOR_XMLCONTROLEX_H_
