// The XML binder's readers on text placed flush against an unreadable page:
// TinyXML is not instrumented, so only a guard page shows it reading past
// the terminating NUL. XmlFromBuf reads the text in place; XmlFromFile reads
// the same bytes from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (size + 1 + page - 1) / page;
  char* base = static_cast<char*>(mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) std::abort();
  if (mprotect(base + pages * page, page, PROT_NONE) != 0) std::abort();
  char* text = base + pages * page - size - 1;
  if (size != 0) memcpy(text, data, size);
  text[size] = '\0';
  for (EM_ENCODING_PAGE code_page : {EM_ENCODING_GBK, EM_ENCODING_UTF8}) {
    CXMLControlEx binder;
    XmlValue value;
    try {
      binder.XmlFromBuf(text, value, code_page);
    } catch (const XmlException&) {
    }
  }
  munmap(base, (pages + 1) * page);
  return 0;
}
