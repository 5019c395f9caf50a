// CXMLControl over libxml2.
#include "vantor/XMLControl.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "msxml_internal.h"
#include "port/codepage.h"
#include "port/filesystem.h"
#include "port/process.h"

using MSXML2::IXMLDOMNodeListPtr;
using MSXML2::IXMLDOMNodePtr;
using vantor::detail::DomAccess;

namespace {

constexpr unsigned kUtf8 = vantor::port::kCpUtf8;

// Parsing never loads an external DTD or entity (no XML_PARSE_DTDLOAD,
// XML_PARSE_NOENT or XML_PARSE_DTDVALID), never uses the network, does not
// share a dictionary (so nodes can move between documents), drops white
// space between elements as the Windows DOM does by default, and reports
// nothing on standard error.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS |
                              XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxml2's default limits (256 levels, 10 MB per attribute value) refuse
// valid documents, the wrapper's own files among them. XML_PARSE_HUGE lifts
// them (values up to XML_MAX_HUGE_LENGTH, 1,000,000,000 bytes) but also
// switches off libxml2's protection against entity amplification. So a
// document is first read with XML_PARSE_HUGE as long as it declares no
// entity (without declarations nothing can be amplified: only the five
// predefined entities and character references remain); at its first
// entity declaration that read stops, and the document is read again with
// libxml2's default limits and its amplification checks.
constexpr int kHugeOptions = kParseOptions | XML_PARSE_HUGE;

constexpr int kMaxDepth = CXMLControl::kMaxDepth;
constexpr int kMaxAttributes = CXMLControl::kMaxAttributes;
constexpr size_t kMaxValueBytes = CXMLControl::kMaxValueBytes;

// Entity references whose expansion would add more text than this to the
// document are kept as references but read as empty text.
constexpr size_t kMaxEntityText = 4u << 20;

void InitLibxml() {
  static const bool ready = (xmlInitParser(), true);
  (void)ready;
}

using vantor::port::ToUtf8;

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

// Routes libxml2's error reports on this thread to a string for the
// duration of one operation, then restores the previous handlers.
class ErrorCapture {
 public:
  ErrorCapture()
      : m_generic(xmlGenericError),
        m_generic_ctx(xmlGenericErrorContext),
        m_structured(xmlStructuredError),
        m_structured_ctx(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(this, &ErrorCapture::OnGeneric);
    xmlSetStructuredErrorFunc(this, &ErrorCapture::OnStructured);
  }
  ~ErrorCapture() {
    xmlSetGenericErrorFunc(m_generic_ctx, m_generic);
    xmlSetStructuredErrorFunc(m_structured_ctx, m_structured);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::wstring Message(const wchar_t* fallback) const {
    std::string text = m_message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return fallback;
    return vantor::port::MultiByteToWide(text, kUtf8);
  }

 private:
  // Called from inside libxml2 (C code), so nothing may be thrown from here:
  // when memory runs out the message is lost and the fallback is reported.
  static void OnGeneric(void* ctx, const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    try {
      static_cast<ErrorCapture*>(ctx)->m_message += buf;
    } catch (const std::bad_alloc&) {
    }
  }
  static void OnStructured(void* ctx, xmlErrorPtr error) {
    if (error == nullptr || error->message == nullptr) return;
    try {
      static_cast<ErrorCapture*>(ctx)->m_message = error->message;
    } catch (const std::bad_alloc&) {
    }
  }

  xmlGenericErrorFunc m_generic;
  void* m_generic_ctx;
  xmlStructuredErrorFunc m_structured;
  void* m_structured_ctx;
  std::string m_message;
};

// ---------------------------------------------------------------- loading

enum class Declaration {
  kNone,        // bytes do not open with "<?xml" and a blank
  kFound,       // a declaration up to its "?>"
  kUnreadable,  // "<?xml" and a blank, but no "?>" before the first other
                // '<' or '>' or a character that is not ASCII (UTF-16)
};

// The text between "<?xml" and "?>" of the declaration that opens bytes,
// trimmed. Handles UTF-8 (with or without BOM) and UTF-16 input; the
// declaration itself is always ASCII. Declarations of any length are read:
// libxml2 reads (and switches to) the encoding of a declaration however many
// blanks it holds.
Declaration ReadDeclaration(const std::string& bytes, std::string* data) {
  std::string head;
  auto u = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  size_t step = 1, start = 0;
  if (u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    start = 3;
  } else if (u(0) == 0xFF && u(1) == 0xFE) {
    start = 2, step = 2;
  } else if (u(0) == 0xFE && u(1) == 0xFF) {
    start = 3, step = 2;
  } else if (u(0) == '<' && u(1) == 0) {
    step = 2;
  } else if (u(0) == 0 && u(1) == '<') {
    start = 1, step = 2;
  }
  auto opens = [&] {
    if (head.size() < 6 || head.compare(0, 5, "<?xml") != 0) return false;
    const char after = head[5];
    return after == ' ' || after == '\t' || after == '\r' || after == '\n';
  };
  for (size_t i = start; i < bytes.size(); i += step) {
    if (step == 2) {
      const size_t other = (start % 2 == 0) ? i + 1 : i - 1;
      if (u(other) != 0) break;
    }
    const char c = static_cast<char>(u(i));
    if (c == '<' && !head.empty()) break;
    head += c;
    if (head.size() == 6 && !opens()) return Declaration::kNone;
    if (c == '>') break;
  }
  if (!opens()) return Declaration::kNone;
  if (head.size() < 8 || head.compare(head.size() - 2, 2, "?>") != 0)
    return Declaration::kUnreadable;
  std::string inner = head.substr(5, head.size() - 7);
  const size_t first = inner.find_first_not_of(" \t\r\n");
  const size_t last = inner.find_last_not_of(" \t\r\n");
  *data = first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
  return Declaration::kFound;
}

// The trimmed text of the declaration that opens bytes; false when there is
// none (or it cannot be read).
bool FindDeclaration(const std::string& bytes, std::string* data) {
  return ReadDeclaration(bytes, data) == Declaration::kFound;
}

// Text the entity adds where it is referenced, saturating above the limit.
size_t EntityTextSize(xmlDocPtr doc, xmlEntityPtr entity,
                      std::unordered_map<xmlEntityPtr, size_t>& sizes, int depth) {
  auto found = sizes.find(entity);
  if (found != sizes.end()) return found->second;
  if (depth > 40) return kMaxEntityText + 1;
  sizes[entity] = kMaxEntityText + 1;  // a reference cycle counts as too large
  size_t total = 0;
  std::vector<xmlNodePtr> pending;
  for (xmlNodePtr n = entity->children; n != nullptr; n = n->next) pending.push_back(n);
  while (!pending.empty() && total <= kMaxEntityText) {
    xmlNodePtr n = pending.back();
    pending.pop_back();
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      total += n->content != nullptr ? std::strlen(reinterpret_cast<const char*>(n->content)) : 0;
    } else if (n->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr inner = xmlGetDocEntity(doc, n->name);
      if (inner != nullptr) total += EntityTextSize(doc, inner, sizes, depth + 1);
    } else if (n->type == XML_ELEMENT_NODE) {
      for (xmlNodePtr c = n->children; c != nullptr; c = c->next) pending.push_back(c);
    }
  }
  if (total > kMaxEntityText) total = kMaxEntityText + 1;
  sizes[entity] = total;
  return total;
}

void DropEntityContent(void* payload, void*, const xmlChar*) {
  xmlEntityPtr entity = static_cast<xmlEntityPtr>(payload);
  if (entity->children != nullptr && entity->owner == 1 &&
      reinterpret_cast<xmlEntityPtr>(entity->children->parent) == entity) {
    xmlFreeNodeList(entity->children);
    entity->children = nullptr;
    entity->last = nullptr;
  }
}

// Keeps a document's entity references from expanding without bound when
// its text is read (element text, attribute values, XPath string values):
// if all references together would add more than kMaxEntityText, the
// entities lose their parsed content and every reference reads as empty.
void LimitEntityExpansion(xmlDocPtr doc) {
  if (doc->intSubset == nullptr || doc->intSubset->entities == nullptr) return;
  std::unordered_map<xmlEntityPtr, size_t> sizes;
  size_t total = 0;
  std::vector<xmlNodePtr> pending;
  for (xmlNodePtr n = doc->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) pending.push_back(n);
  }
  while (!pending.empty() && total <= kMaxEntityText) {
    xmlNodePtr n = pending.back();
    pending.pop_back();
    if (n->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr entity = xmlGetDocEntity(doc, n->name);
      if (entity != nullptr) total += EntityTextSize(doc, entity, sizes, 0);
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        for (xmlNodePtr c = a->children; c != nullptr; c = c->next) pending.push_back(c);
      }
    }
    if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) {
      for (xmlNodePtr c = n->children; c != nullptr; c = c->next) pending.push_back(c);
    }
  }
  if (total > kMaxEntityText)
    xmlHashScan(static_cast<xmlHashTablePtr>(doc->intSubset->entities), DropEntityContent, nullptr);
}

