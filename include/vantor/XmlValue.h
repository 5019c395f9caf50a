// XmlValue: the variant value tree that CXMLControlEx reads XML into and
// writes XML from, and XmlException, the error it throws.
//
// A value is empty (TYPE_NONE), a byte string (TYPE_STRING, no code page
// implied), an array of values (TYPE_ARRAY, index 0 first) or a struct of
// named members (TYPE_STRUCT, a std::map ordered by the byte order of the
// names). Every leaf is text. A value owns its payload outright: copies and
// assignments copy the whole subtree, moves hand it over and leave the source
// empty.
//
// The non-constant accessors turn an empty value into the kind they need:
//
//   XmlValue v;
//   v["user"]["name"] = "Bob";           // v is {user: {name: 'Bob'}}
//   v["user"]["tags"][1] = "x";          // tags is [(none), 'x']
//   std::string& name = v["user"]["name"];
//
// and refuse any other kind by throwing XmlException (code -1) before the
// value is changed. A lookup through a non-constant operator[] always leaves
// the member or element in place, even when the caller only reads it.
// A negative index throws std::out_of_range (an empty value stays empty).
// Memory exhaustion throws std::bad_alloc.
//
// Struct members are visited by name (FirstNodeName, then GetNextName or
// getNext until the empty name); each step is a logarithmic lookup. The empty
// name doubles as the end marker, so a walk stops at a member named "".
//
// Thread-safety: none inside. Different values may be used on different
// threads at once; one value must not be used by two threads at once.
// References returned by operator[] and operator std::string&() stay valid
// until the containing array grows or the value is changed, cleared or
// destroyed.
//
// Copying, comparing and destroying recurse once per nesting level of the
// tree (not per sibling); trees read from XML, and trees the XML writers
// accept, are at most vantor::kXmlMaxDepth (512) levels deep (see
// XMLControlEx.h).
#ifndef VANTOR_XMLVALUE_H_
#define VANTOR_XMLVALUE_H_

#include <map>
#include <string>
#include <vector>

#include "vantor/export.h"

namespace vantor::detail {
struct XmlValueAccess;
}

// The error XmlValue throws on a wrong kind or index. Thrown by value; catch
// it by reference. Every exception of the value tree has code -1.
class VANTOR_EXPORT XmlException {
 public:
  explicit XmlException(const std::string& message, int code = -1)
      : m_strMessage(message), m_nCode(code) {}

  // The message, e.g. "type error: expected a struct".
  const std::string& GetMessage() const { return m_strMessage; }
  // The code: -1 for every error raised by the value tree.
  int GetCode() const { return m_nCode; }

 private:
  std::string m_strMessage;
  int m_nCode;
};

class VANTOR_EXPORT XmlValue {
 public:
  enum Type { TYPE_NONE = 0, TYPE_STRING = 1, TYPE_ARRAY = 2, TYPE_STRUCT = 3 };
  typedef std::vector<XmlValue> ValueArray;
  typedef std::map<std::string, XmlValue> ValueStruct;

  // An empty value (TYPE_NONE).
  XmlValue() : m_type(TYPE_NONE), m_value{nullptr} {}
  // A string holding a copy of text; a null pointer gives the empty string.
  XmlValue(const std::string& text);  // NOLINT(runtime/explicit): values convert from text
  XmlValue(const char* text);         // NOLINT(runtime/explicit)
  // Deep copy.
  XmlValue(const XmlValue& other);
  // Takes other's payload; other becomes empty. Never throws.
  XmlValue(XmlValue&& other) noexcept;
  virtual ~XmlValue();

  // Copies other's kind and subtree (self-assignment does nothing).
  XmlValue& operator=(const XmlValue& other);
  // Takes other's payload; other becomes empty. Never throws.
  XmlValue& operator=(XmlValue&& other) noexcept;
  // The value becomes a string holding text, whatever it held before.
  // A null pointer gives the empty string.
  XmlValue& operator=(const char* text);

  // The stored string; an empty value first becomes the empty string.
  // Throws XmlException "type error" for an array or a struct.
  operator std::string&();

  // Element i of an array. Throws "type error: expected an array" unless the
  // value is an array, "range error: array index too large" when it has at
  // most i elements, std::out_of_range for a negative i.
  const XmlValue& operator[](int i) const;
  // Element i; an empty value becomes an array and a short array is grown
  // with empty elements to i + 1 (never shrunk). Throws "type error: expected
  // an array" for a string or a struct, std::out_of_range for a negative i.
  XmlValue& operator[](int i);
  // Member name; an empty value becomes a struct and an absent member is
  // inserted empty. Throws "type error: expected a struct" for a string or an
  // array. A null name means "".
  XmlValue& operator[](const std::string& name);
  XmlValue& operator[](const char* name);

  // Releases the payload; the value becomes empty.
  void clear();
  const Type& getType() const { return m_type; }
  // False only for an empty value.
  bool Exist() const { return m_type != TYPE_NONE; }
  // Empty value 0; string: its length in bytes; array: element count;
  // struct: member count.
  int size() const;

  // A string or a struct becomes a one-element array holding the previous
  // value; an empty value or an array is left unchanged. The argument is not
  // used.
  void ToArray(std::string unused = std::string());
  // The value becomes a struct whose single member name holds the previous
  // value (an empty value included).
  void ToStruct(std::string name);

  // A string's own text; a struct's first member name in key order ("" when
  // it has none); "" for an empty value or an array.
  std::string FirstNodeName();
  // The member name after name in key order; "" when the value is not a
  // struct, has no member name, or name is its last member.
  std::string GetNextName(std::string name);
  // 1 with next set to the name after name (as GetNextName), else 0 with
  // next untouched. name and next may be the same object.
  int getNext(std::string name, std::string& next);

  // Equal kinds and equal contents. Arrays compare element by element;
  // structs compare member values pairwise in key order and ignore the
  // member names: {a: '1'} equals {b: '1'}.
  bool operator==(const XmlValue& other) const;
  bool operator!=(const XmlValue& other) const { return !(*this == other); }

 protected:
  void invalidate();
  // Throws unless the value is an array of at least n elements.
  void assertArray(int n) const;
  // An empty value becomes an array of n empty elements, a shorter array is
  // grown to n; a string or struct throws "type error: expected an array".
  void assertArray(int n);
  // An empty value becomes an empty struct; a string or array throws
  // "type error: expected a struct".
  void assertStruct();
  // An empty value becomes t with an empty payload; another kind than t
  // throws "type error".
  void assertTypeOrInvalid(Type t);

 private:
  friend struct vantor::detail::XmlValueAccess;

  Type m_type;
  union {
    std::string* asString;
    ValueArray* asArray;
    ValueStruct* asStruct;
    void* asNothing;
  } m_value;
};

#endif  // VANTOR_XMLVALUE_H_
