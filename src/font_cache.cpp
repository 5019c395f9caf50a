// The face-name lookup cache.
#include "font_cache.h"

#include "port/fonts.h"

namespace vantor::detail {

std::string FontFamilyCache::Lookup(const std::wstring& face) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_families.find(face);
    if (it != m_families.end()) return it->second;
  }
  // Matched without the lock: two threads may both match a new face once.
  std::string family = port::MatchFontFamily(face);
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_families.size() >= kMaxEntries) m_families.clear();
  m_families.emplace(face, family);
  return family;
}

}  // namespace vantor::detail