// ---------------------------------------------------------------- attribute scan

// libxml2 checks the attributes of a start tag for duplicates pairwise and
// appends each to the end of the element's list, so one element with n
// attributes costs n * n steps (100,000 attributes: minutes). Such tags are
// refused before parsing, by a bound the parser cannot slip past: every
// attribute (namespace declarations included) needs an '=' outside quoted
// values, and a start tag runs from its '<' to the first '>' outside a
// quoted value without another '<' (a '<' in a value ends the parser's work
// on that tag, and so does a quote anywhere but after an '='; both stop
// counting there while this scan may count on). So the '=' signs outside
// quotes from a '<' to the next '<' or unquoted '>' are never fewer than
// the attributes the parser collects for a tag starting at that '<'.
// Unit is the code unit of the text as the parser decodes it.
template <typename Unit>
bool TagsWithinLimit(const Unit* p, size_t n) {
  int count = 0;
  bool counting = false;
  Unit quote = 0;
  for (size_t i = 0; i < n; ++i) {
    const Unit c = p[i];
    if (c == '<') {
      const Unit next = i + 1 < n ? p[i + 1] : 0;
      counting = next != '!' && next != '?' && next != '/';
      count = 0;
      quote = 0;
    } else if (!counting) {
      continue;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      counting = false;
    } else if (c == '=' && ++count > kMaxAttributes) {
      return false;
    }
  }
  return true;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The value of encoding="..." in a declaration's text; "" when none.
std::string EncodingOf(const std::string& declaration) {
  size_t at = declaration.find("encoding");
  if (at == std::string::npos) return std::string();
  at = declaration.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string::npos || declaration[at] != '=') return std::string();
  at = declaration.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || (declaration[at] != '"' && declaration[at] != '\''))
    return std::string();
  const size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string::npos) return std::string();
  return declaration.substr(at + 1, end - at - 1);
}

// Encodings in which the characters < = > " ' are always their ASCII bytes
// and those bytes never occur inside another character, so the scan can
// read the raw bytes. Names are compared upper-case without '-', '_' and
// blanks, so "iso_8859-1", "Shift-JIS" and "gb-2312" match too.
bool IsAsciiTransparent(const std::string& encoding) {
  // libxml2 ignores these two (only these spellings) in a document that is
  // not UTF-16, and reads on in UTF-8.
  const std::string upper = UpperAscii(encoding);
  if (upper == "UTF-16" || upper == "UTF16") return true;
  std::string e;
  for (char c : UpperAscii(encoding)) {
    if (c != '-' && c != '_' && c != ' ') e += c;
  }
  static const char* const kNames[] = {
      "",           "UTF8",      "USASCII", "ASCII",    "GBK",       "GB2312",   "GB231280",
      "GB18030",    "CP936",     "MS936",   "EUCCN",    "EUCJP",     "EUCKR",    "EUCTW",
      "BIG5",       "BIG5HKSCS", "CP950",   "SHIFTJIS", "SJIS",      "MSKANJI",  "CP932",
      "WINDOWS31J", "KOI8R",     "KOI8U",   "CP949",    "UHC",       "TIS620",   "CP874",
      "WINDOWS874", "CP866",     "CP437",   "CP850",    "MACINTOSH", "MACROMAN",
  };
  for (const char* name : kNames) {
    if (e == name) return true;
  }
  // ISO-8859-n (also "ISO-8859-1:1987"), Latin-n, and the Windows single-byte pages.
  return e.compare(0, 7, "ISO8859") == 0 || e.compare(0, 5, "LATIN") == 0 ||
         e.compare(0, 10, "WINDOWS125") == 0 || e.compare(0, 5, "CP125") == 0;
}

