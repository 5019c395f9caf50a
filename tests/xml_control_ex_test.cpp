// CXMLControlEx: reading XML into value trees, writing them back, code pages,
// bad input, round trips and large documents.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_limits.h"
#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"
#include "xml_print.h"
#include "xml_test_util.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string DataDir() {
  const char* dir = getenv("VANTOR_TEST_DATA");
  return std::string(dir != nullptr ? dir : "tests/data") + "/xml";
}

// Reads text (UTF-8 page) into a fresh value and dumps it; "FAILED" when the
// read returns 0.
std::string ReadDump(const std::string& text, EM_ENCODING_PAGE page = EM_ENCODING_UTF8) {
  CXMLControlEx xml;
  XmlValue v;
  if (xml.XmlFromBuf(text.c_str(), v, page) != 1) return "FAILED";
  return Dump(v);
}

std::string Write(const XmlValue& v) {
  CXMLControlEx xml;
  std::string out = "UNTOUCHED";
  if (xml.XmlToBuf(out, v) != 1) {
    EXPECT_EQ(out, "UNTOUCHED");
  }
  return out;
}

class XmlFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-xml-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ---------------------------------------------------------------- reading

TEST(XmlRead, WorkedExampleWithDeclaration) {
  CXMLControlEx xml;
  XmlValue v;
  ASSERT_EQ(xml.XmlFromBuf("<?xml version='1.0' encoding='UTF-8'?><root><name>abc</name>"
                           "<item id='1'>x</item><item id='2'>y</item><empty/></root>",
                           v, EM_ENCODING_UTF8),
            1);
  EXPECT_EQ(Dump(v),
            "{root: {empty: (none), item: [{_Pri: {id: '1'}, item: 'x'}, "
            "{_Pri: {id: '2'}, item: 'y'}], name: 'abc'}}");
}

TEST(XmlRead, MapsElementsTextAndAttributes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a x='1'>t<b>u</b></a>", "{a: {_Pri: {x: '1'}, a: 't', b: 'u'}}"},
      {"<r><a>1</a><a>2</a><a>3</a></r>", "{r: {a: ['1', '2', '3']}}"},
      {"<r><a>1</a></r>", "{r: {a: '1'}}"},
      {"<r/>", "{r: (none)}"},
      {"<r><a/><a>2</a></r>", "{r: {a: '2'}}"},
      {"<r><a>1</a><a/></r>", "{r: {a: ['1', (none)]}}"},
      {"<r><a>1</a><a/><a/></r>", "{r: {a: ['1', (none), (none)]}}"},
      {"<r><!--c-->t</r>", "{r: (none)}"},
      {"<r><b/>t</r>", "{r: {b: (none)}}"},
      {"<r>\n  <a>1</a>\n  <b>\n    <c>2</c>\n  </b>\n</r>\n", "{r: {a: '1', b: {c: '2'}}}"},
      {"<r>a\n  b</r>", "{r: 'a b'}"},
      {"<r v='a\n  b'/>", "{r: {_Pri: {v: 'a\n  b'}}}"},
      {"<r><![CDATA[a\n  b]]></r>", "{r: 'a\n  b'}"},
      {"<r v='a\r\nb\rc'><![CDATA[x\r\ny\rz]]></r>", "{r: {_Pri: {v: 'a\nb\nc'}, r: 'x\ny\nz'}}"},
      {"<r a='&lt;&amp;&quot;'>&lt;x&gt; &amp; &apos;&#x41;&#66;</r>",
       "{r: {_Pri: {a: '<&\"'}, r: '<x> & 'AB'}}"},
      {"<r><![CDATA[<b>&amp;</b>]]></r>", "{r: '<b>&amp;</b>'}"},
      {"<e id='1' b='2'/>", "{e: {_Pri: {b: '2', id: '1'}}}"},
      {"<a x='1'><a>u</a></a>", "{a: {_Pri: {x: '1'}, a: 'u'}}"},
      {"\xEF\xBB\xBF<r>bom</r>", "{r: 'bom'}"},
      // Same-named siblings that are not adjacent append to the name's array.
      {"<r><a>1</a><b>x</b><b>y</b><a>2</a></r>", "{r: {a: ['1', '2'], b: ['x', 'y']}}"},
      {"<r><a>1</a><b/><a>2</a><a>3</a></r>", "{r: {a: ['1', '2', '3'], b: (none)}}"},
      {"<r><s><a>1</a></s><t/><s><a>2</a></s></r>", "{r: {s: [{a: '1'}, {a: '2'}], t: (none)}}"},
      // A run of one name across a comment, then more of it after another name.
      {"<r><a>1</a><a>2</a><!--c--><a>3</a><b/><a>4</a><a>5</a><a>6</a></r>",
       "{r: {a: ['1', '2', '3', '4', '5', '6'], b: (none)}}"},
      // Names in descending order land in key order.
      {"<r><c>1</c><b>2</b><a>3</a><b>4</b></r>", "{r: {a: '3', b: ['2', '4'], c: '1'}}"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(ReadDump(text), tree) << text;
}

TEST(XmlRead, ElementTextFollowedByChildrenWithoutAttributesThrows) {
  CXMLControlEx xml;
  XmlValue v;
  try {
    xml.XmlFromBuf("<r>t<b>u</b></r>", v, EM_ENCODING_UTF8);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error: expected a struct");
    EXPECT_EQ(e.GetCode(), -1);
  }
  EXPECT_EQ(Dump(v), "{r: 't'}");  // what was merged before the error stays
}

TEST(XmlRead, MergesIntoTheCallersValue) {
  CXMLControlEx xml;
  XmlValue v;
  v["keep"] = "k";
  ASSERT_EQ(xml.XmlFromBuf("<r>1</r>", v, EM_ENCODING_UTF8), 1);
  ASSERT_EQ(xml.XmlFromBuf("<r>1</r>", v, EM_ENCODING_UTF8), 1);
  EXPECT_EQ(Dump(v), "{keep: 'k', r: ['1', '1']}");
  ASSERT_EQ(xml.XmlFromBuf("<r>2</r>", v, EM_ENCODING_UTF8), 1);
  EXPECT_EQ(Dump(v), "{keep: 'k', r: ['1', '1', '2']}");

  XmlValue text("s");
  try {
    xml.XmlFromBuf("<r/>", text, EM_ENCODING_UTF8);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error: expected a struct");
  }
  EXPECT_EQ(Dump(text), "'s'");
}

TEST(XmlRead, EncodingPageDecidesElementTextButNeverAttributes) {
  // "中文" in UTF-8 and in GBK.
  const std::string doc = "<r a='\xE4\xB8\xAD'>\xE4\xB8\xAD\xE6\x96\x87</r>";
  EXPECT_EQ(ReadDump(doc, EM_ENCODING_GBK),
            "{r: {_Pri: {a: '\xE4\xB8\xAD'}, r: '\xD6\xD0\xCE\xC4'}}");
  EXPECT_EQ(ReadDump(doc, EM_ENCODING_UTF8),
            "{r: {_Pri: {a: '\xE4\xB8\xAD'}, r: '\xE4\xB8\xAD\xE6\x96\x87'}}");
  EXPECT_EQ(ReadDump(doc, static_cast<EM_ENCODING_PAGE>(2)), "{r: {_Pri: {a: '\xE4\xB8\xAD'}}}");
  EXPECT_EQ(ReadDump("<r><a>t</a></r>", static_cast<EM_ENCODING_PAGE>(2)), "{r: {a: (none)}}");
}

TEST(XmlRead, BrokenUtf8InTextDoesNotCrash) {
  for (const char* text : {"<r>\xFF\xFE</r>", "<r>a\xE4\xB8</r>", "<r a='\xC3'>\xF0\x9F</r>",
                           "<r>\xE4</r>", "<\xE4\xB8\xAD>x</\xE4\xB8\xAD>"}) {
    for (EM_ENCODING_PAGE page : {EM_ENCODING_GBK, EM_ENCODING_UTF8}) {
      CXMLControlEx xml;
      XmlValue v;
      xml.XmlFromBuf(text, v, page);
      std::string out;
      if (v.Exist()) xml.XmlToBuf(out, v);
    }
  }
}

TEST(XmlRead, BadInputReturnsZeroAndTouchesNothing) {
  std::string too_deep;
  for (int i = 0; i < vantor::kXmlMaxDepth + 1; ++i) too_deep += "<a>";
  for (int i = 0; i < vantor::kXmlMaxDepth + 1; ++i) too_deep += "</a>";
  const std::vector<std::string> bad = {"",         "   ",        "<r>",    "<r></s>",
                                        "<r a='1>", "<r><a></r>", too_deep, "<r><!-- x</r>"};
  for (const std::string& text : bad) {
    CXMLControlEx xml;
    xml.SetXmlDeclaration("9", "kept", "");
    XmlValue v;
    v["keep"] = "k";
    EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), 0) << text.substr(0, 40);
    EXPECT_EQ(Dump(v), "{keep: 'k'}");
    // The remembered declaration shows in a written file.
    char path[] = "/tmp/vantor-xml-decl-XXXXXX";
    close(mkstemp(path));
    ASSERT_EQ(xml.XmlToFile(path, v), 1);
    EXPECT_EQ(ReadFile(path).substr(0, 36), "<?xml version=\"9\" encoding=\"kept\" ?>");
    unlink(path);
  }
  CXMLControlEx xml;
  XmlValue v;
  EXPECT_EQ(xml.XmlFromBuf(nullptr, v, EM_ENCODING_UTF8), 0);
  EXPECT_FALSE(v.Exist());
}

