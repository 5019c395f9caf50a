// CXMLControl: DOM editing, node lifetime, encodings and hostile input.
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_limits.h"
#include "vantor/Platform.h"
#include "vantor/XMLControl.h"

using MSXML2::IXMLDOMNodeListPtr;
using MSXML2::IXMLDOMNodePtr;

namespace {

// Serializes through GetXML and copies exactly SysStringLen characters, then frees the BSTR. When
// GetXML fails the BSTR stays null, so the result is empty and the EXPECT records the failure
// without stopping the test.
std::wstring Xml(CXMLControl& doc) {
  BSTR text = nullptr;
  EXPECT_TRUE(doc.GetXML(text));
  std::wstring result(text != nullptr ? text : L"", SysStringLen(text));
  SysFreeString(text);
  return result;
}

// GetNodeName fills the variant with the node's text content, not its tag: the tests compare it
// with strings such as "xyz" for mixed content. A null BSTR reads as an empty string.
std::wstring Text(CXMLControl& doc, IXMLDOMNodePtr node) {
  CComVariant value;
  EXPECT_TRUE(doc.GetNodeName(node, value));
  EXPECT_EQ(value.vt, VT_BSTR);
  return value.bstrVal != nullptr ? value.bstrVal : L"";
}

// Ignores the match count and the GetNodeIndex result, so the returned pointer is empty when
// nothing matches. A syntax error in expr still raises _com_error from FindNode to the caller.
IXMLDOMNodePtr Select(CXMLControl& doc, const wchar_t* expr, int index = 0) {
  IXMLDOMNodeListPtr list;
  doc.FindNode(expr, list);
  IXMLDOMNodePtr node;
  doc.GetNodeIndex(list, index, node);
  return node;
}

// Data files come from the directory in VANTOR_TEST_DATA, or from a relative "data" directory when
// it is unset.
std::string DataFile(const char* name) {
  const char* dir = getenv("VANTOR_TEST_DATA");
  return std::string(dir != nullptr ? dir : "data") + "/xmlcontrol/" + name;
}

// Widens byte by byte, so only ASCII survives. Non-ASCII paths go through ScratchDir::WideFile
// with wide literals instead.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Reads the whole file as raw bytes. A missing file yields an empty string, which the byte
// comparisons then report as a mismatch.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Owns a fresh directory under /tmp for one test and removes it with everything in it, including
// fifos and symlinks, when it goes out of scope.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp rewrites the X characters in place, so the template must be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/vantor-xmlcontrol-XXXXXX";
    m_path = mkdtemp(tmpl);
  }
  ~ScratchDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  // Joins a name onto the directory as bytes; callers pass ASCII or UTF-8 names.
  std::string File(const char* name) const { return m_path + "/" + name; }
  std::wstring WideFile(const wchar_t* name) const { return Wide(m_path) + L"/" + name; }

 private:
  std::string m_path;
};

// Runs call and returns the HRESULT of any _com_error it throws, or 0 when it returns normally.
// The call's own return value is dropped, so EXPECT_EQ can check which error a wrapper raises.
// Other exception types pass through.
int HResultOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return 0;
}

}  // namespace

// CreateXML inserts the XML declaration as a processing instruction, so the document holds two
// top-level nodes. The declaration's text is only its data, without "<?xml" and "?>". The spacing
// around "=" is part of the expected output.
TEST(CXMLControl, CreateXmlThenRootGivesDeclarationThenRoot) {
  CXMLControl doc;
  ASSERT_TRUE(doc.CreateXML());
  IXMLDOMNodePtr root;
  ASSERT_TRUE(doc.addNode(nullptr, L"root", CComVariant(L"v"), root));
  EXPECT_EQ(Xml(doc), L"<?xml version=\"1.0\" encoding = \"utf-8\"?>\n<root>v</root>\n");
  IXMLDOMNodeListPtr top;
  ASSERT_EQ(doc.FindNode(L"/node()", top), 2);
  IXMLDOMNodePtr first, second;
  ASSERT_TRUE(doc.GetNodeIndex(top, 0, first));
  ASSERT_TRUE(doc.GetNodeIndex(top, 1, second));
  EXPECT_EQ(Text(doc, first), L"version=\"1.0\" encoding = \"utf-8\"");
  EXPECT_TRUE(second == root);
}

// A null pointer and an empty string are both refused by returning false rather than raising. The
// out node stays empty and the loaded content is kept.
TEST(CXMLControl, EmptyTextArgumentsReturnFalseAndLeaveTheDocument) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a><b/></a>"));
  IXMLDOMNodePtr out;
  for (const wchar_t* empty : {static_cast<const wchar_t*>(nullptr), L""}) {
    EXPECT_FALSE(doc.Save(empty));
    EXPECT_FALSE(doc.Open(empty));
    EXPECT_FALSE(doc.LoadXml(empty));
    EXPECT_FALSE(doc.addNode(nullptr, empty, CComVariant(L"x"), out));
  }
  EXPECT_FALSE(out);
  EXPECT_EQ(Xml(doc), L"<a><b/></a>\n");
}

// addNode creates the element before it tries to append it, so out already holds the new node when
// the append raises. That node has no parent, which is why DelNode reports false.
TEST(CXMLControl, SecondRootElementIsRefusedWithComError) {
  CXMLControl doc;
  IXMLDOMNodePtr root, second;
  ASSERT_TRUE(doc.addNode(nullptr, L"root", CComVariant(), root));
  EXPECT_EQ(HResultOf([&] { doc.addNode(nullptr, L"other", CComVariant(L"t"), second); }), E_FAIL);
  ASSERT_TRUE(second);  // created, never appended, still usable
  EXPECT_EQ(Text(doc, second), L"t");
  EXPECT_FALSE(doc.DelNode(second));
  EXPECT_EQ(Xml(doc), L"<root/>\n");
}

// Names that are not valid XML names raise E_FAIL, and a null node raises E_POINTER. The errors
// come before any change, so the document is unchanged at the end.
TEST(CXMLControl, InvalidNamesAndMissingNodesRaise) {
  CXMLControl doc;
  IXMLDOMNodePtr root, text;
  ASSERT_TRUE(doc.addNode(nullptr, L"root", CComVariant(L"t"), root));
  EXPECT_EQ(HResultOf([&] { doc.addNode(root, L"a b", CComVariant(), text); }), E_FAIL);
  EXPECT_EQ(HResultOf([&] { doc.addNode(root, L"1x", CComVariant(), text); }), E_FAIL);
  EXPECT_EQ(HResultOf([&] { doc.DelNode(nullptr); }), E_POINTER);
  EXPECT_EQ(HResultOf([&] { doc.SetAttribute(nullptr, L"a", L"1"); }), E_POINTER);
  EXPECT_EQ(HResultOf([&] { doc.SetAttribute(root, L"a=", L"1"); }), E_FAIL);
  EXPECT_EQ(HResultOf([&] { doc.AddCDATA(nullptr, L"x"); }), E_POINTER);
  // Text nodes have no attribute map; documents hold no CDATA.
  text = Select(doc, L"/root/text()");
  ASSERT_TRUE(text);
  EXPECT_EQ(HResultOf([&] { doc.SetAttribute(text, L"a", L"1"); }), E_POINTER);
  EXPECT_EQ(HResultOf([&] { doc.AddCDATA(Select(doc, L"/"), L"x"); }), E_FAIL);
  EXPECT_EQ(Xml(doc), L"<root>t</root>\n");
}

// SetNodeInfo(parent, child) appends child under parent. Appending a node under one of its own
// descendants, or under itself, raises E_FAIL. A null child returns false. A child already in the
// tree is moved, not copied.
TEST(CXMLControl, AppendingANodeUnderItselfIsRefused) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a><b><c/></b></a>"));
  IXMLDOMNodePtr b = Select(doc, L"//b"), c = Select(doc, L"//c");
  EXPECT_EQ(HResultOf([&] { doc.SetNodeInfo(c, b); }), E_FAIL);
  EXPECT_EQ(HResultOf([&] { doc.SetNodeInfo(b, b); }), E_FAIL);
  EXPECT_FALSE(doc.SetNodeInfo(c, nullptr));
  EXPECT_EQ(Xml(doc), L"<a><b><c/></b></a>\n");
  ASSERT_TRUE(doc.SetNodeInfo(Select(doc, L"/a"), c));  // a move
  EXPECT_EQ(Xml(doc), L"<a><b/><c/></a>\n");
}

// DelNode returns true only when the node had a parent to detach it from. An attribute's parent
// node is null in the DOM, and a node that was already removed has none either. A removed node
// stays readable.
TEST(CXMLControl, DelNodeReportsWhetherTheNodeHadAParent) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a x=\"1\"><b>t</b></a>"));
  IXMLDOMNodePtr b = Select(doc, L"//b");
  EXPECT_FALSE(doc.DelNode(Select(doc, L"//@x")));  // attributes have no parent node
  EXPECT_TRUE(doc.DelNode(b));
  EXPECT_FALSE(doc.DelNode(b));
  EXPECT_EQ(Text(doc, b), L"t");
  EXPECT_EQ(Xml(doc), L"<a x=\"1\"/>\n");
}

// FindNode returns the number of matches and sets list even when there are none. GetNodeIndex on
// an empty list returns false and clears its output.
TEST(CXMLControl, FindNodeCountsMatchesAndRaisesForBadExpressions) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a><b i=\"1\"/><b i=\"2\"/><c/></a>"));
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"/a/b", list), 2);
  EXPECT_EQ(doc.FindNode(L"//b[@i='2'] | //c", list), 2);
  EXPECT_EQ(doc.FindNode(L"//nothing", list), 0);
  ASSERT_TRUE(list);
  IXMLDOMNodePtr item = Select(doc, L"//c");
  EXPECT_FALSE(doc.GetNodeIndex(list, 0, item));
  EXPECT_FALSE(item);

  ASSERT_EQ(doc.FindNode(L"//b", list), 2);
  // Each of these raises E_FAIL: an unclosed predicate, an expression that gives a number instead
  // of a node set, a dangling attribute step, an unbound prefix and an empty string.
  for (const wchar_t* bad : {L"//b[", L"count(//b)", L"/a/b/@", L"foo:bar", L""}) {
    EXPECT_EQ(HResultOf([&] { doc.FindNode(bad, list); }), E_FAIL) << bad;
  }
  // The raised error also carries a non-empty description of what the expression got wrong.
  try {
    doc.FindNode(L"//b[", list);
  } catch (const _com_error& e) {
    EXPECT_STRNE(e.Description(), L"");
  }
  EXPECT_EQ(doc.FindNode(L"//b/@i", list), 2);  // the list held is unchanged by a failure
}

