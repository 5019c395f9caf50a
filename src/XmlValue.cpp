// XmlValue: kinds, coercion, the walk by name and equality.
#include "vantor/XmlValue.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "freed_blocks.h"
#include "xml_value_access.h"

namespace {

const char kExpectedArray[] = "type error: expected an array";
const char kExpectedStruct[] = "type error: expected a struct";
const char kIndexTooLarge[] = "range error: array index too large";
const char kTypeError[] = "type error";

void RefuseNegative(int i) {
  if (i < 0) throw std::out_of_range("XmlValue: negative array index");
}

}  // namespace

// Stores its own heap copy of the text; the destructor frees it through invalidate().
XmlValue::XmlValue(const std::string& text) : m_type(TYPE_STRING) {
  m_value.asString = new std::string(text);
}

XmlValue::XmlValue(const char* text) : m_type(TYPE_STRING) {
  // A null pointer gives an empty string rather than failing, so TYPE_STRING always has a non-null
  // payload.
  m_value.asString = text != nullptr ? new std::string(text) : new std::string();
}

// Copies deeply: each nested XmlValue in an array or struct is copied in turn, so the new value
// shares no payload with other. The type is set only after the payload exists.
XmlValue::XmlValue(const XmlValue& other) : m_type(TYPE_NONE), m_value{nullptr} {
  switch (other.m_type) {
    case TYPE_STRING:
      m_value.asString = new std::string(*other.m_value.asString);
      break;
    case TYPE_ARRAY:
      m_value.asArray = new ValueArray(*other.m_value.asArray);
      break;
    case TYPE_STRUCT:
      m_value.asStruct = new ValueStruct(*other.m_value.asStruct);
      break;
    case TYPE_NONE:
      break;
  }
  m_type = other.m_type;
}

// Takes the payload pointer as it is and leaves other as TYPE_NONE, so other's destructor frees
// nothing.
XmlValue::XmlValue(XmlValue&& other) noexcept : m_type(other.m_type), m_value(other.m_value) {
  other.m_type = TYPE_NONE;
  other.m_value.asNothing = nullptr;
}

XmlValue::~XmlValue() { invalidate(); }

XmlValue& XmlValue::operator=(const XmlValue& other) {
  if (this == &other) return *this;
  // For example, if copying a large array runs out of memory, the throw happens here, before *this
  // is touched.
  XmlValue copy(other);  // copy first: a throwing copy leaves *this intact
  return *this = std::move(copy);
}

XmlValue& XmlValue::operator=(XmlValue&& other) noexcept {
  if (this == &other) return *this;
  // other may live inside this value's payload: detach it before releasing.
  XmlValue taken;
  taken.m_type = other.m_type;
  taken.m_value = other.m_value;
  other.m_type = TYPE_NONE;
  other.m_value.asNothing = nullptr;
  // Example: v = std::move(v[0]) with v an array. Other sits inside v's item buffer, which this
  // call frees. Its payload was moved into taken first, so it survives.
  invalidate();
  m_type = taken.m_type;
  m_value = taken.m_value;
  taken.m_type = TYPE_NONE;
  taken.m_value.asNothing = nullptr;
  return *this;
}

XmlValue& XmlValue::operator=(const char* text) {
  // An existing string keeps its buffer. Any other kind is released and replaced by a fresh
  // string.
  if (m_type == TYPE_STRING) {
    // text may point into the stored string itself; assign handles that.
    if (text != nullptr) {
      m_value.asString->assign(text);
    } else {
      m_value.asString->clear();
    }
    return *this;
  }
  return *this = XmlValue(text);
}

// A TYPE_NONE value turns into an empty string here. Any other non-string kind throws.
XmlValue::operator std::string&() {
  assertTypeOrInvalid(TYPE_STRING);
  return *m_value.asString;
}

