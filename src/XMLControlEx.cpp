// CXMLControlEx: XML text and files to XmlValue trees and back, on TinyXML.
//
// Both directions walk iteratively, with an explicit stack of one entry per
// nesting level, so that neither sibling count nor (up to
// vantor::kXmlMaxDepth) depth can exhaust the stack, and both visit each node once: reading is
// O(n log m) and writing O(n) for n nodes and structs of at most m members.
#include "vantor/XMLControlEx.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/codepage.h"
#include "port/filesystem.h"
#include "xml_value_access.h"

using vantor::detail::XmlValueAccess;

namespace {

const char kPri[] = "_Pri";
const unsigned kCodePageUtf8 = vantor::port::kCpUtf8;
const unsigned kCodePageAnsi = 0;
const unsigned kCodePageUtf16 = 1200;

// ----------------------------------------------------------------------------
// Text conversion

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Converts text between two code pages through wide text. ASCII text is the
// same in UTF-8 and in every ANSI code page but UTF-16, so it is copied.
std::string ConvertText(const std::string& text, unsigned from, unsigned to) {
  if (vantor::port::GetAnsiCodePage() != kCodePageUtf16 && IsAscii(text)) return text;
  return vantor::port::WideToMultiByte(vantor::port::MultiByteToWide(text, from), to);
}

char* ToCallerBuffer(const std::string& text) {
  char* buffer = new char[text.size() + 1];
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

// ----------------------------------------------------------------------------
// Loading

// Every CR LF pair becomes LF, and every other CR becomes LF.
void NormaliseLineEnds(std::string& text) {
  size_t read = text.find('\r');
  if (read == std::string::npos) return;
  size_t write = read;
  const size_t n = text.size();
  for (; read < n; ++read) {
    const char c = text[read];
    if (c == '\r') {
      text[write++] = '\n';
      if (read + 1 < n && text[read + 1] == '\n') ++read;
    } else {
      text[write++] = c;
    }
  }
  text.resize(write);
}

// Skips to just past the first occurrence of token at or after p; end when
// there is none.
const char* SkipPast(const char* p, const char* end, const char* token) {
  const size_t length = strlen(token);
  while (p < end) {
    const char* hit = static_cast<const char*>(memchr(p, token[0], static_cast<size_t>(end - p)));
    if (hit == nullptr || static_cast<size_t>(end - hit) < length) return end;
    if (memcmp(hit, token, length) == 0) return hit + length;
    p = hit + 1;
  }
  return end;
}

bool StartsWith(const char* p, const char* end, const char* token) {
  const size_t length = strlen(token);
  return static_cast<size_t>(end - p) >= length && memcmp(p, token, length) == 0;
}

// True when the elements of text nest deeper than limit. TinyXML's parser
// recurses once per open element, so this runs before it. The scan follows
// the parser's own tokens (comments, CDATA, declarations and other "<!" or
// "<?" markup, quoted attribute values, empty-element tags) closely enough
// never to count fewer open elements than the parser would reach.
bool NestsDeeperThan(const char* text, size_t length, int limit) {
  const char* p = text;
  const char* const end = p + length;
  int depth = 0;
  while (p < end) {
    p = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    if (StartsWith(p, end, "<!--")) {
      p = SkipPast(p + 4, end, "-->");
    } else if (StartsWith(p, end, "<![CDATA[")) {
      p = SkipPast(p + 9, end, "]]>");
    } else if (StartsWith(p, end, "</")) {
      if (depth > 0) --depth;
      p = SkipPast(p + 2, end, ">");
    } else if (p + 1 < end && (static_cast<unsigned char>(p[1]) >= 127 ||
                               isalpha(static_cast<unsigned char>(p[1])) || p[1] == '_')) {
      // An element's start tag: find its end outside quoted values.
      const char* q = p + 1;
      char quote = 0;
      char last = 0;
      for (; q < end; ++q) {
        if (quote != 0) {
          if (*q == quote) quote = 0;
          continue;
        }
        if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        } else if (!isspace(static_cast<unsigned char>(*q))) {
          last = *q;
        }
      }
      if (q >= end) break;
      if (last != '/' && ++depth > limit) return true;
      p = q + 1;
    } else {
      p = SkipPast(p + 1, end, ">");
    }
  }
  return false;
}

// Documents larger than this are refused unread.
constexpr size_t kMaxDocumentBytes = size_t{1} << 30;

// Reads a whole regular file as raw bytes. False when it cannot be opened or
// read, is not a regular file (a FIFO or device fails at once) or is larger
// than kMaxDocumentBytes.
bool ReadWholeFile(const char* path, std::string& bytes) {
  return vantor::port::ReadWholeFile(path, kMaxDocumentBytes, &bytes).ok();
}

// ----------------------------------------------------------------------------
// Reading: element tree to value tree

// The member of parent that receives the next element called name, by the
// sibling rule: a name that already holds a value repeats, and the repetition
// is appended to the end of that name's array; an absent or empty member is
// the slot itself. The first-child rule (first_child) takes the member as it
// is. parent becomes a struct (or throws "type error: expected a struct").
XmlValue* SelectSlot(XmlValue& parent, const std::string& name, bool first_child) {
  XmlValue::ValueStruct& members = XmlValueAccess::AsStruct(parent);
  XmlValue& member = members[name];
  if (first_child || !member.Exist()) return &member;
  member.ToArray();  // a string or struct becomes a one-element array
  XmlValue::ValueArray& array = XmlValueAccess::Array(member);
  array.emplace_back();
  return &array.back();
}

// Text and attributes of element into its slot.
void ReadElementContent(const TiXmlElement& element, XmlValue& slot, EM_ENCODING_PAGE page) {
  const TiXmlNode* first = element.FirstChild();
  if (first != nullptr && first->ToText() != nullptr) {
    if (page == EM_ENCODING_GBK) {
      XmlValueAccess::SetString(slot, ConvertText(first->ValueStr(), kCodePageUtf8, kCodePageAnsi));
    } else if (page == EM_ENCODING_UTF8) {
      XmlValueAccess::SetString(slot, std::string(first->ValueStr()));
    }
  }
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    if (slot.getType() == XmlValue::TYPE_STRING) slot.ToStruct(element.ValueStr());
    XmlValueAccess::SetString(slot[kPri][a->NameTStr()], std::string(a->ValueStr()));
  }
}