// Valid indexes run from 0 to count minus 1. Index 2 of a two-item list, a negative index or a
// null list returns false, and the first two of these also reset node to empty.
TEST(CXMLControl, GetNodeIndexPastTheEndReturnsFalseWithEmptyOutput) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a><b>1</b><b>2</b></a>"));
  IXMLDOMNodeListPtr list;
  ASSERT_EQ(doc.FindNode(L"//b", list), 2);
  IXMLDOMNodePtr node;
  ASSERT_TRUE(doc.GetNodeIndex(list, 1, node));
  EXPECT_EQ(Text(doc, node), L"2");
  EXPECT_FALSE(doc.GetNodeIndex(list, 2, node));
  EXPECT_FALSE(node);
  ASSERT_TRUE(doc.GetNodeIndex(list, 0, node));
  EXPECT_FALSE(doc.GetNodeIndex(list, -1, node));
  EXPECT_FALSE(node);
  EXPECT_FALSE(doc.GetNodeIndex(nullptr, 0, node));
}

// SetAttribute replaces an attribute of the same name rather than adding a second one, so "/r/@a"
// matches once. GetAttribute leaves value as it was when the attribute is absent.
TEST(CXMLControl, AttributesAreReplacedByNameAndAbsentOnesLeaveTheValue) {
  CXMLControl doc;
  IXMLDOMNodePtr root;
  ASSERT_TRUE(doc.addNode(nullptr, L"r", CComVariant(), root));
  doc.SetAttribute(root, L"a", L"first");
  IXMLDOMNodePtr old = Select(doc, L"/r/@a");
  doc.SetAttribute(root, L"a", L"<&\"second\">");
  doc.SetAttribute(root, L"b", L"");
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"/r/@a", list), 1);
  CComVariant value(L"untouched");
  doc.GetAttribute(root, L"missing", value);
  EXPECT_STREQ(value.bstrVal, L"untouched");
  doc.GetAttribute(root, L"a", value);
  EXPECT_STREQ(value.bstrVal, L"<&\"second\">");
  EXPECT_EQ(Text(doc, old), L"first");  // the replaced attribute stays valid
  // Reparsing the control's own output gives back the quote, ampersand and angle brackets in the
  // value, so the serializer escaped them.
  ASSERT_TRUE(doc.LoadXml(Xml(doc).c_str()));
  doc.GetAttribute(Select(doc, L"/r"), L"a", value);
  EXPECT_STREQ(value.bstrVal, L"<&\"second\">");
}

// GetNodeInfo clones a node. The deep flag is a VARIANT, so a bool or the string "true" both give
// a deep copy. A shallow copy keeps the attributes but not the children: the first case adds <b
// k="v"/>.
TEST(CXMLControl, GetNodeInfoCopiesShallowOrDeep) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a><b k=\"v\"><c>t</c></b></a>"));
  IXMLDOMNodePtr b = Select(doc, L"//b"), a = Select(doc, L"/a");
  struct Case {
    CComVariant deep;
    const wchar_t* expected;
  };
  for (const Case& c :
       {Case{CComVariant(false), L"<a><b k=\"v\"><c>t</c></b><b k=\"v\"/></a>\n"},
        Case{CComVariant(true), L"<a><b k=\"v\"><c>t</c></b><b k=\"v\"><c>t</c></b></a>\n"},
        Case{CComVariant(L"true"), L"<a><b k=\"v\"><c>t</c></b><b k=\"v\"><c>t</c></b></a>\n"}}) {
    IXMLDOMNodePtr copy;
    // Each copy starts outside the tree, is appended under a, checked, then removed, so every case
    // starts from the same document.
    ASSERT_TRUE(doc.GetNodeInfo(b, copy, c.deep));
    EXPECT_FALSE(copy == b);
    EXPECT_FALSE(doc.DelNode(copy));  // not in the tree
    ASSERT_TRUE(doc.SetNodeInfo(a, copy));
    EXPECT_EQ(Xml(doc), c.expected);
    ASSERT_TRUE(doc.DelNode(copy));
  }
  IXMLDOMNodePtr whole;
  // A deep copy of the document node itself is allowed, and its text is the text of the whole
  // tree.
  ASSERT_TRUE(doc.GetNodeInfo(Select(doc, L"/"), whole, CComVariant(true)));
  EXPECT_EQ(Text(doc, whole), L"t");
}

// The text of a node joins the text of all its descendants and leaves out comments: "x" + "y" +
// "z" gives "xyz".
TEST(CXMLControl, TypedValueReadsAndWritesTheText) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a>x<b>y</b><!--c-->z</a>"));
  IXMLDOMNodePtr a = Select(doc, L"/a"), b = Select(doc, L"//b");
  EXPECT_EQ(Text(doc, a), L"xyz");
  struct Case {
    CComVariant value;
    const wchar_t* text;
  };
  // PutNodeName converts the variant to text: 42 becomes "42", true becomes "-1" (VARIANT_TRUE is
  // -1), and an empty variant becomes an empty text.
  for (const Case& c :
       {Case{CComVariant(L"new & <text>"), L"new & <text>"}, Case{CComVariant(42), L"42"},
        Case{CComVariant(true), L"-1"}, Case{CComVariant(), L""}}) {
    // Setting the text replaces every child of a, including the element b.
    ASSERT_TRUE(doc.PutNodeName(a, c.value));
    EXPECT_EQ(Text(doc, a), c.text);
  }
  EXPECT_EQ(Text(doc, b), L"y");  // the replaced child stays valid
  CComVariant null_value;
  null_value.vt = VT_NULL;
  // A VT_NULL value is refused with false, and so is the document node, whose text cannot be set.
  EXPECT_FALSE(doc.PutNodeName(a, null_value));
  EXPECT_FALSE(doc.PutNodeName(Select(doc, L"/"), CComVariant(L"x")));
  // The markup character in the new text is escaped on output, so it stays text and does not
  // become a tag.
  ASSERT_TRUE(doc.PutNodeName(a, CComVariant(L"a<b")));
  EXPECT_EQ(Xml(doc), L"<a>a&lt;b</a>\n");
}

// The internal DTD declares id as an ID attribute, so the XPath id() function finds e by its
// value.
TEST(CXMLControl, RenamingAnIdAttributeMovesItsIndexEntry) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r><e id=\"x1\"/></r>"));
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"id('x1')", list), 1);
  {
    IXMLDOMNodePtr id = Select(doc, L"//e/@id");
    // Changing the value of an ID attribute moves its entry in the ID index: the old value stops
    // matching and the new one matches.
    ASSERT_TRUE(doc.PutNodeName(id, CComVariant(L"changed")));
  }
  EXPECT_EQ(doc.FindNode(L"id('x1')", list), 0);
  EXPECT_EQ(doc.FindNode(L"id('changed')", list), 1);
  list = nullptr;
  // Once the element is gone, no lookup may reach the freed attribute.
  EXPECT_TRUE(doc.DelNode(Select(doc, L"//e")));
  EXPECT_EQ(doc.FindNode(L"id('x1')", list), 0);
  EXPECT_EQ(doc.FindNode(L"id('changed')", list), 0);
}

// The text holds the CDATA terminator "]]>". Comparing the text after reparsing the control's own
// output checks that the output is well-formed and still gives the same characters.
TEST(CXMLControl, CdataSectionsSurviveARoundTrip) {
  CXMLControl doc;
  IXMLDOMNodePtr root;
  ASSERT_TRUE(doc.addNode(nullptr, L"r", CComVariant(), root));
  ASSERT_TRUE(doc.AddCDATA(root, L"a <b> & ]]> c"));
  EXPECT_EQ(Text(doc, root), L"a <b> & ]]> c");
  ASSERT_TRUE(doc.LoadXml(Xml(doc).c_str()));
  EXPECT_EQ(Text(doc, Select(doc, L"/r")), L"a <b> & ]]> c");
}

// Node and list pointers hold their nodes past the control that made them. A second control is
// used only to call the readers, since the methods take the node as an argument.
TEST(CXMLControl, NodesOutliveTheirControl) {
  IXMLDOMNodePtr kept, removed, loose, attr;
  IXMLDOMNodeListPtr list;
  {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(L"<a><b>kept</b><c>removed</c></a>"));
    kept = Select(doc, L"//b");
    removed = Select(doc, L"//c");
    attr = Select(doc, L"/a");
    ASSERT_TRUE(doc.DelNode(removed));
    // A removed node can still take children: "removed" plus the child's "loose" make its text.
    ASSERT_TRUE(doc.addNode(removed, L"child", CComVariant(L"loose"), loose));
    ASSERT_EQ(doc.FindNode(L"//*", list), 2);
    attr = nullptr;
  }
  CXMLControl other;
  EXPECT_EQ(Text(other, kept), L"kept");
  EXPECT_EQ(Text(other, removed), L"removedloose");
  IXMLDOMNodePtr first;
  // The list from the destroyed control can still be indexed, and its first item is b.
  ASSERT_TRUE(other.GetNodeIndex(list, 0, first));
  EXPECT_EQ(Text(other, first), L"kept");
  // Moving the nodes into another document.
  IXMLDOMNodePtr root;
  ASSERT_TRUE(other.addNode(nullptr, L"root", CComVariant(), root));
  // Appending nodes from a destroyed control moves them into the other document, removed node's
  // child included.
  ASSERT_TRUE(other.SetNodeInfo(root, removed));
  ASSERT_TRUE(other.SetNodeInfo(root, kept));
  list = nullptr;
  first = nullptr;
  EXPECT_EQ(Xml(other), L"<root><c>removed<child>loose</child></c><b>kept</b></root>\n");
}

