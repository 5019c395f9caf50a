// Port contract: font lookup.
//
// Maps a Windows face name to the family name of an installed font, through
// fontconfig. A leading "@" (vertical font) is ignored. The Chinese system
// faces map to installed CJK fonts: "宋体"/"新宋体"/"SimSun"/"NSimSun" to a
// Song (serif) face, "黑体"/"微软雅黑"/"SimHei"/"Microsoft YaHei" to a Hei
// (sans) face, trying SimSun/SimHei themselves first, then Noto CJK, Source
// Han, AR PL and WenQuanYi; when none is installed, fontconfig's best font
// for Simplified Chinese, then the default sans font. Other names are looked
// up as they are with the same fallback. The result is never empty
// ("sans-serif" if fontconfig finds nothing at all). May be called from many
// threads at once; throws only std::bad_alloc.
#ifndef VANTOR_PORT_FONTS_H_
#define VANTOR_PORT_FONTS_H_

#include <string>

namespace vantor::port {

// The family name (UTF-8) of the installed font that serves face.
std::string MatchFontFamily(const std::wstring& face);

}  // namespace vantor::port

#endif  // VANTOR_PORT_FONTS_H_
