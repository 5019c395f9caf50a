// Node lifetime bookkeeping and the counted reference types.
#include <libxml/entities.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "msxml_internal.h"
#include "vantor/win/com.h"

namespace vantor::detail {
namespace {

struct DocState {
  long refs = 0;
};

DocState* State(xmlDocPtr doc) { return static_cast<DocState*>(doc->_private); }

uintptr_t Count(xmlNodePtr node) { return reinterpret_cast<uintptr_t>(node->_private); }
void SetCount(xmlNodePtr node, uintptr_t count) { node->_private = reinterpret_cast<void*>(count); }

// Adds delta (which may wrap around, i.e. subtract) to node and every
// ancestor below the document. Returns the topmost node changed, or nullptr
// when node is the document.
xmlNodePtr AddAlongAncestors(xmlNodePtr node, uintptr_t delta) {
  xmlNodePtr top = nullptr;
  for (xmlNodePtr n = node; n != nullptr && !IsDocumentNode(n); n = n->parent) {
    SetCount(n, Count(n) + delta);
    top = n;
  }
  return top;
}

// Frees the subtree rooted at top, which has no parent.
void FreeTree(xmlNodePtr top) {
  if (top->type == XML_ATTRIBUTE_NODE) {
    xmlFreeProp(reinterpret_cast<xmlAttrPtr>(top));
  } else {
    xmlFreeNode(top);
  }
}

// Frees top if it is the top of a detached subtree that nothing holds.
void FreeIfUnheld(xmlNodePtr top) {
  if (top != nullptr && top->parent == nullptr && !IsDocumentNode(top) && Count(top) == 0)
    FreeTree(top);
}

void DropDocumentReferences(xmlDocPtr doc, long count) {
  DocState* state = State(doc);
  state->refs -= count;
  if (state->refs == 0) {
    delete state;
    doc->_private = nullptr;
    xmlFreeDoc(doc);
  }
}

void AcquireNode(xmlNodePtr node) noexcept {
  if (!IsDocumentNode(node)) AddAlongAncestors(node, 1);
  ++State(node->doc)->refs;
}

void ReleaseNode(xmlNodePtr node) noexcept {
  xmlDocPtr doc = node->doc;
  if (!IsDocumentNode(node)) FreeIfUnheld(AddAlongAncestors(node, static_cast<uintptr_t>(-1)));
  DropDocumentReferences(doc, 1);
}

}  // namespace

// What xmlReconciliateNs(doc, tree) does to a detached element subtree, with
// the same result, in linear time: libxml2 looks every namespace up in a
// plain array and in the list of declarations it adds to tree, so a subtree
// using n namespaces costs n * n steps (200,000 namespaces: minutes).
// Every namespace a node of the subtree uses is bound to a declaration on
// tree: the first one there with the same URI, else a new one, under the
// namespace's own prefix (at most 20 characters) or "default", followed by
// the first number from 1 that makes it unused there (none after 1000).
namespace {
void ReconcileLinear(xmlDocPtr doc, xmlNodePtr tree);
}  // namespace

void ReconcileNamespaces(xmlDocPtr doc, xmlNodePtr tree) {
  if (tree == nullptr || tree->type != XML_ELEMENT_NODE) return;
  if (tree->parent != nullptr) {
    xmlReconciliateNs(doc, tree);
    return;
  }
  // When memory runs out for the look-ups, libxml2's own finishes the work
  // (declarations made so far are found again by their URI).
  try {
    ReconcileLinear(doc, tree);
  } catch (const std::bad_alloc&) {
    xmlReconciliateNs(doc, tree);
  }
}

namespace {

void ReconcileLinear(xmlDocPtr doc, xmlNodePtr tree) {
  std::unordered_map<xmlNsPtr, xmlNsPtr> cache;
  std::unordered_map<std::string, xmlNsPtr> by_uri;  // the first declaration on tree for each URI
  std::unordered_set<std::string> prefixes;          // prefixes declared on tree
  xmlNsPtr last = nullptr;
  for (xmlNsPtr ns = tree->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->href != nullptr) by_uri.emplace(reinterpret_cast<const char*>(ns->href), ns);
    if (ns->prefix != nullptr) prefixes.insert(reinterpret_cast<const char*>(ns->prefix));
    last = ns;
  }
  auto reconciled = [&](xmlNsPtr ns) -> xmlNsPtr {
    if (ns->type != XML_NAMESPACE_DECL) return nullptr;
    if (ns->href != nullptr) {
      if (xmlStrEqual(ns->href, XML_XML_NAMESPACE)) return xmlSearchNsByHref(doc, tree, ns->href);
      auto found = by_uri.find(reinterpret_cast<const char*>(ns->href));
      if (found != by_uri.end()) return found->second;
    }
    char prefix[50];
    const char* base = ns->prefix != nullptr ? reinterpret_cast<const char*>(ns->prefix) : nullptr;
    auto in_use = [&] { return std::strcmp(prefix, "xml") == 0 || prefixes.count(prefix) != 0; };
    if (base == nullptr) {
      std::snprintf(prefix, sizeof(prefix), "default");
    } else {
      std::snprintf(prefix, sizeof(prefix), "%.20s", base);
    }
    int counter = 1;
    while (in_use()) {
      if (counter > 1000) return nullptr;
      if (base == nullptr) {
        std::snprintf(prefix, sizeof(prefix), "default%d", counter++);
      } else {
        std::snprintf(prefix, sizeof(prefix), "%.20s%d", base, counter++);
      }
    }
    xmlNsPtr made = xmlNewNs(nullptr, ns->href, BAD_CAST prefix);
    if (made == nullptr) return nullptr;
    if (last == nullptr) {
      tree->nsDef = made;
    } else {
      last->next = made;
    }
    last = made;
    if (made->href != nullptr) by_uri.emplace(reinterpret_cast<const char*>(made->href), made);
    prefixes.insert(prefix);
    return made;
  };
  auto rebind = [&](xmlNsPtr* slot) {
    const xmlNsPtr old = *slot;
    auto cached = cache.find(old);
    if (cached != cache.end()) {
      *slot = cached->second;
      return;
    }
    xmlNsPtr made = reconciled(*slot);
    if (made == nullptr) return;
    *slot = made;
    cache.emplace(old, made);
  };
  {
    xmlNodePtr node = tree;
    while (node != nullptr) {
      if (node->ns != nullptr) rebind(&node->ns);
      if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
          if (attr->ns != nullptr) rebind(&attr->ns);
        }
      }
      if (node->children != nullptr && node->type != XML_ENTITY_REF_NODE) {
        node = node->children;
      } else if (node != tree && node->next != nullptr) {
        node = node->next;
      } else if (node != tree) {
        while (node != tree) {
          if (node->parent != nullptr) node = node->parent;
          if (node != tree && node->next != nullptr) {
            node = node->next;
            break;
          }
          if (node->parent == nullptr) {
            node = nullptr;
            break;
          }
        }
        if (node == tree) node = nullptr;
      } else {
        break;
      }
    }
  }
}

