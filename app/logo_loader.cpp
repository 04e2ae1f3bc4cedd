#include "app/logo_loader.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <vips/vips8>

#include "app/file_paths.h"
#include "utils/path_text.h"

namespace {

using vips::VImage;

// Starts libvips once per process, the first time a logo needs resampling (starting it
// costs more than the whole rest of the logo). Its operation cache is turned off: each
// picture is resampled once, and a cache would only hold on to memory.
void ensure_vips() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    if (vips_init("morvanta") != 0) {
      failure = vips_error_buffer();
      vips_error_clear();
      return;
    }
    vips_cache_set_max(0);
  });
  if (!failure.empty()) throw std::runtime_error(failure);
}

// The image library's messages end with a line break; the box and the console line add
// their own.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Returns the image at `path` as 8-bit RGBA, read by its native name; throws
// std::runtime_error saying why it cannot be read. Qt's reader decodes a PNG in a fraction
// of the time libvips needs to start, and libvips is only wanted for resampling.
QImage read_rgba(const std::filesystem::path& path) {
  try {
    return read_images(path).front().convertToFormat(QImage::Format_RGBA8888);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot read \"" + path_text(path) + "\": " + e.what());
  }
}

// Returns `image` (8-bit RGBA) resized to `size` with libvips' Lanczos 3 kernel. The colour
// is premultiplied by alpha while resampling, so that transparent pixels do not bleed dark
// fringes into the edges.
QImage lanczos_resize(const QImage& image, QSize size) {
  ensure_vips();
  try {
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    const std::size_t row_bytes = static_cast<std::size_t>(source.width()) * 4;
    std::vector<unsigned char> packed(row_bytes * static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y) {
      std::memcpy(packed.data() + static_cast<std::size_t>(y) * row_bytes, source.constScanLine(y),
                  row_bytes);
    }
    VImage in = VImage::new_from_memory(packed.data(), packed.size(), source.width(),
                                        source.height(), 4, VIPS_FORMAT_UCHAR);
    const double hscale = static_cast<double>(size.width()) / source.width();
    const double vscale = static_cast<double>(size.height()) / source.height();
    VImage out = in.premultiply().resize(
        hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    out = out.unpremultiply().cast(VIPS_FORMAT_UCHAR);
    // Rounding inside the resampler can miss by a pixel; cut or pad to the exact size.
    if (out.width() != size.width() || out.height() != size.height()) {
      out = out.embed(0, 0, size.width(), size.height(),
                      VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    std::size_t bytes = 0;
    void* pixels = out.write_to_memory(&bytes);
    QImage result(size, QImage::Format_RGBA8888);
    const std::size_t out_row = static_cast<std::size_t>(size.width()) * 4;
    for (int y = 0; y < size.height(); ++y) {
      std::memcpy(result.scanLine(y),
                  static_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * out_row,
                  out_row);
    }
    g_free(pixels);
    return result;
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(trimmed(e.what()));
  }
}

// Returns `image` scaled to size by size with Qt's smooth (area-averaging) filter, on
// premultiplied colour for the same reason as above.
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
    pair.night = lanczos_resize(pair.night, pair.day.size());
  return pair;
}

LogoPair load_logos(const std::filesystem::path& day_path, const std::filesystem::path& night_path,
                    int size) {
  const LogoPair pair = load_logo_pair(day_path, night_path);
  return {scaled_square(pair.day, size), scaled_square(pair.night, size)};
}
