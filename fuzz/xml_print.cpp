// The binder's printer against TinyXML's printers: a tree generated from the
// input is printed straight from the tree (XmlToBuf's and XmlToFile's
// printer) and through the TinyXML element tree the same walk builds
// (TiXmlPrinter, TiXmlDocument::SaveFile). The bytes, the refusals and the
// exceptions must agree.
#include "xml_print.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantor/XmlValue.h"
#include "xml_value_access.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  unsigned Next() { return m_size == 0 ? 0 : (--m_size, *m_data++); }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

std::string Name(Input& in) {
  static const char* const kNames[] = {"a",          "b",   "r",   "_Pri",     "A",    "0",
                                       "ARRAY_NAME", "x y", "<&>", "\xD6\xD0", "a\0b", ""};
  const unsigned i = in.Next() % 12;
  return i == 10 ? std::string("a\0b", 3) : std::string(kNames[i]);
}

std::string Text(Input& in) {
  static const char kChars[] =
      " a&#x;<>\"'\t\n\r\0]\xE4\xD6\xD0"
      "b2";
  std::string text;
  for (unsigned n = in.Next() % 10; n > 0; --n) text += kChars[in.Next() % (sizeof kChars - 1)];
  return text;
}

XmlValue Generate(Input& in, int depth) {
  XmlValue v;
  switch (depth > 5 ? in.Next() % 2 : in.Next() % 4) {
    case 0:
      break;
    case 1:
      v = XmlValue(Text(in));
      break;
    case 2:
      for (int i = static_cast<int>(in.Next() % 4); i >= 0; --i) v[i] = Generate(in, depth + 1);
      break;
    default:
      for (unsigned i = in.Next() % 4; i > 0; --i) {
        const std::string name = Name(in);
        v[name] = Generate(in, depth + 1);
      }
      if (in.Next() % 2 != 0) {
        try {
          v["_Pri"]["id"] = Text(in);
        } catch (const XmlException&) {
          // a "_Pri" member generated as a string or array
        }
      }
  }
  return v;
}

// True when an attribute name is empty or holds a NUL byte: TinyXML's
// attribute list (which keys by the C string, and adds an attribute before
// naming it) aborts on building such an element with a second attribute,
// so those trees are not compared.
bool HasNulAttributeName(const XmlValue& v) {
  using vantor::detail::XmlValueAccess;
  if (v.getType() == XmlValue::TYPE_ARRAY) {
    for (const XmlValue& item : XmlValueAccess::Array(v)) {
      if (HasNulAttributeName(item)) return true;
    }
  }
  if (v.getType() != XmlValue::TYPE_STRUCT) return false;
  for (const auto& [name, member] : XmlValueAccess::Struct(v)) {
    if (name == "_Pri" && member.getType() == XmlValue::TYPE_STRUCT) {
      for (const auto& attribute : XmlValueAccess::Struct(member)) {
        if (attribute.first.empty() || attribute.first.find('\0') != std::string::npos) {
          return true;
        }
      }
    }
    if (HasNulAttributeName(member)) return true;
  }
  return false;
}

// Prints with one of the printers; "" on refusal, "!" + message on an
// exception.
std::string Ours(const XmlValue& tree, bool file, const vantor::detail::XmlDeclarationText& decl) {
  std::string out;
  try {
    if (!vantor::detail::PrintXmlTree(
            tree,
            file ? vantor::detail::XmlPrintStyle::kFile : vantor::detail::XmlPrintStyle::kBuffer,
            &decl, out)) {
      return "";
    }
  } catch (const XmlException& e) {
    return "!" + e.GetMessage();
  }
  return out;
}

std::string Theirs(const XmlValue& tree, bool file,
                   const vantor::detail::XmlDeclarationText& decl) {
  TiXmlDocument document;
  try {
    if (!vantor::detail::BuildXmlElementTree(tree, file ? &decl : nullptr, document)) return "";
  } catch (const XmlException& e) {
    return "!" + e.GetMessage();
  }
  if (!file) {
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return printer.Str();
  }
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  if (stream == nullptr) std::abort();
  document.SaveFile(stream);
  fclose(stream);
  std::string out(bytes, size);
  free(bytes);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const XmlValue tree = Generate(in, 0);
  if (HasNulAttributeName(tree)) return 0;
  vantor::detail::XmlDeclarationText decl;
  if (in.Next() % 2 != 0) decl = {"1.0", Text(in), ""};
  for (bool file : {false, true}) {
    const std::string ours = Ours(tree, file, decl);
    const std::string theirs = Theirs(tree, file, decl);
    if (ours != theirs) {
      fprintf(stderr, "printers differ (%s):\n--- ours\n%s\n--- TinyXML\n%s\n",
              file ? "file" : "buffer", ours.c_str(), theirs.c_str());
      std::abort();
    }
  }
  return 0;
}
