// Font lookup through fontconfig.
#include "port/fonts.h"

#include <fontconfig/fontconfig.h>

#include <vector>

#include "port/codepage.h"

namespace vantor::port {

namespace {

// Song (serif) candidates, added to the pattern in this order, so names nearer the front weigh
// more in fontconfig's match.
const char* const kSongFamilies[] = {
    "SimSun",          "NSimSun",          "Noto Serif CJK SC",   "Source Han Serif SC",
    "AR PL UMing CN",  "AR PL SungtiL GB", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
    "Noto Sans CJK SC"};
const char* const kHeiFamilies[] = {"SimHei",
                                    "Microsoft YaHei",
                                    "Noto Sans CJK SC",
                                    "Source Han Sans SC",
                                    "WenQuanYi Micro Hei",
                                    "WenQuanYi Zen Hei",
                                    "Droid Sans Fallback"};

// Chooses the families to request: the whole Song or Hei list for those aliases, nothing for an
// empty name, otherwise the one name converted to UTF-8.
std::vector<std::string> Candidates(const std::wstring& face) {
  if (face == L"宋体" || face == L"新宋体" || face == L"SimSun" || face == L"NSimSun") {
    return {std::begin(kSongFamilies), std::end(kSongFamilies)};
  }
  if (face == L"黑体" || face == L"微软雅黑" || face == L"SimHei" || face == L"Microsoft YaHei") {
    return {std::begin(kHeiFamilies), std::end(kHeiFamilies)};
  }
  // An empty face adds no family, so only the caller's sans-serif fallback is requested.
  if (face.empty()) return {};
  return {ToUtf8(face)};
}

}  // namespace

std::string MatchFontFamily(const std::wstring& face) {
  // Strips one leading "@", so "@SimSun" gets the same list as "SimSun".
  const std::wstring name = !face.empty() && face[0] == L'@' ? face.substr(1) : face;
  const std::vector<std::string> families = Candidates(name);
  // Only the alias lists have more than one entry, so a single custom name never gets the Chinese
  // language hint.
  const bool chinese = families.size() > 1;

  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return "sans-serif";
  for (const std::string& family : families) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  }
  // Added after every candidate, as the last fallback.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  if (chinese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  // Both substitution steps must run before FcFontMatch, which works on a fully substituted
  // pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  std::string result = "sans-serif";
  FcResult status = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &status);
  if (match != nullptr) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr) {
      // The string belongs to match, so it is copied here before match is destroyed.
      result = reinterpret_cast<const char*>(family);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return result;
}

}  // namespace vantor::port