// Whether no start tag of the document has more than kMaxAttributes
// attributes, reading the text in the encoding the parser will use (a BOM
// or UTF-16 signature, then the declared encoding, as libxml2 decides).
// Texts whose encoding could hide those characters from a byte scan
// (UTF-7, ISO-2022, EBCDIC, UCS-4, UTF-16 declared as something else ...)
// are refused. from_text: UTF-8 whose declared encoding the parser ignores.
bool AttributesWithinLimit(const std::string& bytes, bool from_text) {
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (from_text) return TagsWithinLimit(raw, n);
  auto at = [&](size_t i) -> unsigned { return i < n ? raw[i] : 0x100u; };
  int utf16 = 0;  // 1 little-endian, 2 big-endian
  if ((at(0) == 0xFF && at(1) == 0xFE) ||
      (at(0) == 0x3C && at(1) == 0 && at(2) == 0x3F && at(3) == 0))
    utf16 = 1;
  if ((at(0) == 0xFE && at(1) == 0xFF) ||
      (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0x3F))
    utf16 = 2;
  const bool ucs4 = (at(0) == 0 && at(1) == 0 && (at(2) == 0 || at(3) == 0)) ||
                    (at(0) == 0x3C && at(1) == 0 && at(2) == 0 && at(3) == 0) ||
                    (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0);
  const bool ebcdic = at(0) == 0x4C && at(1) == 0x6F && at(2) == 0xA7 && at(3) == 0x94;
  if ((ucs4 && utf16 == 0) || ebcdic) return false;
  std::string declaration;
  const Declaration found = ReadDeclaration(bytes, &declaration);
  // libxml2 may still switch to the encoding of a declaration it finds
  // malformed, and go on reading (to report errors) in that encoding.
  if (found == Declaration::kUnreadable) return false;
  const std::string encoding =
      found == Declaration::kFound ? UpperAscii(EncodingOf(declaration)) : "";
  if (utf16 == 0) return IsAsciiTransparent(encoding) && TagsWithinLimit(raw, n);
  if (!encoding.empty() && encoding != "UTF-16" && encoding != "UTF16" &&
      encoding != (utf16 == 1 ? "UTF-16LE" : "UTF-16BE")) {
    return false;
  }
  std::vector<uint16_t> units(n / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = utf16 == 1 ? static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8)
                          : static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
  }
  return TagsWithinLimit(units.data(), units.size());
}

// ---------------------------------------------------------------- parsing

// Whether a node of the subtree at root (a document: its tree without the
// DTD) lacks its name or text. libxml2 does not report every failed
// allocation: a parse or copy can succeed with nodes whose name or text
// could not be copied. Linear, without recursion.
bool LacksParts(xmlNodePtr root) {
  auto broken = [](xmlNodePtr n) {
    switch (n->type) {
      case XML_ELEMENT_NODE:
      case XML_ATTRIBUTE_NODE:
      case XML_PI_NODE:
      case XML_ENTITY_REF_NODE:
        return n->name == nullptr;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        return n->content == nullptr;
      default:
        return false;
    }
  };
  xmlNodePtr n = root;
  while (n != nullptr) {
    if (n->type == XML_DTD_NODE) {
      // Not walked.
    } else if (broken(n)) {
      return true;
    } else if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        if (broken(reinterpret_cast<xmlNodePtr>(a))) return true;
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) {
          if (broken(t)) return true;
        }
      }
    }
    const bool descend =
        n->children != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
                                   n->type == XML_ATTRIBUTE_NODE);
    if (descend) {
      n = n->children;
      continue;
    }
    while (n != root && n->next == nullptr) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
  return false;
}

// Watches one parse through libxml2's SAX callbacks (the tree is still
// built by libxml2's own): stops it at the first entity declaration when
// told to, and refuses elements nested deeper than kMaxDepth, elements with
// more than kMaxAttributes attributes and namespace declarations (DTD
// defaults included), element types with more than kMaxAttributes declared
// attributes, and documents whose DTD defaults add more attributes than the
// text has bytes.
// The callbacks may also run for the inner parsers libxml2 starts for
// entity content (their _private is the outer one's, or null): they fall
// back to libxml2's own handlers, never to ctxt->sax, which is this guard.
// They run inside libxml2 (C code) and never throw: when memory runs out
// they stop the parse and the reader throws std::bad_alloc afterwards.
struct ParseGuard {
  bool stop_at_entities = false;
  bool saw_entity = false;
  bool refused = false;
  bool out_of_memory = false;
  size_t budget = 0;  // attributes and namespace declarations still allowed
  std::unordered_map<std::string, int> declared;

  static ParseGuard* Of(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt != nullptr ? static_cast<ParseGuard*>(ctxt->_private) : nullptr;
  }
  static void Stop(void* ctx, ParseGuard* guard) {
    guard->refused = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  }
  // Stops the parse once it cannot succeed any more: after a refusal (also
  // one in an inner parser), or after a well-formedness error. Without
  // XML_PARSE_RECOVER libxml2 reads on after such an error with these
  // callbacks switched off, where nothing would bound its work (DTD default
  // attributes, nesting); the parse runs in recovery mode so that they are
  // still called, and the document is refused when it is not well-formed.
  static bool Halted(void* ctx, ParseGuard* guard) {
    if (!guard->refused && static_cast<xmlParserCtxtPtr>(ctx)->wellFormed != 0) return false;
    Stop(ctx, guard);
    return true;
  }

