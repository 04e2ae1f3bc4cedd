#pragma once

#include <string>

namespace morvanta {

// Returns the C library's text for the errno value `error` (std::generic_category), and
// "unknown error" for 0, which names no error. File reading and writing put it in their
// messages; network errors have texts of their own (utils/net/net_errors.h).
std::string errno_text(int error);

}  // namespace morvanta