// Unlinks node from its parent without touching counts, and makes the
// subtree independent of the declarations it leaves behind: an element
// subtree gets its own copies of the namespace declarations it uses
// (xmlReconciliateNs), an attribute's namespace moves onto the document.
// (xmlDOMWrapRemoveNode is not used for elements: libxml2 2.9 skips the
// children of an element that has attributes.)
void Unlink(xmlNodePtr node) {
  if (node->type == XML_ATTRIBUTE_NODE) {
    if (xmlDOMWrapRemoveNode(nullptr, node->doc, node, 0) == 0 && node->parent == nullptr) return;
    xmlUnlinkNode(node);
    return;
  }
  xmlUnlinkNode(node);
  if (node->type == XML_ELEMENT_NODE) ReconcileNamespaces(node->doc, node);
}

void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

[[noreturn]] void Refuse(const wchar_t* why) { throw _com_error(E_FAIL, why); }

bool IsTreeNodeKind(xmlElementType type) {
  switch (type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// The XML declaration is kept as a processing instruction named "xml"; a
// parser accepts it only as the very first thing in a document.
bool IsDeclaration(xmlNodePtr node) {
  return node->type == XML_PI_NODE && node->name != nullptr &&
         xmlStrcasecmp(node->name, BAD_CAST "xml") == 0;
}

void CheckAppend(xmlNodePtr parent, xmlNodePtr child) {
  if (!IsTreeNodeKind(child->type)) Refuse(L"This node cannot be inserted as a child.");
  if (IsDeclaration(child) && (parent->type != XML_DOCUMENT_NODE || parent->children != nullptr))
    Refuse(L"The XML declaration can only be the first node of an empty document.");
  switch (parent->type) {
    case XML_DOCUMENT_NODE:
      if (child->type != XML_ELEMENT_NODE && child->type != XML_PI_NODE &&
          child->type != XML_COMMENT_NODE)
        Refuse(L"This node cannot be inserted at the document level.");
      if (child->type == XML_ELEMENT_NODE) {
        for (xmlNodePtr n = parent->children; n != nullptr; n = n->next) {
          if (n->type == XML_ELEMENT_NODE && n != child)
            Refuse(L"Only one top level element is allowed in an XML document.");
        }
      }
      break;
    case XML_ELEMENT_NODE:
      break;
    case XML_ATTRIBUTE_NODE:
      if (child->type != XML_TEXT_NODE && child->type != XML_ENTITY_REF_NODE)
        Refuse(L"An attribute can hold only text.");
      break;
    default:
      Refuse(L"This node cannot have children.");
  }
  for (xmlNodePtr n = parent; n != nullptr; n = n->parent) {
    if (n == child) Refuse(L"A node cannot be inserted under itself or its own descendants.");
  }
}

// Undoes what a failed xmlDOMWrapAdoptNode may have done to the subtree at
// top before it failed (it runs out of memory part of the way): every node
// belongs to from again, entity references point to from's entities, and
// the XML namespace is from's again. Nothing here allocates.
void ReturnToDocument(xmlNodePtr top, xmlDocPtr from, xmlDocPtr to) {
  auto restore = [from, to](xmlNodePtr n) {
    n->doc = from;
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns != nullptr) {
      for (xmlNsPtr ns = to->oldNs; ns != nullptr; ns = ns->next) {
        if (n->ns == ns) {
          n->ns = from->oldNs;
          break;
        }
      }
    }
    if (n->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr entity = xmlGetDocEntity(from, n->name);
      n->children = n->last = reinterpret_cast<xmlNodePtr>(entity);
      n->content = entity != nullptr ? entity->content : nullptr;
    }
  };
  xmlNodePtr n = top;
  while (n != nullptr) {
    restore(n);
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        restore(reinterpret_cast<xmlNodePtr>(a));
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) restore(t);
      }
    }
    if (n->children != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE)) {
      n = n->children;
      continue;
    }
    while (n != top && n->next == nullptr) n = n->parent;
    if (n == top) break;
    n = n->next;
  }
}

}  // namespace

