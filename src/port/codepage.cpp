// Code-page conversion on glibc iconv, one cached descriptor per thread,
// code page and direction.
#include "port/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <unordered_map>

namespace vantor::port {
namespace {

std::atomic<unsigned> g_ansi_code_page{936};

const char* CharsetOf(unsigned cp) {
  if (cp == 0 || cp == 3) cp = g_ansi_code_page.load(std::memory_order_relaxed);
  switch (cp) {
    case 65001: return "UTF-8";
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 950: return "BIG5";
    case 932: return "CP932";
    case 949: return "CP949";
    case 1200: return "UTF-16LE";
    case 20127: return "ASCII";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: break;
  }
  static const char* const kIso[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
                                     "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
                                     "ISO-8859-9", "ISO-8859-10", nullptr,     "ISO-8859-11",
                                     nullptr,      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
                                     "ISO-8859-16"};
  if (cp >= 28591 && cp <= 28605) return kIso[cp - 28591];
  return nullptr;
}

// Per-thread cache of open descriptors, keyed by code page and direction.
class DescriptorCache {
 public:
  ~DescriptorCache() {
    for (auto& entry : map_) iconv_close(entry.second);
  }
  iconv_t Get(const char* charset, bool to_wide) {
    std::string key = std::string(to_wide ? ">" : "<") + charset;
    auto it = map_.find(key);
    if (it != map_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd = to_wide ? iconv_open("WCHAR_T", charset) : iconv_open(charset, "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    map_.emplace(std::move(key), cd);
    return cd;
  }

 private:
  std::unordered_map<std::string, iconv_t> map_;
};

thread_local DescriptorCache t_cache;

const iconv_t kBad = reinterpret_cast<iconv_t>(-1);

}  // namespace

bool IsKnownCodePage(unsigned code_page) { return CharsetOf(code_page) != nullptr; }

unsigned GetAnsiCodePage() { return g_ansi_code_page.load(std::memory_order_relaxed); }

void SetAnsiCodePage(unsigned code_page) {
  if (code_page == 0 || code_page == 3 || !IsKnownCodePage(code_page)) return;
  g_ansi_code_page.store(code_page, std::memory_order_relaxed);
}

std::wstring MultiByteToWide(const char* text, size_t length, unsigned code_page) {
  std::wstring out;
  const char* charset = CharsetOf(code_page);
  if (charset == nullptr || length == 0) return out;
  iconv_t cd = t_cache.Get(charset, true);
  if (cd == kBad) return out;
  out.resize(length + 4);
  char* in = const_cast<char*>(text);
  size_t in_left = length;
  size_t used = 0;
  while (in_left > 0) {
    if (out.size() - used < 4) out.resize(out.size() * 2);
    char* dst = reinterpret_cast<char*>(&out[used]);
    size_t dst_left = (out.size() - used) * sizeof(wchar_t);
    const size_t before = dst_left;
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    used += (before - dst_left) / sizeof(wchar_t);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // Invalid or incomplete sequence: one replacement character per byte.
      if (out.size() - used < 1) out.resize(out.size() * 2);
      out[used++] = L'\xFFFD';
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(used);
  return out;
}

std::string WideToMultiByte(const wchar_t* text, size_t length, unsigned code_page) {
  std::string out;
  const char* charset = CharsetOf(code_page);
  if (charset == nullptr || length == 0) return out;
  iconv_t cd = t_cache.Get(charset, false);
  if (cd == kBad) return out;
  out.resize(length * 2 + 8);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text));
  size_t in_left = length * sizeof(wchar_t);
  size_t used = 0;
  while (in_left > 0) {
    if (out.size() - used < 8) out.resize(out.size() * 2);
    char* dst = &out[used];
    size_t dst_left = out.size() - used;
    const size_t before = dst_left;
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    used += before - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      out[used++] = '?';
      in += sizeof(wchar_t);
      in_left -= sizeof(wchar_t);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Flush any shift state.
  char* dst = &out[used];
  size_t dst_left = out.size() - used;
  const size_t before = dst_left;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  used += before - dst_left;
  out.resize(used);
  return out;
}

}  // namespace vantor::port
