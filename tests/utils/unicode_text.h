#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvanta {

// Returns the code points of a well-formed UTF-8 text.
inline std::vector<char32_t> code_points(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

inline void append_unit(std::string& out, std::uint32_t unit, int bytes, bool big_endian) {
  for (int k = 0; k < bytes; ++k) {
    const int shift = 8 * (big_endian ? bytes - 1 - k : k);
    out.push_back(static_cast<char>((unit >> shift) & 0xFF));
  }
}

// Returns a well-formed UTF-8 text in UTF-16 of the given byte order, without a mark.
inline std::string utf16(const std::string& utf8, bool big_endian) {
  std::string out;
  for (char32_t c : code_points(utf8)) {
    if (c < 0x10000) {
      append_unit(out, c, 2, big_endian);
    } else {
      append_unit(out, 0xD800 + ((c - 0x10000) >> 10), 2, big_endian);
      append_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, big_endian);
    }
  }
  return out;
}

// Returns a well-formed UTF-8 text in UTF-32 of the given byte order, without a mark.
inline std::string utf32(const std::string& utf8, bool big_endian) {
  std::string out;
  for (char32_t c : code_points(utf8)) append_unit(out, c, 4, big_endian);
  return out;
}

}  // namespace morvanta
