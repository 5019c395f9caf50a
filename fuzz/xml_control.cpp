// The DOM wrapper on untrusted documents and queries: the first line of the
// input is an XPath expression, the rest the document. Loading may fail and
// FindNode may raise _com_error; nothing may crash or leak, and whatever
// text the wrapper gives out for a document it read must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vantor/NlsCom.h"
#include "vantor/XMLControl.h"
#include "xml_control_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  const std::string expr = input.substr(0, eol);
  const std::string doc = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  const std::wstring wexpr = NLS_COM::AStringToWString(expr.c_str(), 65001);
  const std::wstring wdoc = NLS_COM::AStringToWString(doc.c_str(), 65001);
  vantor_fuzz::ExerciseDom(wdoc.c_str(), wexpr.c_str());
  return 0;
}