// Maps the top-level elements from first on, and everything below them,
// into out. Visits the elements in document order without recursion.
void MapElements(const TiXmlElement* first, XmlValue& out, EM_ENCODING_PAGE page) {
  // parents[i] receives the elements at depth i; pointers stay valid because
  // an array holding one of them grows only after that one's subtree is done.
  std::vector<XmlValue*> parents{&out};
  const TiXmlElement* element = first;
  bool first_child = false;  // the top-level element takes the sibling rule
  while (element != nullptr) {
    XmlValue* slot = SelectSlot(*parents.back(), element->ValueStr(), first_child);
    ReadElementContent(*element, *slot, page);
    if (const TiXmlElement* child = element->FirstChildElement()) {
      parents.push_back(slot);
      element = child;
      first_child = true;
      continue;
    }
    // Next sibling, or the next sibling of the nearest ancestor that has one.
    for (;;) {
      if (const TiXmlElement* next = element->NextSiblingElement()) {
        element = next;
        first_child = false;
        break;
      }
      if (parents.size() == 1) {
        element = nullptr;
        break;
      }
      parents.pop_back();
      element = element->Parent()->ToElement();
    }
  }
}

// ----------------------------------------------------------------------------
// Writing: value tree to element tree

// Thrown inside the writer when the tree nests deeper than vantor::kXmlMaxDepth.
struct TooDeep {};

// Text that reading would give back unchanged when printed plainly: the
// reader condenses runs of spaces and trims them, and TinyXML's printer lets
// "&#x" through undecoded. Characters below 32 are printed as references and
// survive.
bool NeedsCdata(const std::string& text) {
  if (text.empty()) return false;
  if (text.find("]]>") != std::string::npos) return false;  // cannot be CDATA
  return text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos ||
         text.find("&#x") != std::string::npos;
}