// LoadXml replaces the whole document. Nodes taken from the old content keep their old parents,
// outside this document.
TEST(CXMLControl, LoadingReplacesContentAndOldNodesLeaveTheTree) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<old><x>1</x></old>"));
  IXMLDOMNodePtr x = Select(doc, L"//x");
  ASSERT_TRUE(doc.LoadXml(L"<new/>"));
  EXPECT_EQ(Xml(doc), L"<new/>\n");
  EXPECT_EQ(Text(doc, x), L"1");
  // Detaching x from its old parent lets it be appended into the new document.
  EXPECT_TRUE(doc.DelNode(x));         // still under its old parent...
  EXPECT_FALSE(Select(doc, L"/old"));  // ...which is not in this document
  ASSERT_TRUE(doc.SetNodeInfo(Select(doc, L"/new"), x));
  EXPECT_EQ(Xml(doc), L"<new><x>1</x></new>\n");
}

TEST(CXMLControl, RemovedNamespacedNodesKeepTheirNamespace) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:a p:k=\"v\"><b/></p:a></r>"));
  IXMLDOMNodeListPtr list;
  ASSERT_EQ(doc.FindNode(L"/*/*", list), 1);
  IXMLDOMNodePtr a;
  ASSERT_TRUE(doc.GetNodeIndex(list, 0, a));
  list = nullptr;
  // The removed element still uses prefixes declared on r. After LoadXml frees r, only
  // declarations carried by the node itself keep those prefixes bound, and the reparse checks that
  // both URIs are still in the output.
  ASSERT_TRUE(doc.DelNode(a));
  ASSERT_TRUE(doc.LoadXml(L"<other/>"));  // frees the old tree and its declarations
  ASSERT_TRUE(doc.SetNodeInfo(Select(doc, L"/other"), a));
  ASSERT_TRUE(doc.LoadXml(Xml(doc).c_str()));
  const std::wstring xml = Xml(doc);
  EXPECT_NE(xml.find(L"urn:p"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L"urn:d"), std::wstring::npos) << xml;
}

// Both the element names and the file path are non-ASCII, so the path is built from wide literals
// rather than through Wide. The attribute value includes a character outside the Basic
// Multilingual Plane.
TEST(CXMLControl, NonAsciiTextSurvivesSaveAndOpenAsUtf8) {
  ScratchDir dir;
  const std::string path = dir.File("文档.xml");
  const std::wstring wide_path = dir.WideFile(L"文档.xml");
  {
    CXMLControl doc;
    ASSERT_TRUE(doc.CreateXML());
    IXMLDOMNodePtr root, item;
    ASSERT_TRUE(doc.addNode(nullptr, L"根", CComVariant(L"值 ü €"), root));
    doc.SetAttribute(root, L"名", L"属性 😀");
    ASSERT_TRUE(doc.addNode(root, L"項目", CComVariant(L"日本語"), item));
    ASSERT_TRUE(doc.Save(wide_path.c_str()));
  }
  // The raw file bytes are searched, so the check covers what Save wrote to disk rather than a
  // decoded view of it.
  const std::string bytes = ReadBytes(path);
  EXPECT_NE(bytes.find("<\xE6\xA0\xB9 \xE5\x90\x8D=\"\xE5\xB1\x9E\xE6\x80\xA7 \xF0\x9F\x98\x80\">"),
            std::string::npos)
      << bytes;
  CXMLControl doc;
  ASSERT_TRUE(doc.Open((L"file://" + wide_path).c_str()));
  IXMLDOMNodePtr root = Select(doc, L"/根");
  ASSERT_TRUE(root);
  CComVariant value;
  doc.GetAttribute(root, L"名", value);
  EXPECT_STREQ(value.bstrVal, L"属性 😀");
  EXPECT_EQ(Text(doc, Select(doc, L"//項目")), L"日本語");
  // A control created by CreateXML writes UTF-8, and the declaration comes back on reading with
  // the same spacing as on creation.
  EXPECT_EQ(Xml(doc),
            L"<?xml version=\"1.0\" encoding = \"utf-8\"?>\n<根 名=\"属性 😀\">值 ü "
            L"€<項目>日本語</項目></根>\n");
}

// A file that declares GBK is decoded on Open. Save writes it back in GBK with the file's own
// declaration, not the default one: the expected output is compared byte for byte.
TEST(CXMLControl, FilesAreReadAndWrittenInTheirDeclaredEncoding) {
  ScratchDir dir;
  CXMLControl doc;
  ASSERT_TRUE(doc.Open(Wide(DataFile("gbk.xml")).c_str()));
  IXMLDOMNodePtr r = Select(doc, L"/r");
  EXPECT_EQ(Text(doc, r), L"中文");
  ASSERT_TRUE(doc.PutNodeName(r, CComVariant(L"中文字")));
  ASSERT_TRUE(doc.Save(Wide(dir.File("out.xml")).c_str()));
  EXPECT_EQ(
      ReadBytes(dir.File("out.xml")),
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r n=\"\xd6\xd0\">\xd6\xd0\xce\xc4\xd7\xd6</r>\n");
}

// A save into a directory that does not exist raises the file system's HRESULT. A document
// declaring an encoding with no converter raises E_FAIL instead, and leaves no output file behind.
TEST(CXMLControl, FailedSaveRaisesAndLeavesNoPartialFile) {
  ScratchDir dir;
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<a/>"));
  EXPECT_EQ(HResultOf([&] { doc.Save(Wide(dir.File("missing/out.xml")).c_str()); }),
            static_cast<HRESULT>(0x80070003));
  ASSERT_TRUE(doc.LoadXml(L"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>"));
  EXPECT_EQ(HResultOf([&] { doc.Save(Wide(dir.File("out.xml")).c_str()); }), E_FAIL);
  EXPECT_NE(access(dir.File("out.xml").c_str(), F_OK), 0);
}

TEST(CXMLControl, OpenRefusesFifosAndDevicesAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  for (const std::string& source :
       {dir.File("fifo.xml"), std::string("/dev/zero"), "file://" + dir.File("fifo.xml")}) {
    EXPECT_FALSE(doc.Open(Wide(source).c_str())) << source;
  }
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
}

// An escaped NUL in a file:// URL would cut the decoded path short, so that
// Save wrote, and Open read, a file the URL does not name.
TEST(CXMLControl, FileUrlsWithAnEscapedNulAreRefused) {
  // The target holds old content, so any write that reached it would show in the check after the
  // loop.
  ScratchDir dir;
  std::ofstream(dir.File("target"), std::ios::binary) << "<old/>\n";
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<new/>"));
  for (const std::string& suffix :
       {std::string("%00.xml"), std::string("%00"), std::string("%00%41")}) {
    const std::wstring url = Wide("file://" + dir.File("target") + suffix);
    // Save raises E_INVALIDARG, while Open only returns false for the same URL.
    EXPECT_EQ(HResultOf([&] { doc.Save(url.c_str()); }), E_INVALIDARG) << suffix;
    EXPECT_FALSE(doc.Open(url.c_str())) << suffix;
  }
  EXPECT_EQ(ReadBytes(dir.File("target")), "<old/>\n");
  EXPECT_EQ(Xml(doc), L"<new/>\n");
  // Other escapes still name the file.
  ASSERT_TRUE(doc.Open(Wide("file://" + dir.File("t%61rget")).c_str()));
  EXPECT_EQ(Xml(doc), L"<old/>\n");
}

// Save replaces the file only once the whole new text is on disk: a write
// that fails part-way raises and leaves the old file as it was.
TEST(CXMLControl, SaveThatFailsPartWayLeavesTheOldFile) {
  // The old file is written first so that a partial overwrite would show.
  ScratchDir dir;
  const std::string path = dir.File("out.xml");
  std::ofstream(path, std::ios::binary) << "<old/>\n";
  CXMLControl doc;
  // About 64 KiB of text, well past the 4096-byte file size limit given below, so the write has to
  // fail part-way.
  ASSERT_TRUE(doc.LoadXml((L"<big>" + std::wstring(64 * 1024, L'x') + L"</big>").c_str()));
  // The lambda returns 0 only when Save raised E_FAIL, so any other outcome makes the result
  // nonzero.
  const int result = RunWithFileSizeLimit(
      4096, [&] { return HResultOf([&] { doc.Save(Wide(path).c_str()); }) == E_FAIL ? 0 : 1; });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(path), "<old/>\n");
  // Only the old file is left in the directory, so nothing else written during the failed save
  // stays behind.
  EXPECT_EQ(FolderEntries(path.substr(0, path.rfind('/'))), std::vector<std::string>{"out.xml"});
}

