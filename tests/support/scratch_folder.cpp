#include "support/scratch_folder.h"

#include <random>
#include <system_error>

namespace morvanta {

namespace {

// Names tried before giving up; a collision of 64 random bits is all but impossible, so
// more than one try means the folder cannot be made at all.
constexpr int kNameAttempts = 16;
constexpr int kSuffixDigits = 16;

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  auto bits = generator();
  std::string suffix;
  for (int i = 0; i < kSuffixDigits; ++i, bits >>= 4) suffix += kDigits[bits & 0xf];
  return suffix;
}

}  // namespace

std::filesystem::path make_scratch_folder(const std::string& prefix,
                                          const std::filesystem::path& parent) {
  namespace fs = std::filesystem;
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::error_code error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path folder = base / (prefix + random_suffix());
    // create_directory is false without an error when the name is taken: try another.
    if (fs::create_directory(folder, error)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      if (error) {
        fs::remove(folder);
        break;
      }
      return folder;
    }
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  throw fs::filesystem_error("cannot make a scratch folder", base, error);
}

}  // namespace morvanta