// Read-only indexing never grows the array. The index must be below size(), so index 3 of a
// three-item array throws.
const XmlValue& XmlValue::operator[](int i) const {
  RefuseNegative(i);
  if (m_type != TYPE_ARRAY) throw XmlException(kExpectedArray);
  if (m_value.asArray->size() <= static_cast<size_t>(i)) throw XmlException(kIndexTooLarge);
  return (*m_value.asArray)[static_cast<size_t>(i)];
}

// Writable indexing grows on demand. On a TYPE_NONE value, v[3] creates an array of 4 items, and
// items 0 to 2 stay TYPE_NONE.
XmlValue& XmlValue::operator[](int i) {
  RefuseNegative(i);
  if (m_type != TYPE_NONE && m_type != TYPE_ARRAY) throw XmlException(kExpectedArray);
  if (m_type == TYPE_NONE) {
    m_value.asArray = new ValueArray();
    m_type = TYPE_ARRAY;
  }
  ValueArray& array = *m_value.asArray;
  const size_t needed = static_cast<size_t>(i) + 1;
  if (array.size() < needed) array.resize(needed);
  return array[static_cast<size_t>(i)];
}

XmlValue& XmlValue::operator[](const std::string& name) {
  // A TYPE_NONE value becomes an empty struct. A missing name is then inserted as a TYPE_NONE
  // member.
  assertStruct();
  return (*m_value.asStruct)[name];
}

XmlValue& XmlValue::operator[](const char* name) {
  assertStruct();
  // A null name maps to the empty key.
  return (*m_value.asStruct)[name != nullptr ? name : ""];
}

void XmlValue::clear() { invalidate(); }

// Counts characters for a string, items for an array and members for a struct. TYPE_NONE counts as
// 0.
int XmlValue::size() const {
  switch (m_type) {
    case TYPE_STRING:
      return static_cast<int>(m_value.asString->size());
    case TYPE_ARRAY:
      return static_cast<int>(m_value.asArray->size());
    case TYPE_STRUCT:
      return static_cast<int>(m_value.asStruct->size());
    case TYPE_NONE:
      break;
  }
  return 0;
}

// Both wrappers allocate the new container (and its slot) before the value
// is moved into it, so running out of memory leaves the value as it was.
void XmlValue::ToArray(std::string) {
  // Only strings and structs are passed on. Arrays and TYPE_NONE values return unchanged, and the
  // name argument is not used.
  if (m_type != TYPE_STRING && m_type != TYPE_STRUCT) return;
  vantor::detail::XmlValueAccess::ToArray(*this, 1);
}

// Works for any kind, including TYPE_NONE. The current value becomes the single member under name.
void XmlValue::ToStruct(std::string name) {
  auto members = std::make_unique<ValueStruct>();
  XmlValue& member = members->emplace(std::move(name), XmlValue()).first->second;
  // The move assignment leaves *this as TYPE_NONE, so overwriting m_value on the next line
  // releases nothing twice and loses nothing.
  member = std::move(*this);
  m_value.asStruct = members.release();
  m_type = TYPE_STRUCT;
}

// A string yields its own text. A struct yields its first key in map order. Anything else,
// including an empty struct, yields an empty string.
std::string XmlValue::FirstNodeName() {
  if (m_type == TYPE_STRING) return *m_value.asString;
  if (m_type == TYPE_STRUCT && !m_value.asStruct->empty()) return m_value.asStruct->begin()->first;
  return std::string();
}

// Returns the key that follows name in map order. It is empty when this is not a struct, when name
// is absent, or when name is the last key.
std::string XmlValue::GetNextName(std::string name) {
  if (m_type != TYPE_STRUCT) return std::string();
  const ValueStruct& members = *m_value.asStruct;
  auto it = members.find(name);
  if (it == members.end() || ++it == members.end()) return std::string();
  return it->first;
}

int XmlValue::getNext(std::string name, std::string& next) {
  std::string found = GetNextName(std::move(name));
  // An empty result means there is no next key. In that case next is left untouched and 0 is
  // returned.
  if (found.empty()) return 0;
  next = std::move(found);
  return 1;
}

