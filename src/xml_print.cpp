// The binder's writer. One iterative walk of the value tree decides the
// element tree that the member rules give (elements, attributes, text nodes
// and whether each text is plain, CDATA or protected by character
// references) and hands it to a sink: the printer appends the bytes TinyXML's
// printers would give for that element tree, the builder makes the TinyXML
// nodes themselves. Each node is visited once, so writing is linear in the
// size of the tree (attributes included).
#include "xml_print.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "port/codepage.h"
#include "vantor/XMLControlEx.h"
#include "xml_value_access.h"

namespace vantor::detail {
namespace {

const char kPri[] = "_Pri";
const unsigned kCodePageUtf8 = 65001;
const unsigned kCodePageAnsi = 0;

using Members = XmlValue::ValueStruct;
using Items = XmlValue::ValueArray;

// ---------------------------------------------------------------------------
// Text nodes

// What the reader does to element text: white space (isspace, as TinyXML's
// IsWhiteSpace) only: the text node is dropped.
bool IsBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (!isspace(c) && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A text node as it goes into the element tree: its value (UTF-8) and
// whether it is a CDATA section.
struct TextNode {
  std::string storage;
  const std::string* value = nullptr;
  bool cdata = false;
};

// Element text (in the ANSI code page) as a text node that the reader gives
// back unchanged wherever TinyXML's printer allows it: plain text, unless
// the reader would condense or drop it (leading, trailing or repeated
// spaces; text of white space only), which goes as a CDATA section. Text
// that cannot be one CDATA section that reads back the same (it holds "]]>",
// a NUL byte, which the printer cuts CDATA at, or a CR, which the reader
// turns into LF) stays plain, unless it is white space only, and its spaces
// are condensed on the next read. Empty text stays plain (it reads back as
// an empty member).
void MakeTextNode(const std::string& ansi, TextNode& node) {
  if (SameInUtf8AndAnsi(ansi)) {
    node.value = &ansi;
  } else {
    node.storage = vantor::port::WideToMultiByte(vantor::port::MultiByteToWide(ansi, kCodePageAnsi),
                                                 kCodePageUtf8);
    node.value = &node.storage;
  }
  const std::string& text = *node.value;
  node.cdata = false;
  if (text.empty()) return;
  if (IsBlank(text)) {
    node.cdata = true;
    return;
  }
  const bool condensed =
      text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos;
  node.cdata = condensed && text.find("]]>") == std::string::npos &&
               memchr(text.data(), '\0', text.size()) == nullptr &&
               memchr(text.data(), '\r', text.size()) == nullptr;
}

// ---------------------------------------------------------------------------
// The walk

// The shape of an element, which decides how the printers lay it out.
enum class Shape {
  kEmpty,    // no child nodes
  kOneText,  // exactly one child, a text node
  kMany,     // anything else
};

// Thrown inside the walk when the tree nests deeper than kXmlMaxDepth.
struct TooDeep {};

// What an element holds: the members of a struct, the items of an array (all
// elements named item_name), or one text; then, optionally, one more text (a
// top-level "_Pri" string).
struct Content {
  const Members* members = nullptr;
  bool strings_are_text = false;  // the struct has a member "_Pri"
  const Items* items = nullptr;
  const std::string* item_name = nullptr;
  const std::string* text = nullptr;
  const std::string* trailing_text = nullptr;
};

// The "_Pri" member of a struct: a struct gives attributes, a string a text
// node; an array cannot be either.
const XmlValue* PriOf(const Members& members) {
  auto pri = members.find(kPri);
  return pri != members.end() ? &pri->second : nullptr;
}

Content StructContent(const XmlValue& value) {
  Content c;
  c.members = &XmlValueAccess::Struct(value);
  c.strings_are_text = c.members->count(kPri) != 0;
  return c;
}

// Counts the child nodes of content, stopping at two; sets *text_child to the
// one child when it is a text node.
int CountChildren(const Content& c, const std::string** text_child) {
  int count = 0;
  *text_child = nullptr;
  auto add_items = [&count](const Items& items) {
    // Items, flattening arrays in arrays (without recursion).
    std::vector<std::pair<const Items*, size_t>> nested;
    const Items* at = &items;
    size_t i = 0;
    for (;;) {
      if (count >= 2) return;
      if (i == at->size()) {
        if (nested.empty()) return;
        at = nested.back().first;
        i = nested.back().second;
        nested.pop_back();
        continue;
      }
      const XmlValue& item = (*at)[i++];
      switch (item.getType()) {
        case XmlValue::TYPE_NONE:
          break;
        case XmlValue::TYPE_ARRAY:
          nested.emplace_back(at, i);
          at = &XmlValueAccess::Array(item);
          i = 0;
          break;
        default:
          ++count;
      }
    }
  };
  if (c.members != nullptr) {
    for (auto m = c.members->begin(); m != c.members->end() && count < 2; ++m) {
      const XmlValue& v = m->second;
      if (m->first == kPri) {
        if (v.getType() == XmlValue::TYPE_ARRAY)
          throw XmlException("type error: expected a struct");
        if (v.getType() == XmlValue::TYPE_STRING && ++count == 1) {
          *text_child = &XmlValueAccess::String(v);
        }
        continue;
      }
      switch (v.getType()) {
        case XmlValue::TYPE_NONE:
          break;
        case XmlValue::TYPE_STRING:
          if (++count == 1 && c.strings_are_text) *text_child = &XmlValueAccess::String(v);
          break;
        case XmlValue::TYPE_STRUCT:
          ++count;
          break;
        case XmlValue::TYPE_ARRAY:
          add_items(XmlValueAccess::Array(v));
          break;
      }
    }
  }
  if (c.items != nullptr) add_items(*c.items);
  if (c.text != nullptr && ++count == 1) *text_child = c.text;
  if (c.trailing_text != nullptr && count < 2 && ++count == 1) *text_child = c.trailing_text;
  if (count != 1) *text_child = nullptr;
  return count;
}

template <class Sink>
class Walker {
 public:
  explicit Walker(Sink& sink) : m_sink(sink) {}

  // Writes element name (at depth, the root being 1) with the attributes of
  // attrs and then extra (either may be null), holding content.
  void Element(const std::string& name, int depth, const XmlValue* attrs, const XmlValue* extra,
               const Content& content) {
    Open(name, depth, attrs, extra, content);
    Run();
  }

  // A root element name holding an element name that holds text.
  void StringRoot(const std::string& name, const std::string& text) {
    m_sink.Open(name, 1, nullptr, nullptr, Shape::kMany, false);
    Content c;
    c.text = &text;
    Leaf(name, 2, c);
    m_sink.Close(name, 1, Shape::kMany);
  }

 private:
  struct Frame {
    const std::string* name;  // of the element the frame writes into
    int depth;                // of that element
    bool closes;              // the frame ends its element
    Content content;
    Members::const_iterator next, end;
    size_t index = 0;
    int stage = 0;  // 0 members, 1 items, 2 text, 3 trailing text, 4 done
  };

  // Stacks the frame that writes content into element name and then ends it.
  void PushElement(const std::string& name, int depth, const Content& content) {
    Frame frame;
    frame.name = &name;
    frame.depth = depth;
    frame.closes = true;
    frame.content = content;
    if (content.members != nullptr) {
      frame.next = content.members->begin();
      frame.end = content.members->end();
    }
    m_stack.push_back(frame);
  }

  static const Members* Attributes(const XmlValue* pri) {
    return pri != nullptr && pri->getType() == XmlValue::TYPE_STRUCT ? &XmlValueAccess::Struct(*pri)
                                                                     : nullptr;
  }

  void Text(const std::string& ansi) {
    TextNode node;
    MakeTextNode(ansi, node);
    m_sink.Text(node, Shape::kMany);
  }

  // A member (name, value) written into the element of frame at (value not
  // "_Pri").
  void Member(const Frame& at, const std::string& name, const XmlValue& value,
              bool strings_are_text) {
    switch (value.getType()) {
      case XmlValue::TYPE_NONE:
        break;
      case XmlValue::TYPE_STRING:
        if (strings_are_text) {
          Text(XmlValueAccess::String(value));
        } else {
          Content c;
          c.text = &XmlValueAccess::String(value);
          Leaf(name, at.depth + 1, c);
        }
        break;
      case XmlValue::TYPE_STRUCT: {
        const Members& members = XmlValueAccess::Struct(value);
        Open(name, at.depth + 1, PriOf(members), nullptr, StructContent(value));
        break;
      }
      case XmlValue::TYPE_ARRAY: {
        Frame frame;
        frame.name = at.name;
        frame.depth = at.depth;
        frame.closes = false;
        frame.content.items = &XmlValueAccess::Array(value);
        frame.content.item_name = &name;
        frame.stage = 1;
        m_stack.push_back(frame);
        break;
      }
    }
  }

  // An element with at most a text: written at once.
  void Leaf(const std::string& name, int depth, const Content& c) {
    if (depth > vantor::kXmlMaxDepth) throw TooDeep();
    TextNode node;
    MakeTextNode(*c.text, node);
    m_sink.Open(name, depth, nullptr, nullptr, Shape::kOneText, node.cdata);
    m_sink.Text(node, Shape::kOneText);
    m_sink.Close(name, depth, Shape::kOneText);
  }

  // An element whose content goes on the stack (or is written at once).
  void Open(const std::string& name, int depth, const XmlValue* attrs, const XmlValue* extra,
            const Content& content) {
    if (depth > vantor::kXmlMaxDepth) throw TooDeep();
    const std::string* text_child;
    const int count = CountChildren(content, &text_child);
    if (count == 0) {
      m_sink.Open(name, depth, Attributes(attrs), Attributes(extra), Shape::kEmpty, false);
      m_sink.Close(name, depth, Shape::kEmpty);
      return;
    }
    if (text_child != nullptr) {
      TextNode node;
      MakeTextNode(*text_child, node);
      m_sink.Open(name, depth, Attributes(attrs), Attributes(extra), Shape::kOneText, node.cdata);
      m_sink.Text(node, Shape::kOneText);
      m_sink.Close(name, depth, Shape::kOneText);
      return;
    }
    m_sink.Open(name, depth, Attributes(attrs), Attributes(extra), Shape::kMany, false);
    PushElement(name, depth, content);
  }

  void Run() {
    while (!m_stack.empty()) {
      Frame& top = m_stack.back();
      const Content& c = top.content;
      switch (top.stage) {
        case 0:
          if (c.members == nullptr || top.next == top.end) {
            top.stage = 1;
            continue;
          }
          {
            const auto member = top.next++;
            const Frame at = top;  // Member may grow the stack
            if (member->first == kPri) {
              // Attributes are printed with the element; a string is text.
              if (member->second.getType() == XmlValue::TYPE_STRING) {
                Text(XmlValueAccess::String(member->second));
              } else if (member->second.getType() == XmlValue::TYPE_ARRAY) {
                throw XmlException("type error: expected a struct");
              }
              continue;
            }
            Member(at, member->first, member->second, c.strings_are_text);
          }
          continue;
        case 1:
          if (c.items == nullptr || top.index == c.items->size()) {
            top.stage = 2;
            continue;
          }
          {
            const XmlValue& item = (*c.items)[top.index++];
            const Frame at = top;
            Member(at, *c.item_name, item, false);
          }
          continue;
        case 2:
          top.stage = 3;
          if (c.text != nullptr) Text(*c.text);
          continue;
        case 3:
          top.stage = 4;
          if (c.trailing_text != nullptr) Text(*c.trailing_text);
          continue;
        default: {
          const Frame done = top;
          m_stack.pop_back();
          if (done.closes) m_sink.Close(*done.name, done.depth, Shape::kMany);
        }
      }
    }
  }

  Sink& m_sink;
  std::vector<Frame> m_stack;
};

// Writes the whole tree through sink. False when it yields no root element.
template <class Sink>
bool WalkTree(const XmlValue& value, Sink& sink) {
  Walker<Sink> walker(sink);
  switch (value.getType()) {
    case XmlValue::TYPE_STRUCT: {
      const Members& members = XmlValueAccess::Struct(value);
      auto root = members.begin();
      while (root != members.end() && root->first == kPri) ++root;
      if (root == members.end()) return false;
      const std::string& name = root->first;
      const XmlValue& member = root->second;
      const XmlValue* top_pri = PriOf(members);
      if (top_pri != nullptr && top_pri->getType() == XmlValue::TYPE_ARRAY) {
        throw XmlException("type error: expected a struct");
      }
      Content c;
      if (top_pri != nullptr && top_pri->getType() == XmlValue::TYPE_STRING) {
        c.trailing_text = &XmlValueAccess::String(*top_pri);
      }
      const XmlValue* own_pri = nullptr;
      switch (member.getType()) {
        case XmlValue::TYPE_NONE:
          break;
        case XmlValue::TYPE_STRING:
          if (top_pri != nullptr) {
            // The text goes into the root itself.
            c.text = &XmlValueAccess::String(member);
          } else {
            walker.StringRoot(name, XmlValueAccess::String(member));
            return true;
          }
          break;
        case XmlValue::TYPE_STRUCT: {
          const Content own = StructContent(member);
          c.members = own.members;
          c.strings_are_text = own.strings_are_text;
          own_pri = PriOf(*own.members);
          break;
        }
        case XmlValue::TYPE_ARRAY:
          c.items = &XmlValueAccess::Array(member);
          c.item_name = &name;
          break;
      }
      walker.Element(name, 1, own_pri, top_pri, c);
      return true;
    }
    case XmlValue::TYPE_ARRAY: {
      const Items& items = XmlValueAccess::Array(value);
      if (items.empty()) return false;
      const XmlValue& first = items[0];
      static const std::string kNoName;
      const std::string* name = &kNoName;
      if (first.getType() == XmlValue::TYPE_STRING || first.getType() == XmlValue::TYPE_ARRAY) {
        throw XmlException("type error: expected a struct");
      }
      if (first.getType() == XmlValue::TYPE_STRUCT) {
        const Members& members = XmlValueAccess::Struct(first);
        auto array_name = members.find("ARRAY_NAME");
        if (array_name != members.end() && array_name->second.Exist()) {
          if (array_name->second.getType() != XmlValue::TYPE_STRING) {
            throw XmlException("type error");
          }
          name = &XmlValueAccess::String(array_name->second);
        }
      }
      Content c;
      c.items = &items;
      c.item_name = name;
      walker.Element(*name, 1, nullptr, nullptr, c);
      return true;
    }
    case XmlValue::TYPE_STRING: {
      const std::string& text = XmlValueAccess::String(value);
      if (text.empty()) return false;
      walker.StringRoot(text, text);
      return true;
    }
    case XmlValue::TYPE_NONE:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Printing

// Bytes that TinyXML's escaping changes: & < > " ' and those below 32.
struct EscapeTable {
  bool special[256];
  EscapeTable() {
    for (int c = 0; c < 256; ++c) special[c] = c < 32 || strchr("&<>\"'", c) != nullptr;
  }
};
const EscapeTable kEscape;

// Appends text up to its first NUL byte, as TinyXML prints names through
// their C strings.
void AppendCString(std::string& out, const std::string& text) {
  const void* nul = memchr(text.data(), '\0', text.size());
  out.append(text.data(), nul != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(nul) - text.data())
                              : text.size());
}

class Printer {
 public:
  Printer(XmlPrintStyle style, std::string& out)
      : m_file(style == XmlPrintStyle::kFile), m_out(out) {}

  void Open(const std::string& name, int depth, const Members* attrs, const Members* extra,
            Shape shape, bool cdata) {
    if (m_file) {
      if (depth > 1) m_out += '\n';
      Indent(depth - 1);
    }
    m_out += '<';
    AppendCString(m_out, name);
    if (attrs != nullptr) {
      for (const auto& [attr, value] : *attrs) {
        const XmlValue* shown = &value;
        // The root's own value is set first (and checked) even where the
        // top-level "_Pri" then replaces it.
        if (value.getType() != XmlValue::TYPE_STRING && value.getType() != XmlValue::TYPE_NONE) {
          throw XmlException("type error");
        }
        if (extra != nullptr) {
          auto over = extra->find(attr);
          if (over != extra->end()) shown = &over->second;
        }
        Attribute(attr, *shown);
      }
    }
    if (extra != nullptr) {
      for (const auto& [attr, value] : *extra) {
        if (attrs == nullptr || attrs->count(attr) == 0) Attribute(attr, value);
      }
    }
    switch (shape) {
      case Shape::kEmpty:
        m_out += m_file ? " />" : " />\n";
        break;
      case Shape::kOneText:
        m_out += '>';
        if (!m_file && cdata) m_out += '\n';
        break;
      case Shape::kMany:
        m_out += m_file ? ">" : ">\n";
        break;
    }
    m_depth = depth;
  }

  // A text node of the element last opened or of the element being filled.
  void Text(const TextNode& node, Shape parent_shape) {
    if (node.cdata) {
      if (m_file) {
        m_out += '\n';
        Indent(m_depth);
      }
      m_out += "<![CDATA[";
      AppendCString(m_out, *node.value);
      m_out += "]]>\n";
      return;
    }
    EncodeXmlText(*node.value, m_out);
    if (!m_file && parent_shape == Shape::kMany) m_out += '\n';
  }

  void Close(const std::string& name, int depth, Shape shape) {
    if (shape == Shape::kEmpty) {
      m_depth = depth - 1;
      return;
    }
    if (m_file && shape == Shape::kMany) {
      m_out += '\n';
      Indent(depth - 1);
    }
    m_out += "</";
    AppendCString(m_out, name);
    m_out += m_file ? ">" : ">\n";
    m_depth = depth - 1;
  }

 private:
  void Indent(int levels) {
    for (int i = 0; i < levels; ++i) m_out += "    ";
  }

  void Attribute(const std::string& name, const XmlValue& value) {
    if (value.getType() != XmlValue::TYPE_STRING && value.getType() != XmlValue::TYPE_NONE) {
      throw XmlException("type error");
    }
    static const std::string kEmpty;
    const std::string& text =
        value.getType() == XmlValue::TYPE_STRING ? XmlValueAccess::String(value) : kEmpty;
    m_out += ' ';
    EncodeXmlText(name, m_out);
    const char quote = text.find('"') == std::string::npos ? '"' : '\'';
    m_out += '=';
    m_out += quote;
    EncodeXmlText(text, m_out);
    m_out += quote;
  }

  bool m_file;
  std::string& m_out;
  int m_depth = 0;  // the element whose children are being printed
};

// ---------------------------------------------------------------------------
// Building TinyXML nodes

class Builder {
 public:
  explicit Builder(TiXmlDocument& document) : m_document(document) {}

  void Open(const std::string& name, int, const Members* attrs, const Members* extra, Shape, bool) {
    auto* element = new TiXmlElement(name);
    if (m_open.empty()) {
      m_document.LinkEndChild(element);
    } else {
      m_open.back()->LinkEndChild(element);
    }
    m_open.push_back(element);
    for (const Members* set : {attrs, extra}) {
      if (set == nullptr) continue;
      for (const auto& [attr, value] : *set) {
        if (value.getType() == XmlValue::TYPE_STRING) {
          element->SetAttribute(attr, XmlValueAccess::String(value));
        } else if (value.getType() == XmlValue::TYPE_NONE) {
          element->SetAttribute(attr, std::string());
        } else {
          throw XmlException("type error");
        }
      }
    }
  }

  void Text(const TextNode& node, Shape) {
    auto* text = new TiXmlText(*node.value);
    text->SetCDATA(node.cdata);
    m_open.back()->LinkEndChild(text);
  }

  void Close(const std::string&, int, Shape) { m_open.pop_back(); }

 private:
  TiXmlDocument& m_document;
  std::vector<TiXmlElement*> m_open;
};

}  // namespace

bool SameInUtf8AndAnsi(const std::string& text) {
  if (vantor::port::GetAnsiCodePage() == vantor::port::kCpUtf16Le) return false;
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

void EncodeXmlText(const std::string& text, std::string& out) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of bytes that need no escaping are copied at once.
    size_t run = i;
    while (run < n && !kEscape.special[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "&#x%02X;", static_cast<unsigned>(c));
      out += buf;
    }
  }
}

bool PrintXmlTree(const XmlValue& value, XmlPrintStyle style, const XmlDeclarationText* declaration,
                  std::string& out) {
  std::string text;
  if (style == XmlPrintStyle::kFile && declaration != nullptr && !declaration->Empty()) {
    // As TiXmlDeclaration prints itself: only the parts that are set.
    text += "<?xml ";
    const std::pair<const char*, const std::string*> parts[] = {
        {"version", &declaration->version},
        {"encoding", &declaration->encoding},
        {"standalone", &declaration->standalone}};
    for (const auto& [label, part] : parts) {
      if (part->empty()) continue;
      text += label;
      text += "=\"";
      AppendCString(text, *part);
      text += "\" ";
    }
    text += "?>\n";
  }
  Printer printer(style, text);
  try {
    if (!WalkTree(value, printer)) return false;
  } catch (const TooDeep&) {
    return false;
  }
  if (style == XmlPrintStyle::kFile) text += '\n';
  out.swap(text);
  return true;
}

bool BuildXmlElementTree(const XmlValue& value, const XmlDeclarationText* declaration,
                         TiXmlDocument& document) {
  if (declaration != nullptr && !declaration->Empty()) {
    document.LinkEndChild(
        new TiXmlDeclaration(declaration->version, declaration->encoding, declaration->standalone));
  }
  Builder builder(document);
  try {
    return WalkTree(value, builder);
  } catch (const TooDeep&) {
    return false;
  }
}

}  // namespace vantor::detail
