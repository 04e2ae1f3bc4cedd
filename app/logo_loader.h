#pragma once

#include <filesystem>

#include <QImage>

namespace morvanta {

// The day and the night logo.
struct LogoPair {
  QImage day;
  QImage night;
};

// Loads the two logo files (8-bit RGBA), opened by their native names and decoded from
// their bytes. When their sizes differ, the night image is resized to the size of the day
// image with Lanczos resampling (lanczos3_resize). Throws std::runtime_error with "Day logo
// missing: {path}" or "Night logo missing: {path}" when a file does not exist (the day file
// is checked first), and with the image reader's message naming the file when a file cannot
// be read as an image; paths are shown as path_text shows them.
LogoPair load_logo_pair(const std::filesystem::path& day_path,
                        const std::filesystem::path& night_path);

// Loads the two logo files as load_logo_pair does and scales both to size by size pixels
// (Qt's smooth, area-averaging filter). Throws as load_logo_pair.
LogoPair load_logos(const std::filesystem::path& day_path, const std::filesystem::path& night_path,
                    int size);

}  // namespace morvanta
