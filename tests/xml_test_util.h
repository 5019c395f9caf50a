// Helpers shared by the value tree and binder tests.
#ifndef VANTOR_TESTS_XML_TEST_UTIL_H_
#define VANTOR_TESTS_XML_TEST_UTIL_H_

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

#endif  // VANTOR_TESTS_XML_TEST_UTIL_H_
