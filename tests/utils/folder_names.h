#pragma once

#include <string>

namespace morvanta {

// Names of folders that paths must get through whole: one whose characters take several
// bytes in UTF-8 ("José-Ünïcødé"), and one whose bytes are no UTF-8 at all, as a folder
// copied from an older system may be named.
inline const std::string kUtf8FolderName =
    "Jos\xC3\xA9-\xC3\x9Cn\xC3\xAF"
    "c\xC3\xB8"
    "d\xC3\xA9";
inline const std::string kNonUtf8FolderName = "bad-\xFF\xFE";
// The second as messages show it.
inline const std::string kNonUtf8FolderShown = "bad-\\xFF\\xFE";
// A name in UTF-8 that no ANSI code page holds ("Check" in Russian and in Japanese): on
// Windows only the UTF-16 functions name it.
inline const std::string kNonAnsiFolderName =
    "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0-\xE6\xA4\x9C\xE8\xA8\xBC";

}  // namespace morvanta