TEST(XmlRead, NestingUpToTheLimitLoadsAndFarBeyondItIsRefused) {
  std::string at_limit;
  for (int i = 0; i < vantor::kXmlMaxDepth; ++i)
    at_limit += "<a x='/>'><!-- <b> --><![CDATA[<c>]]>";
  for (int i = 0; i < vantor::kXmlMaxDepth; ++i) at_limit += "</a>";
  CXMLControlEx xml;
  XmlValue v;
  ASSERT_EQ(xml.XmlFromBuf(at_limit.c_str(), v, EM_ENCODING_UTF8), 1);
  std::string out;
  EXPECT_EQ(xml.XmlToBuf(out, v), 1);

  std::string hostile(2000000, '<');
  for (size_t i = 1; i < hostile.size(); i += 2) hostile[i] = 'a';
  hostile += std::string(1000, '>');
  XmlValue untouched;
  EXPECT_EQ(xml.XmlFromBuf(hostile.c_str(), untouched, EM_ENCODING_UTF8), 0);
  EXPECT_FALSE(untouched.Exist());
}

// Openings that make a scan which imitates the parser lose step with it,
// each followed by far more nested elements than the stack could take if
// the parser got them: the read gives 0 (and returns at all).
TEST(XmlRead, DeepNestingBehindOpeningsTheParserSwallowsIsRefused) {
  const std::vector<std::string> openings = {
      "<a x='\xE4'z'>",                       // a lead byte takes the closing quote
      "<?xml version='1.0'?><a x='\xE4'z'>",  // the same in a UTF-8 document
      "<?xml version='1.0'?><a>\xE4</a>",     // ... and a closing tag
      "<?xml version=\"><a'\"?>",             // a quoted '>' in the declaration
      "<a>&#</a>#1;",                         // a character reference takes a closing tag
      "",
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (const std::string& opening : openings) {
    const std::string text = opening + deep;
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), 0) << opening;
    EXPECT_FALSE(v.Exist());
    char path[] = "/tmp/vantor-xml-deep-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    EXPECT_EQ(xml.XmlFromFile(path, v, EM_ENCODING_UTF8), 0) << opening;
    unlink(path);
  }
}

// Start tags that the parser reads differently from a byte-by-byte scan: a
// 0xEF that begins an attribute or element name (white space only in a
// UTF-8 document, and there only as one of three whole sequences), the
// byte-order mark between attributes or after '<', and bytes that TinyXML's
// UTF-8 table takes as one byte although they look like lead bytes. Each
// level hides a "</" in a quoted value; each flood hides its attributes
// behind such a start.
TEST(XmlRead, LimitsHoldForStartTagsWithByteOrderMarksAndOddLeadBytes) {
  const std::string utf8 = "<?xml version='1.0'?>";
  const std::vector<std::pair<std::string, std::string>> levels = {
      {"", "<a \xEF='</'>"},
      {"", "<a \xEF\xBB='</'>"},
      {utf8, "<a \xEF\xBB\xBF x='</'>"},
      {utf8, "<a \xEF\xBF\xBEx='</'>"},
      {"\xEF\xBB\xBF", "<a x='1'\xEF\xBF\xBFy='</'>"},
      {utf8, "<\xEF\xBB\xBF a x='</'>"},
      {utf8, "<a p=\"\xF8\" q=\"\xE0\"z\" x='</'>"},
      {utf8, "<a p=\"\xC0\" q=\"\xE0\"z\" x='</'>"},
  };
  for (const auto& [prefix, level] : levels) {
    auto nested = [&, level = level](int depth) {
      std::string text = prefix;
      for (int i = 0; i < depth; ++i) text += level;
      for (int i = 0; i < depth; ++i) text += "</a>";
      return text;
    };
    for (const auto& [depth, result] : std::vector<std::pair<int, int>>{
             {3, 1}, {vantor::kXmlMaxDepth, 1}, {vantor::kXmlMaxDepth + 1, 0}, {100000, 0}}) {
      CXMLControlEx xml;
      XmlValue v;
      EXPECT_EQ(xml.XmlFromBuf(nested(depth).c_str(), v, EM_ENCODING_UTF8), result)
          << level << " depth " << depth;
    }
  }
  const std::vector<std::pair<std::string, std::string>> floods = {
      {"",
       "<r \xEF"
       "0='1'"},
      {utf8, "<r \xEF\xBB\xBF"},
      {utf8, "<\xEF\xBB\xBF r"},
      {utf8, "<r p=\"\xF8\" q=\"\xE0\"z\""},
  };
  for (const auto& [prefix, start] : floods) {
    for (const auto& [count, result] : std::vector<std::pair<int, int>>{
             {vantor::kXmlMaxAttributes - 2, 1}, {vantor::kXmlMaxAttributes + 1, 0}}) {
      std::string text = prefix + start;
      for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='1'";
      text += "/>";
      CXMLControlEx xml;
      XmlValue v;
      EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), result)
          << start << " attributes " << count;
    }
  }
}