// ---------------------------------------------------------------- documents

xmlDocPtr NewDocument() noexcept {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) return nullptr;
  DocState* state = new (std::nothrow) DocState;
  if (state == nullptr) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  state->refs = 1;
  doc->_private = state;
  return doc;
}

void TrackDocument(xmlDocPtr doc) {
  DocState* state = new (std::nothrow) DocState;
  if (state == nullptr) {
    xmlFreeDoc(doc);
    throw std::bad_alloc();
  }
  for (xmlNodePtr n = doc->children; n != nullptr; n = n->next) {
    if (n->type != XML_DTD_NODE) ClearCounts(n);
  }
  state->refs = 1;
  doc->_private = state;
}

void ReleaseDocument(xmlDocPtr doc) noexcept { DropDocumentReferences(doc, 1); }

long DocumentReferences(xmlDocPtr doc) noexcept { return State(doc)->refs; }

// ---------------------------------------------------------------- tree changes

void DetachNode(xmlNodePtr node) noexcept {
  if (node->parent == nullptr || IsDocumentNode(node)) return;
  const uintptr_t held = Count(node);
  xmlNodePtr old_top = AddAlongAncestors(node->parent, static_cast<uintptr_t>(0) - held);
  if (held == 0) {
    xmlUnlinkNode(node);  // freed at once: its namespaces need no care
  } else {
    Unlink(node);
  }
  FreeIfUnheld(node);
  FreeIfUnheld(old_top);
}

