// Internal: the face-name to font-family lookups done so far.
//
// A fontconfig match costs about 0.2 ms, far more than drawing a label, and
// every DrawTextW makes a font. The module keeps one FontFamilyCache (see
// module.h); fonts installed while the process runs are seen after a restart.
// Safe to use from many threads at once.
#ifndef VANTOR_FONT_CACHE_H_
#define VANTOR_FONT_CACHE_H_

#include <map>
#include <mutex>
#include <string>

namespace vantor::detail {

class FontFamilyCache {
 public:
  // The family (UTF-8) that serves face, as port::MatchFontFamily gives it.
  std::string Lookup(const std::wstring& face);

 private:
  static constexpr size_t kMaxEntries = 256;  // faces in use are few; bound it anyway
  std::mutex m_lock;                          // guards m_families
  std::map<std::wstring, std::string> m_families;
};

}  // namespace vantor::detail

#endif  // VANTOR_FONT_CACHE_H_
