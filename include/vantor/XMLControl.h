// CXMLControl: node-level editing of one XML document.
//
// The object holds one document (libxml2 underneath) and offers loading from
// a file or text, saving, the document's text, and adding, removing, copying,
// selecting (XPath 1.0) and reading and writing nodes. Callers hold nodes and
// node lists as counted references (vantor/win/msxml.h) and pass them back.
//
// Ownership: the object owns one reference to its document; node and list
// references own theirs (a node outlives the CXMLControl if a reference to it
// is held). GetXML hands out a BSTR that the caller frees with SysFreeString.
//
// Threads: a CXMLControl, its document and every node and list reference that
// came from it are used, and destroyed, on the thread that constructed it.
// Objects constructed on different threads are independent. There is no lock.
//
// Failures: operations report through their result as each says. A failing
// DOM step is raised as _com_error (vantor/win/com.h) where an operation says
// so; the operation then stops where it was. A missing node where one is
// required raises _com_error with E_POINTER. std::bad_alloc may pass through.
//
// Documents: files are read in the encoding they declare (UTF-8 when none)
// and written in the encoding that the document's XML declaration names
// (UTF-8 when there is none, as for documents built after CreateXML).
// Loading never reads external entities or DTDs and never touches the
// network; entity references are kept as references, and documents whose
// entities would expand beyond a few megabytes of text read those
// references as empty. White space between elements is not kept on loading.
// Files whose encoding could hide markup characters inside other bytes
// (UTF-7, ISO-2022, EBCDIC, UCS-4, ...; UTF-16 declared as another
// encoding) are not read; UTF-8, UTF-16, the ISO-8859 and Windows pages,
// GBK, GB18030, Big5, Shift_JIS, EUC and KOI8 are. See the limits below.
#ifndef VANTOR_XMLCONTROL_H_
#define VANTOR_XMLCONTROL_H_

#include <cstddef>

#include "vantor/export.h"
#include "vantor/win/com.h"
#include "vantor/win/msxml.h"
#include "vantor/win/types.h"

namespace vantor::detail {
// The DOM engine's document, opaque here (see msxml.h).
struct DomDocument;
}  // namespace vantor::detail

class VANTOR_EXPORT CXMLControl {
 public:
  // Limits of what Open and LoadXml accept and what Save and GetXML write,
  // so that every text the wrapper gives out reads back:
  //  - elements nested at most kMaxDepth deep (the root is level 1);
  //  - at most kMaxAttributes attributes on one element, namespace
  //    declarations included (also the limit of SetAttribute), also in the
  //    replacement text of an entity declared in the DTD (referenced or
  //    not), and at most kMaxAttributes attributes declared for one element
  //    type in a DTD;
  //  - attribute values and texts of at most kMaxValueBytes bytes of UTF-8.
  // A document that declares entities in its DTD is read with libxml2's
  // default limits instead (256 levels, 10,000,000 bytes per attribute
  // value) and its protection against entity amplification.
  static constexpr int kMaxDepth = 2048;
  static constexpr int kMaxAttributes = 2048;
  static constexpr size_t kMaxValueBytes = 1000000000;

  // Creates an empty document. If it cannot be created, shows the message
  // box "初始化MSXML失败" (caption "error", OK button) through the installed
  // handler; the object then has no document and every operation returns as
  // its guard says. Never throws.
  CXMLControl();
  // Gives up the document (nodes still referenced stay valid).
  virtual ~CXMLControl();
  CXMLControl(const CXMLControl&) = delete;
  CXMLControl& operator=(const CXMLControl&) = delete;

