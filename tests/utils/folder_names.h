#pragma once

#include <string>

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
