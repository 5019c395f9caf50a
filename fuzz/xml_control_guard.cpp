// The DOM wrapper's fuzz target with every input flush against an
// unreadable page: libxml2 is not instrumented, so only a guard page shows
// a read past the caller's text. The input's bytes become wide text (one
// character per UTF-8 sequence, any bytes left over each as one character,
// so text can end inside a multi-byte sequence), copied so that its
// terminating NUL is the last character before a PROT_NONE page. The first
// line is the expression, as in xml_control; the document is also read
// from a file (Open) holding the raw bytes after the first line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vantor/NlsCom.h"
#include "vantor/XMLControl.h"
#include "xml_control_fuzz.h"

namespace {

// Wide text in a buffer that ends exactly at a PROT_NONE page.
class GuardedText {
 public:
  explicit GuardedText(const std::wstring& text) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const size_t pages = (bytes + page - 1) / page;
    m_size = (pages + 1) * page;
    void* map = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    m_map = static_cast<char*>(map);
    if (mprotect(m_map + pages * page, page, PROT_NONE) != 0) std::abort();
    m_text = reinterpret_cast<wchar_t*>(m_map + pages * page - bytes);
    std::memcpy(m_text, text.c_str(), bytes);
  }
  ~GuardedText() { munmap(m_map, m_size); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  const wchar_t* get() const { return m_text; }

 private:
  char* m_map = nullptr;
  size_t m_size = 0;
  wchar_t* m_text = nullptr;
};

// Decodes UTF-8 loosely: a broken or cut sequence gives its bytes one by one.
std::wstring Widen(const std::string& bytes) {
  std::wstring out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    bool whole = len > 0 && i + len <= bytes.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; whole && k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
      whole = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (whole && cp != 0) {
      out += static_cast<wchar_t>(cp);
      i += len;
    } else {
      if (c != 0) out += static_cast<wchar_t>(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  const std::string expr = input.substr(0, eol);
  const std::string doc = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  const GuardedText wexpr(Widen(expr));
  const GuardedText wdoc(Widen(doc));
  vantor_fuzz::ExerciseDom(wdoc.get(), wexpr.get());

  // The raw bytes as a file, read through Open.
  char path[] = "/tmp/vantor-fuzz-dom-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
  close(fd);
  if (written) {
    std::wstring wide_path(path, path + std::strlen(path));
    CXMLControl xml;
    if (xml.Open(wide_path.c_str())) {
      BSTR text = nullptr;
      if (xml.GetXML(text)) SysFreeString(text);
    }
  }
  unlink(path);
  return 0;
}
