// Lifetime of DOM nodes held by counted references.
//
// libxml2 frees a document's tree with the document, and frees nothing that
// is not in a tree. Callers of the DOM wrapper, however, hold nodes as
// counted references that must stay valid wherever the node is: in the tree,
// removed from it, never appended, or in a document that its CXMLControl has
// given up. This unit keeps that promise:
//  - every node's _private field counts the references held to it and to
//    every node below it (attributes included), so the count at the top of a
//    detached subtree says whether anything still holds that subtree;
//  - every document's _private field points to a DocState counting the
//    references held to the document (one per CXMLControl using it) and to
//    any of its nodes, attached or not. A document is freed when that count
//    reaches 0; a detached subtree is freed as soon as its top count reaches 0.
// Every change of the tree goes through the functions below, which move
// counts along with subtrees; nothing here is ever freed twice.
// Documents are parsed without a dictionary (XML_PARSE_NODICT), so nodes can
// move between documents without their strings being freed by the wrong one.
// Not thread-safe: a document and its nodes are used on one thread.
#ifndef VANTOR_MSXML_INTERNAL_H_
#define VANTOR_MSXML_INTERNAL_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "vantor/win/msxml.h"

namespace vantor::detail {

struct NodeList {
  long refs = 0;
  std::vector<MSXML2::IXMLDOMNodePtr> items;
};

// The bridge between the public reference types and libxml2 nodes.
struct DomDocument;

// The public classes hold libxml2's objects as opaque pointers (their
// headers name no libxml2 type); these turn them back and forth.
inline xmlNodePtr Raw(DomNode* node) { return reinterpret_cast<xmlNodePtr>(node); }
inline xmlDocPtr Raw(DomDocument* doc) { return reinterpret_cast<xmlDocPtr>(doc); }
inline DomNode* Opaque(xmlNodePtr node) { return reinterpret_cast<DomNode*>(node); }
inline DomDocument* Opaque(xmlDocPtr doc) { return reinterpret_cast<DomDocument*>(doc); }

struct DomAccess {
  static xmlNodePtr Node(const MSXML2::IXMLDOMNodePtr& ref) { return Raw(ref.m_node); }
  // A new reference to node (which must belong to a tracked document).
  static MSXML2::IXMLDOMNodePtr Wrap(xmlNodePtr node) noexcept;
  static NodeList* List(const MSXML2::IXMLDOMNodeListPtr& ref) { return ref.m_list; }
  // A reference to a new list holding items.
  static MSXML2::IXMLDOMNodeListPtr MakeList(std::vector<MSXML2::IXMLDOMNodePtr> items);
};

inline bool IsDocumentNode(const xmlNode* node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// A new empty document with one reference held by the caller; nullptr when
// memory runs out.
xmlDocPtr NewDocument() noexcept;
// Starts tracking a document that libxml2 made (parsed or copied) and gives
// the caller one reference to it. On std::bad_alloc the document is freed.
void TrackDocument(xmlDocPtr doc);
// Gives back one reference to a tracked document.
void ReleaseDocument(xmlDocPtr doc) noexcept;
// The number of references held to a tracked document and its nodes.
long DocumentReferences(xmlDocPtr doc) noexcept;

// Takes node out of its parent; frees it if nothing holds it. Namespaces it
// uses stay valid (they move to the document).
void DetachNode(xmlNodePtr node) noexcept;
// Detaches every child of node.
void RemoveChildren(xmlNodePtr node) noexcept;
// Appends child as the last child of parent, moving it from wherever it was
// (another document included). Throws _com_error (E_FAIL) when the DOM
// forbids it; nothing has changed then.
void AppendChild(xmlNodePtr parent, xmlNodePtr child);
// Links a new, unlinked node (count 0) as the first child of parent.
void PrependUnheld(xmlNodePtr parent, xmlNodePtr child) noexcept;
// Puts attr (new, not linked) on element, replacing an attribute with the
// same qualified name in place.
void PutAttribute(xmlNodePtr element, xmlAttrPtr attr) noexcept;
// The attribute of element whose qualified name (prefix:name) is name.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) noexcept;
xmlAttrPtr FindAttribute(xmlNodePtr element, const char* name) noexcept;
// xmlReconciliateNs(doc, tree) for a detached element, in linear time.
void ReconcileNamespaces(xmlDocPtr doc, xmlNodePtr tree);
// Resets the reference counts of a freshly copied subtree to 0.
void ClearCounts(xmlNodePtr copy) noexcept;

}  // namespace vantor::detail

#endif  // VANTOR_MSXML_INTERNAL_H_