  // Replaces the content with the document read from path (a file path or a
  // file:// URL). False, content unchanged, when path is empty, the file
  // cannot be read, the text is not well-formed, exceeds the limits above or
  // is in an encoding the wrapper does not read (also when the XML
  // declaration does not end with "?>" before the first tag), or path is a
  // network URL (nothing is fetched), or a file:// URL holding "%00" (which no
  // file name can hold). A FIFO or device is refused at once, never read.
  bool Open(const wchar_t* path);
  // Replaces the content with the document parsed from text (any encoding
  // named in its declaration is ignored: the text is already wide). False,
  // content unchanged, when text is empty, not well-formed (a lone surrogate
  // or a value above U+10FFFF included; a surrogate pair is the character it
  // encodes) or exceeds the limits above.
  bool LoadXml(const wchar_t* text);
  // Writes the document to path. False when path is empty or there is no
  // document; throws _com_error when the file cannot be written, or (E_FAIL,
  // nothing written) when the document exceeds the limits above, which the
  // API alone can build. The document is serialised first and the file
  // replaced whole (a temporary file in the same folder, flushed and renamed
  // over it), so a failure, also one part-way through the write, leaves an
  // existing file untouched. True once saved.
  bool Save(const wchar_t* path);
  // Sets text to a new BSTR holding the document's text (the caller frees it
  // with SysFreeString; a BSTR that text held before is not freed). False when
  // there is no document (text untouched) or serialising fails or the
  // document exceeds the limits above (text null). The text ends each
  // top-level node with "\n"; a loaded declaration stays the first node.
  bool GetXML(BSTR& text);
  // Appends the processing instruction <?xml version="1.0" encoding = "utf-8"?>
  // as the document's first node. False when there is no document. Throws
  // _com_error (E_FAIL), the document unchanged, when the document already
  // has content: a declaration anywhere but first (a second one after the
  // root, say) would make the text unreadable. SetNodeInfo refuses moving a
  // declaration anywhere but into an empty document for the same reason.
  bool CreateXML();
  // Creates an element called name, stores it in out, writes value as its
  // text, and appends it as the last child of parent, or of the document when
  // parent is null. False when name is empty or there is no document (out
  // untouched). Throws _com_error when name is not a valid XML name, or when
  // the append is refused (a second root element; a parent that cannot have
  // children): out then holds the new, unappended element.
  bool addNode(MSXML2::IXMLDOMNodePtr parent, const wchar_t* name, CComVariant value,
               MSXML2::IXMLDOMNodePtr& out);
  // Removes node from its parent; the node stays valid for its references.
  // False when the node has no parent. Throws _com_error (E_POINTER) when
  // node is null. Works without a document.
  bool DelNode(MSXML2::IXMLDOMNodePtr node);
  // Sets the attribute name of node to value, replacing an attribute of the
  // same name; "xmlns" and "xmlns:p" replace the namespace URI of a
  // declaration the element holds (its elements follow it). Throws _com_error: E_POINTER when node
  // is null or is not an element (it has no attribute map), E_FAIL when name is not a valid XML
  // name or a new attribute would exceed kMaxAttributes. Does nothing when
  // there is no document.
  void SetAttribute(MSXML2::IXMLDOMNodePtr node, const wchar_t* name, const wchar_t* value);
  // Reads the attribute name of node into value (VT_BSTR). value is left as
  // it was when there is no document, node is null, node is not an element or
  // the attribute is absent.
  void GetAttribute(MSXML2::IXMLDOMNodePtr node, const wchar_t* name, CComVariant& value);
  // Appends a CDATA section holding text as the last child of node. False
  // when there is no document. Throws _com_error: E_POINTER when node is null,
  // E_FAIL when node cannot hold a CDATA section (e.g. the document itself).
  bool AddCDATA(MSXML2::IXMLDOMNodePtr node, const wchar_t* text);
  // Stores in out the nodes that the XPath 1.0 expression selects, evaluated
  // from the document, in document order, and returns their number. Without a
  // document out is kept and the count of the list it holds (0 for none) is
  // returned. Throws _com_error (E_FAIL, libxml2's message as description)
  // when the expression is invalid, cannot be evaluated, or does not select
  // nodes (e.g. "count(//a)"); out is then unchanged. Namespace nodes
  // (namespace:: axis) are left out of the list.
  int FindNode(const wchar_t* expr, MSXML2::IXMLDOMNodeListPtr& out);
  // Clears out, then stores the list's item at index in it. False (out null)
  // when index is outside 0..length-1, the list is null or there is no
  // document.
  bool GetNodeIndex(MSXML2::IXMLDOMNodeListPtr list, int index, MSXML2::IXMLDOMNodePtr& out);
  // Stores in copy a new, unappended copy of node: with its whole subtree when
  // deep converts to true, else with its attributes but without children.
  // False when there is no document or node is null (copy untouched).
  // Throws _com_error (E_FAIL, copy untouched) for a deep copy of a subtree
  // that nests elements more than kMaxDepth levels (counting the node),
  // which only the API can build.
  bool GetNodeInfo(MSXML2::IXMLDOMNodePtr node, MSXML2::IXMLDOMNodePtr& copy, CComVariant deep);
  // Appends child (moving it from where it was, possibly from another
  // document) as the last child of parent. False when there is no document or
  // either node is null. Throws _com_error (E_FAIL) when the DOM refuses the
  // append: a second root element, a node under itself or its own subtree, an
  // attribute or document as child, a parent that cannot have children.
  bool SetNodeInfo(MSXML2::IXMLDOMNodePtr parent, MSXML2::IXMLDOMNodePtr child);
  // Reads the node's typed value (for elements, attributes and text: the
  // text) into value as VT_BSTR. False (value untouched) when there is no
  // document or node is null.
  bool GetNodeName(MSXML2::IXMLDOMNodePtr node, CComVariant& value);
  // Writes value, converted to text, as the node's typed value: an element's
  // children are replaced by that text. False when there is no document, node
  // is null, the value does not convert (VT_NULL), or the node has no
  // writable value (the document, an entity reference).
  bool PutNodeName(MSXML2::IXMLDOMNodePtr node, CComVariant value);

 private:
  vantor::detail::DomDocument* m_doc;  // one counted reference; null when creation failed
  HRESULT m_hr;                        // result of creation, then of the last Save or GetXML
};

#endif  // VANTOR_XMLCONTROL_H_