void AppendText(TiXmlNode& parent, const std::string& ansi_text) {
  auto* node = new TiXmlText(ConvertText(ansi_text, kCodePageAnsi, kCodePageUtf8));
  parent.LinkEndChild(node);
  if (NeedsCdata(node->ValueStr())) node->SetCDATA(true);
}

// Appends element name to parent (depth of parent given) and returns it.
TiXmlElement* AppendElement(TiXmlNode& parent, int parent_depth, const std::string& name) {
  if (parent_depth + 1 > vantor::kXmlMaxDepth) throw TooDeep();
  auto* element = new TiXmlElement(name);
  parent.LinkEndChild(element);
  return element;
}

void SetAttributes(TiXmlElement& element, const XmlValue& attributes) {
  for (const auto& [name, value] : XmlValueAccess::Struct(attributes)) {
    switch (value.getType()) {
      case XmlValue::TYPE_STRING:
        element.SetAttribute(name, XmlValueAccess::String(value));
        break;
      case XmlValue::TYPE_NONE:
        element.SetAttribute(name, std::string());
        break;
      default:
        throw XmlException("type error");
    }
  }
}

// The "_Pri" member of the struct that element was made from.
void WritePri(TiXmlElement& element, const XmlValue& pri) {
  switch (pri.getType()) {
    case XmlValue::TYPE_STRUCT:
      SetAttributes(element, pri);
      break;
    case XmlValue::TYPE_STRING:
      AppendText(element, XmlValueAccess::String(pri));
      break;
    case XmlValue::TYPE_ARRAY:
      throw XmlException("type error: expected a struct");
    case XmlValue::TYPE_NONE:
      break;
  }
}

// One level of the write: the members of a struct or the items of an array,
// written into element.
struct Frame {
  TiXmlElement* element;
  int depth;                // of element; the root is at depth 1
  const XmlValue* holder;   // struct or array
  const std::string* name;  // struct: element's name; array: the items' name
  bool skip_own_text;       // struct: its member *name went in as text
  XmlValue::ValueStruct::const_iterator next, end;
  size_t index;
};

class TreeWriter {
 public:
  // Writes member (name, value) of a struct or array into frame's element.
  void WriteMember(const Frame& at, const std::string& name, const XmlValue& value) {
    const bool in_struct = at.holder->getType() == XmlValue::TYPE_STRUCT;
    if (in_struct && name == kPri) {
      WritePri(*at.element, value);
      return;
    }
    switch (value.getType()) {
      case XmlValue::TYPE_NONE:
        AppendElement(*at.element, at.depth, name);
        break;
      case XmlValue::TYPE_STRING:
        AppendText(*AppendElement(*at.element, at.depth, name), XmlValueAccess::String(value));
        break;
      case XmlValue::TYPE_STRUCT:
        PushStruct(AppendElement(*at.element, at.depth, name), at.depth + 1, value, name);
        break;
      case XmlValue::TYPE_ARRAY:
        PushArray(at.element, at.depth, value, name);
        break;
    }
  }

  // The members of value go into element, which was made for member name.
  void PushStruct(TiXmlElement* element, int depth, const XmlValue& value,
                  const std::string& name) {
    const XmlValue::ValueStruct& members = XmlValueAccess::Struct(value);
    bool own_text = false;
    if (members.count(kPri) != 0) {
      // An element with attributes keeps its text under its own name; it is
      // the element's first child so that it reads back as the text.
      auto own = members.find(name);
      if (own != members.end() && own->second.getType() == XmlValue::TYPE_STRING) {
        AppendText(*element, XmlValueAccess::String(own->second));
        own_text = true;
      }
    }
    m_stack.push_back(
        Frame{element, depth, &value, &name, own_text, members.begin(), members.end(), 0});
  }

  // The items of array value, each a member called name, go into element.
  void PushArray(TiXmlElement* element, int depth, const XmlValue& value, const std::string& name) {
    m_stack.push_back(Frame{element, depth, &value, &name, false, {}, {}, 0});
  }