// real.xml is made private with mode 0600 and reached only through a relative symlink.
TEST(CXMLControl, SaveKeepsTheModeAndWritesThroughLinks) {
  ScratchDir dir;
  std::ofstream(dir.File("real.xml"), std::ios::binary) << "<old/>\n";
  ASSERT_EQ(chmod(dir.File("real.xml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.xml", dir.File("link.xml").c_str()), 0);
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<new/>"));
  // Saving through the link replaces the target's content and keeps its mode. The link itself
  // stays a symlink, so the save did not put a regular file in its place.
  ASSERT_TRUE(doc.Save(Wide(dir.File("link.xml")).c_str()));
  EXPECT_EQ(ReadBytes(dir.File("real.xml")), "<new/>\n");
  EXPECT_EQ(ModeOf(dir.File("real.xml")), 0600u);
  struct stat st;
  ASSERT_EQ(lstat(dir.File("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A missing file, a directory, and http and ftp URLs are all refused with false, and the loaded
// document is kept.
TEST(CXMLControl, OpenReturnsFalseForUnreadableOrRemoteSources) {
  ScratchDir dir;
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  for (const std::string& source :
       {dir.File("none.xml"), std::string("/"), std::string("http://127.0.0.1:9/x.xml"),
        std::string("ftp://127.0.0.1/x.xml")}) {
    EXPECT_FALSE(doc.Open(Wide(source).c_str())) << source;
  }
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
}

// The inputs are an unclosed element, a mismatched end tag, bare text, two root elements, an
// unquoted attribute value and a declaration with no element. Each returns false and keeps the old
// content.
TEST(CXMLControl, MalformedTextIsRefusedAndTheContentKept) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  for (const wchar_t* bad :
       {L"<a>", L"<a></b>", L"text", L"<a/><b/>", L"<a x=1/>", L"<?xml version=\"1.0\"?>"}) {
    EXPECT_FALSE(doc.LoadXml(bad)) << bad;
  }
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
}

// The five inputs reach the secret file through an entity given as a file URL, an entity given as
// a plain path, a parameter entity that pulls in an external DTD, an external DTD subset and an
// http entity.
TEST(CXMLControl, ExternalEntitiesAndDtdsAreNotRead) {
  const std::wstring secret = Wide(DataFile("secret.txt"));
  const std::wstring dtd = Wide(DataFile("secret.dtd"));
  const std::vector<std::wstring> hostile = {
      L"<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + L"\">]><r>&x;</r>",
      L"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + L"\">]><r a=\"1\">&x;</r>",
      L"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + L"\"> %p;]><r>&leak;</r>",
      L"<!DOCTYPE r SYSTEM \"" + dtd + L"\"><r>&leak;</r>",
      L"<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/secret\">]><r>&x;</r>",
  };
  for (const std::wstring& text : hostile) {
    CXMLControl doc;
    // Each input may be refused or read. When it is read, the secret may appear neither in the
    // output, nor in r's text, nor in any node XPath can see.
    if (!doc.LoadXml(text.c_str())) continue;  // refusing is fine too
    IXMLDOMNodeListPtr list;
    const std::wstring all = Xml(doc) + Text(doc, Select(doc, L"/r"));
    EXPECT_EQ(all.find(L"TOPSECRET"), std::wstring::npos) << all;
    EXPECT_EQ(doc.FindNode(L"//*[contains(., 'TOPSECRET')]", list), 0);
  }
}

// The data file nests entity references ten deep, which would expand to far more text than the
// document holds. Either Open refuses it and the old content stays, or the document reads with the
// top reference left unexpanded.
TEST(CXMLControl, BillionLaughsDoesNotExpand) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  if (!doc.Open(Wide(DataFile("billion_laughs.xml")).c_str())) {
    // libxml2 2.9 refuses the document outright.
    EXPECT_EQ(Xml(doc), L"<keep/>\n");
    return;
  }
  const std::wstring xml = Xml(doc);
  EXPECT_LT(xml.size(), 4096u);
  // The reference text itself stays in the output, so the entity was kept as a reference and not
  // replaced by its text.
  EXPECT_NE(xml.find(L"&lol9;"), std::wstring::npos);
  EXPECT_LT(Text(doc, Select(doc, L"/lolz")).size(), 4096u);
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"//*[string-length(.) > 100000]", list), 0);
}

// e1 is ten copies of e0, so each &e1; stands for 10 x 10 = 100 characters. 100000 of them would
// be 10,000,000 characters inside big.
TEST(CXMLControl, EntityReferencesExpandingToMegabytesReadAsEmpty) {
  // Each reference adds 100 characters: linear growth, which libxml2
  // accepts, but 10 MB of text from a small document.
  std::wstring text = L"<!DOCTYPE r [<!ENTITY e0 \"0123456789\"><!ENTITY e1 \"";
  for (int i = 0; i < 10; ++i) text += L"&e0;";
  text += L"\">]><r><big>";
  for (int i = 0; i < 100000; ++i) text += L"&e1;";
  text += L"</big><small>s</small></r>";
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(text.c_str()));
  // r's text is only "s", so big contributes nothing: its references read as empty.
  EXPECT_EQ(Text(doc, Select(doc, L"/r")), L"s");
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"//*[string-length(.) > 100]", list), 0);
  // The references are kept in the output as written, rather than expanded or dropped.
  EXPECT_NE(Xml(doc).find(L"<big>&e1;&e1;"), std::wstring::npos);
}

// A short internal entity expands in element text and in an attribute value, and the &amp; inside
// it becomes a plain ampersand.
TEST(CXMLControl, SmallInternalEntitiesStillExpand) {
  CXMLControl doc;
  ASSERT_TRUE(
      doc.LoadXml(L"<!DOCTYPE r [<!ENTITY co \"Vantor &amp; Co\">]><r a=\"&co;\">by &co;</r>"));
  IXMLDOMNodePtr r = Select(doc, L"/r");
  EXPECT_EQ(Text(doc, r), L"by Vantor & Co");
  CComVariant value;
  doc.GetAttribute(r, L"a", value);
  EXPECT_STREQ(value.bstrVal, L"Vantor & Co");
}

namespace {

// One recorded message box: its caption and its text.
struct BoxCall {
  std::string caption, text;
};
std::vector<BoxCall> g_boxes;
// Records the box in place of showing it and answers IDOK. The flags and owner arguments are
// ignored.
int RecordBox(const char* caption, const char* text, UINT, void*) {
  g_boxes.push_back({caption, text});
  return IDOK;
}

// While g_fail_alloc is set, every allocation through libxml2's malloc hook fails. Otherwise
// FailingMalloc forwards to the saved g_malloc.
bool g_fail_alloc = false;
xmlMallocFunc g_malloc;
void* FailingMalloc(size_t size) { return g_fail_alloc ? nullptr : g_malloc(size); }

}  // namespace

// A control is built and destroyed first with working allocation, so that the failing window
// covers only the construction of inert.
TEST(CXMLControl, FailedDocumentCreationShowsTheBoxOnceAndLeavesAnInertObject) {
  { CXMLControl warm_up; }
  xmlFreeFunc free_fn;
  xmlReallocFunc realloc_fn;
  xmlStrdupFunc strdup_fn;
  // Saves libxml2's current memory functions. Only the malloc hook is replaced, and it is put back
  // right after inert is constructed, as is the message box handler.
  ASSERT_EQ(xmlMemGet(&free_fn, &g_malloc, &realloc_fn, &strdup_fn), 0);
  vantor::SetMessageBoxHandler(RecordBox, nullptr);
  xmlMemSetup(free_fn, FailingMalloc, realloc_fn, strdup_fn);
  g_fail_alloc = true;
  CXMLControl* inert = new CXMLControl;
  g_fail_alloc = false;
  xmlMemSetup(free_fn, g_malloc, realloc_fn, strdup_fn);
  vantor::SetMessageBoxHandler(nullptr, nullptr);

  // A failed construction shows exactly one message box, with this caption and text.
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "error");
  EXPECT_EQ(g_boxes[0].text, "初始化MSXML失败");

  // A working control supplies real nodes and a list to hand to the inert one.
  CXMLControl real;
  IXMLDOMNodePtr node, out;
  ASSERT_TRUE(real.addNode(nullptr, L"r", CComVariant(L"t"), node));
  IXMLDOMNodeListPtr list;
  ASSERT_EQ(real.FindNode(L"/r", list), 1);
  BSTR text = nullptr;
  CComVariant value(L"same");
  // Each method of the inert control returns false or leaves its output as it found it, and raises
  // nothing. Its serializer leaves the BSTR null.
  EXPECT_FALSE(inert->Open(L"/tmp/x.xml"));
  EXPECT_FALSE(inert->LoadXml(L"<a/>"));
  EXPECT_FALSE(inert->Save(L"/tmp/never-written.xml"));
  EXPECT_FALSE(inert->GetXML(text));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(inert->CreateXML());
  EXPECT_FALSE(inert->addNode(node, L"x", CComVariant(), out));
  EXPECT_FALSE(inert->AddCDATA(node, L"x"));
  // FindNode on the inert control leaves list untouched, and the 1 is the length of the list it
  // already held.
  EXPECT_EQ(inert->FindNode(L"//*", list), 1);  // keeps the list it was given
  EXPECT_FALSE(inert->GetNodeIndex(list, 0, out));
  EXPECT_FALSE(inert->GetNodeInfo(node, out, CComVariant(true)));
  EXPECT_FALSE(inert->SetNodeInfo(node, node));
  EXPECT_FALSE(inert->GetNodeName(node, value));
  EXPECT_FALSE(inert->PutNodeName(node, CComVariant(L"y")));
  inert->SetAttribute(node, L"a", L"1");
  inert->GetAttribute(node, L"a", value);
  EXPECT_STREQ(value.bstrVal, L"same");
  EXPECT_FALSE(out);
  EXPECT_EQ(Xml(real), L"<r>t</r>\n");
  // DelNode needs only the node's own parent, so it still detaches r from the working control's
  // document.
  EXPECT_TRUE(inert->DelNode(node));  // needs no document
  delete inert;
  // Nothing after the failed construction shows another box, the inert control's destruction
  // included.
  EXPECT_EQ(g_boxes.size(), 1u);
}