// Well-formed documents: the limit holds on the parsed result, whatever
// stack the parse needed.
TEST(XmlRead, DepthLimitHoldsOnTheResult) {
  auto nested = [](int depth, const std::string& opening) {
    std::string text = opening;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  // Many siblings (more element starts than the limit) at a small depth.
  std::string wide = "<r>";
  for (int i = 0; i < 5000; ++i) wide += "<b><c>1</c></b>";
  wide += "</r>";
  const std::vector<std::pair<std::string, int>> cases = {
      {nested(vantor::kXmlMaxDepth, ""), 1},
      {nested(vantor::kXmlMaxDepth, "<?xml version='1.0'?>"), 1},
      {nested(vantor::kXmlMaxDepth + 1, ""), 0},
      {nested(100000, ""), 0},
      {nested(100000, "<a x='\xE4'z'>") + "</a>", 0},
      {wide, 1},
  };
  for (const auto& [text, result] : cases) {
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), result) << text.substr(0, 40);
  }
}

// Markup inside a comment or CDATA section (a commented-out list, an
// embedded document) is no nesting: such documents load however many start
// tags the section holds. A comment opening that a start tag or a lead byte
// may swallow does not hide the deep nesting after it.
TEST(XmlRead, StartTagsInCommentsAndCdataDoNotCountAsNesting) {
  std::string items;
  for (int i = 0; i < 5000; ++i) items += "<item>" + std::to_string(i) + "</item>";
  const std::vector<std::pair<std::string, std::string>> loads = {
      {"<r><!-- " + items + " --></r>", "{r: (none)}"},
      {"<r><![CDATA[" + items + "]]></r>", "{r: '" + items + "'}"},
      {"<!--" + items + "--><r><![CDATA[" + items + "]]><!--" + items + "--></r>",
       "{r: '" + items + "'}"},
  };
  for (const auto& [text, dump] : loads) {
    EXPECT_TRUE(ReadDump(text) == dump) << text.substr(0, 40);
  }
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (const std::string& opening :
       {std::string("<!-- -->"), std::string("<a x='<!--'>"), std::string("<a>\xE4<!--</a>"),
        std::string("<a>&#<!--;</a>"), std::string("<![CDATA[]]>")}) {
    const std::string text = opening + deep + "-->";
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), 0) << opening;
    EXPECT_FALSE(v.Exist());
  }
}

// Empty-element tags (<a/>, <a x='1' />) close what they open: any number
// of them side by side is a shallow document, also as the writer prints
// attribute-only items. A tag that ends in "/>" only in one reading of a
// lead byte still counts as open, so deep nesting behind it stays refused.
TEST(XmlRead, EmptyElementTagsDoNotCountAsNesting) {
  const int kCount = 20000;
  std::string plain = "<r>";
  std::string spaced = "<r>";
  std::string attributes = "<?xml version='1.0'?><r>";
  for (int i = 0; i < kCount; ++i) {
    plain += "<a/>";
    spaced += "<a x=1 />";
    attributes += "<a id='" + std::to_string(i) + "' t=\"\xE4\xB8\xAD/>\"/>";
  }
  for (const std::string* text : {&plain, &spaced, &attributes}) {
    CXMLControlEx xml;
    XmlValue v;
    ASSERT_EQ(xml.XmlFromBuf((*text + "</r>").c_str(), v, EM_ENCODING_UTF8), 1)
        << text->substr(0, 40);
    EXPECT_EQ(v["r"]["a"].getType(), text == &plain ? XmlValue::TYPE_NONE : XmlValue::TYPE_ARRAY);
  }
  XmlValue items;
  for (int i = 0; i < kCount; ++i) items["r"]["item"][i]["_Pri"]["id"] = std::to_string(i);
  CXMLControlEx xml;
  std::string out;
  ASSERT_EQ(xml.XmlToBuf(out, items), 1);
  XmlValue back;
  ASSERT_EQ(xml.XmlFromBuf(out.c_str(), back, EM_ENCODING_GBK), 1);
  EXPECT_TRUE(back == items);

  std::string hidden = "<?xml version='1.0'?>";
  for (int i = 0; i < 100000; ++i) hidden += "<a x='\xE4'/>'>";
  XmlValue untouched;
  EXPECT_EQ(xml.XmlFromBuf(hidden.c_str(), untouched, EM_ENCODING_UTF8), 0);
  EXPECT_FALSE(untouched.Exist());
}

// Text flush against an unreadable page: the parser must not read past the
// terminating NUL (a character cut at the end used to take it along).
TEST(XmlRead, TextEndingInsideACharacterIsNotReadPast) {
  const std::vector<std::string> texts = {
      "<a>\xE4",
      "<a>\xF0",
      "<?xml version='1.0'?><a>\xE4",
      "<?xml version='1.0'?><a>x\xF0\x9F",
      "<?xml version='1.0'?><a x='\xE4",
      "<?xml version='1.0'?><a \xE4",
      "<?xml version='1.0'?><a>&#x",
      "<?xml version='1.0'?><a>&",
      "\xEF\xBB\xBF<a>\xE4",
      "<?xml version='1.0'?><a><!--\xE4",
      "<?xml version='1.0'?><a><![CDATA[\xE4",
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* base = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  for (const std::string& text : texts) {
    char* at = base + page - text.size() - 1;
    memcpy(at, text.c_str(), text.size() + 1);
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromBuf(at, v, EM_ENCODING_UTF8), 0) << text;
  }
  munmap(base, 2 * page);
}

std::string ManyAttributes(int count, const std::string& value = "v") {
  std::string text = "<r";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='" + value + "'";
  return text + "/>";
}

// Elements with more attributes than kXmlMaxAttributes are refused before
// the parser compares them all with each other; writing stays linear.
TEST(XmlRead, AttributeLimit) {
  const std::vector<std::pair<std::string, int>> cases = {
      {ManyAttributes(vantor::kXmlMaxAttributes), 1},
      {ManyAttributes(vantor::kXmlMaxAttributes + 1), 0},
      {ManyAttributes(100000), 0},
      // Values that look like further tags, or that a reference or a lead
      // byte makes the parser read past a quote in.
      {ManyAttributes(40000, "<x"), 0},
      {ManyAttributes(40000, ">"), 0},
      {"<?xml version='1.0'?>" + ManyAttributes(40000, "\xE4"), 0},
      {ManyAttributes(40000, "&#1;"), 0},
  };
  for (const auto& [text, result] : cases) {
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromBuf(text.c_str(), v, EM_ENCODING_UTF8), result) << text.substr(0, 40);
  }
  // 100,000 attributes write (in one pass) and are refused on reading.
  XmlValue tree;
  for (int i = 0; i < 100000; ++i) tree["r"]["_Pri"]["a" + std::to_string(i)] = "v";
  std::string out;
  ASSERT_EQ(CXMLControlEx().XmlToBuf(out, tree), 1);
  XmlValue back;
  EXPECT_EQ(CXMLControlEx().XmlFromBuf(out.c_str(), back, EM_ENCODING_UTF8), 0);
}