  void Run() {
    while (!m_stack.empty()) {
      Frame& top = m_stack.back();
      if (top.holder->getType() == XmlValue::TYPE_ARRAY) {
        const XmlValue::ValueArray& items = XmlValueAccess::Array(*top.holder);
        if (top.index == items.size()) {
          m_stack.pop_back();
          continue;
        }
        const Frame at = top;  // WriteMember may grow the stack
        ++top.index;
        WriteMember(at, *at.name, items[at.index]);
      } else {
        if (top.next == top.end) {
          m_stack.pop_back();
          continue;
        }
        const auto member = top.next++;
        if (top.skip_own_text && member->first == *top.name &&
            member->second.getType() == XmlValue::TYPE_STRING) {
          continue;
        }
        const Frame at = top;
        WriteMember(at, member->first, member->second);
      }
    }
  }

 private:
  std::vector<Frame> m_stack;
};

// At most one root: size() less one for a "_Pri" that the walk by name meets
// (which stops early at a member named "").
bool AdmitTree(const XmlValue& value) {
  if (!value.Exist()) return false;
  size_t count = static_cast<size_t>(value.size());
  if (value.getType() == XmlValue::TYPE_STRUCT) {
    const XmlValue::ValueStruct& members = XmlValueAccess::Struct(value);
    if (members.count(kPri) != 0 && members.count(std::string()) == 0) --count;
  } else if (value.getType() == XmlValue::TYPE_STRING) {
    // A string's only name is its own text.
    if (XmlValueAccess::String(value) == kPri) --count;
  }
  return count <= 1;
}

// Builds the element tree of value under document. Returns false when the
// tree yields no root element.
bool BuildTree(TiXmlDocument& document, const XmlValue& value) {
  TreeWriter writer;
  switch (value.getType()) {
    case XmlValue::TYPE_STRUCT: {
      const XmlValue::ValueStruct& members = XmlValueAccess::Struct(value);
      auto root_member = members.begin();
      while (root_member != members.end() && root_member->first == kPri) ++root_member;
      if (root_member == members.end()) return false;
      const std::string& name = root_member->first;
      const XmlValue& member = root_member->second;
      auto pri = members.find(kPri);
      TiXmlElement* root = AppendElement(document, 0, name);
      switch (member.getType()) {
        case XmlValue::TYPE_NONE:
          break;
        case XmlValue::TYPE_STRING:
          // The root's own text, as reading <name>text</name> gives it.
          AppendText(*root, XmlValueAccess::String(member));
          break;
        case XmlValue::TYPE_STRUCT:
          writer.PushStruct(root, 1, member, name);
          break;
        case XmlValue::TYPE_ARRAY:
          writer.PushArray(root, 1, member, name);
          break;
      }
      writer.Run();
      if (pri != members.end()) WritePri(*root, pri->second);
      return true;
    }
    case XmlValue::TYPE_ARRAY: {
      const XmlValue::ValueArray& items = XmlValueAccess::Array(value);
      if (items.empty()) return false;
      const XmlValue& first = items[0];
      std::string name;
      if (first.getType() == XmlValue::TYPE_STRING || first.getType() == XmlValue::TYPE_ARRAY) {
        throw XmlException("type error: expected a struct");
      }
      if (first.getType() == XmlValue::TYPE_STRUCT) {
        const XmlValue::ValueStruct& members = XmlValueAccess::Struct(first);
        auto array_name = members.find("ARRAY_NAME");
        if (array_name != members.end() && array_name->second.Exist()) {
          if (array_name->second.getType() != XmlValue::TYPE_STRING) {
            throw XmlException("type error");
          }
          name = XmlValueAccess::String(array_name->second);
        }
      }
      writer.PushArray(AppendElement(document, 0, name), 1, value, name);
      writer.Run();
      return true;
    }
    case XmlValue::TYPE_STRING: {
      const std::string& text = XmlValueAccess::String(value);
      if (text.empty()) return false;
      TiXmlElement* root = AppendElement(document, 0, text);
      AppendText(*AppendElement(*root, 1, text), text);
      return true;
    }
    case XmlValue::TYPE_NONE:
      break;
  }
  return false;
}

}  // namespace

// ----------------------------------------------------------------------------

