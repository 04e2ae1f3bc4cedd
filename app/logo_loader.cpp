#include "app/logo_loader.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <vips/vips8>

namespace {

using vips::VImage;

// Starts libvips once per process. Its operation cache is turned off: the logos are read
// once, and a cache keyed by file name would hand back an old picture after the file
// changed on disk.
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

// Returns the image at `path` as 8-bit sRGB with an alpha band.
VImage load_rgba(const std::string& path) {
  VImage image = VImage::new_from_file(path.c_str());
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (!image.has_alpha()) image = image.bandjoin_const({255});
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

// Returns `image` resized to width by height with Lanczos 3. The colour is premultiplied
// by alpha while resampling, so that transparent pixels do not bleed dark fringes.
VImage lanczos_resize(const VImage& image, int width, int height) {
  const double hscale = static_cast<double>(width) / image.width();
  const double vscale = static_cast<double>(height) / image.height();
  VImage out = image.premultiply().resize(
      hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  out = out.unpremultiply().cast(VIPS_FORMAT_UCHAR);
  // Rounding inside the resampler can miss by a pixel; cut or pad to the exact size.
  if (out.width() != width || out.height() != height) {
    out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return out;
}

QImage to_qimage(const VImage& image) {
  std::size_t size = 0;
  void* pixels = image.write_to_memory(&size);
  const int width = image.width();
  const int height = image.height();
  QImage out(width, height, QImage::Format_RGBA8888);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.scanLine(y), static_cast<const unsigned char*>(pixels) + y * row_bytes,
                row_bytes);
  }
  g_free(pixels);
  return out;
}

struct VipsPair {
  VImage day;
  VImage night;
};

VipsPair load_pair(const std::string& day_path, const std::string& night_path) {
  std::error_code ec;
  if (!std::filesystem::exists(day_path, ec)) {
    throw std::runtime_error("Day logo missing: " + day_path);
  }
  if (!std::filesystem::exists(night_path, ec)) {
    throw std::runtime_error("Night logo missing: " + night_path);
  }
  ensure_vips();
  try {
    VipsPair pair{load_rgba(day_path), load_rgba(night_path)};
    if (pair.night.width() != pair.day.width() || pair.night.height() != pair.day.height()) {
      pair.night = lanczos_resize(pair.night, pair.day.width(), pair.day.height());
    }
    return pair;
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(trimmed(e.what()));
  }
}

}  // namespace

LogoPair load_logo_pair(const std::string& day_path, const std::string& night_path) {
  VipsPair pair = load_pair(day_path, night_path);
  try {
    return {to_qimage(pair.day), to_qimage(pair.night)};
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(trimmed(e.what()));
  }
}

LogoPair load_logos(const std::string& day_path, const std::string& night_path, int size) {
  VipsPair pair = load_pair(day_path, night_path);
  try {
    return {to_qimage(lanczos_resize(pair.day, size, size)),
            to_qimage(lanczos_resize(pair.night, size, size))};
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(trimmed(e.what()));
  }
}
