#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "support/scratch_folder.h"

namespace morvanta {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  // Creates the folder; throws std::filesystem::filesystem_error if it cannot.
  ScratchDir() : path_(make_scratch_folder("morvanta-files-")) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Returns the path of name inside the folder.
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace morvanta