  static void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* public_id,
                         const xmlChar* system_id, xmlChar* content) {
    ParseGuard* guard = Of(ctx);
    if (guard != nullptr && Halted(ctx, guard)) return;
    if (guard != nullptr && guard->stop_at_entities) {
      guard->saw_entity = true;
      xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
      return;
    }
    // The replacement text (character references resolved, UTF-8) is parsed
    // as content where the entity is referenced: its start tags must keep
    // the attribute limit too, which the scan of the document's bytes cannot
    // see ("&#60;e a='' ...").
    if (guard != nullptr && content != nullptr &&
        !TagsWithinLimit(content, std::strlen(reinterpret_cast<const char*>(content)))) {
      Stop(ctx, guard);
      return;
    }
    xmlSAX2EntityDecl(ctx, name, type, public_id, system_id, content);
  }

  static void AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type,
                            int def, const xmlChar* default_value, xmlEnumerationPtr tree) {
    ParseGuard* guard = Of(ctx);
    if (guard != nullptr && Halted(ctx, guard)) {
      xmlFreeEnumeration(tree);
      return;
    }
    if (guard != nullptr) {
      bool over = false;
      try {
        over = ++guard->declared[reinterpret_cast<const char*>(elem)] > kMaxAttributes;
      } catch (const std::bad_alloc&) {
        guard->out_of_memory = true;
        over = true;
      }
      if (over) {
        xmlFreeEnumeration(tree);
        Stop(ctx, guard);
        return;
      }
    }
    xmlSAX2AttributeDecl(ctx, elem, fullname, type, def, default_value, tree);
  }

  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                           int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    ParseGuard* guard = Of(ctx);
    if (guard != nullptr && Halted(ctx, guard)) return;
    if (guard != nullptr) {
      const auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
      const size_t added = static_cast<size_t>(nb_namespaces) + static_cast<size_t>(nb_attributes);
      if (ctxt->nameNr >= kMaxDepth || nb_namespaces + nb_attributes > kMaxAttributes ||
          added > guard->budget) {
        Stop(ctx, guard);
        return;
      }
      guard->budget -= added;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
  }
};

// One read of bytes with the given options under guard; the document or
// nullptr.
xmlDocPtr ReadGuarded(const std::string& bytes, const char* url, int options, ParseGuard* guard) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) throw std::bad_alloc();
  ctxt->sax->entityDecl = &ParseGuard::EntityDecl;
  ctxt->sax->attributeDecl = &ParseGuard::AttributeDecl;
  ctxt->sax->startElementNs = &ParseGuard::StartElement;
  ctxt->_private = guard;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url,
                                    nullptr, options | XML_PARSE_RECOVER);
  const bool well_formed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (doc != nullptr && (!well_formed || guard->refused || guard->saw_entity)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (guard->out_of_memory) throw std::bad_alloc();
  return doc;
}

// Parses bytes into a new, tracked document (one reference for the caller);
// nullptr when they are not a well-formed document or exceed the limits.
// from_text: the bytes are UTF-8 converted from wide text, so a declared
// encoding is ignored.
xmlDocPtr ParseDocument(const std::string& bytes, const char* url, bool from_text) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  if (!AttributesWithinLimit(bytes, from_text)) return nullptr;
  ErrorCapture quiet;
  const int encoding = from_text ? XML_PARSE_IGNORE_ENC : 0;
  ParseGuard guard;
  guard.stop_at_entities = true;
  guard.budget = bytes.size();
  xmlDocPtr doc = ReadGuarded(bytes, url, kHugeOptions | encoding, &guard);
  if (doc == nullptr && guard.saw_entity && !guard.refused) {
    ParseGuard strict;
    strict.budget = bytes.size();
    doc = ReadGuarded(bytes, url, kParseOptions | encoding, &strict);
  }
  if (doc == nullptr) return nullptr;
  if (LacksParts(reinterpret_cast<xmlNodePtr>(doc))) {
    xmlFreeDoc(doc);
    throw std::bad_alloc();
  }
  if (xmlDocGetRootElement(doc) == nullptr) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  vantor::detail::TrackDocument(doc);
  try {
    LimitEntityExpansion(doc);
    // libxml2 keeps the XML declaration as document properties; the Windows
    // DOM keeps it as the first node, which callers see in the text and may
    // remove. Keep it as that node.
    std::string declaration;
    if (FindDeclaration(bytes, &declaration)) {
      xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", X(declaration));
      if (pi != nullptr && (pi->name == nullptr || pi->content == nullptr)) {
        xmlFreeNode(pi);
        pi = nullptr;
      }
      if (pi == nullptr) throw std::bad_alloc();
      vantor::detail::PrependUnheld(reinterpret_cast<xmlNodePtr>(doc), pi);
    }
  } catch (...) {
    vantor::detail::ReleaseDocument(doc);
    throw;
  }
  return doc;
}

// The file path that location names: a path, or a file:// URL (percent
// escapes decoded). False for other URLs, and for a URL with an escaped NUL
// ("%00"), which no path can hold: decoded, it would cut the path short and
// name another file.
bool PathFromLocation(const wchar_t* location, std::string* path) {
  std::string text = vantor::port::WideToPath(location);
  if (text.size() >= 7 && strncasecmp(text.c_str(), "file://", 7) == 0) {
    std::string rest = text.substr(7);
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/' || rest.find("%00") != std::string::npos) return false;
    XmlString decoded(reinterpret_cast<xmlChar*>(xmlURIUnescapeString(rest.c_str(), 0, nullptr)));
    if (decoded == nullptr) return false;
    *path = reinterpret_cast<const char*>(decoded.get());
    return true;
  }
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos && scheme > 0 && text.find('/') == scheme + 1) return false;
  *path = text;
  return true;
}

// Documents larger than this are refused unread.
constexpr size_t kMaxDocumentBytes = size_t{1} << 30;

// Reads a whole regular file; a FIFO or device fails at once.
bool ReadFile(const std::string& path, std::string* bytes) {
  return vantor::port::ReadWholeFile(path, kMaxDocumentBytes, bytes).ok();
}

// ---------------------------------------------------------------- saving

