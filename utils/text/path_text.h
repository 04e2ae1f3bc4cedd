#pragma once

#include <filesystem>
#include <string>

namespace morvanta {

// Returns path as UTF-8 text for a message to the user: its characters as they are, except
// that each byte which is no part of a well-formed UTF-8 character, and each ASCII control
// character, is written as \xHH (upper-case hexadecimal). A name in any encoding thus stays
// readable, and a console line or a JSON text that shows it stays whole. On Windows the
// UTF-16 name is converted to UTF-8, an unpaired surrogate becoming U+FFFD. Throws only
// std::bad_alloc.
std::string path_text(const std::filesystem::path& path);

}  // namespace morvanta