// Random edits across three documents, with references dropped and controls
// destroyed at random points. The sanitizers report any node used after it
// was freed, freed twice or never freed.
TEST(CXMLControl, RandomEditsKeepEveryReferenceValid) {
  // A fixed seed makes every run take the same path, so a failure can be replayed. next(n) draws
  // from the upper bits of the state.
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Three controls share one pool of held nodes and lists, so operations often mix nodes from
  // different documents or from controls already destroyed.
  std::unique_ptr<CXMLControl> docs[3];
  std::vector<IXMLDOMNodePtr> held;
  std::vector<IXMLDOMNodeListPtr> lists;
  for (int step = 0; step < 4000; ++step) {
    const unsigned d = next(3);
    // A control is made on first use and replaced at random about once in 200 steps. The old
    // control is destroyed while its nodes may still be held.
    if (!docs[d] || next(200) == 0) {
      docs[d] = std::make_unique<CXMLControl>();
      docs[d]->LoadXml(L"<r xmlns:p=\"urn:p\"><p:a p:k=\"v\"><b>t</b></p:a><c/></r>");
    }
    CXMLControl& doc = *docs[d];
    // Either node may be null when nothing is held yet, and the null cases feed the E_POINTER
    // paths.
    IXMLDOMNodePtr any = held.empty() ? nullptr : held[next(static_cast<unsigned>(held.size()))];
    IXMLDOMNodePtr other = held.empty() ? nullptr : held[next(static_cast<unsigned>(held.size()))];
    try {
      switch (next(10)) {
        case 0: {
          IXMLDOMNodePtr out;
          // About a quarter of the adds make a new root, which raises when a root already exists.
          // The prefixed name uses p, which is declared only in the loaded text.
          doc.addNode(next(4) == 0 ? nullptr : any, next(2) ? L"n" : L"p:m", CComVariant(L"v"),
                      out);
          if (out) held.push_back(out);
          break;
        }
        case 1:
          if (any) doc.DelNode(any);
          break;
        case 2:
          doc.SetNodeInfo(any, other);
          break;
        case 3: {
          IXMLDOMNodePtr copy;
          if (doc.GetNodeInfo(any, copy, CComVariant(next(2) == 0))) held.push_back(copy);
          break;
        }
        case 4: {
          IXMLDOMNodeListPtr list;
          const int n = doc.FindNode(next(2) ? L"//node()" : L"//@*", list);
          IXMLDOMNodePtr item;
          if (n > 0 &&
              doc.GetNodeIndex(list, static_cast<int>(next(static_cast<unsigned>(n))), item))
            held.push_back(item);
          lists.push_back(list);
          break;
        }
        case 5:
          if (any) doc.SetAttribute(any, next(2) ? L"k" : L"p:k", L"w");
          break;
        case 6:
          doc.PutNodeName(any, CComVariant(static_cast<int>(step)));
          break;
        case 7:
          // Reloading the control's own output detaches every held node of this document from its
          // tree.
          doc.LoadXml(Xml(doc).c_str());
          break;
        case 8:
          // Dropping a held pointer may release the last reference to a detached node or to a
          // whole old document.
          if (!held.empty()) held.erase(held.begin() + next(static_cast<unsigned>(held.size())));
          if (!lists.empty() && next(2) == 0) lists.erase(lists.begin());
          break;
        case 9:
          doc.AddCDATA(any, L"c");
          break;
      }
    } catch (const _com_error& e) {
      // E_FAIL and E_POINTER are the only errors allowed here. Anything else, and any sanitizer
      // report, fails the test.
      EXPECT_TRUE(e.Error() == E_FAIL || e.Error() == E_POINTER) << e.what();
    }
    CComVariant value;
    // Reading the text of a held node after every step touches nodes from freed or replaced
    // documents as soon as they change.
    if (any) doc.GetNodeName(any, value);
  }
  // Each live control must still serialize at the end, whatever the steps did to it.
  for (auto& doc : docs) {
    if (doc) {
      BSTR text = nullptr;
      EXPECT_TRUE(doc->GetXML(text));
      SysFreeString(text);
    }
  }
}

// Each thread builds its own control. Both count 500 items and both see their own syntax error
// raised, so neither control's results or errors show up on the other thread.
TEST(CXMLControl, ControlsOnDifferentThreadsAreIndependent) {
  auto work = [](int id, std::wstring* result) {
    CXMLControl doc;
    IXMLDOMNodePtr root, item;
    doc.addNode(nullptr, L"r", CComVariant(), root);
    for (int i = 0; i < 500; ++i) doc.addNode(root, L"i", CComVariant(id), item);
    IXMLDOMNodeListPtr list;
    *result = std::to_wstring(doc.FindNode(L"/r/i", list));
    try {
      doc.FindNode(L"//[", list);
    } catch (const _com_error&) {
      *result += L" raised";
    }
  };
  std::wstring a, b;
  std::thread first(work, 1, &a), second(work, 2, &b);
  first.join();
  second.join();
  EXPECT_EQ(a, L"500 raised");
  EXPECT_EQ(b, L"500 raised");
}

// ---------------------------------------------------------------- hostile input and limits

namespace {

// Returns depth nested <a> elements, so Nested(3) is "<a><a><a></a></a></a>" with an element depth
// of 3.
std::wstring Nested(int depth) {
  std::wstring text;
  for (int i = 0; i < depth; ++i) text += L"<a>";
  for (int i = 0; i < depth; ++i) text += L"</a>";
  return text;
}

// Returns count empty attributes named prefix plus index: Attributes(2) is " a0='' a1=''". With
// the prefix " xmlns:p" they are namespace declarations instead.
std::string Attributes(int count, const char* prefix = " a") {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "=''";
  return text;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Prepends the UTF-16 little-endian byte order mark and follows each byte with a zero byte, which
// is correct only for ASCII input.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

// Assigning each smart pointer to itself through *& must keep its reference rather than release
// the object before taking it again.
TEST(CXMLControl, SelfAssignmentKeepsReferencesAndLeaksNothing) {
  IXMLDOMNodePtr node;
  IXMLDOMNodeListPtr list;
  {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(L"<r><a>x</a></r>"));
    ASSERT_EQ(doc.FindNode(L"//a", list), 1);
    node = Select(doc, L"//a");
    node = *&node;
    list = *&list;
    ASSERT_TRUE(node);
    ASSERT_TRUE(list);
    EXPECT_EQ(Text(doc, node), L"x");
    // Indexing the list again gives the same node object as the one Select returned.
    IXMLDOMNodePtr again;
    EXPECT_TRUE(doc.GetNodeIndex(list, 0, again));
    EXPECT_TRUE(again == node);
  }
  // The control is gone; the references still hold the node and the list,
  // and dropping them frees the document (LeakSanitizer checks the rest).
  CXMLControl other;
  // The node is read through a different control after its own control is gone.
  EXPECT_EQ(Text(other, node), L"x");
  node = nullptr;
  list = nullptr;
}

// CreateXML raises E_FAIL once the document has content, whether that content came from CreateXML
// and addNode or from LoadXml, and it leaves the content unchanged.
TEST(CXMLControl, CreateXmlOnADocumentWithContentIsRefusedAndTheTextReadsAgain) {
  CXMLControl doc;
  ASSERT_TRUE(doc.CreateXML());
  IXMLDOMNodePtr root;
  ASSERT_TRUE(doc.addNode(nullptr, L"root", CComVariant(L"v"), root));
  const std::wstring before = Xml(doc);
  EXPECT_EQ(HResultOf([&] { doc.CreateXML(); }), E_FAIL);
  EXPECT_EQ(Xml(doc), before);
  CXMLControl loaded;
  ASSERT_TRUE(loaded.LoadXml(L"<r/>"));
  EXPECT_EQ(HResultOf([&] { loaded.CreateXML(); }), E_FAIL);
  EXPECT_EQ(Xml(loaded), L"<r/>\n");
  CXMLControl again;
  // The serialized text, declaration included, loads into a new control and serializes back the
  // same.
  EXPECT_TRUE(again.LoadXml(before.c_str()));
  EXPECT_EQ(Xml(again), before);

  // A declaration node cannot be moved anywhere but into an empty document.
  IXMLDOMNodePtr declaration = Select(doc, L"/processing-instruction()");
  ASSERT_TRUE(declaration);
  IXMLDOMNodePtr copy;
  ASSERT_TRUE(doc.GetNodeInfo(declaration, copy, CComVariant(true)));
  EXPECT_EQ(HResultOf([&] { doc.SetNodeInfo(root, copy); }), E_FAIL);
  CXMLControl empty;
  IXMLDOMNodeListPtr top;
  // The count is ignored: "/" always selects the document node, even in a document with no
  // content.
  empty.FindNode(L"/", top);
  IXMLDOMNodePtr empty_doc;
  ASSERT_TRUE(empty.GetNodeIndex(top, 0, empty_doc));
  // The empty document accepts the copied declaration as its only child, and its output is then
  // just that declaration.
  EXPECT_TRUE(empty.SetNodeInfo(empty_doc, copy));
  EXPECT_EQ(Xml(empty), L"<?xml version=\"1.0\" encoding = \"utf-8\"?>\n");
}

// Depths 257 and 258 lie just past 256, kMaxDepth itself must read, and one level more is refused.
// A refused load keeps the old content.
TEST(CXMLControl, DocumentsReadToTheDepthLimitAndNoDeeper) {
  const int limit = CXMLControl::kMaxDepth;
  ASSERT_GE(limit, 2048);
  struct Case {
    int depth;
    bool read;
  };
  for (const Case& c : {Case{257, true}, Case{258, true}, Case{limit, true}, Case{limit + 1, false},
                        Case{100000, false}}) {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
    EXPECT_EQ(doc.LoadXml(Nested(c.depth).c_str()), c.read) << c.depth;
    if (!c.read) {
      EXPECT_EQ(Xml(doc), L"<keep/>\n");
    }
  }
  // Unclosed and cut-off deep documents.
  CXMLControl doc;
  // 100000 open tags with no end tags are refused without the parse running out of stack.
  std::wstring open;
  for (int i = 0; i < 100000; ++i) open += L"<a>";
  EXPECT_FALSE(doc.LoadXml(open.c_str()));
}

// The root counts as level one, so the loop adds kMaxDepth minus 1 more and leaves node at exactly
// kMaxDepth.
TEST(CXMLControl, TheWrapperReadsWhatItSavesAndRefusesToWriteWhatItCannotRead) {
  ScratchDir dir;
  const int limit = CXMLControl::kMaxDepth;
  CXMLControl doc;
  IXMLDOMNodePtr node;
  ASSERT_TRUE(doc.addNode(nullptr, L"a", CComVariant(), node));
  for (int i = 1; i < limit; ++i) {
    IXMLDOMNodePtr child;
    ASSERT_TRUE(doc.addNode(node, L"a", CComVariant(), child));
    node = child;
  }
  // An attribute value over libxml2's default 10 MB limit.
  const std::wstring big(11u << 20, L'v');
  doc.SetAttribute(node, L"big", big.c_str());
  ASSERT_TRUE(doc.Save(dir.WideFile(L"deep.xml").c_str()));
  CXMLControl reopened;
  // The file Save wrote, with its maximal depth and long value, opens again and keeps the whole
  // value.
  ASSERT_TRUE(reopened.Open(dir.WideFile(L"deep.xml").c_str()));
  CComVariant value;
  reopened.GetAttribute(Select(reopened, L"//a[@big]"), L"big", value);
  EXPECT_EQ(SysStringLen(value.bstrVal), big.size());
  BSTR text = nullptr;
  ASSERT_TRUE(doc.GetXML(text));
  CXMLControl parsed;
  // The text GetXML gives out also parses again.
  EXPECT_TRUE(parsed.LoadXml(text));
  SysFreeString(text);

  // One level more: neither written nor given out.
  IXMLDOMNodePtr deeper;
  // addNode itself accepts the extra level; the refusal comes only when the document is written
  // out.
  ASSERT_TRUE(doc.addNode(node, L"a", CComVariant(), deeper));
  // Save raises E_FAIL before creating the file, and GetXML returns false without allocating a
  // string.
  EXPECT_EQ(HResultOf([&] { doc.Save(dir.WideFile(L"deeper.xml").c_str()); }), E_FAIL);
  EXPECT_EQ(access(dir.File("deeper.xml").c_str(), F_OK), -1);
  text = nullptr;
  EXPECT_FALSE(doc.GetXML(text));
  EXPECT_EQ(text, nullptr);
  // Removing the extra level makes the document writable again.
  ASSERT_TRUE(doc.DelNode(deeper));
  EXPECT_TRUE(doc.Save(dir.WideFile(L"deep.xml").c_str()));
}

// 11 MiB of text each in an attribute value, a CDATA section and a comment. The text length equals
// one copy because the CDATA counts as text and the comment does not.
TEST(CXMLControl, LongValuesAndTextsAreRead) {
  const std::string big(11u << 20, 'x');
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(
      Wide("<r a='" + big + "'><![CDATA[" + big + "]]><!--" + big + "--></r>").c_str()));
  CComVariant value;
  doc.GetAttribute(Select(doc, L"/r"), L"a", value);
  EXPECT_EQ(SysStringLen(value.bstrVal), big.size());
  EXPECT_EQ(Text(doc, Select(doc, L"/r")).size(), big.size());
}