bool XmlValue::operator==(const XmlValue& other) const {
  if (m_type != other.m_type) return false;
  switch (m_type) {
    case TYPE_NONE:
      return true;
    case TYPE_STRING:
      return *m_value.asString == *other.m_value.asString;
    case TYPE_ARRAY:
      return *m_value.asArray == *other.m_value.asArray;
    case TYPE_STRUCT: {
      const ValueStruct& mine = *m_value.asStruct;
      const ValueStruct& theirs = *other.m_value.asStruct;
      // Members are paired by position in map order and their values compared. Sizes are checked
      // first so that the second iterator cannot run past the end.
      if (mine.size() != theirs.size()) return false;
      for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
        if (!(a->second == b->second)) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

// Releasing a large array frees its items' small blocks one after another
// and the item buffer last; the blocks are merged every few items, while they
// are still in the cache.
void ReleaseArray(XmlValue::ValueArray* array) {
  using vantor::detail::kItemsBetweenMerges;
  // Arrays of up to kItemsBetweenMerges items skip the loop, and delete frees them directly.
  if (array->size() > kItemsBetweenMerges) {
    for (size_t i = 0; i < array->size(); ++i) {
      (*array)[i].clear();
      // With N items between merges, merging happens after items N-1, 2N-1 and so on. Items are
      // cleared in place before delete, so delete finds them already TYPE_NONE.
      if (i % kItemsBetweenMerges == kItemsBetweenMerges - 1) vantor::detail::MergeFreedBlocks();
    }
  }
  delete array;
}

}  // namespace

void XmlValue::invalidate() {
  switch (m_type) {
    case TYPE_STRING:
      delete m_value.asString;
      break;
    case TYPE_ARRAY:
      ReleaseArray(m_value.asArray);
      break;
    case TYPE_STRUCT:
      delete m_value.asStruct;
      break;
    case TYPE_NONE:
      break;
  }
  // The reset means that clear(), repeated calls and a later destructor all see TYPE_NONE and free
  // nothing further.
  m_type = TYPE_NONE;
  m_value.asNothing = nullptr;
}

void XmlValue::assertArray(int n) const {
  if (m_type != TYPE_ARRAY) throw XmlException(kExpectedArray);
  // n may equal the size. For a three-item array, n of 3 passes and n of 4 throws, and so does any
  // negative n.
  if (n < 0 || m_value.asArray->size() < static_cast<size_t>(n)) throw XmlException(kIndexTooLarge);
}

void XmlValue::assertArray(int n) {
  if (m_type != TYPE_NONE && m_type != TYPE_ARRAY) throw XmlException(kExpectedArray);
  if (m_type == TYPE_NONE) {
    m_value.asArray = new ValueArray();
    m_type = TYPE_ARRAY;
  }
  // The array grows to at least n items and never shrinks. An n of zero or less only makes sure
  // the value is an array.
  if (n > 0 && m_value.asArray->size() < static_cast<size_t>(n)) {
    m_value.asArray->resize(static_cast<size_t>(n));
  }
}

void XmlValue::assertStruct() {
  if (m_type == TYPE_STRUCT) return;
  // Only TYPE_NONE may turn into a struct. Strings and arrays throw.
  if (m_type != TYPE_NONE) throw XmlException(kExpectedStruct);
  m_value.asStruct = new ValueStruct();
  m_type = TYPE_STRUCT;
}

void XmlValue::assertTypeOrInvalid(Type t) {
  if (m_type == t) return;
  // A TYPE_NONE value takes on the requested type with an empty payload. Asking for TYPE_NONE
  // leaves it unchanged.
  if (m_type != TYPE_NONE) throw XmlException(kTypeError);
  switch (t) {
    case TYPE_STRING:
      m_value.asString = new std::string();
      break;
    case TYPE_ARRAY:
      m_value.asArray = new ValueArray();
      break;
    case TYPE_STRUCT:
      m_value.asStruct = new ValueStruct();
      break;
    case TYPE_NONE:
      return;
  }
  m_type = t;
}
