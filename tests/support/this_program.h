#pragma once

#include <filesystem>

namespace morvanta {

// Returns the path of the running test program as the system names it: the target of
// /proc/self/exe on Linux, the module's file name (GetModuleFileNameW) on Windows. Throws
// std::runtime_error when the system does not tell.
std::filesystem::path this_program_path();

}  // namespace morvanta
