// Internal access to an XmlValue's payload for the XML binder, which walks
// and fills trees without the by-name walk of the public interface.
#ifndef VANTOR_XML_VALUE_ACCESS_H_
#define VANTOR_XML_VALUE_ACCESS_H_

#include <string>
#include <utility>

#include "vantor/XmlValue.h"

namespace vantor::detail {

struct XmlValueAccess {
  // REQUIRES: the value has the kind named.
  static const std::string& String(const XmlValue& v) { return *v.m_value.asString; }
  static const XmlValue::ValueArray& Array(const XmlValue& v) { return *v.m_value.asArray; }
  static const XmlValue::ValueStruct& Struct(const XmlValue& v) { return *v.m_value.asStruct; }
  static XmlValue::ValueArray& Array(XmlValue& v) { return *v.m_value.asArray; }

  // The value becomes a struct (an empty value) and its member map is
  // returned; a string or array throws as XmlValue::assertStruct does.
  static XmlValue::ValueStruct& AsStruct(XmlValue& v) {
    v.assertStruct();
    return *v.m_value.asStruct;
  }
  // The value becomes the string text, whatever it held.
  static void SetString(XmlValue& v, std::string&& text) {
    if (v.m_type == XmlValue::TYPE_STRING) {
      *v.m_value.asString = std::move(text);
      return;
    }
    if (v.m_type == XmlValue::TYPE_NONE) {
      v.m_value.asString = new std::string(std::move(text));
      v.m_type = XmlValue::TYPE_STRING;
      return;
    }
    XmlValue fresh;
    fresh.m_value.asString = new std::string(std::move(text));
    fresh.m_type = XmlValue::TYPE_STRING;
    v = std::move(fresh);
  }
};

}  // namespace vantor::detail

#endif  // VANTOR_XML_VALUE_ACCESS_H_
