// Counted references to DOM nodes and node lists, under the names Windows
// callers use (MSXML2::IXMLDOMNodePtr, MSXML2::IXMLDOMNodeListPtr).
//
// A reference keeps what it points to alive: a node stays valid while any
// reference to it (or to a node below it) is held, whether it is in the
// document tree, was removed from it, or was created and never appended, and
// also after the CXMLControl that made it has been destroyed. The last
// reference to go frees what nothing else keeps. A node list keeps every node
// it holds. Copying a reference adds a reference; nothing is ever freed twice.
//
// Thread-safety: a node, a list and every reference to them belong to the
// thread of the document they came from (the thread that constructed the
// CXMLControl); copying or dropping one on another thread is not allowed.
// The references are opaque: nodes are read and changed through CXMLControl.
#ifndef VANTOR_WIN_MSXML_H_
#define VANTOR_WIN_MSXML_H_

#include <cstddef>

#include "vantor/export.h"

namespace vantor::detail {
// The DOM engine's node, opaque here so that the engine can change without
// changing these classes' layout.
struct DomNode;
struct NodeList;
struct DomAccess;
}  // namespace vantor::detail

namespace MSXML2 {

class VANTOR_EXPORT IXMLDOMNodePtr {
 public:
  IXMLDOMNodePtr() noexcept = default;
  IXMLDOMNodePtr(std::nullptr_t) noexcept {}  // NOLINT: implicit as on Windows
  IXMLDOMNodePtr(const IXMLDOMNodePtr& other) noexcept;
  IXMLDOMNodePtr(IXMLDOMNodePtr&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
  ~IXMLDOMNodePtr();
  IXMLDOMNodePtr& operator=(const IXMLDOMNodePtr& other) noexcept;
  IXMLDOMNodePtr& operator=(IXMLDOMNodePtr&& other) noexcept;
  IXMLDOMNodePtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  // Drops the reference and makes this one null.
  void Release() noexcept;

  explicit operator bool() const noexcept { return m_node != nullptr; }
  bool operator!() const noexcept { return m_node == nullptr; }
  // Two references are equal when they refer to the same node.
  friend bool operator==(const IXMLDOMNodePtr& a, const IXMLDOMNodePtr& b) noexcept {
    return a.m_node == b.m_node;
  }
  friend bool operator!=(const IXMLDOMNodePtr& a, const IXMLDOMNodePtr& b) noexcept {
    return a.m_node != b.m_node;
  }
  friend bool operator==(const IXMLDOMNodePtr& a, std::nullptr_t) noexcept {
    return a.m_node == nullptr;
  }
  friend bool operator!=(const IXMLDOMNodePtr& a, std::nullptr_t) noexcept {
    return a.m_node != nullptr;
  }

 private:
  friend struct vantor::detail::DomAccess;
  vantor::detail::DomNode* m_node = nullptr;
};

class VANTOR_EXPORT IXMLDOMNodeListPtr {
 public:
  IXMLDOMNodeListPtr() noexcept = default;
  IXMLDOMNodeListPtr(std::nullptr_t) noexcept {}  // NOLINT: implicit as on Windows
  IXMLDOMNodeListPtr(const IXMLDOMNodeListPtr& other) noexcept;
  IXMLDOMNodeListPtr(IXMLDOMNodeListPtr&& other) noexcept : m_list(other.m_list) {
    other.m_list = nullptr;
  }
  ~IXMLDOMNodeListPtr();
  IXMLDOMNodeListPtr& operator=(const IXMLDOMNodeListPtr& other) noexcept;
  IXMLDOMNodeListPtr& operator=(IXMLDOMNodeListPtr&& other) noexcept;
  IXMLDOMNodeListPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  // Drops the reference and makes this one null.
  void Release() noexcept;

  explicit operator bool() const noexcept { return m_list != nullptr; }
  bool operator!() const noexcept { return m_list == nullptr; }
  friend bool operator==(const IXMLDOMNodeListPtr& a, std::nullptr_t) noexcept {
    return a.m_list == nullptr;
  }
  friend bool operator!=(const IXMLDOMNodeListPtr& a, std::nullptr_t) noexcept {
    return a.m_list != nullptr;
  }

 private:
  friend struct vantor::detail::DomAccess;
  vantor::detail::NodeList* m_list = nullptr;
};

}  // namespace MSXML2

#endif  // VANTOR_WIN_MSXML_H_
