#pragma once

#include <filesystem>
#include <string>

namespace morvanta {

// Returns the path whose name is `text`, UTF-8 (on POSIX any bytes, kept as they are). A
// plain std::string would be taken in the ANSI code page on Windows, which names no file
// outside it. Throws std::filesystem::filesystem_error on Windows when `text` is no UTF-8.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Why a case of a file name made of bytes that are no UTF-8 does not run on Windows.
inline constexpr const char* kNoByteNamesOnWindows =
    "Windows names files in UTF-16: no file name there is bytes that are no UTF-8";

}  // namespace morvanta
