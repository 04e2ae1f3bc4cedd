#pragma once

#include <filesystem>
#include <string>

namespace morvanta {

// Makes a fresh folder named `prefix` and a random suffix under `parent` (by default the
// system's temporary folder), readable and writable by its owner alone, as mkdtemp(3)
// makes one, and returns its path. Throws std::filesystem::filesystem_error when no such
// folder can be made.
std::filesystem::path make_scratch_folder(const std::string& prefix,
                                          const std::filesystem::path& parent = {});

}  // namespace morvanta
