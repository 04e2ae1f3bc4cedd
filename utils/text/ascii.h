#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace morvanta {

// Case folding and character classes of ASCII only, whatever the C or C++ locale says.
// Addresses, domain names, file extensions and protocol replies are compared with these:
// under a Turkish locale std::tolower('I') is not 'i', and other locales class octets
// above 0x7F as letters.
namespace ascii {

// Returns c with A-Z mapped to a-z; every other octet is returned unchanged.
constexpr char to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns c with A-Z mapped to a-z, for a code unit of a wide (Windows) file name.
constexpr wchar_t to_lower(wchar_t c) noexcept {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Returns true for the letters A-Z and a-z only.
constexpr bool is_alpha(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Returns true for the decimal digits 0-9 only.
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns true for the printable octets 0x20 (space) to 0x7E only.
constexpr bool is_print(char c) noexcept { return c >= 0x20 && c <= 0x7e; }

// Returns a copy of text with A-Z mapped to a-z.
inline std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return to_lower(c); });
  return out;
}

// Returns true when a and b are equal once A-Z are mapped to a-z.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace ascii

}  // namespace morvanta