// Each lolN holds ten references to the level below, so lol9 stands for 10^9 copies of "lol",
// three billion characters.
TEST(CXMLControl, EntityAmplificationStaysRefusedWithTheRaisedLimits) {
  std::wstring lol = L"<!DOCTYPE l [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    lol += L"<!ENTITY lol" + std::to_wstring(i) + L" \"";
    for (int j = 0; j < 10; ++j) lol += i == 1 ? L"&lol;" : L"&lol" + std::to_wstring(i - 1) + L";";
    lol += L"\">";
  }
  lol += L"]>";
  // Entity d holds character references that become percent signs, so the parameter entity
  // declarations inside it take effect only when %d; expands. There are eight levels, b, c, e, f,
  // g, h, i and j, each eight references deep, so k stands for 8^8 x 20 = 335,544,320 characters.
  const std::wstring pe =
      L"<!DOCTYPE r [<!ENTITY % a \"xxxxxxxxxxxxxxxxxxxx\">"
      L"<!ENTITY % d \"<!ENTITY &#37; b '&#37;a;&#37;a;&#37;a;&#37;a;&#37;a;&#37;a;&#37;a;&#37;a;'>"
      L"<!ENTITY &#37; c '&#37;b;&#37;b;&#37;b;&#37;b;&#37;b;&#37;b;&#37;b;&#37;b;'>"
      L"<!ENTITY &#37; e '&#37;c;&#37;c;&#37;c;&#37;c;&#37;c;&#37;c;&#37;c;&#37;c;'>"
      L"<!ENTITY &#37; f '&#37;e;&#37;e;&#37;e;&#37;e;&#37;e;&#37;e;&#37;e;&#37;e;'>"
      L"<!ENTITY &#37; g '&#37;f;&#37;f;&#37;f;&#37;f;&#37;f;&#37;f;&#37;f;&#37;f;'>"
      L"<!ENTITY &#37; h '&#37;g;&#37;g;&#37;g;&#37;g;&#37;g;&#37;g;&#37;g;&#37;g;'>"
      L"<!ENTITY &#37; i '&#37;h;&#37;h;&#37;h;&#37;h;&#37;h;&#37;h;&#37;h;&#37;h;'>"
      L"<!ENTITY &#37; j '&#37;i;&#37;i;&#37;i;&#37;i;&#37;i;&#37;i;&#37;i;&#37;i;'>"
      L"<!ENTITY k '&#37;j;'>\"> %d;]><r>&k;</r>";
  const std::vector<std::wstring> hostile = {
      lol + L"<l>&lol9;</l>",
      lol + L"<l a='&lol9;'/>",
      lol + L"<l>" + Nested(300) + L"&lol9;</l>",  // deeper than libxml2's default too
      pe,
  };
  for (const std::wstring& text : hostile) {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
    // A refused input must keep the old content. A read one must leave its references unexpanded,
    // with small output and no long string values.
    if (!doc.LoadXml(text.c_str())) {
      EXPECT_EQ(Xml(doc), L"<keep/>\n");
      continue;
    }
    // Read, then the references must stay unexpanded.
    EXPECT_LT(Xml(doc).size(), 8192u);
    IXMLDOMNodeListPtr list;
    EXPECT_EQ(doc.FindNode(L"//*[string-length(.) > 100000]", list), 0);
    EXPECT_EQ(doc.FindNode(L"//@*[string-length(.) > 100000]", list), 0);
  }
  // A document declaring entities keeps libxml2's default depth limit; the
  // same document without the declaration reads.
  CXMLControl doc;
  // The declared entity makes the parse keep the smaller depth limit, so 300 levels are refused
  // here while the same nesting without the entity reads.
  EXPECT_FALSE(doc.LoadXml((L"<!DOCTYPE a [<!ENTITY e \"x\">]>" + Nested(300)).c_str()));
  EXPECT_TRUE(doc.LoadXml((L"<!DOCTYPE a>" + Nested(300)).c_str()));
}

// The limit counts attributes per element, and an element over it is refused before the parser
// sees the text.
TEST(CXMLControl, ElementsWithTooManyAttributesAreRefusedBeforeParsing) {
  const int limit = CXMLControl::kMaxAttributes;
  ASSERT_GE(limit, 1000);
  struct Case {
    std::string text;
    bool read;
  };
  // The namespace case has limit / 2 declarations and limit / 2 + 1 plain attributes: limit + 1 in
  // total for an even limit, so declarations count too.
  const std::vector<Case> cases = {
      {"<r" + Attributes(limit) + "/>", true},
      {"<r" + Attributes(limit + 1) + "/>", false},
      {"<r" + Attributes(100000) + "/>", false},
      {"<r><c" + Attributes(limit + 1) + "></c></r>", false},
      {"<r" + Attributes(limit / 2, " xmlns:p") + Attributes(limit / 2 + 1) + "/>", false},
      // Quotes and '>' inside values do not hide attributes from the count.
      {"<r v='>' w=\"'\" x='\"'" + Attributes(limit) + "/>", false},
      // Many '=' in text and comments are not attributes.
      {"<r a='1'>" + std::string(3 * limit, '=') + "<!--" + std::string(3 * limit, '=') + "--></r>",
       true},
      // Declared attributes: at most the limit per element type.
      {"<!DOCTYPE r [<!ATTLIST r" +
           [&] {
             std::string decl;
             // i runs from 0 through limit, which declares limit + 1 attributes for r.
             for (int i = 0; i <= limit; ++i) decl += " d" + std::to_string(i) + " CDATA #IMPLIED";
             return decl;
           }() +
           ">]><r/>",
       false},
      // Namespace declarations added by DTD defaults count against the text's size.
      {"<!DOCTYPE r [<!ATTLIST e" +
           [] {
             std::string decl;
             // 64 defaulted namespace declarations on each e element.
             for (int i = 0; i < 64; ++i) decl += " xmlns:p" + std::to_string(i) + " CDATA 'u'";
             return decl;
           }() +
           ">]><r>" +
           [] {
             std::string many;
             // 20000 e elements, each given 64 declarations by the defaults: 1,280,000 attributes
             // from a text well under a megabyte.
             for (int i = 0; i < 20000; ++i) many += "<e/>";
             return many;
           }() +
           "</r>",
       false},
  };
  // Each case starts from loaded content, so a refusal can be checked to keep it.
  for (const Case& c : cases) {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
    EXPECT_EQ(doc.LoadXml(Wide(c.text).c_str()), c.read) << c.text.substr(0, 80);
    if (!c.read) {
      EXPECT_EQ(Xml(doc), L"<keep/>\n");
    }
  }
}

// The attribute count is also checked after decoding UTF-16 and GBK files. Encodings the count
// cannot scan are refused outright: UTF-7, UCS-2, and UTF-16 bytes that declare Latin-1. Latin-1
// itself reads.
TEST(CXMLControl, AttributeLimitHoldsInEveryFileEncoding) {
  ScratchDir dir;
  const int limit = CXMLControl::kMaxAttributes;
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  };
  const std::vector<Case> cases = {
      {"utf8.xml", "<r" + Attributes(limit + 1) + "/>", false},
      {"utf16.xml",
       Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r" + Attributes(limit + 1) + "/>"),
       false},
      {"utf16_ok.xml", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a='1'>x</r>"), true},
      {"gbk.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><r" + Attributes(limit + 1) + "/>",
       false},
      {"gbk_ok.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><r n=\"\xd6\xd0\"/>", true},
      // Encodings where '=' can hide inside other bytes are not read.
      {"latin1.xml", "<?xml version=\"1.0\" encoding=\"iso_8859-1\"?><r a='\xe9'/>", true},
      {"utf7.xml", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r a+AD0-'1'/>", false},
      {"ucs2.xml", "<?xml version=\"1.0\" encoding=\"UCS-2\"?><r/>", false},
      {"utf16_as_latin1.xml", Utf16Le("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>"),
       false},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), c.bytes);
    CXMLControl doc;
    // Each file is opened by a path built from wide literals, and Open's result is compared with
    // the expected one.
    EXPECT_EQ(doc.Open(dir.WideFile(Wide(c.name).c_str()).c_str()), c.read) << c.name;
  }
}

