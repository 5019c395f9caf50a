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
#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "freed_blocks.h"
#include "port/codepage.h"
#include "port/filesystem.h"
#include "port/thread.h"
#include "xml_print.h"
#include "xml_value_access.h"

using vantor::detail::XmlValueAccess;

namespace {

const char kPri[] = "_Pri";
const unsigned kCodePageUtf8 = vantor::port::kCpUtf8;
const unsigned kCodePageAnsi = 0;

// ----------------------------------------------------------------------------
// Text conversion

// Converts text between UTF-8 and the ANSI code page through wide text.
// Text that is the same in both is passed on as it is (moved, when the
// caller gives it up).
std::string ConvertText(std::string text, unsigned from, unsigned to) {
  if (vantor::detail::SameInUtf8AndAnsi(text)) return text;
  return vantor::port::WideToMultiByte(vantor::port::MultiByteToWide(text, from), to);
}

// The text TinyXML holds for node, taken over: the document is read once and
// then discarded, so its strings are moved into the value tree instead of
// being copied (one allocation and one copy less per long text).
std::string&& TakeValue(const TiXmlNode& node) {
  return std::move(const_cast<std::string&>(node.ValueStr()));
}
std::string&& TakeValue(const TiXmlAttribute& attribute) {
  return std::move(const_cast<std::string&>(attribute.ValueStr()));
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

// Bytes of NUL after the text handed to TinyXML. After the lead byte of a
// multi-byte character the parser steps over the whole character (up to
// four bytes) without looking for the terminating NUL, so text that ends
// inside a character would make it read past the end of the caller's
// buffer; with four NUL bytes after the text it lands on a NUL.
const size_t kParsePadding = 4;

// True when text may end inside a multi-byte character.
bool NeedsPadding(const char* text, size_t length) {
  for (size_t i = length > kParsePadding ? length - kParsePadding : 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

// The limits checked before parsing. The attribute limit: TinyXML compares every
// attribute of an element with all those before it, so an element with n
// attributes costs n * n / 2 comparisons (40,000 take seconds). Which '<'
// starts an element is known only to the parser, so the check runs TinyXML's
// start-tag rules from every place that could start one (a superset of the
// elements it will make): the element name, then attributes (a name, '=',
// a quoted or bare value) until '/', '>', the end of the text or anything
// the parser refuses. Inside a quoted value it follows what makes the parser
// step over a closing quote: a character reference "&#...;" runs to the
// next ';', and in UTF-8 documents a lead byte takes the bytes of its
// character. A doubt counts one attribute more, never one fewer. The work
// is bounded: a text whose possible start tags overlap so much that the
// check would take more than a few passes over it is refused as well.
class Prescan {
 public:
  Prescan(const char* text, size_t length)
      : m_text(text), m_end(text + length), m_budget(8 * length + (1 << 20)) {
    // The parser's character classes, taken in the current locale as it
    // takes them.
    for (int c = 0; c < 256; ++c) {
      m_class[c] = static_cast<unsigned char>(
          (c >= 127 || isalpha(c) || c == '_' ? kNameStart : 0) |
          (c >= 127 || isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' ? kNameChar : 0) |
          (isspace(c) || c == '\n' || c == '\r' ? kSpace : 0));
    }
  }

 private:
  enum : unsigned char { kNameStart = 1, kNameChar = 2, kSpace = 4 };
  bool NameStart(unsigned char c) const { return (m_class[c] & kNameStart) != 0; }
  bool NameChar(unsigned char c) const { return (m_class[c] & kNameChar) != 0; }
  bool Space(unsigned char c) const { return (m_class[c] & kSpace) != 0; }
  // Bytes TinyXML takes for a character whose first byte is c in a UTF-8
  // document (its table: 0xC0, 0xC1 and 0xF5 to 0xFF take one byte).
  static int CharLength(unsigned char c) {
    if (c >= 0xF5) return 1;
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC2) return 2;
    return 1;
  }

  // True when p starts one of the three byte sequences that the parser
  // skips as white space in a UTF-8 document: EF BB BF (the byte-order
  // mark), EF BF BE and EF BF BF.
  bool ByteOrderMark(const char* p) const {
    if (m_end - p < 3 || static_cast<unsigned char>(p[0]) != 0xEF) return false;
    const unsigned char b1 = static_cast<unsigned char>(p[1]);
    const unsigned char b2 = static_cast<unsigned char>(p[2]);
    return (b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF));
  }

  // White space as the parser skips it: in a UTF-8 document also those
  // three-byte sequences, whole; elsewhere a 0xEF is a name byte.
  const char* SkipSpace(const char* p, bool utf8) {
    const char* start = p;
    while (p < m_end) {
      if (Space(static_cast<unsigned char>(*p))) {
        ++p;
      } else if (utf8 && ByteOrderMark(p)) {
        p += 3;
      } else {
        break;
      }
    }
    m_work += static_cast<size_t>(p - start);
    return p;
  }

  const char* SkipName(const char* p) {
    const char* start = p;
    while (p < m_end && NameChar(static_cast<unsigned char>(*p))) ++p;
    m_work += static_cast<size_t>(p - start);
    return p;
  }

  // The next ';' at or after p (m_end when none).
  const char* NextSemicolon(const char* p) {
    if (p >= m_semicolon_from && p <= m_semicolon) return m_semicolon;
    const char* hit = static_cast<const char*>(memchr(p, ';', static_cast<size_t>(m_end - p)));
    m_work += static_cast<size_t>((hit != nullptr ? hit : m_end) - p);
    m_semicolon_from = p;
    m_semicolon = hit != nullptr ? hit : m_end;
    return m_semicolon;
  }

  // Attributes of the start tag whose name begins at p, up to one more than
  // the limit; *tag_end: where the parser could at the latest be done with
  // the tag (when the count is within the limit).
  int Count(const char* p, bool utf8, const char** tag_end = nullptr) {
    int count = 0;
    // The parser skips white space between '<' and the name.
    p = SkipSpace(p, utf8);
    if (p < m_end && NameStart(static_cast<unsigned char>(*p))) p = SkipName(p);
    while (count <= vantor::kXmlMaxAttributes && m_work <= m_budget) {
      p = SkipSpace(p, utf8);
      if (p >= m_end || *p == '/' || *p == '>') break;
      if (!NameStart(static_cast<unsigned char>(*p))) break;
      if (!SkipAttribute(p, utf8)) break;
      ++count;
    }
    if (tag_end != nullptr) *tag_end = p;
    return count;
  }

  // One attribute (name, '=', value) from p; false when the parser would
  // stop in it. p is left after what was read.
  bool SkipAttribute(const char*& p, bool utf8) {
    p = SkipSpace(SkipName(p), utf8);
    if (p >= m_end || *p != '=') return false;
    p = SkipSpace(p + 1, utf8);
    if (p >= m_end) return false;
    const char quote = *p;
    if (quote == '\'' || quote == '"') {
      const char* start = ++p;
      while (p < m_end && *p != quote) {
        if (*p == '&' && p + 2 < m_end && p[1] == '#') {
          p = NextSemicolon(p + 2) + 1;
        } else {
          p += utf8 ? CharLength(static_cast<unsigned char>(*p)) : 1;
        }
      }
      if (p > start) m_work += static_cast<size_t>(p - start);
      if (p >= m_end) return false;
      ++p;
    } else {
      const char* start = p;
      while (p < m_end && !Space(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>') ++p;
      m_work += static_cast<size_t>(p - start);
    }
    return true;
  }

 public:
  // An upper bound of the element depth TinyXML can reach in the text, so
  // that a deep document is refused before the parser spends time growing
  // with the square of its depth. Every place that could start an element
  // counts one level; a "</" counts one level less only when no reading of
  // the text could have it inside something else: a start tag (followed
  // from every place that could start one, as for the attribute check), a
  // comment, CDATA section, declaration or other "<!"/"<?" markup, a
  // character reference ("&#" to the next ';') or the bytes a UTF-8 lead
  // byte takes. A start tag that ends in "/>" in every reading closes its
  // level again. SIZE_MAX when the work budget runs out or a start tag could
  // hold more than kXmlMaxAttributes attributes.
  size_t DepthBound() {
    const bool utf8_leads = HasLeadByte();
    // Without lead bytes and character references only '<' matters.
    const bool only_tags = !utf8_leads && !HasCharacterReference();
    size_t depth = 0;
    size_t deepest = 0;
    const char* covered = nullptr;  // the end of the furthest region begun so far
    auto cover = [&covered](const char* end) {
      if (covered == nullptr || end > covered) covered = end;
    };
    for (const char* p = m_text; p < m_end; ++p) {
      if (m_work > m_budget) return SIZE_MAX;
      if (only_tags) {
        p = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(m_end - p)));
        if (p == nullptr) break;
      }
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c >= 0xC0) {
        cover(p + CharLength(c) - 1);
        continue;
      }
      if (c == '&' && p + 1 < m_end && p[1] == '#') {
        cover(NextSemicolon(p + 2));
        continue;
      }
      if (c != '<') continue;
      ++m_work;
      const char* next = p + 1;
      if (next < m_end && *next == '/') {
        if ((covered == nullptr || p > covered) && depth > 0) --depth;
        continue;
      }
      if (next < m_end && NameStart(static_cast<unsigned char>(*next))) {
        if (++depth > deepest) deepest = depth;
        const char* end;
        if (Count(next, false, &end) > vantor::kXmlMaxAttributes) return SIZE_MAX;
        cover(end);
        bool empty_tag = EndsEmptyTag(end);
        if (utf8_leads) {
          if (Count(next, true, &end) > vantor::kXmlMaxAttributes) return SIZE_MAX;
          cover(end);
          empty_tag = empty_tag && EndsEmptyTag(end);
        }
        // An empty-element tag closes what it opened; when the parser does
        // not read it as one (or not as a tag at all) the level it counted
        // was never open either.
        if (empty_tag) --depth;
        continue;
      }
      // A comment or CDATA section that no reading can have inside something
      // else is one in every reading; the parser takes it byte by byte to
      // its first end marker, so no element starts within it and the scan
      // goes on after it (a commented-out or quoted stretch of markup does
      // not count towards the depth).
      const bool settled = covered == nullptr || p > covered;
      if (StartsWith(p, "<!--") || StartsWith(p, "<![CDATA[")) {
        const bool comment = p[2] == '-';
        const char* marker = Next(p + (comment ? 4 : 9), comment ? "-->" : "]]>");
        if (marker == m_end) {
          if (settled) break;  // unterminated: nothing after it is markup
          cover(m_end);
        } else if (settled) {
          p = marker + 2;
        } else {
          cover(marker + 2);
        }
      } else if (m_end - p >= 5 && strncasecmp(p, "<?xml", 5) == 0) {
        cover(DeclarationEnd(p + 5, false));
        if (utf8_leads) cover(DeclarationEnd(p + 5, true));
      } else {
        cover(Next(p + 1, ">"));
      }
    }
    return deepest;
  }

 private:
  // True when the text holds a byte that starts a multi-byte character.
  bool HasLeadByte() const {
    const char* p = m_text;
    // Eight bytes at a time while none has its top bit set.
    for (; m_end - p >= 8; p += 8) {
      uint64_t word;
      memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    for (; p < m_end; ++p) {
      if (static_cast<unsigned char>(*p) >= 0xC0) return true;
    }
    return false;
  }

  // True when the text holds "&#". memchr for '&' outruns memmem on
  // documents where '&' is rare next to the other bytes.
  bool HasCharacterReference() const {
    for (const char* p = m_text;; ++p) {
      p = static_cast<const char*>(memchr(p, '&', static_cast<size_t>(m_end - p)));
      if (p == nullptr || m_end - p < 2) return false;
      if (p[1] == '#') return true;
    }
  }

  // True when a start tag whose attributes end at p ends there with "/>",
  // so that the parser reads it as an empty element.
  bool EndsEmptyTag(const char* p) const {
    return m_work <= m_budget && m_end - p >= 2 && p[0] == '/' && p[1] == '>';
  }

  bool StartsWith(const char* p, const char* token) const {
    const size_t n = strlen(token);
    return static_cast<size_t>(m_end - p) >= n && memcmp(p, token, n) == 0;
  }

  // The next token at or after p (m_end when none).
  const char* Next(const char* p, const char* token) {
    const size_t n = strlen(token);
    if (p >= m_end) return m_end;
    const char* hit = static_cast<const char*>(memmem(p, static_cast<size_t>(m_end - p), token, n));
    m_work += static_cast<size_t>((hit != nullptr ? hit : m_end) - p);
    return hit != nullptr ? hit : m_end;
  }

  // Where the parser is done with a declaration at the latest: '>' outside
  // the quoted values of its version, encoding and standalone attributes.
  const char* DeclarationEnd(const char* p, bool utf8) {
    while (p < m_end && m_work <= m_budget) {
      if (*p == '>') return p;
      p = SkipSpace(p, utf8);
      if (p >= m_end) break;
      if (static_cast<size_t>(m_end - p) >= 7 &&
          (strncasecmp(p, "version", 7) == 0 || strncasecmp(p, "encoding", 8) == 0 ||
           strncasecmp(p, "standalone", 10) == 0)) {
        if (!SkipAttribute(p, utf8)) return p;
      } else {
        const char* start = p;
        while (p < m_end && *p != '>' && !Space(static_cast<unsigned char>(*p))) ++p;
        m_work += static_cast<size_t>(p - start);
      }
    }
    return m_end;
  }

  unsigned char m_class[256];
  const char* m_text;
  const char* m_end;
  size_t m_budget;
  size_t m_work = 0;
  const char* m_semicolon_from = nullptr;
  const char* m_semicolon = nullptr;
};

// Stack for one level of TinyXML's recursive parse (and of its recursive
// release of the document), with room to spare: a level takes about 300
// bytes in the Debian build.
const size_t kStackPerLevel = 1024;
const size_t kStackBase = 1 << 20;
// Documents that may nest deeper than this are refused before parsing (the
// parser's time grows with the square of the depth); the limit on what is
// read is kXmlMaxDepth.
const size_t kDeepParse = 4096;

// Deepest element nesting and most attributes on one element of a parsed
// document, walked without recursion.
void Measure(const TiXmlDocument& document, int& depth, int& attributes) {
  depth = 0;
  attributes = 0;
  int level = 0;
  const TiXmlNode* node = document.FirstChild();
  while (node != nullptr) {
    if (const TiXmlElement* element = node->ToElement()) {
      ++level;
      if (level > depth) depth = level;
      int count = 0;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
        ++count;
      if (count > attributes) attributes = count;
      if (const TiXmlNode* child = element->FirstChild()) {
        node = child;
        continue;
      }
      --level;
    }
    // Next sibling, or the next sibling of the nearest ancestor that has one.
    while (node != nullptr && node->NextSibling() == nullptr) {
      node = node->Parent();
      if (node == nullptr || node->ToDocument() != nullptr) {
        node = nullptr;
        break;
      }
      --level;
    }
    if (node != nullptr) node = node->NextSibling();
  }
}

// One parse: text (with kParsePadding NUL bytes after it, or a tail that
// needs none) into a new document, refused (null) when it does not parse or
// exceeds the depth or attribute limits. A refused document is released
// here, on the stack that parsed it.
struct ParseJob {
  const char* text;
  TiXmlDocument* document = nullptr;
  std::exception_ptr error;
};

void RunParse(ParseJob& job, bool measure) {
  try {
    std::unique_ptr<TiXmlDocument> document(new TiXmlDocument);
    document->SetTabSize(0);  // no row and column tracking: positions are never reported
    document->Parse(job.text, nullptr, TIXML_ENCODING_UNKNOWN);
    if (document->Error()) return;
    if (!measure) {
      job.document = document.release();
      return;
    }
    int depth;
    int attributes;
    Measure(*document, depth, attributes);
    if (depth > vantor::kXmlMaxDepth || attributes > vantor::kXmlMaxAttributes) return;
    job.document = document.release();
  } catch (...) {
    job.error = std::current_exception();
  }
}

void ParseThreadEntry(void* arg) { RunParse(*static_cast<ParseJob*>(arg), true); }

// Parses on a thread of its own whose stack holds levels levels of the
// parser's recursion. False when the thread or its stack cannot be made.
bool ParseOnLargeStack(ParseJob& job, size_t levels) {
  if (levels > (SIZE_MAX / 2 - kStackBase) / kStackPerLevel) return false;
  return vantor::port::RunOnSizedStack(ParseThreadEntry, &job,
                                       kStackBase + levels * kStackPerLevel);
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

// members[name], inserted at the end without a search when name sorts
// after every member: children mostly come in the byte order of their names
// (XmlToBuf writes them so), and then each insertion skips the lookup.
XmlValue& MemberOf(XmlValue::ValueStruct& members, const std::string& name) {
  if (members.empty() || members.rbegin()->first < name) {
    return members
        .emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(name),
                      std::forward_as_tuple())
        ->second;
  }
  return members[name];
}

// The member of parent that receives the next element called name, by the
// sibling rule: a name that already holds a value repeats, and the repetition
// is appended to the end of that name's array; an absent or empty member is
// the slot itself. The first-child rule (first_child) takes the member as it
// is. parent becomes a struct (or throws "type error: expected a struct").
// When the member becomes an array, the array is sized at once for the run
// of siblings of that name that element starts.
XmlValue* SelectSlot(XmlValue& parent, const TiXmlElement& element, bool first_child) {
  const std::string& name = element.ValueStr();
  XmlValue::ValueStruct& members = XmlValueAccess::AsStruct(parent);
  XmlValue& member = MemberOf(members, name);
  if (first_child || !member.Exist()) return &member;
  if (member.getType() != XmlValue::TYPE_ARRAY) {
    // A string or struct becomes the first of an array.
    size_t run = 1;
    for (const TiXmlElement* e = element.NextSiblingElement();
         e != nullptr && e->ValueStr() == name; e = e->NextSiblingElement()) {
      ++run;
    }
    XmlValueAccess::ToArray(member, 1 + run);
  }
  XmlValue::ValueArray& array = XmlValueAccess::Array(member);
  array.emplace_back();
  return &array.back();
}

// Text and attributes of element into its slot.
void ReadElementContent(const TiXmlElement& element, XmlValue& slot, EM_ENCODING_PAGE page) {
  const TiXmlNode* first = element.FirstChild();
  if (first != nullptr && first->ToText() != nullptr) {
    if (page == EM_ENCODING_GBK) {
      XmlValueAccess::SetString(slot, ConvertText(TakeValue(*first), kCodePageUtf8, kCodePageAnsi));
    } else if (page == EM_ENCODING_UTF8) {
      XmlValueAccess::SetString(slot, std::string(TakeValue(*first)));
    }
  }
  const TiXmlAttribute* a = element.FirstAttribute();
  if (a == nullptr) return;
  if (slot.getType() == XmlValue::TYPE_STRING) slot.ToStruct(element.ValueStr());
  static const std::string kPriName(kPri);
  XmlValue& pri = MemberOf(XmlValueAccess::AsStruct(slot), kPriName);
  XmlValue::ValueStruct& attributes = XmlValueAccess::AsStruct(pri);
  for (; a != nullptr; a = a->Next()) {
    XmlValueAccess::SetString(MemberOf(attributes, a->NameTStr()), std::string(TakeValue(*a)));
  }
}

// Elements read between two releases of the document's read elements.
constexpr size_t kElementsPerRelease = 256;

// Maps the top-level elements from first on, and everything below them,
// into out. Visits the elements in document order without recursion.
//
// The document is released as it is read, so that the document and the
// value tree never have to fit side by side: every kElementsPerRelease
// elements, the elements read whole so far are released together and their
// small blocks merged. The document's elements lie in memory in document
// order, so the released ones leave one free stretch next to the last, and
// the values read next are laid out in it in order, as compact as in fresh
// memory (releasing each element on its own scatters the values over the
// holes it leaves, and walking the tree later takes twice as long).
void MapElements(TiXmlElement* first, XmlValue& out, EM_ENCODING_PAGE page) {
  // parents[i] receives the elements at depth i; pointers stay valid because
  // an array holding one of them grows only after that one's subtree is done.
  std::vector<XmlValue*> parents{&out};
  // Elements read whole whose parent is still being read, in document order;
  // an element's own entries give way to it when it is done.
  std::vector<TiXmlElement*> done;
  done.reserve(kElementsPerRelease);
  size_t read = 0;
  TiXmlElement* element = first;
  bool first_child = false;  // the top-level element takes the sibling rule
  while (element != nullptr) {
    XmlValue* slot = SelectSlot(*parents.back(), *element, first_child);
    ReadElementContent(*element, *slot, page);
    ++read;
    if (TiXmlElement* child = element->FirstChildElement()) {
      parents.push_back(slot);
      element = child;
      first_child = true;
      continue;
    }
    // Next sibling, or the next sibling of the nearest ancestor that has one.
    for (;;) {
      TiXmlNode* parent = element->Parent();
      TiXmlElement* next = element->NextSiblingElement();
      while (!done.empty() && done.back()->Parent() == element) done.pop_back();
      done.push_back(element);
      if (next != nullptr) {
        element = next;
        first_child = false;
        break;
      }
      if (parents.size() == 1) {
        element = nullptr;
        break;
      }
      parents.pop_back();
      element = parent->ToElement();
    }
    if (read >= kElementsPerRelease) {
      for (TiXmlElement* e : done) e->Parent()->RemoveChild(e);
      done.clear();
      vantor::detail::MergeFreedBlocks();
      read = 0;
    }
  }
}

// ----------------------------------------------------------------------------
// Writing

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

// Replaces the file at path whole with bytes, so that a failed write leaves
// the old file as it was. False when it cannot be written.
bool WriteWholeFile(const char* path, const std::string& bytes) {
  return vantor::port::WriteWholeFile(path, bytes.data(), bytes.size()).ok();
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
  if (path == nullptr || !ReadWholeFile(path, text)) return 0;
  // The parser reads up to the first NUL byte; the limits are checked on
  // that same text, not on bytes after it.
  text.resize(strnlen(text.c_str(), text.size()));
  if (text.empty()) return 0;
  NormaliseLineEnds(text);
  const size_t length = text.size();
  text.append(kParsePadding, '\0');
  return ReadDocument(text.c_str(), length, out);
}

int CXMLControlEx::XmlFromBuf(const char* text, XmlValue& out, EM_ENCODING_PAGE page) {
  m_emEncodingPage = page;
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  if (memchr(text, '\r', length) == nullptr && !NeedsPadding(text, length)) {
    return ReadDocument(text, length, out);
  }
  std::string copy(text, length);
  NormaliseLineEnds(copy);
  const size_t copy_length = copy.size();
  copy.append(kParsePadding, '\0');
  return ReadDocument(copy.c_str(), copy_length, out);
}

int CXMLControlEx::ReadDocument(const char* text, size_t length, XmlValue& out) {
  // The attribute limit, and a bound of the depth: TinyXML's time grows with
  // the square of the depth (each element walks up to its document), so a
  // text that may nest deeper than kDeepParse is refused before parsing.
  const size_t levels = Prescan(text, length).DepthBound();
  if (levels > kDeepParse) return 0;
  ParseJob job;
  job.text = text;
  if (levels <= static_cast<size_t>(vantor::kXmlMaxDepth)) {
    // The parse nests no deeper than the limit: the caller's stack holds it,
    // and the result needs no measuring (the prescan also held the
    // attribute limit).
    RunParse(job, false);
  } else if (!ParseOnLargeStack(job, levels)) {
    return 0;
  }
  if (job.error) std::rethrow_exception(job.error);
  if (job.document == nullptr) return 0;
  std::unique_ptr<TiXmlDocument> document(job.document);
  TiXmlNode* first = document->FirstChild();
  if (const TiXmlDeclaration* declaration = first != nullptr ? first->ToDeclaration() : nullptr) {
    m_strVersion = declaration->Version();
    m_strEncoding = declaration->Encoding();
    m_strStandalone = declaration->Standalone();
  }
  MapElements(document->FirstChildElement(), out, m_emEncodingPage);
  return 1;
}

int CXMLControlEx::XmlToFile(const char* path, const XmlValue& value) {
  if (path == nullptr || !AdmitTree(value)) return 0;
  const vantor::detail::XmlDeclarationText declaration{m_strVersion, m_strEncoding,
                                                       m_strStandalone};
  std::string text;
  if (!vantor::detail::PrintXmlTree(value, vantor::detail::XmlPrintStyle::kFile, &declaration,
                                    text)) {
    return 0;
  }
  return WriteWholeFile(path, text) ? 1 : 0;
}

int CXMLControlEx::XmlToBuf(std::string& out, const XmlValue& value) {
  if (!AdmitTree(value)) return 0;
  return vantor::detail::PrintXmlTree(value, vantor::detail::XmlPrintStyle::kBuffer, nullptr, out)
             ? 1
             : 0;
}

char* CXMLControlEx::UTF8ToGBK(const char* text) {
  return ToCallerBuffer(text != nullptr ? ConvertText(text, kCodePageUtf8, kCodePageAnsi)
                                        : std::string());
}

char* CXMLControlEx::GBKToUTF8(const char* text) {
  return ToCallerBuffer(text != nullptr ? ConvertText(text, kCodePageAnsi, kCodePageUtf8)
                                        : std::string());
}