// The encoding named by the document's XML declaration node; "UTF-8" when
// there is none.
std::string DeclaredEncoding(xmlDocPtr doc) {
  for (xmlNodePtr n = doc->children; n != nullptr; n = n->next) {
    if (n->type != XML_PI_NODE || xmlStrcmp(n->name, BAD_CAST "xml") != 0 || n->content == nullptr)
      continue;
    const std::string data = reinterpret_cast<const char*>(n->content);
    size_t at = data.find("encoding");
    if (at == std::string::npos) break;
    at = data.find_first_not_of(" \t\r\n", at + 8);
    if (at == std::string::npos || data[at] != '=') break;
    at = data.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || (data[at] != '"' && data[at] != '\'')) break;
    const size_t end = data.find(data[at], at + 1);
    if (end == std::string::npos) break;
    return data.substr(at + 1, end - at - 1);
  }
  return "UTF-8";
}

bool DeclaresEntities(xmlDocPtr doc) {
  return doc->intSubset != nullptr &&
         (doc->intSubset->entities != nullptr || doc->intSubset->pentities != nullptr);
}

size_t ValueBytes(xmlNodePtr first) {
  size_t total = 0;
  for (xmlNodePtr n = first; n != nullptr; n = n->next) {
    if (n->content != nullptr) total += std::strlen(reinterpret_cast<const char*>(n->content));
  }
  return total;
}

// Throws _com_error (E_FAIL) when the document holds what the wrapper
// refuses to read (nesting, attribute count, value size), so that every
// text the wrapper writes loads again. Linear, without recursion.
void CheckReadable(xmlDocPtr doc) {
  const bool strict = DeclaresEntities(doc);
  // libxml2's default limits, which documents declaring entities are read with.
  const int max_depth = strict ? 256 : kMaxDepth;
  const size_t max_value = strict ? 9999999 : kMaxValueBytes;
  auto refuse = [](const wchar_t* why) { throw _com_error(E_FAIL, why); };
  xmlNodePtr root = reinterpret_cast<xmlNodePtr>(doc);
  xmlNodePtr n = doc->children;
  int depth = 1;  // of n; top-level nodes are level 1
  while (n != nullptr) {
    if (n->type == XML_ELEMENT_NODE) {
      if (depth > max_depth) refuse(L"The document is nested too deeply to be read again.");
      int attributes = 0;
      for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) ++attributes;
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        if (++attributes > kMaxAttributes)
          refuse(L"An element has too many attributes to be read again.");
        if (ValueBytes(a->children) > max_value)
          refuse(L"An attribute value is too long to be read again.");
      }
      if (attributes > kMaxAttributes)
        refuse(L"An element has too many attributes to be read again.");
    } else if (n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE && n->content != nullptr &&
               std::strlen(reinterpret_cast<const char*>(n->content)) > max_value) {
      refuse(L"A text is too long to be read again.");
    }
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      ++depth;
      continue;
    }
    while (n->next == nullptr && n->parent != nullptr && n->parent != root) {
      n = n->parent;
      --depth;
    }
    n = n->next;
  }
}

// Serialises the document in the given encoding, without a declaration of
// libxml2's own (the declaration is a node of the document). Throws
// _com_error when the encoding is unknown, the document exceeds what the
// wrapper reads, or serialising fails.
std::string Serialize(xmlDocPtr doc, const std::string& encoding) {
  CheckReadable(doc);
  ErrorCapture errors;
  std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (buffer == nullptr) throw std::bad_alloc();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), encoding.c_str(), XML_SAVE_NO_DECL);
  if (save == nullptr) {
    throw _com_error(E_FAIL, (L"The document's encoding is not supported: " +
                              vantor::port::MultiByteToWide(encoding, kUtf8))
                                 .c_str());
  }
  const long written = xmlSaveDoc(save, doc);
  const int closed = xmlSaveClose(save);
  if (written < 0 || closed < 0)
    throw _com_error(E_FAIL, errors.Message(L"The document could not be serialised.").c_str());
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

HRESULT HresultFromStatus(const vantor::port::FileStatus& status) {
  switch (status.error) {
    case vantor::port::FileError::kAccessDenied:
      return E_ACCESSDENIED;
    case vantor::port::FileError::kNotFound:
      return static_cast<HRESULT>(0x80070003);  // the path was not found
    case vantor::port::FileError::kNoSpace:
      return static_cast<HRESULT>(0x80070070);  // the disk is full
    default:
      return E_FAIL;
  }
}

[[noreturn]] void ThrowFileError(const vantor::port::FileStatus& status, const std::string& path) {
  const char* reason = status.system_error != 0 ? std::strerror(status.system_error)
                       : status.error == vantor::port::FileError::kNotRegular
                           ? "Not a regular file"
                           : "Input/output error";
  const std::string text = std::string(reason) + ": " + path;
  throw _com_error(HresultFromStatus(status), vantor::port::FromUtf8(text).c_str());
}

// Replaces the file whole: a failure leaves an existing file as it was.
void WriteFile(const std::string& path, const std::string& bytes) {
  const vantor::port::FileStatus status =
      vantor::port::WriteWholeFile(path, bytes.data(), bytes.size());
  if (!status.ok()) ThrowFileError(status, path);
}

// ---------------------------------------------------------------- node values

xmlNodePtr NodeOf(const IXMLDOMNodePtr& ref) { return DomAccess::Node(ref); }

// Appends the text of the nodes in the list starting at first, descending
// into elements and entity references, as xmlNodeGetContent does, but in
// linear time and without recursion (libxml2 2.9 grows its buffer by exact
// sizes, and trees built through the API may be deeper than the stack).
void AppendText(xmlDocPtr doc, xmlNodePtr first, std::string* out) {
  std::vector<xmlNodePtr> next{first};
  while (!next.empty()) {
    xmlNodePtr n = next.back();
    if (n == nullptr) {
      next.pop_back();
      continue;
    }
    next.back() = n->next;
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (n->content != nullptr) out->append(reinterpret_cast<const char*>(n->content));
        break;
      case XML_ELEMENT_NODE:
        next.push_back(n->children);
        break;
      case XML_ENTITY_REF_NODE: {
        xmlEntityPtr entity = xmlGetDocEntity(doc, n->name);
        // Entities cannot refer to themselves; the bound only guards the walk.
        if (entity != nullptr && next.size() < 100000) next.push_back(entity->children);
        break;
      }
      default:
        break;
    }
  }
}