TEST(XmlRead, DeclarationIsRememberedOnlyFromALeadingDeclaration) {
  XmlValue v;
  v["x"] = "1";
  CXMLControlEx xml;
  XmlValue ignored;
  ASSERT_EQ(xml.XmlFromBuf("<?xml version='1.1' encoding='GBK' standalone='yes'?>", ignored,
                           EM_ENCODING_UTF8),
            1);
  EXPECT_FALSE(ignored.Exist());
  ASSERT_EQ(xml.XmlFromBuf("<r/>", ignored, EM_ENCODING_UTF8), 1);  // no declaration: kept
  std::string path = "/tmp/vantor-xml-decl-" + std::to_string(getpid()) + ".xml";
  ASSERT_EQ(xml.XmlToFile(path.c_str(), v), 1);
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.1\" encoding=\"GBK\" standalone=\"yes\" ?>\n"
            "<x>\n    <x>1</x>\n</x>\n");

  CXMLControlEx copy(xml);  // copies carry the declaration
  CXMLControlEx assigned;
  assigned = copy;
  ASSERT_EQ(assigned.XmlToFile(path.c_str(), v), 1);
  EXPECT_EQ(ReadFile(path).substr(0, 19), "<?xml version=\"1.1\"");

  assigned.SetXmlDeclaration("", "", "");
  ASSERT_EQ(assigned.XmlToFile(path.c_str(), v), 1);
  EXPECT_EQ(ReadFile(path), "<x>\n    <x>1</x>\n</x>\n");
  unlink(path.c_str());
}

TEST_F(XmlFiles, ReadsFilesWithCrLfLineEnds) {
  CXMLControlEx xml;
  XmlValue v;
  ASSERT_EQ(xml.XmlFromFile((DataDir() + "/crlf_users.xml").c_str(), v, EM_ENCODING_UTF8), 1);
  EXPECT_EQ(Dump(v),
            "{users: {_Pri: {count: '2'}, user: [{_Pri: {id: '1'}, name: 'Ann', "
            "note: 'line one\nline two'}, {_Pri: {id: '2'}, name: 'Bob', note: (none)}]}}");
}

// The parser reads a file up to its first NUL byte; what follows (here
// more openings than the depth limit allows) is not part of the document
// and cannot get it refused.
TEST_F(XmlFiles, BytesAfterANulAreNotPartOfTheDocument) {
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += "<a>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("<r>1</r>\0", 9) + junk, "{r: '1'}"},
      {std::string("<r>1\r\n</r>\0\r", 12) + junk, "{r: '1'}"},
      {std::string("\0<r>1</r>", 9), "FAILED"},
  };
  for (const auto& [bytes, expected] : cases) {
    WriteFile(Path("nul.xml"), bytes);
    CXMLControlEx xml;
    XmlValue v;
    const int result = xml.XmlFromFile(Path("nul.xml").c_str(), v, EM_ENCODING_UTF8);
    EXPECT_EQ(result == 1 ? Dump(v) : "FAILED", expected);
  }
}

TEST_F(XmlFiles, MissingEmptyAndDirectoryPathsReturnZero) {
  WriteFile(Path("empty.xml"), "");
  WriteFile(Path("bad.xml"), "<r>");
  // /proc/self/mem opens but every read at offset 0 fails: an unreadable file
  // even for root.
  for (const std::string& path : {Path("missing.xml"), Path("empty.xml"), Path("bad.xml"), dir_,
                                  std::string("/proc/self/mem")}) {
    CXMLControlEx xml;
    XmlValue v;
    EXPECT_EQ(xml.XmlFromFile(path.c_str(), v, EM_ENCODING_UTF8), 0) << path;
    EXPECT_FALSE(v.Exist());
  }
  CXMLControlEx xml;
  XmlValue v;
  EXPECT_EQ(xml.XmlFromFile(nullptr, v, EM_ENCODING_UTF8), 0);
}

// ---------------------------------------------------------------- writing

XmlValue WorkedExampleTree() {
  XmlValue v;
  v["root"]["item"][0]["_Pri"]["id"] = "1";
  v["root"]["item"][0]["item"] = "x";
  v["root"]["item"][1] = "y";
  v["root"]["name"] = "abc";
  return v;
}

TEST(XmlWrite, WorkedExamplePrintsFiveLinesAndReadsBack) {
  const XmlValue tree = WorkedExampleTree();
  const std::string text = Write(tree);
  EXPECT_EQ(text, "<root>\n<item id=\"1\">x</item>\n<item>y</item>\n<name>abc</name>\n</root>\n");
  EXPECT_EQ(ReadDump(text), Dump(tree));
}

