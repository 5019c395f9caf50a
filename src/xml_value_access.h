// Internal access to an XmlValue's payload for the XML binder, which walks
// and fills trees without the by-name walk of the public interface.
#ifndef VANTOR_XML_VALUE_ACCESS_H_
#define VANTOR_XML_VALUE_ACCESS_H_

#include <cstddef>
#include <memory>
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
  // A string or struct value becomes a one-element array holding it, with
  // room for capacity elements (as XmlValue::ToArray, sized in one step).
  // REQUIRES: the value is a string or a struct.
  static void ToArray(XmlValue& v, size_t capacity) {
    auto array = std::make_unique<XmlValue::ValueArray>();
    array->reserve(capacity);
    array->emplace_back(std::move(v));  // cannot throw: the room is there
    v.m_value.asArray = array.release();
    v.m_type = XmlValue::TYPE_ARRAY;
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
