// Helpers shared by the value tree and binder tests.
#ifndef VANTOR_TESTS_XML_TEST_UTIL_H_
#define VANTOR_TESTS_XML_TEST_UTIL_H_

#include <string.h>

#include <string>

#include "vantor/XmlValue.h"

// Writes a tree in the notation {name: value, ...}, [value, ...], 'text',
// (none), with struct members in key order. Member names are shown, so two
// dumps are equal only when the trees are equal names included.
inline std::string Dump(XmlValue v) {
  switch (v.getType()) {
    case XmlValue::TYPE_NONE:
      return "(none)";
    case XmlValue::TYPE_STRING:
      return "'" + static_cast<std::string&>(v) + "'";
    case XmlValue::TYPE_ARRAY: {
      std::string out = "[";
      for (int i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Dump(v[i]);
      return out + "]";
    }
    case XmlValue::TYPE_STRUCT: {
      std::string out = "{";
      bool first = true;
      for (std::string name = v.FirstNodeName(); !name.empty(); name = v.GetNextName(name)) {
        out += (first ? "" : ", ") + name + ": " + Dump(v[name]);
        first = false;
      }
      return out + "}";
    }
  }
  return "?";
}

namespace xml_test_detail {

// Element text that reads back as written: not empty, and when its spaces
// matter (leading, trailing or repeated), without "]]>", NUL or CR, which
// keep it out of a CDATA section.
inline bool TextComesBack(const std::string& text) {
  if (text.empty()) return false;
  const bool spaces =
      text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos;
  return !spaces || (text.find("]]>") == std::string::npos &&
                     memchr(text.data(), '\0', text.size()) == nullptr &&
                     memchr(text.data(), '\r', text.size()) == nullptr);
}

// See ComesBackEqual: the rules for one element's value (name, value).
inline bool ElementComesBack(const std::string& name, XmlValue& v, int array_depth = 0) {  // NOLINT
  switch (v.getType()) {
    case XmlValue::TYPE_NONE:
      return false;  // empty members are not written
    case XmlValue::TYPE_STRING:
      return TextComesBack(static_cast<std::string&>(v));
    case XmlValue::TYPE_ARRAY:
      // Written element by element: one-element and nested arrays, and
      // empty items, do not come back as they were.
      if (array_depth > 0 || v.size() < 2) return false;
      for (int i = 0; i < v.size(); ++i) {
        if (!ElementComesBack(name, v[i], 1)) return false;
      }
      return true;
    case XmlValue::TYPE_STRUCT:
      break;
  }
  bool has_pri = false;
  for (std::string m = v.FirstNodeName(); !m.empty(); m = v.GetNextName(m)) {
    if (m == "_Pri") has_pri = true;
  }
  bool child_node_before = false;  // a member that becomes a child element
  int strings = 0;
  for (std::string m = v.FirstNodeName(); !m.empty(); m = v.GetNextName(m)) {
    XmlValue& member = v[m];
    if (m == "_Pri") {
      // Attributes: a non-empty struct of strings.
      if (member.getType() != XmlValue::TYPE_STRUCT || member.size() == 0) return false;
      for (std::string a = member.FirstNodeName(); !a.empty(); a = member.GetNextName(a)) {
        if (member[a].getType() != XmlValue::TYPE_STRING) return false;
      }
      continue;
    }
    if (has_pri && member.getType() == XmlValue::TYPE_STRING) {
      // The element's own text: one string, named like the element, before
      // any child element.
      if (++strings > 1 || m != name || child_node_before) return false;
      if (!TextComesBack(static_cast<std::string&>(member))) return false;
      continue;
    }
    if (!ElementComesBack(m, member)) return false;
    child_node_before = true;
  }
  return true;
}

}  // namespace xml_test_detail

// True when tree, as CXMLControlEx reads it (EM_ENCODING_GBK), is one that
// XmlToBuf writes so that it reads back equal. The trees that cannot are
// the ones XMLControlEx.h lists: a string root, empty members and empty strings
// below the root, text whose spaces matter that also holds "]]>", NUL or CR,
// arrays of fewer than two items or holding empty items or arrays, a "_Pri"
// that is not a non-empty struct of strings, and in a struct with "_Pri" any string member but one
// named like its element and before every child element. Several top-level elements are not one
// tree.
inline bool ComesBackEqual(XmlValue tree) {
  if (tree.getType() != XmlValue::TYPE_STRUCT || tree.size() != 1) return false;
  const std::string root = tree.FirstNodeName();
  if (root.empty() || root == "_Pri") return false;
  XmlValue& value = tree[root];
  if (value.getType() == XmlValue::TYPE_NONE) return true;  // <r />
  if (value.getType() != XmlValue::TYPE_STRUCT) return false;
  return xml_test_detail::ElementComesBack(root, value);
}

#endif  // VANTOR_TESTS_XML_TEST_UTIL_H_
