#include "app/logo_loader.h"

#include <filesystem>
#include <stdexcept>

#include "app/file_paths.h"
#include "app/lanczos_resize.h"
#include "utils/text/path_text.h"

namespace morvanta {

namespace {

// Returns the image at `path` as 8-bit RGBA, read by its native name; throws
// std::runtime_error saying why it cannot be read.
QImage read_rgba(const std::filesystem::path& path) {
  try {
    return read_images(path).front().convertToFormat(QImage::Format_RGBA8888);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot read \"" + path_text(path) + "\": " + e.what());
  }
}

// Returns `image` scaled to size by size with Qt's smooth (area-averaging) filter, on
// premultiplied colour, so that transparent pixels do not bleed dark fringes into the edges.
QImage scaled_square(const QImage& image, int size) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

LogoPair load_logo_pair(const std::filesystem::path& day_path,
                        const std::filesystem::path& night_path) {
  std::error_code ec;
  if (!std::filesystem::exists(day_path, ec)) {
    throw std::runtime_error("Day logo missing: " + path_text(day_path));
  }
  if (!std::filesystem::exists(night_path, ec)) {
    throw std::runtime_error("Night logo missing: " + path_text(night_path));
  }
  LogoPair pair{read_rgba(day_path), read_rgba(night_path)};
  if (pair.night.size() != pair.day.size())
    pair.night = lanczos3_resize(pair.night, pair.day.size());
  return pair;
}

LogoPair load_logos(const std::filesystem::path& day_path, const std::filesystem::path& night_path,
                    int size) {
  const LogoPair pair = load_logo_pair(day_path, night_path);
  return {scaled_square(pair.day, size), scaled_square(pair.night, size)};
}

}  // namespace morvanta