TEST_F(XmlFiles, WorkedExampleToFileIsIndentedAfterTheDeclaration) {
  CXMLControlEx xml;
  xml.SetXmlDeclaration("1.0", "UTF-8", "");
  ASSERT_EQ(xml.XmlToFile(Path("out.xml").c_str(), WorkedExampleTree()), 1);
  EXPECT_EQ(ReadFile(Path("out.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<root>\n    <item id=\"1\">x</item>\n"
            "    <item>y</item>\n    <name>abc</name>\n</root>\n");
  XmlValue back;
  ASSERT_EQ(xml.XmlFromFile(Path("out.xml").c_str(), back, EM_ENCODING_UTF8), 1);
  EXPECT_EQ(Dump(back), Dump(WorkedExampleTree()));
}

struct WriteCase {
  const char* what;
  XmlValue tree;
  const char* text;
};

// Reaches the protected coercion to build an empty struct or array, which
// the public accessors never leave behind.
struct Exposed : XmlValue {
  void Make(Type t) { assertTypeOrInvalid(t); }
};

XmlValue Empty(XmlValue::Type kind) {
  Exposed v;
  v.Make(kind);
  return XmlValue(std::move(v));
}

XmlValue EmptyStruct() { return Empty(XmlValue::TYPE_STRUCT); }

XmlValue Make(const std::function<void(XmlValue&)>& build) {
  XmlValue v;
  build(v);
  return v;
}

TEST(XmlWrite, PrintsMembersByTheMemberRules) {
  const std::vector<WriteCase> cases = {
      {"key order", Make([](XmlValue& v) {
         v["root"]["b"] = "2";
         v["root"]["a"] = "1";
       }),
       "<root>\n<a>1</a>\n<b>2</b>\n</root>\n"},
      {"own text", Make([](XmlValue& v) {
         v["r"]["_Pri"]["x"] = "1";
         v["r"]["r"] = "t";
       }),
       "<r x=\"1\">t</r>\n"},
      {"top-level attributes, upper case root", Make([](XmlValue& v) {
         v["R"]["a"] = "1";
         v["_Pri"]["v"] = "2";
       }),
       "<R v=\"2\">\n<a>1</a>\n</R>\n"},
      {"top-level attributes, lower case root", Make([](XmlValue& v) {
         v["r"]["a"] = "1";
         v["_Pri"]["v"] = "2";
       }),
       "<r v=\"2\">\n<a>1</a>\n</r>\n"},
      {"array", Make([](XmlValue& v) {
         v["r"]["a"][0] = "1";
         v["r"]["a"][1] = "2";
       }),
       "<r>\n<a>1</a>\n<a>2</a>\n</r>\n"},
      {"one-element array", Make([](XmlValue& v) { v["r"]["a"][0] = "1"; }),
       "<r>\n<a>1</a>\n</r>\n"},
      {"array then member", Make([](XmlValue& v) {
         v["r"]["a"][0] = "1";
         v["r"]["a"][1] = "2";
         v["r"]["b"] = "x";
       }),
       "<r>\n<a>1</a>\n<a>2</a>\n<b>x</b>\n</r>\n"},
      {"member then array", Make([](XmlValue& v) {
         v["r"]["0"] = "x";
         v["r"]["a"][0] = "1";
         v["r"]["a"][1] = "2";
       }),
       "<r>\n<0>x</0>\n<a>1</a>\n<a>2</a>\n</r>\n"},
      {"array in array", Make([](XmlValue& v) {
         v["r"]["a"][0][0] = "1";
         v["r"]["a"][0][1] = "2";
         v["r"]["a"][1] = "3";
       }),
       "<r>\n<a>1</a>\n<a>2</a>\n<a>3</a>\n</r>\n"},
      // A text root is an element of its name inside the root; with a
      // top-level "_Pri" (even an empty one) the text goes into the root.
      {"string root", Make([](XmlValue& v) { v["msg"] = "hello"; }),
       "<msg>\n<msg>hello</msg>\n</msg>\n"},
      {"string root with empty attributes", Make([](XmlValue& v) {
         v["msg"] = "hello";
         v["_Pri"] = EmptyStruct();
       }),
       "<msg>hello</msg>\n"},
      {"empty attribute value", Make([](XmlValue& v) {
         v["r"]["_Pri"]["x"];
         v["r"]["r"] = "t";
       }),
       "<r x=\"\">t</r>\n"},
      {"markup escaped", Make([](XmlValue& v) {
         v["r"]["_Pri"]["q"] = "a\"<&'";
         v["r"]["r"] = "<&>\n";
       }),
       "<r q='a&quot;&lt;&amp;&apos;'>&lt;&amp;&gt;&#x0A;</r>\n"},
      {"spaces kept in CDATA", Make([](XmlValue& v) { v["r"]["a"] = " x  y "; }),
       "<r>\n<a>\n<![CDATA[ x  y ]]>\n</a>\n</r>\n"},
      // In a struct with "_Pri", every string member is text of its
      // element, in key order; structs and arrays stay elements.
      {"attributes and a string member", Make([](XmlValue& v) {
         v["r"]["_Pri"]["x"] = "1";
         v["r"]["b"] = "u";
       }),
       "<r x=\"1\">u</r>\n"},
      {"attributes and two string members", Make([](XmlValue& v) {
         v["r"]["A"] = "1";
         v["r"]["_Pri"]["x"] = "2";
         v["r"]["b"] = "3";
       }),
       "<r x=\"2\">\n1\n3\n</r>\n"},
      {"attributes, texts and elements in key order", Make([](XmlValue& v) {
         v["r"]["A"]["c"] = "1";
         v["r"]["_Pri"]["x"] = "2";
         v["r"]["b"] = "3";
         v["r"]["r"] = "t";
         v["r"]["s"][0] = "4";
       }),
       "<r x=\"2\">\n<A>\n<c>1</c>\n</A>\n3\nt\n<s>4</s>\n</r>\n"},
      // Empty members write nothing, and the walk goes on after them.
      {"empty member in the middle", Make([](XmlValue& v) {
         v["r"]["a"] = "1";
         v["r"]["b"];
         v["r"]["c"] = "3";
       }),
       "<r>\n<a>1</a>\n<c>3</c>\n</r>\n"},
      {"empty array element", Make([](XmlValue& v) {
         v["r"]["a"][1] = "2";
         v["r"]["z"] = "z";
       }),
       "<r>\n<a>2</a>\n<z>z</z>\n</r>\n"},
      {"only empty members", Make([](XmlValue& v) {
         v["r"]["a"];
         v["r"]["b"][2];
       }),
       "<r />\n"},
      {"looked-up member", Make([](XmlValue& v) {
         v["r"]["a"] = "1";
         (void)static_cast<std::string&>(v["r"]["a"]);
         v["r"]["z"].Exist();
       }),
       "<r>\n<a>1</a>\n</r>\n"},
      {"empty root", Make([](XmlValue& v) { v["r"]; }), "<r />\n"},
      {"_Pri string is text", Make([](XmlValue& v) {
         v["r"]["_Pri"] = "t";
         v["r"]["a"] = "1";
       }),
       "<r>\nt\n1\n</r>\n"},
      {"top-level array", Make([](XmlValue& v) {
         v[0]["ARRAY_NAME"] = "root";
         v[0]["a"] = "1";
       }),
       "<root>\n<root>\n<ARRAY_NAME>root</ARRAY_NAME>\n<a>1</a>\n</root>\n</root>\n"},
      {"top-level string", XmlValue("x"), "<x>\n<x>x</x>\n</x>\n"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(Write(c.tree), c.text) << c.what;
}

TEST(XmlWrite, RefusedTreesReturnZeroAndLeaveOutUntouched) {
  XmlValue deep;
  XmlValue* at = &deep;
  for (int i = 0; i < vantor::kXmlMaxDepth + 1; ++i) at = &(*at)["d"];
  *at = "bottom";
  XmlValue deep_enough;
  at = &deep_enough;
  for (int i = 0; i < vantor::kXmlMaxDepth; ++i) at = &(*at)["d"];
  *at = "bottom";
  const std::vector<std::pair<const char*, XmlValue>> refused = {
      {"empty", XmlValue()},
      {"two roots", Make([](XmlValue& v) {
         v["a"] = "1";
         v["b"] = "2";
       })},
      {"empty struct", EmptyStruct()},
      {"only _Pri", Make([](XmlValue& v) { v["_Pri"]["x"] = "1"; })},
      {"empty array", Empty(XmlValue::TYPE_ARRAY)},
      {"two-element array", Make([](XmlValue& v) { v[1]["ARRAY_NAME"] = "x"; })},
      {"long string", XmlValue("ab")},
      {"empty string", XmlValue("")},
      {"too deep", deep},
  };
  for (const auto& [what, tree] : refused) {
    CXMLControlEx xml;
    std::string out = "UNTOUCHED";
    EXPECT_EQ(xml.XmlToBuf(out, tree), 0) << what;
    EXPECT_EQ(out, "UNTOUCHED") << what;
  }
  std::string out;
  EXPECT_EQ(CXMLControlEx().XmlToBuf(out, deep_enough), 1);  // exactly at the limit
}

TEST(XmlWrite, AttributeThatIsNotTextThrowsTypeError) {
  XmlValue v;
  v["r"]["_Pri"]["x"]["y"] = "1";
  CXMLControlEx xml;
  std::string out = "UNTOUCHED";
  try {
    xml.XmlToBuf(out, v);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error");
  }
  EXPECT_EQ(out, "UNTOUCHED");

  // Also when the top-level "_Pri" names the same attribute of the root.
  XmlValue replaced;
  replaced["r"]["_Pri"]["x"]["y"] = "1";
  replaced["_Pri"]["x"] = "2";
  try {
    xml.XmlToBuf(out, replaced);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error");
  }
  EXPECT_EQ(out, "UNTOUCHED");

  XmlValue array_pri;
  array_pri["r"]["_Pri"][0] = "1";
  try {
    xml.XmlToBuf(out, array_pri);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error: expected a struct");
  }

  XmlValue string_array;
  string_array[0] = "x";
  try {
    xml.XmlToBuf(out, string_array);
    FAIL() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(e.GetMessage(), "type error: expected a struct");
  }
}

TEST(XmlWrite, TextIsWrittenAsUtf8AndAttributesByteForByte) {
  XmlValue v;
  v["r"]["_Pri"]["a"] = "\xE4\xB8\xAD";  // UTF-8 bytes, written as they are
  v["r"]["r"] = "\xD6\xD0\xCE\xC4";      // GBK text, converted
  EXPECT_EQ(Write(v), "<r a=\"\xE4\xB8\xAD\">\xE4\xB8\xAD\xE6\x96\x87</r>\n");

  // Round trip through the ANSI page.
  CXMLControlEx xml;
  XmlValue back;
  ASSERT_EQ(xml.XmlFromBuf(Write(v).c_str(), back, EM_ENCODING_GBK), 1);
  EXPECT_EQ(Dump(back), Dump(v));
}

TEST_F(XmlFiles, FileWriteFailuresReturnZero) {
  CXMLControlEx xml;
  const XmlValue tree = WorkedExampleTree();
  EXPECT_EQ(xml.XmlToFile(Path("no/such/dir/out.xml").c_str(), tree), 0);
  EXPECT_EQ(xml.XmlToFile(dir_.c_str(), tree), 0);
  EXPECT_EQ(xml.XmlToFile(nullptr, tree), 0);
  EXPECT_EQ(xml.XmlToFile("/dev/full", tree), 0);  // every write fails: disk full

  XmlValue two_roots;
  two_roots["a"] = "1";
  two_roots["b"] = "2";
  EXPECT_EQ(xml.XmlToFile(Path("refused.xml").c_str(), two_roots), 0);
  EXPECT_NE(access(Path("refused.xml").c_str(), F_OK), 0);  // nothing created
}

// A FIFO (no writer ever comes) and a device are refused at once instead of
// blocking or reading for ever.
TEST_F(XmlFiles, FifoAndDevicesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo.xml").c_str(), 0600), 0);
  CXMLControlEx xml;
  for (const std::string& path :
       {Path("fifo.xml"), std::string("/dev/zero"), std::string("/dev/null")}) {
    XmlValue v;
    EXPECT_EQ(xml.XmlFromFile(path.c_str(), v, EM_ENCODING_UTF8), 0) << path;
  }
}

// A write that fails part-way (here the file-size limit; a full disk is the
// same) returns 0 and leaves the old file whole, with no temporary file.
TEST_F(XmlFiles, FailedWriteLeavesTheOldFile) {
  WriteFile(Path("out.xml"), "<old>kept</old>\n");
  XmlValue big;
  big["r"]["text"] = std::string(64 * 1024, 'x');
  const int result = RunWithFileSizeLimit(4096, [&] {
    CXMLControlEx xml;
    return xml.XmlToFile(Path("out.xml").c_str(), big);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(Path("out.xml")), "<old>kept</old>\n");
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"out.xml"});
}

// Rewriting keeps the file's mode and writes through a symbolic link.
TEST_F(XmlFiles, RewriteKeepsModeAndFollowsLinks) {
  WriteFile(Path("real.xml"), "<old/>\n");
  ASSERT_EQ(chmod(Path("real.xml").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.xml", Path("link.xml").c_str()), 0);
  CXMLControlEx xml;
  XmlValue v;
  v["new"] = "1";
  ASSERT_EQ(xml.XmlToFile(Path("link.xml").c_str(), v), 1);
  EXPECT_EQ(ReadFile(Path("real.xml")), "<new>\n    <new>1</new>\n</new>\n");
  EXPECT_EQ(ModeOf(Path("real.xml")), 0640u);
  struct stat st;
  ASSERT_EQ(lstat(Path("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(XmlRead, MangledDocumentsNeverCrashOrLeak) {
  const std::vector<std::string> seeds = {
      "<?xml version='1.0' encoding='UTF-8'?><root><name>abc</name><item id='1'>x</item>"
      "<item id='2'>y</item><empty/></root>",
      "<a x='1'>t<b>u</b><!-- c --><![CDATA[d]]><c k=\"v\"/></a>",
      "<r>\xE4\xB8\xAD<s><a>1</a><a/><b>&lt;&#x41;</b></s></r>"};
  const char kAlphabet[] = "<>/='\"!-[]?&;# ab\r\n\xE4\xFF";
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  for (int i = 0; i < 3000; ++i) {
    std::string doc = seeds[static_cast<size_t>(i) % seeds.size()];
    for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
      const size_t at = next() % doc.size();
      const char c = kAlphabet[next() % (sizeof kAlphabet - 1)];
      switch (next() % 3) {
        case 0:
          doc[at] = c;
          break;
        case 1:
          doc.insert(at, 1, c);
          break;
        default:
          if (doc.size() > 1) doc.erase(at, 1);
          break;
      }
    }
    CXMLControlEx xml;
    XmlValue v;
    try {
      if (xml.XmlFromBuf(doc.c_str(), v, i % 2 ? EM_ENCODING_GBK : EM_ENCODING_UTF8) == 1) {
        std::string out;
        xml.XmlToBuf(out, v);
      }
    } catch (const XmlException&) {
      // Text followed by child elements: a documented refusal.
    }
  }
}

// ---------------------------------------------------------------- round trips

// Documents, and the tree their tree reads back as after XmlToBuf or
// XmlToFile ("" when equal). The trees that change are exactly those that
// ComesBackEqual (and XMLControlEx.h) lists.
struct RoundTripCase {
  std::string document;
  std::string after;
  std::string after_file = "";  // when the file's tree differs from after
};

const std::vector<RoundTripCase>& RoundTripTable() {
  static const std::vector<RoundTripCase> table = {
      {"<r/>", ""},
      {"<root><name>abc</name><item id='1'>x</item><item id='2'>y</item></root>", ""},
      {"<r><a>1</a><a>2</a><a>3</a></r>", ""},
      {"<r><a>1</a><b>x</b><b>y</b><a>2</a></r>", ""},
      {"<r><s><a>1</a><a>2</a></s><s><b>3</b></s></r>", ""},
      {"<r a='1' b='x &amp; &lt;y&gt;' c=\"it's\" d='say \"hi\"' e='a\n  b'/>", ""},
      {"<r><a k='v'>t</a><a k='w'/><a>u</a></r>", ""},
      {"<r><x><![CDATA[<not> & markup]]></x></r>", ""},
      {"<r><c><![CDATA[  spaced   out  ]]></c><d><![CDATA[a\nb\tc]]></d></r>", ""},
      {"<r><x>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;</x></r>", ""},
      {"<r><t>line&#10;break &#38;#x41; tab&#9;</t></r>", ""},
      {"<r><x>\xE4\xB8\xAD\xE6\x96\x87 text</x></r>", ""},
      {"<?xml version='1.0' encoding='UTF-8'?>\n<doc>\n  "
       "<deep><er><est>1</est></er></deep>\n</doc>",
       ""},
      {"<a x='1'><a>inner</a><b><c>2</c></b></a>", ""},
      // Text the reader would condense or drop goes as CDATA.
      {"<r><b><![CDATA[\t]]></b><b>x</b></r>", ""},
      {"<r><b><![CDATA[ \n ]]></b><c><![CDATA[&#x41;]]></c></r>", ""},
      {"<r><b><![CDATA[  a ]]]]><![CDATA[>  b ]]></b></r>", ""},
      {"<r><b>  a ]]&gt;  b  </b><c>a&#0;b</c><d>x&#13;y</d></r>", ""},
      {"<r><a x='&amp;#x41;'/><b>&amp;#x41;</b></r>", ""},
      // Text whose spaces matter and that CDATA cannot hold: plain, and its
      // spaces condense.
      {"<r><c>&#x20;&#x20;x]]&gt;&#x20;</c><d>a&#0;&#x20;</d><e>&#x0D;x&#x20;</e></r>",
       std::string("{r: {c: 'x]]>', d: 'a\0', e: '\rx'}}", 34)},
      // Known losses.
      {"<r>text</r>", "{r: {r: 'text'}}"},  // a text root: <r><r>text</r></r>
      {"<r><a>1</a><a/><b/><c x=''/></r>", "{r: {a: '1', c: {_Pri: {x: ''}}}}"},
      {"<r><e></e><f><![CDATA[]]></f><g>1</g></r>", "{r: {f: (none), g: '1'}}"},
      {"<r><s><a>1</a><a>2</a></s><s><b/></s><s>t</s></r>",
       "{r: {s: [{a: ['1', '2']}, (none), 't']}}"},  // <s /> for {b: (none)}
      // Every string member of a struct with "_Pri" is text of its element;
      // the reader takes the texts as one (printed on separate lines by
      // XmlToBuf, next to each other in a file).
      {"<user id='5'><name>Bob</name><mail>b@x</mail><Tag>t</Tag></user>",
       "{user: {_Pri: {id: '5'}, user: 't b@x Bob'}}",
       "{user: {_Pri: {id: '5'}, user: 'tb@xBob'}}"},
      {"<a x='1'>t<b>u</b></a>", "{a: {_Pri: {x: '1'}, a: 't u'}}",
       "{a: {_Pri: {x: '1'}, a: 'tu'}}"},
      {"<a x='1'>t<B><c/></B></a>", "{a: {B: (none), _Pri: {x: '1'}}}"},
      {"<r><_Pri>t</_Pri></r>", "{r: 't'}"},
  };
  return table;
}

TEST(XmlRoundTrip, TreesReadWriteBackEqualExceptTheListedOnes) {
  for (const RoundTripCase& c : RoundTripTable()) {
    const std::string& doc = c.document;
    for (EM_ENCODING_PAGE page : {EM_ENCODING_UTF8, EM_ENCODING_GBK}) {
      // Writing always takes element text to be in the ANSI code page, so
      // non-ASCII text makes the round trip through EM_ENCODING_GBK only.
      const bool ascii = std::all_of(doc.begin(), doc.end(), [](char c) { return c >= 0; });
      if (page == EM_ENCODING_UTF8 && !ascii) continue;
      CXMLControlEx xml;
      XmlValue first;
      ASSERT_EQ(xml.XmlFromBuf(doc.c_str(), first, page), 1) << doc;
      EXPECT_EQ(ComesBackEqual(first), c.after.empty()) << doc;
      const std::string expected = c.after.empty() ? Dump(first) : c.after;
      std::string text;
      ASSERT_EQ(xml.XmlToBuf(text, first), 1) << doc;
      XmlValue second;
      ASSERT_EQ(xml.XmlFromBuf(text.c_str(), second, page), 1) << text;
      EXPECT_EQ(Dump(second), expected) << doc << "\nwritten as\n" << text;
      if (c.after.empty()) {
        EXPECT_TRUE(second == first) << doc;
      }

      // And through a file.
      char path[] = "/tmp/vantor-xml-rt-XXXXXX";
      close(mkstemp(path));
      ASSERT_EQ(xml.XmlToFile(path, first), 1);
      XmlValue third;
      ASSERT_EQ(xml.XmlFromFile(path, third, page), 1);
      EXPECT_EQ(Dump(third), c.after_file.empty() ? expected : c.after_file) << doc << "\nfile\n"
                                                                             << ReadFile(path);
      unlink(path);
    }
  }
}

// XmlToBuf and XmlToFile print straight from the tree; the bytes must be
// those TinyXML's printers give for the element tree of the member rules.
TEST(XmlWrite, PrintsTheBytesOfTinyXmlsPrinters) {
  std::vector<XmlValue> trees;
  for (const RoundTripCase& c : RoundTripTable()) {
    XmlValue v;
    ASSERT_EQ(CXMLControlEx().XmlFromBuf(c.document.c_str(), v, EM_ENCODING_GBK), 1);
    trees.push_back(v);
  }
  XmlValue odd;
  odd["r"]["_Pri"]["q"] = "a\"<&'\n&#x41;";
  odd["r"]["_Pri"]["e"];
  odd["r"]["A"]["_Pri"] = "pri text";
  odd["r"]["b"] = "  x]]>\r\n\t";
  odd["r"]["c"] = std::string("a  \0b", 5);
  odd["r"]["d"] = " \t ";
  odd["r"]["e"][0][1] = "\xD6\xD0";
  odd["r"]["e"][1]["f"] = "&#x41;";
  odd["_Pri"]["top"] = "1";
  trees.push_back(odd);
  XmlValue text_root;
  text_root["msg"] = "hello";
  trees.push_back(text_root);
  XmlValue array_root;
  array_root[0]["ARRAY_NAME"] = "root";
  array_root[0]["a"] = "1";
  trees.push_back(array_root);

  CXMLControlEx xml;
  xml.SetXmlDeclaration("1.0", "GBK", "");
  const vantor::detail::XmlDeclarationText decl{"1.0", "GBK", ""};
  for (const XmlValue& tree : trees) {
    TiXmlDocument buffer_doc;
    ASSERT_TRUE(vantor::detail::BuildXmlElementTree(tree, nullptr, buffer_doc));
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("\n");
    buffer_doc.Accept(&printer);
    std::string ours;
    ASSERT_EQ(xml.XmlToBuf(ours, tree), 1);
    EXPECT_EQ(ours, printer.Str()) << Dump(tree);

    TiXmlDocument file_doc;
    ASSERT_TRUE(vantor::detail::BuildXmlElementTree(tree, &decl, file_doc));
    char theirs_path[] = "/tmp/vantor-xml-tiny-XXXXXX";
    close(mkstemp(theirs_path));
    ASSERT_TRUE(file_doc.SaveFile(theirs_path));
    char ours_path[] = "/tmp/vantor-xml-ours-XXXXXX";
    close(mkstemp(ours_path));
    ASSERT_EQ(xml.XmlToFile(ours_path, tree), 1);
    EXPECT_EQ(ReadFile(ours_path), ReadFile(theirs_path)) << Dump(tree);
    unlink(theirs_path);
    unlink(ours_path);
  }
}

// The mapping rules applied plainly, element by element, to a document
// parsed here: the reader (which walks without recursion, releases each
// element as it goes and sizes arrays in one step) must build the same tree,
// throw the same error and leave the same partial tree behind.
void ReferenceRead(const TiXmlElement& element, XmlValue& parent, bool first_child,
                   EM_ENCODING_PAGE page) {
  const std::string& name = element.ValueStr();
  XmlValue& member = parent[name];
  XmlValue* slot = &member;
  if (!first_child && member.Exist()) {
    member.ToArray("");  // a repetition goes to the end of the name's array
    slot = &member[member.size()];
  }
  const TiXmlNode* first = element.FirstChild();
  if (first != nullptr && first->ToText() != nullptr &&
      (page == EM_ENCODING_UTF8 || page == EM_ENCODING_GBK)) {
    *slot = XmlValue(first->ValueStr());  // the generator writes ASCII only
  }
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    if (slot->getType() == XmlValue::TYPE_STRING) slot->ToStruct(name);
    (*slot)["_Pri"][a->NameTStr()] = XmlValue(a->ValueStr());
  }
  bool first_of_children = true;
  for (const TiXmlElement* c = element.FirstChildElement(); c != nullptr;
       c = c->NextSiblingElement()) {
    ReferenceRead(*c, *slot, first_of_children, page);
    first_of_children = false;
  }
}

// Result of one read: the return value or the exception's message, then the
// tree it left.
std::string ReadOutcome(const std::function<int()>& read, const XmlValue& out) {
  std::string outcome;
  try {
    outcome = std::to_string(read());
  } catch (const XmlException& e) {
    outcome = e.GetMessage();
  }
  return outcome + " " + Dump(out);
}

// Generated documents in which names repeat, interleave (a, b, a), collide
// with "_Pri" and with their parent's name, and mix text, comments, CDATA,
// attributes and empty elements; read into empty and filled values, and
// twice with one binder. Every tenth document is large (thousands of
// elements), so the reader releases the document in many batches, at every
// depth, and errors stop it between them.
TEST(XmlRead, GeneratedDocumentsMapAsTheRulesSay) {
  unsigned seed = 20261212;
  auto pick = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const names[] = {"a", "b", "a", "_Pri", "r", "A"};
  const char* const texts[] = {"t", " t \n u ", "&amp;1", "<![CDATA[ c ]]>", "<![CDATA[]]>"};
  const char* const attributes[] = {"id", "_Pri", "a"};
  int max_depth = 4;
  unsigned max_children = 5;
  std::function<void(std::string&, int, const std::string&)> element =
      [&](std::string& text, int depth, const std::string& parent) {
        const std::string name = pick(6) == 0 ? parent : names[pick(6)];
        text += "<" + name;
        const unsigned count = pick(3) == 0 ? 1 + pick(3) : 0;
        for (unsigned i = 0; i < count; ++i) {
          text += std::string(" ") + attributes[i] + "='v" + std::to_string(pick(3)) + "'";
        }
        if (pick(5) == 0) {
          text += "/>";
          return;
        }
        text += ">";
        const unsigned children = depth < max_depth ? pick(max_children) : 0;
        if (pick(8) == 0) text += "<!--c-->";
        if (children == 0 ? pick(2) == 0 : pick(6) == 0) text += texts[pick(5)];
        for (unsigned i = 0; i < children; ++i) element(text, depth + 1, name);
        text += "</" + name + ">";
      };
  const EM_ENCODING_PAGE pages[] = {EM_ENCODING_UTF8, EM_ENCODING_GBK,
                                    static_cast<EM_ENCODING_PAGE>(2)};
  int mapped = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool large = round % 10 == 9;
    max_depth = large ? 6 : 4;
    max_children = large ? 7 : 5;
    std::string doc;
    for (unsigned roots = 1 + (pick(4) == 0 ? 1 : 0); roots > 0; --roots) element(doc, 0, "");
    const EM_ENCODING_PAGE page = pages[pick(3)];
    XmlValue ours;
    switch (pick(4)) {
      case 1:
        ours["a"] = "held";
        ours["r"]["x"] = "y";
        break;
      case 2:
        ours["_Pri"]["id"] = "0";
        ours["b"][1] = "z";
        break;
      default:
        break;
    }
    XmlValue theirs = ours;
    CXMLControlEx xml;
    for (int pass = 0; pass < 1 + static_cast<int>(pick(2)); ++pass) {
      const std::string got =
          ReadOutcome([&] { return xml.XmlFromBuf(doc.c_str(), ours, page); }, ours);
      const std::string want = ReadOutcome(
          [&] {
            TiXmlDocument parsed;
            parsed.Parse(doc.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
            if (parsed.Error()) return 0;
            bool first_child = false;  // every top-level element takes the sibling rule
            for (const TiXmlElement* e = parsed.FirstChildElement(); e != nullptr;
                 e = e->NextSiblingElement()) {
              ReferenceRead(*e, theirs, first_child, page);
            }
            return 1;
          },
          theirs);
      ASSERT_EQ(got, want) << doc << " page " << page;
      ASSERT_TRUE(ours == theirs);
      if (got[0] == '1') ++mapped;
    }
  }
  EXPECT_GT(mapped, 1000);  // most documents map without an error
}

TEST(XmlLarge, AMillionSiblingsLoadAndWriteBack) {
  const int kCount = 1000000;
  std::string doc = "<r>";
  std::string expected = "<r>\n";
  for (int i = 0; i < kCount; ++i) {
    const std::string item = "<a>" + std::to_string(i % 10) + "</a>";
    doc += item;
    expected += item + "\n";
  }
  doc += "</r>";
  expected += "</r>\n";

  CXMLControlEx xml;
  XmlValue v;
  ASSERT_EQ(xml.XmlFromBuf(doc.c_str(), v, EM_ENCODING_UTF8), 1);
  ASSERT_EQ(v["r"]["a"].size(), kCount);
  EXPECT_EQ(static_cast<std::string&>(v["r"]["a"][kCount - 1]), "9");
  std::string out;
  ASSERT_EQ(xml.XmlToBuf(out, std::move(v)), 1);
  EXPECT_TRUE(out == expected);
}

TEST(XmlLarge, AStructOfManyMembersWritesInKeyOrder) {
  XmlValue v;
  const int kCount = 100000;
  for (int i = kCount - 1; i >= 0; --i) v["r"]["m" + std::to_string(1000000 + i)] = "x";
  CXMLControlEx xml;
  std::string out;
  ASSERT_EQ(xml.XmlToBuf(out, v), 1);
  EXPECT_EQ(out.substr(0, 28), "<r>\n<m1000000>x</m1000000>\n<");
  XmlValue back;
  ASSERT_EQ(xml.XmlFromBuf(out.c_str(), back, EM_ENCODING_UTF8), 1);
  EXPECT_EQ(back["r"].size(), kCount);
}

}  // namespace