void RemoveChildren(xmlNodePtr node) noexcept {
  while (node->children != nullptr) DetachNode(node->children);
}

void AppendChild(xmlNodePtr parent, xmlNodePtr child) {
  CheckAppend(parent, child);
  const uintptr_t held = Count(child);
  xmlDocPtr from = child->doc;
  xmlDocPtr to = IsDocumentNode(parent) ? reinterpret_cast<xmlDocPtr>(parent) : parent->doc;

  if (from != to) {
    // Adopting first: on failure nothing has moved yet.
    const bool was_linked = child->parent != nullptr;
    xmlNodePtr old_parent = child->parent;
    if (was_linked) {
      AddAlongAncestors(old_parent, static_cast<uintptr_t>(0) - held);
      Unlink(child);
    }
    if (xmlDOMWrapAdoptNode(nullptr, from, child, to, parent, 0) != 0 || child->doc != to) {
      // The child has left its old place and stays a detached node of its
      // old document, held by the caller's references (whose counts are
      // the old document's).
      if (child->parent != nullptr) xmlUnlinkNode(child);
      ReturnToDocument(child, from, to);
      if (was_linked) {
        xmlNodePtr top = old_parent;
        while (top->parent != nullptr && !IsDocumentNode(top)) top = top->parent;
        FreeIfUnheld(top);
      }
      Refuse(L"The node could not be moved to the other document.");
    }
    State(to)->refs += static_cast<long>(held);
    if (child->parent != nullptr) xmlUnlinkNode(child);
    LinkLast(parent, child);
    AddAlongAncestors(parent, held);
    if (was_linked) {
      xmlNodePtr top = old_parent;
      while (top->parent != nullptr && !IsDocumentNode(top)) top = top->parent;
      FreeIfUnheld(top);
    }
    DropDocumentReferences(from, static_cast<long>(held));
    return;
  }

  xmlNodePtr old_top = nullptr;
  if (child->parent != nullptr) {
    old_top = AddAlongAncestors(child->parent, static_cast<uintptr_t>(0) - held);
    Unlink(child);
  }
  LinkLast(parent, child);
  AddAlongAncestors(parent, held);
  if (old_top != nullptr && old_top != child) {
    // The subtree the child left may now be held by nothing.
    while (old_top->parent != nullptr && !IsDocumentNode(old_top)) old_top = old_top->parent;
    FreeIfUnheld(old_top);
  }
}

void PrependUnheld(xmlNodePtr parent, xmlNodePtr child) noexcept {
  child->parent = parent;
  child->prev = nullptr;
  child->next = parent->children;
  if (parent->children != nullptr) {
    parent->children->prev = child;
  } else {
    parent->last = child;
  }
  parent->children = child;
}

xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) noexcept {
  return FindAttribute(element, name.c_str());
}

xmlAttrPtr FindAttribute(xmlNodePtr element, const char* name) noexcept {
  if (element->type != XML_ELEMENT_NODE) return nullptr;
  // Compared in place: this runs once per SetAttribute over every attribute.
  const size_t size = std::strlen(name);
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
    const char* local = name;
    if (a->ns != nullptr && a->ns->prefix != nullptr) {
      const char* prefix = reinterpret_cast<const char*>(a->ns->prefix);
      const size_t length = std::strlen(prefix);
      if (size <= length || std::strncmp(name, prefix, length) != 0 || name[length] != ':')
        continue;
      local += length + 1;
    }
    if (std::strcmp(local, reinterpret_cast<const char*>(a->name)) == 0) return a;
  }
  return nullptr;
}

void PutAttribute(xmlNodePtr element, xmlAttrPtr attr) noexcept {
  // No copy of the name: nothing here may allocate (noexcept).
  xmlAttrPtr old = FindAttribute(element, reinterpret_cast<const char*>(attr->name));
  attr->parent = element;
  if (old != nullptr) {
    attr->prev = old;
    attr->next = old->next;
    if (old->next != nullptr) old->next->prev = attr;
    old->next = attr;
  } else {
    attr->next = nullptr;
    attr->prev = nullptr;
    if (element->properties == nullptr) {
      element->properties = attr;
    } else {
      xmlAttrPtr last = element->properties;
      while (last->next != nullptr) last = last->next;
      last->next = attr;
      attr->prev = last;
    }
  }
  AddAlongAncestors(element, Count(reinterpret_cast<xmlNodePtr>(attr)));
  if (old != nullptr) DetachNode(reinterpret_cast<xmlNodePtr>(old));
}