// SetAttribute adds attributes up to the limit and raises E_FAIL on the next new name.
TEST(CXMLControl, SetAttributeStopsAtTheLimit) {
  const int limit = CXMLControl::kMaxAttributes;
  CXMLControl doc;
  IXMLDOMNodePtr root;
  ASSERT_TRUE(doc.addNode(nullptr, L"r", CComVariant(), root));
  for (int i = 0; i < limit; ++i) doc.SetAttribute(root, (L"a" + std::to_wstring(i)).c_str(), L"v");
  EXPECT_EQ(HResultOf([&] { doc.SetAttribute(root, L"one_more", L"v"); }), E_FAIL);
  // Setting an existing attribute does not raise the count, so it stays allowed at the limit.
  doc.SetAttribute(root, L"a0", L"replaced");  // replacing stays allowed
  CComVariant value;
  doc.GetAttribute(root, L"a0", value);
  EXPECT_STREQ(value.bstrVal, L"replaced");
  BSTR text = nullptr;
  // An element holding exactly the limit of attributes serializes to text that loads again.
  ASSERT_TRUE(doc.GetXML(text));
  CXMLControl again;
  EXPECT_TRUE(again.LoadXml(text));
  SysFreeString(text);
}

// The cut files end inside an element's text, inside an attribute value, inside a tag name, inside
// a GBK character, and inside a UTF-16 code unit. Utf16Le("<a>x") is 10 bytes, and the first 7 end
// in the middle of ">".
TEST(CXMLControl, TextEndingInsideACharacterIsNeverReadPastItsEnd) {
  ScratchDir dir;
  // Files cut inside a multi-byte character.
  const std::vector<std::string> files = {
      "<a>\xe4",
      "<a>ab\xe4\xb8",
      "<a x='\xe4",
      "<\xe4\xb8",
      "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xd6",
      Utf16Le("<a>x").substr(0, 7),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = "cut" + std::to_string(i) + ".xml";
    WriteBytes(dir.File(name.c_str()), files[i]);
    CXMLControl doc;
    EXPECT_FALSE(doc.Open(dir.WideFile(Wide(name).c_str()).c_str())) << i;
  }
  // Wide text whose terminating NUL is the last character before an
  // unreadable page, with code points that are no characters at its end.
  const long page = sysconf(_SC_PAGESIZE);
  char* map = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  const std::vector<std::wstring> texts = {
      L"<a>x</a>",
      std::wstring(L"<a>") + wchar_t(0xD800),
      std::wstring(L"<a x='") + wchar_t(0xDC00),
      std::wstring(L"<a>") + wchar_t(0x110000),
      L"<a",
  };
  for (const std::wstring& text : texts) {
    // The size includes the NUL, and the text is copied to end exactly at the page boundary.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    wchar_t* flush = reinterpret_cast<wchar_t*>(map + page - bytes);
    std::memcpy(flush, text.c_str(), bytes);
    CXMLControl doc;
    // Only the well-formed text loads. Lone surrogates, a value above 0x10FFFF and an unfinished
    // tag are refused without reading past the end.
    EXPECT_EQ(doc.LoadXml(flush), text == L"<a>x</a>");
  }
  munmap(map, 2 * page);
}

namespace {

// A chain of depth elements <y><y>...</y></y> built through the API, bottom
// up and detached, in linear time; returns its top.
IXMLDOMNodePtr DetachedChain(CXMLControl& doc, IXMLDOMNodePtr scratch, int depth) {
  IXMLDOMNodePtr top;
  for (int i = 0; i < depth; ++i) {
    IXMLDOMNodePtr y;
    EXPECT_TRUE(doc.addNode(scratch, L"y", CComVariant(L""), y));
    EXPECT_TRUE(doc.DelNode(y));
    if (top) {
      EXPECT_TRUE(doc.SetNodeInfo(y, top));
    }
    top = y;
  }
  return top;
}

}  // namespace

// A deep copy of a 100000-level chain raises E_FAIL and leaves copy empty.
TEST(CXMLControl, DeepCopiesOfTreesNestedBeyondTheLimitAreRefusedNotOverflowed) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<r><s/></r>"));
  IXMLDOMNodePtr scratch = Select(doc, L"//s");
  // Deep enough to overflow the stack of libxml2's recursive copy.
  IXMLDOMNodePtr deep = DetachedChain(doc, scratch, 100000);
  IXMLDOMNodePtr copy;
  EXPECT_EQ(HResultOf([&] { doc.GetNodeInfo(deep, copy, CComVariant(true)); }), E_FAIL);
  EXPECT_FALSE(copy);
  // A shallow copy needs no recursion.
  EXPECT_TRUE(doc.GetNodeInfo(deep, copy, CComVariant(false)));
  ASSERT_TRUE(copy);
  // The same refusal for the document holding it.
  ASSERT_TRUE(doc.SetNodeInfo(scratch, deep));
  IXMLDOMNodePtr whole = Select(doc, L"/");
  ASSERT_TRUE(whole);
  IXMLDOMNodePtr doc_copy;
  EXPECT_EQ(HResultOf([&] { doc.GetNodeInfo(whole, doc_copy, CComVariant(true)); }), E_FAIL);
  EXPECT_FALSE(doc_copy);

  // Trees at the limit are copied whole: an element kMaxDepth levels deep,
  // and a document whose elements nest kMaxDepth levels.
  ASSERT_TRUE(doc.LoadXml(L"<r/>"));
  IXMLDOMNodePtr root = Select(doc, L"/r");
  // A chain exactly kMaxDepth levels deep is copied deep without error.
  IXMLDOMNodePtr limit = DetachedChain(doc, root, CXMLControl::kMaxDepth);
  ASSERT_TRUE(doc.GetNodeInfo(limit, copy, CComVariant(true)));
  ASSERT_TRUE(doc.PutNodeName(root, CComVariant(L"")));
  // r plus a chain of kMaxDepth minus 1 makes kMaxDepth levels of elements. The copy is appended
  // as r's second y, adding one more level.
  limit = DetachedChain(doc, root, CXMLControl::kMaxDepth - 1);
  ASSERT_TRUE(doc.SetNodeInfo(root, limit));
  ASSERT_TRUE(doc.SetNodeInfo(root, copy));
  IXMLDOMNodeListPtr list;
  // The copy is r's second y child, and with its descendants it holds kMaxDepth y elements.
  EXPECT_EQ(doc.FindNode(L"/r/y[2]/descendant-or-self::y", list), CXMLControl::kMaxDepth);
  // Removing the copy brings the document back to kMaxDepth levels, so a deep copy of the whole
  // document now succeeds.
  ASSERT_TRUE(doc.DelNode(copy));
  whole = Select(doc, L"/");
  EXPECT_TRUE(doc.GetNodeInfo(whole, doc_copy, CComVariant(true)));
  ASSERT_TRUE(doc_copy);
}

TEST(CXMLControl, AttributeLimitHoldsBehindLongDeclarationsAndInEntityText) {
  ScratchDir dir;
  // Attributes that only the parser sees: in UTF-7 ('=' and quotes encoded)
  // behind a declaration of more than a thousand characters or without its
  // "?>", and in an entity's replacement text behind a character reference
  // for '<'. libxml2 checks a tag's attributes pairwise, so without the
  // limit each of these takes the parser hours before it fails.
  std::string utf7 = "<r";
  // One million attributes whose "=" and quotes are written in UTF-7, so a byte scan of the raw
  // file finds nothing to count.
  for (int i = 0; i < 1000000; ++i) utf7 += " a" + std::to_string(i) + "+AD0AIgAi-";
  utf7 += "/>";
  std::string entity = "<!DOCTYPE r [<!ENTITY e \"&#60;q";
  // 800000 attributes that exist only once entity e is expanded into a tag.
  for (int i = 0; i < 800000; ++i) entity += " a" + std::to_string(i) + "=''";
  entity += "/>\">]><r>&e;</r>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The declaration is either longer than 1100 characters or missing its "?>", so the encoding
  // must be found past the start of the file or without the declaration's end.
  const std::vector<Case> cases = {
      {"long_declaration.xml",
       "<?xml version=\"1.0\"" + std::string(1100, ' ') + "encoding=\"UTF-7\"?>" + utf7},
      {"unfinished_declaration.xml", "<?xml version=\"1.0\" encoding=\"UTF-7\" >" + utf7},
      {"entity_text.xml", entity},
  };
  // Each file must be refused by Open rather than read.
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), c.bytes);
    CXMLControl doc;
    EXPECT_FALSE(doc.Open(dir.WideFile(Wide(c.name).c_str()).c_str())) << c.name;
  }
  // Entities whose text stays within the limit are read as before.
  CXMLControl doc;
  // An entity whose tag holds exactly kMaxAttributes attributes still expands and loads.
  ASSERT_TRUE(doc.LoadXml(Wide("<!DOCTYPE r [<!ENTITY e \"&#60;q" +
                               Attributes(CXMLControl::kMaxAttributes) + "/>\">]><r>&e;</r>")
                              .c_str()));
}