// The node's typed value: for the untyped nodes of this DOM, its text.
bool ReadText(xmlNodePtr node, std::wstring* text) {
  std::string utf8;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      AppendText(node->doc, node->children, &utf8);
      break;
    case XML_DOCUMENT_NODE:
      AppendText(reinterpret_cast<xmlDocPtr>(node),
                 xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node)), &utf8);
      break;
    case XML_ENTITY_REF_NODE: {
      xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
      if (entity != nullptr) AppendText(node->doc, entity->children, &utf8);
      break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      if (node->content != nullptr) utf8 = reinterpret_cast<const char*>(node->content);
      break;
    default:
      return false;
  }
  *text = vantor::port::MultiByteToWide(utf8, kUtf8);
  return true;
}

bool WriteText(xmlNodePtr node, const CComVariant& value) {
  CComVariant text;
  if (FAILED(text.ChangeType(VT_BSTR, &value))) return false;
  const std::string utf8 = vantor::port::WideToMultiByte(
      text.bstrVal != nullptr ? text.bstrVal : L"", SysStringLen(text.bstrVal), kUtf8);
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      // An attribute the DTD declares as an ID is indexed by its value in the
      // document's ID table: move the entry to the new value, or the table
      // would keep (and later hand out) a pointer to a freed attribute.
      xmlAttrPtr id_attr = nullptr;
      if (node->type == XML_ATTRIBUTE_NODE && node->doc != nullptr &&
          reinterpret_cast<xmlAttrPtr>(node)->atype == XML_ATTRIBUTE_ID) {
        id_attr = reinterpret_cast<xmlAttrPtr>(node);
        xmlRemoveID(node->doc, id_attr);
      }
      vantor::detail::RemoveChildren(node);
      if (!utf8.empty()) {
        xmlNodePtr t = xmlNewDocTextLen(node->doc, X(utf8), static_cast<int>(utf8.size()));
        if (t != nullptr && t->content == nullptr) {
          xmlFreeNode(t);
          t = nullptr;
        }
        if (t == nullptr) return false;
        t->parent = node;
        node->children = node->last = t;
      }
      if (id_attr != nullptr) {
        id_attr->atype = XML_ATTRIBUTE_ID;
        xmlAddID(nullptr, node->doc, X(utf8), id_attr);
      }
      return true;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      xmlNodeSetContent(node, X(utf8));
      return true;
    default:
      return false;
  }
}

bool IsNameValid(const std::string& name) {
  return !name.empty() && xmlValidateName(X(name), 0) == 0;
}

// The kinds of node a selection hands out; XPath can also reach entity
// declarations (through entity references) and namespace nodes, which are
// not part of this DOM's tree.
bool IsSelectable(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Whether the subtree below node (node itself is level 1) nests elements
// deeper than limit. libxml2 copies a subtree recursively, one level of the
// C stack per level of the tree, so a tree built deeper through the API
// would overflow the stack. Linear, without recursion.
bool NestedDeeperThan(xmlNodePtr node, int limit) {
  xmlNodePtr n = node;
  int depth = 1;
  while (n != nullptr) {
    if (depth > limit) return true;
    const bool descend =
        n->children != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE);
    if (descend) {
      n = n->children;
      ++depth;
      continue;
    }
    while (n != node && n->next == nullptr) {
      n = n->parent;
      --depth;
    }
    if (n == node) break;
    n = n->next;
  }
  return false;
}

bool DeepFlag(const CComVariant& deep) {
  CComVariant flag;
  return SUCCEEDED(flag.ChangeType(VT_BOOL, &deep)) && flag.boolVal != VARIANT_FALSE;
}

}  // namespace

// ---------------------------------------------------------------- CXMLControl

CXMLControl::CXMLControl() : m_doc(nullptr), m_hr(E_FAIL) {
  InitLibxml();
  {
    ErrorCapture quiet;
    m_doc = vantor::detail::Opaque(vantor::detail::NewDocument());
  }
  m_hr = m_doc != nullptr ? S_OK : E_OUTOFMEMORY;
  if (m_doc == nullptr) vantor::port::MessageBox("初始化MSXML失败", "error", MB_OK);
}

CXMLControl::~CXMLControl() {
  if (m_doc != nullptr) vantor::detail::ReleaseDocument(vantor::detail::Raw(m_doc));
  m_doc = nullptr;
}

namespace {

// Makes doc (tracked, one reference held by the caller) the control's
// document. Nodes of the old content stay valid for their references but
// leave the old document's tree, as they would on Windows.
void ReplaceDocument(vantor::detail::DomDocument*& current, xmlDocPtr doc) {
  xmlDocPtr old = vantor::detail::Raw(current);
  current = vantor::detail::Opaque(doc);
  // When only this control holds the old document, it is simply freed.
  xmlNodePtr n = vantor::detail::DocumentReferences(old) > 1 ? old->children : nullptr;
  while (n != nullptr) {
    xmlNodePtr next = n->next;
    if (n->type != XML_DTD_NODE) vantor::detail::DetachNode(n);
    n = next;
  }
  vantor::detail::ReleaseDocument(old);
}

}  // namespace

bool CXMLControl::Open(const wchar_t* path) {
  if (path == nullptr || *path == L'\0' || m_doc == nullptr) return false;
  std::string file;
  std::string bytes;
  if (!PathFromLocation(path, &file) || !ReadFile(file, &bytes)) return false;
  xmlDocPtr doc = ParseDocument(bytes, file.c_str(), false);
  if (doc == nullptr) return false;
  ReplaceDocument(m_doc, doc);
  return true;
}