void ClearCounts(xmlNodePtr root) noexcept {
  xmlNodePtr n = root;
  while (n != nullptr) {
    SetCount(n, 0);
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        SetCount(reinterpret_cast<xmlNodePtr>(a), 0);
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) SetCount(t, 0);
      }
    }
    if (n->children != nullptr && n->type != XML_ENTITY_REF_NODE && n->type != XML_DTD_NODE) {
      n = n->children;
      continue;
    }
    while (n != root && n->next == nullptr) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
}

// ---------------------------------------------------------------- DomAccess

MSXML2::IXMLDOMNodePtr DomAccess::Wrap(xmlNodePtr node) noexcept {
  MSXML2::IXMLDOMNodePtr ref;
  if (node != nullptr) {
    AcquireNode(node);
    ref.m_node = Opaque(node);
  }
  return ref;
}

MSXML2::IXMLDOMNodeListPtr DomAccess::MakeList(std::vector<MSXML2::IXMLDOMNodePtr> items) {
  NodeList* list = new NodeList;
  list->refs = 1;
  list->items = std::move(items);
  MSXML2::IXMLDOMNodeListPtr ref;
  ref.m_list = list;
  return ref;
}

}  // namespace vantor::detail

// ---------------------------------------------------------------- references

namespace MSXML2 {

IXMLDOMNodePtr::IXMLDOMNodePtr(const IXMLDOMNodePtr& other) noexcept : m_node(other.m_node) {
  if (m_node != nullptr) vantor::detail::AcquireNode(vantor::detail::Raw(m_node));
}

IXMLDOMNodePtr::~IXMLDOMNodePtr() { Release(); }

IXMLDOMNodePtr& IXMLDOMNodePtr::operator=(const IXMLDOMNodePtr& other) noexcept {
  // Read the other node before releasing ours: other may be *this.
  vantor::detail::DomNode* node = other.m_node;
  if (node != nullptr) vantor::detail::AcquireNode(vantor::detail::Raw(node));
  Release();
  m_node = node;
  return *this;
}

IXMLDOMNodePtr& IXMLDOMNodePtr::operator=(IXMLDOMNodePtr&& other) noexcept {
  if (this != &other) {
    Release();
    m_node = other.m_node;
    other.m_node = nullptr;
  }
  return *this;
}

void IXMLDOMNodePtr::Release() noexcept {
  vantor::detail::DomNode* node = m_node;
  m_node = nullptr;
  if (node != nullptr) vantor::detail::ReleaseNode(vantor::detail::Raw(node));
}

IXMLDOMNodeListPtr::IXMLDOMNodeListPtr(const IXMLDOMNodeListPtr& other) noexcept
    : m_list(other.m_list) {
  if (m_list != nullptr) ++m_list->refs;
}

IXMLDOMNodeListPtr::~IXMLDOMNodeListPtr() { Release(); }

IXMLDOMNodeListPtr& IXMLDOMNodeListPtr::operator=(const IXMLDOMNodeListPtr& other) noexcept {
  // Read the other list before releasing ours: other may be *this.
  vantor::detail::NodeList* list = other.m_list;
  if (list != nullptr) ++list->refs;
  Release();
  m_list = list;
  return *this;
}

IXMLDOMNodeListPtr& IXMLDOMNodeListPtr::operator=(IXMLDOMNodeListPtr&& other) noexcept {
  if (this != &other) {
    Release();
    m_list = other.m_list;
    other.m_list = nullptr;
  }
  return *this;
}

void IXMLDOMNodeListPtr::Release() noexcept {
  vantor::detail::NodeList* list = m_list;
  m_list = nullptr;
  if (list != nullptr && --list->refs == 0) delete list;
}

}  // namespace MSXML2
