#include "app/font_fallback.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <fontconfig/fontconfig.h>
#endif

namespace font_fallback {

void prefer_installed_fallbacks()
{
#if defined(Q_OS_LINUX)
    // Appended weakly: the families a request names, and the system's own preferences for
    // sans-serif, still come first; families that are not installed are skipped.
    static const char RULE[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <edit name="family" mode="append" binding="weak">
      <string>Noto Color Emoji</string>
      <string>Noto Music</string>
      <string>Noto Sans Symbols</string>
      <string>Noto Sans Symbols2</string>
      <string>Noto Sans Math</string>
    </edit>
  </match>
</fontconfig>
)";
    if (FcInit())
        FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8 *>(RULE), FcTrue);
#endif
}

}  // namespace font_fallback
