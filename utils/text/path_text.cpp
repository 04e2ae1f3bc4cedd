/*
 * Turns a path into printable UTF-8: Windows converts the wide name first, other systems use the
 * native bytes directly, and both end in one escaping pass.
 */
#include "utils/text/path_text.h"

#include <string_view>

#include "utils/text/utf8.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace morvanta {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// With a signed char, bytes from 0x80 up would be negative and count as controls.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Returns text with the bytes that cannot be shown as they are written as \xHH.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    const auto first = static_cast<unsigned char>(text.front());
    if (length == 0 || (length == 1 && is_control(first))) {
      // Byte 0x1B becomes \x1B: its high half 1 picks '1', its low half 11 picks 'B'.
      out += "\\x";
      out += kHexDigits[first >> 4];
      out += kHexDigits[first & 0xF];
      // Dropping one byte keeps the loop advancing when length is 0 and retries at the very next
      // byte.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Without a buffer this call only measures; as size is explicit, n includes no terminator.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return escaped(utf8);
#else
  return escaped(path.native());
#endif
}

}  // namespace morvanta
