#pragma once

#include <string>

#include <QImage>

// The day and the night logo.
struct LogoPair {
  QImage day;
  QImage night;
};

// Loads the two logo files. When their sizes differ, the night image is resized to the size
// of the day image with Lanczos resampling (libvips, kernel lanczos3). Throws
// std::runtime_error with "Day logo missing: {path}" or "Night logo missing: {path}" when a
// file does not exist (the day file is checked first), and with the image library's message
// when a file cannot be read as an image.
LogoPair load_logo_pair(const std::string& day_path, const std::string& night_path);

// Loads the two logo files as load_logo_pair does and scales both to size by size pixels,
// with the same resampling. Throws as load_logo_pair.
LogoPair load_logos(const std::string& day_path, const std::string& night_path, int size);