namespace {

// Whether text holds only characters: no lone surrogate and nothing above
// U+10FFFF (a surrogate pair, UTF-16 kept in wchar_t, is one character).
// Converting would silently turn such values into U+FFFD.
bool IsCharacterText(const wchar_t* text) {
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const auto next = static_cast<uint32_t>(p[1]);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++p;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CXMLControl::LoadXml(const wchar_t* text) {
  if (text == nullptr || *text == L'\0' || m_doc == nullptr) return false;
  if (!IsCharacterText(text)) return false;
  xmlDocPtr doc = ParseDocument(ToUtf8(text), nullptr, true);
  if (doc == nullptr) return false;
  ReplaceDocument(m_doc, doc);
  return true;
}

bool CXMLControl::Save(const wchar_t* path) {
  if (path == nullptr || *path == L'\0' || m_doc == nullptr) return false;
  std::string file;
  if (!PathFromLocation(path, &file))
    throw _com_error(E_INVALIDARG, L"Only local files can be saved to.");
  // Serialise completely before opening the file, so that a failure leaves
  // an existing file as it was.
  const std::string bytes =
      Serialize(vantor::detail::Raw(m_doc), DeclaredEncoding(vantor::detail::Raw(m_doc)));
  WriteFile(file, bytes);
  m_hr = S_OK;
  return true;
}

bool CXMLControl::GetXML(BSTR& text) {
  if (m_doc == nullptr) return false;
  std::wstring wide;
  try {
    wide = vantor::port::MultiByteToWide(Serialize(vantor::detail::Raw(m_doc), "UTF-8"), kUtf8);
  } catch (const _com_error& e) {
    m_hr = e.Error();
    text = nullptr;
    return false;
  }
  text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  m_hr = text != nullptr ? S_OK : E_OUTOFMEMORY;
  return SUCCEEDED(m_hr);
}

bool CXMLControl::CreateXML() {
  if (m_doc == nullptr) return false;
  xmlNodePtr pi = xmlNewDocPI(vantor::detail::Raw(m_doc), BAD_CAST "xml",
                              BAD_CAST "version=\"1.0\" encoding = \"utf-8\"");
  if (pi != nullptr && LacksParts(pi)) {
    xmlFreeNode(pi);
    pi = nullptr;
  }
  if (pi == nullptr)
    throw _com_error(E_OUTOFMEMORY, L"The processing instruction could not be created.");
  IXMLDOMNodePtr hold = DomAccess::Wrap(pi);
  vantor::detail::AppendChild(reinterpret_cast<xmlNodePtr>(vantor::detail::Raw(m_doc)), pi);
  return true;
}

bool CXMLControl::addNode(IXMLDOMNodePtr parent, const wchar_t* name, CComVariant value,
                          IXMLDOMNodePtr& out) {
  if (name == nullptr || *name == L'\0' || m_doc == nullptr) return false;
  const std::string utf8 = ToUtf8(name);
  if (!IsNameValid(utf8))
    throw _com_error(E_FAIL, (L"Not a valid element name: " + std::wstring(name)).c_str());
  xmlNodePtr element = xmlNewDocNode(vantor::detail::Raw(m_doc), nullptr, X(utf8), nullptr);
  if (element != nullptr && LacksParts(element)) {
    xmlFreeNode(element);
    element = nullptr;
  }
  if (element == nullptr) throw _com_error(E_OUTOFMEMORY, L"The element could not be created.");
  out = DomAccess::Wrap(element);
  WriteText(element, value);
  xmlNodePtr target =
      parent ? NodeOf(parent) : reinterpret_cast<xmlNodePtr>(vantor::detail::Raw(m_doc));
  vantor::detail::AppendChild(target, element);
  return true;
}

bool CXMLControl::DelNode(IXMLDOMNodePtr node) {
  xmlNodePtr n = NodeOf(node);
  if (n == nullptr) throw _com_error(E_POINTER, L"No node was given.");
  // Like the DOM's parentNode, an attribute has no parent.
  if (vantor::detail::IsDocumentNode(n) || n->type == XML_ATTRIBUTE_NODE || n->parent == nullptr)
    return false;
  vantor::detail::DetachNode(n);
  return true;
}

void CXMLControl::SetAttribute(IXMLDOMNodePtr node, const wchar_t* name, const wchar_t* value) {
  xmlNodePtr n = NodeOf(node);
  if (n == nullptr) throw _com_error(E_POINTER, L"No node was given.");
  if (m_doc == nullptr) return;
  const std::string utf8 = ToUtf8(name);
  if (!IsNameValid(utf8)) {
    throw _com_error(
        E_FAIL,
        (L"Not a valid attribute name: " + std::wstring(name != nullptr ? name : L"")).c_str());
  }
  // A namespace declaration of the element is an attribute of its text:
  // setting it replaces the declaration's value (a second xmlns:p="..."
  // beside it would make the text unreadable).
  if (n->type == XML_ELEMENT_NODE && utf8.compare(0, 5, "xmlns") == 0 &&
      (utf8.size() == 5 || utf8[5] == ':')) {
    const char* prefix = utf8.size() == 5 ? nullptr : utf8.c_str() + 6;
    for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
      if (prefix == nullptr ? ns->prefix != nullptr : !xmlStrEqual(ns->prefix, BAD_CAST prefix))
        continue;
      xmlChar* href = xmlStrdup(X(ToUtf8(value)));
      if (href == nullptr) throw _com_error(E_OUTOFMEMORY, L"The attribute could not be set.");
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = href;
      return;
    }
  }
  if (n->type == XML_ELEMENT_NODE && vantor::detail::FindAttribute(n, utf8) == nullptr) {
    int count = 0;
    for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) ++count;
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) ++count;
    if (count >= kMaxAttributes)
      throw _com_error(E_FAIL, L"The element has the most attributes allowed.");
  }
  xmlAttrPtr attr = xmlNewDocProp(n->doc, X(utf8), nullptr);
  if (attr != nullptr && attr->name == nullptr) {
    xmlFreeProp(attr);
    attr = nullptr;
  }
  if (attr == nullptr) throw _com_error(E_OUTOFMEMORY, L"The attribute could not be created.");
  IXMLDOMNodePtr hold = DomAccess::Wrap(reinterpret_cast<xmlNodePtr>(attr));
  WriteText(reinterpret_cast<xmlNodePtr>(attr), CComVariant(value != nullptr ? value : L""));
  if (n->type != XML_ELEMENT_NODE) throw _com_error(E_POINTER, L"The node has no attributes.");
  vantor::detail::PutAttribute(n, attr);
}