// A declaration padded to more than 1100 characters still names the file's encoding. The single
// byte in r reads back as the one wide character of the same value, and Save writes the long
// declaration's encoding again.
TEST(CXMLControl, DeclarationsOfAnyLengthAreKept) {
  ScratchDir dir;
  // A long declaration names the file's encoding like a short one does.
  const std::string declaration =
      "<?xml version=\"1.0\"" + std::string(1100, ' ') + "encoding=\"ISO-8859-1\"?>";
  WriteBytes(dir.File("long.xml"), declaration + "<r>\xe9</r>");
  CXMLControl doc;
  ASSERT_TRUE(doc.Open(dir.WideFile(L"long.xml").c_str()));
  EXPECT_EQ(Text(doc, Select(doc, L"/r")), L"\xe9");
  ASSERT_TRUE(doc.Save(dir.WideFile(L"again.xml").c_str()));
  const std::string saved = ReadBytes(dir.File("again.xml"));
  EXPECT_NE(saved.find("encoding=\"ISO-8859-1\"?>"), std::string::npos);
  EXPECT_NE(saved.find("<r>\xe9</r>"), std::string::npos);
  // A declaration that does not end before the first tag is not read.
  WriteBytes(dir.File("open.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" <r/>");
  EXPECT_FALSE(doc.Open(dir.WideFile(L"open.xml").c_str()));
}

TEST(CXMLControl, LimitsHoldAfterTheFirstErrorToo) {
  // After a well-formedness error (here "--" inside a comment) libxml2 reads
  // on without calling back, still collecting DTD default attributes and
  // checking them pairwise on every element: hours of work for a refusal,
  // unless reading stops at the error.
  std::string defaults;
  // 50000 defaulted attributes for e, which 2000 e elements would each receive after the comment
  // error.
  for (int i = 0; i < 50000; ++i) defaults += " a" + std::to_string(i) + " CDATA 'x'";
  std::string elements;
  for (int i = 0; i < 2000; ++i) elements += "<e/>";
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  EXPECT_FALSE(doc.LoadXml(
      Wide("<!DOCTYPE r [<!-- a -- b --><!ATTLIST e" + defaults + ">]><r>" + elements + "</r>")
          .c_str()));
  // A duplicate attribute followed by 100000 levels of nesting must also stop at the first error.
  EXPECT_FALSE(doc.LoadXml((L"<r><x b='1' b='2'/>" + Nested(100000) + L"</r>").c_str()));
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
  // Documents that are not well-formed stay refused, whatever follows the error.
  const std::vector<std::string> broken = {"<r><a></b></r>",   "<r>&undefined;</r>", "<r/><r/>",
                                           "<r a='1' a='2'/>", "<r><!-- -- --></r>", "<r>\x01</r>"};
  for (const std::string& text : broken) EXPECT_FALSE(doc.LoadXml(Wide(text).c_str())) << text;
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
}

// Setting xmlns or xmlns:p on an element that already declares it changes the declaration's URI
// instead of adding a second attribute.
TEST(CXMLControl, SettingANamespaceDeclarationReplacesIt) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<r xmlns='d' xmlns:p='u'><p:a/><b/></r>"));
  IXMLDOMNodePtr root = Select(doc, L"/*");
  ASSERT_TRUE(root);
  doc.SetAttribute(root, L"xmlns:p", L"v");
  doc.SetAttribute(root, L"xmlns", L"e");
  const std::wstring text = Xml(doc);
  EXPECT_EQ(text, L"<r xmlns=\"e\" xmlns:p=\"v\"><p:a/><b/></r>\n");
  CXMLControl again;
  EXPECT_TRUE(again.LoadXml(text.c_str()));
  // The elements are in the namespaces their text now names.
  IXMLDOMNodeListPtr list;
  // After the change p:a is in namespace v, and r and b are both in namespace e.
  EXPECT_EQ(doc.FindNode(L"//*[namespace-uri()='v']", list), 1);
  EXPECT_EQ(doc.FindNode(L"//*[namespace-uri()='e']", list), 2);
  // Where nothing is declared, xmlns attributes are set as before.
  IXMLDOMNodePtr b = Select(doc, L"//*[local-name()='b']");
  doc.SetAttribute(b, L"xmlns:q", L"w");
  // On b, which declares nothing, xmlns:q is added as a new declaration.
  EXPECT_EQ(Xml(doc), L"<r xmlns=\"e\" xmlns:p=\"v\"><p:a/><b xmlns:q=\"w\"/></r>\n");
}

// A lone low or high surrogate, a high surrogate followed by a full pair, a value above 0x10FFFF
// and -1 are each refused, in text, in attributes and in comments.
TEST(CXMLControl, TextWithValuesThatAreNoCharactersIsRefused) {
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  const std::vector<std::wstring> refused = {
      std::wstring(L"<r>") + wchar_t(0xDC00) + L"</r>",
      std::wstring(L"<r a='") + wchar_t(0xD800) + L"'/>",
      std::wstring(L"<r/><!--") + wchar_t(0xDBFF) + L"-->",
      std::wstring(L"<r>") + wchar_t(0xD800) + wchar_t(0xD800) + wchar_t(0xDC00) + L"</r>",
      std::wstring(L"<r>") + wchar_t(0x110000) + L"</r>",
      std::wstring(L"<r>") + static_cast<wchar_t>(-1) + L"</r>",
  };
  for (const std::wstring& text : refused) EXPECT_FALSE(doc.LoadXml(text.c_str()));
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
  // A surrogate pair (UTF-16 kept in wchar_t) is the character it encodes.
  ASSERT_TRUE(
      doc.LoadXml((std::wstring(L"<r>") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"</r>").c_str()));
  EXPECT_EQ(Text(doc, Select(doc, L"/r")), std::wstring(1, wchar_t(0x1F600)));
}

// Open returns false and Save raises E_INVALIDARG when the URL holds an escaped NUL, so no file is
// read or written under the shorter name.
TEST(CXMLControl, FileUrlsWithAnEscapedNulDoNotNameAShorterPath) {
  ScratchDir dir;
  WriteBytes(dir.File("a.xml"), "<a/>");
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(L"<keep/>"));
  EXPECT_FALSE(doc.Open((L"file://" + dir.WideFile(L"a.xml%00.txt")).c_str()));
  EXPECT_EQ(Xml(doc), L"<keep/>\n");
  EXPECT_EQ(HResultOf([&] { doc.Save((L"file://" + dir.WideFile(L"b.xml%00.txt")).c_str()); }),
            E_INVALIDARG);
  EXPECT_NE(access(dir.File("b.xml").c_str(), F_OK), 0);
  // Other escapes are decoded as before.
  EXPECT_TRUE(doc.Open((L"file://" + dir.WideFile(L"%61.xml")).c_str()));
  EXPECT_EQ(Xml(doc), L"<a/>\n");
}

// 300000 children, each with its own prefix and namespace, all under s.
TEST(CXMLControl, RemovingASubtreeWithManyNamespacesTakesLinearTime) {
  // A removed subtree that something still holds gets its own declarations
  // of the namespaces it uses; libxml2's xmlReconciliateNs looks each one up
  // in a plain list, which takes many minutes for this document.
  std::wstring text = L"<r><s>";
  for (int i = 0; i < 300000; ++i) {
    const std::wstring n = std::to_wstring(i);
    text += L"<p" + n + L":a xmlns:p" + n + L"='u" + n + L"'/>";
  }
  text += L"</s></r>";
  CXMLControl doc;
  ASSERT_TRUE(doc.LoadXml(text.c_str()));
  text.clear();
  IXMLDOMNodePtr s = Select(doc, L"/r/s");
  // Holding the last child keeps part of s in use after the removal, so its namespaces must be
  // declared on it.
  IXMLDOMNodePtr last = Select(doc, L"/r/s/*[last()]");
  ASSERT_TRUE(doc.DelNode(s));
  IXMLDOMNodeListPtr list;
  EXPECT_EQ(doc.FindNode(L"/r/*", list), 0);
  IXMLDOMNodePtr copy;
  // A shallow copy of the held child is appended back, and its output shows that it carries its
  // own declaration.
  ASSERT_TRUE(doc.GetNodeInfo(last, copy, CComVariant(false)));
  ASSERT_TRUE(doc.SetNodeInfo(Select(doc, L"/r"), copy));
  EXPECT_EQ(Xml(doc), L"<r><p299999:a xmlns:p299999=\"u299999\"/></r>\n");
}

// Each case removes the selected element, appends it back under the root and compares the output.
TEST(CXMLControl, RemovedSubtreesDeclareTheNamespacesTheyUse) {
  struct Case {
    const wchar_t* text;
    const wchar_t* removed;  // selects the element to remove and copy back
    const wchar_t* expected;
  };
  const std::vector<Case> cases = {
      // Declared above: a declaration on the removed element.
      {L"<r xmlns:p='u'><p:a/></r>", L"/r/*", L"<r xmlns:p=\"u\"><p:a xmlns:p=\"u\"/></r>\n"},
      // The default namespace, and an attribute's.
      {L"<r xmlns='d' xmlns:p='u'><a p:x='1'/></r>", L"/*/*",
       L"<r xmlns=\"d\" xmlns:p=\"u\"><default:a xmlns:default=\"d\" xmlns:p=\"u\" "
       L"p:x=\"1\"/></r>\n"},
      // A prefix taken on the element for another URI gets a number.
      {L"<r xmlns:p='u'><a xmlns:p='v'><p:b/></a><p:c/></r>", L"/r/*[2]",
       L"<r xmlns:p=\"u\"><a xmlns:p=\"v\"><p:b/></a><p:c xmlns:p=\"u\"/></r>\n"},
  };
  for (const Case& c : cases) {
    CXMLControl doc;
    ASSERT_TRUE(doc.LoadXml(c.text)) << c.text;
    IXMLDOMNodePtr node = Select(doc, c.removed);
    ASSERT_TRUE(node) << c.text;
    // DelNode must succeed, since the selected element is a child of the root.
    ASSERT_TRUE(doc.DelNode(node));
    ASSERT_TRUE(doc.SetNodeInfo(Select(doc, L"/*"), node));
    EXPECT_EQ(Xml(doc), c.expected) << c.text;
  }
}