CXMLControlEx::CXMLControlEx() : m_emEncodingPage(EM_ENCODING_GBK) {}

CXMLControlEx::CXMLControlEx(const CXMLControlEx& other) = default;

CXMLControlEx& CXMLControlEx::operator=(const CXMLControlEx& other) = default;

CXMLControlEx::~CXMLControlEx() = default;

void CXMLControlEx::SetXmlDeclaration(const char* version, const char* encoding,
                                      const char* standalone) {
  m_strVersion = version != nullptr ? version : "";
  m_strEncoding = encoding != nullptr ? encoding : "";
  m_strStandalone = standalone != nullptr ? standalone : "";
}

void CXMLControlEx::GetXmlDeclaration(const char*, const char*, const char*) {}

int CXMLControlEx::XmlFromFile(const char* path, XmlValue& out, EM_ENCODING_PAGE page) {
  m_emEncodingPage = page;
  std::string text;
  if (path == nullptr || !ReadWholeFile(path, text) || text.empty()) return 0;
  NormaliseLineEnds(text);
  return ReadDocument(text.c_str(), text.size(), out);
}

int CXMLControlEx::XmlFromBuf(const char* text, XmlValue& out, EM_ENCODING_PAGE page) {
  m_emEncodingPage = page;
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  if (memchr(text, '\r', length) == nullptr) return ReadDocument(text, length, out);
  std::string copy(text, length);
  NormaliseLineEnds(copy);
  return ReadDocument(copy.c_str(), copy.size(), out);
}

int CXMLControlEx::ReadDocument(const char* text, size_t length, XmlValue& out) {
  if (NestsDeeperThan(text, length, vantor::kXmlMaxDepth)) return 0;
  TiXmlDocument document;
  document.SetTabSize(0);  // no row and column tracking: positions are never reported
  document.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  if (document.Error()) return 0;
  const TiXmlNode* first = document.FirstChild();
  if (const TiXmlDeclaration* declaration = first != nullptr ? first->ToDeclaration() : nullptr) {
    m_strVersion = declaration->Version();
    m_strEncoding = declaration->Encoding();
    m_strStandalone = declaration->Standalone();
  }
  MapElements(document.FirstChildElement(), out, m_emEncodingPage);
  return 1;
}

int CXMLControlEx::XmlToFile(const char* path, const XmlValue& value) {
  if (path == nullptr) return 0;
  return WriteDocument(value, true, path, nullptr);
}

int CXMLControlEx::XmlToBuf(std::string& out, const XmlValue& value) {
  return WriteDocument(value, false, nullptr, &out);
}

int CXMLControlEx::WriteDocument(const XmlValue& value, bool to_file, const char* path,
                                 std::string* out) {
  if (!AdmitTree(value)) return 0;
  TiXmlDocument document;
  if (to_file && (!m_strVersion.empty() || !m_strEncoding.empty() || !m_strStandalone.empty())) {
    document.LinkEndChild(new TiXmlDeclaration(m_strVersion, m_strEncoding, m_strStandalone));
  }
  try {
    if (!BuildTree(document, value)) return 0;
  } catch (const TooDeep&) {
    return 0;
  }
  if (!to_file) {
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    *out = printer.Str();
    return 1;
  }
  // TinyXML prints into memory, then the file service replaces the file
  // whole, so a failed write leaves the old file as it was.
  char* text = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&text, &length);
  if (memory == nullptr) return 0;
  bool written = document.SaveFile(memory);
  written = fclose(memory) == 0 && written;
  std::unique_ptr<char, decltype(&free)> owned(text, &free);
  if (!written || text == nullptr) return 0;
  return vantor::port::WriteWholeFile(path, text, length).ok() ? 1 : 0;
}

char* CXMLControlEx::UTF8ToGBK(const char* text) {
  return ToCallerBuffer(text != nullptr ? ConvertText(text, kCodePageUtf8, kCodePageAnsi)
                                        : std::string());
}

char* CXMLControlEx::GBKToUTF8(const char* text) {
  return ToCallerBuffer(text != nullptr ? ConvertText(text, kCodePageAnsi, kCodePageUtf8)
                                        : std::string());
}