void CXMLControl::GetAttribute(IXMLDOMNodePtr node, const wchar_t* name, CComVariant& value) {
  xmlNodePtr n = NodeOf(node);
  if (m_doc == nullptr || n == nullptr || name == nullptr) return;
  xmlAttrPtr attr = vantor::detail::FindAttribute(n, ToUtf8(name));
  if (attr == nullptr) return;
  std::wstring text;
  if (ReadText(reinterpret_cast<xmlNodePtr>(attr), &text)) value = text.c_str();
}

bool CXMLControl::AddCDATA(IXMLDOMNodePtr node, const wchar_t* text) {
  if (m_doc == nullptr) return false;
  const std::string utf8 = ToUtf8(text);
  xmlNodePtr section =
      xmlNewCDataBlock(vantor::detail::Raw(m_doc), X(utf8), static_cast<int>(utf8.size()));
  if (section != nullptr && LacksParts(section)) {
    xmlFreeNode(section);
    section = nullptr;
  }
  if (section == nullptr)
    throw _com_error(E_OUTOFMEMORY, L"The CDATA section could not be created.");
  IXMLDOMNodePtr hold = DomAccess::Wrap(section);
  xmlNodePtr n = NodeOf(node);
  if (n == nullptr) throw _com_error(E_POINTER, L"No node was given.");
  vantor::detail::AppendChild(n, section);
  return true;
}

int CXMLControl::FindNode(const wchar_t* expr, IXMLDOMNodeListPtr& out) {
  if (m_doc != nullptr) {
    const std::string utf8 = ToUtf8(expr);
    ErrorCapture errors;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(
        xmlXPathNewContext(vantor::detail::Raw(m_doc)), xmlXPathFreeContext);
    if (ctx == nullptr) throw std::bad_alloc();
    ctx->node = reinterpret_cast<xmlNodePtr>(vantor::detail::Raw(m_doc));
    std::unique_ptr<xmlXPathCompExpr, void (*)(xmlXPathCompExprPtr)> compiled(
        xmlXPathCtxtCompile(ctx.get(), X(utf8)), xmlXPathFreeCompExpr);
    if (compiled == nullptr)
      throw _com_error(E_FAIL, errors.Message(L"Invalid expression.").c_str());
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathCompiledEval(compiled.get(), ctx.get()), xmlXPathFreeObject);
    if (result == nullptr)
      throw _com_error(E_FAIL, errors.Message(L"The expression could not be evaluated.").c_str());
    if (result->type != XPATH_NODESET)
      throw _com_error(E_FAIL, L"The expression does not select nodes.");
    std::vector<IXMLDOMNodePtr> items;
    if (result->nodesetval != nullptr) {
      items.reserve(static_cast<size_t>(result->nodesetval->nodeNr));
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNodePtr n = result->nodesetval->nodeTab[i];
        if (n != nullptr && IsSelectable(n)) items.push_back(DomAccess::Wrap(n));
      }
    }
    out = DomAccess::MakeList(std::move(items));
  }
  vantor::detail::NodeList* list = DomAccess::List(out);
  return list != nullptr ? static_cast<int>(list->items.size()) : 0;
}

bool CXMLControl::GetNodeIndex(IXMLDOMNodeListPtr list, int index, IXMLDOMNodePtr& out) {
  vantor::detail::NodeList* items = DomAccess::List(list);
  if (m_doc == nullptr || items == nullptr) return false;
  out.Release();
  if (index < 0 || static_cast<size_t>(index) >= items->items.size()) return false;
  out = items->items[static_cast<size_t>(index)];
  return true;
}

bool CXMLControl::GetNodeInfo(IXMLDOMNodePtr node, IXMLDOMNodePtr& copy, CComVariant deep) {
  xmlNodePtr n = NodeOf(node);
  if (m_doc == nullptr || n == nullptr) return false;
  const bool whole = DeepFlag(deep);
  // The document node is level 0 of its tree; an element node level 1 of its copy.
  if (whole && NestedDeeperThan(n, vantor::detail::IsDocumentNode(n) ? kMaxDepth + 1 : kMaxDepth))
    throw _com_error(E_FAIL, L"The node is nested too deeply to be copied.");
  ErrorCapture errors;
  if (vantor::detail::IsDocumentNode(n)) {
    xmlDocPtr doc = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(n), whole ? 1 : 0);
    if (doc == nullptr)
      throw _com_error(E_FAIL, errors.Message(L"The document could not be copied.").c_str());
    if (LacksParts(reinterpret_cast<xmlNodePtr>(doc))) {
      xmlFreeDoc(doc);
      throw std::bad_alloc();
    }
    vantor::detail::TrackDocument(doc);
    copy = DomAccess::Wrap(reinterpret_cast<xmlNodePtr>(doc));
    vantor::detail::ReleaseDocument(doc);
    return true;
  }
  xmlNodePtr made = xmlDocCopyNode(n, n->doc, whole ? 1 : 2);
  if (made == nullptr)
    throw _com_error(E_FAIL, errors.Message(L"The node could not be copied.").c_str());
  if (LacksParts(made)) {
    if (made->type == XML_ATTRIBUTE_NODE) {
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(made));
    } else {
      xmlFreeNode(made);
    }
    throw std::bad_alloc();
  }
  vantor::detail::ClearCounts(made);
  copy = DomAccess::Wrap(made);
  return true;
}

bool CXMLControl::SetNodeInfo(IXMLDOMNodePtr parent, IXMLDOMNodePtr child) {
  xmlNodePtr p = NodeOf(parent);
  xmlNodePtr c = NodeOf(child);
  if (m_doc == nullptr || p == nullptr || c == nullptr) return false;
  vantor::detail::AppendChild(p, c);
  return true;
}

bool CXMLControl::GetNodeName(IXMLDOMNodePtr node, CComVariant& value) {
  xmlNodePtr n = NodeOf(node);
  if (m_doc == nullptr || n == nullptr) return false;
  std::wstring text;
  if (!ReadText(n, &text)) return false;
  value = text.c_str();
  return true;
}

bool CXMLControl::PutNodeName(IXMLDOMNodePtr node, CComVariant value) {
  xmlNodePtr n = NodeOf(node);
  if (m_doc == nullptr || n == nullptr) return false;
  return WriteText(n, value);
}
