#include "app/file_paths.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace morvanta {

namespace fs = std::filesystem;

namespace {

// The bytes read from a file at once.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

#ifndef _WIN32
// Returns the name of the one entry of folder that Qt decodes to text, or nothing when
// there is none or more than one.
std::optional<fs::path> only_entry_decoded_as(const fs::path& folder, const QString& text) {
  std::optional<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    // A path of its own: filename() returns a temporary, whose bytes die with it.
    fs::path name = it->path().filename();
    if (QFile::decodeName(QByteArray::fromStdString(name.native())) != text) continue;
    if (found) return std::nullopt;
    found = std::move(name);
  }
  return found;
}
#endif

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::runtime_error read_error(int error) {
  return std::runtime_error(error == 0 ? "unknown error" : std::generic_category().message(error));
}

}  // namespace

fs::path native_path(const QString& path) {
#ifdef _WIN32
  // Qt writes separators as "/"; messages show the path as Windows writes it.
  return fs::path(path.toStdWString()).make_preferred();
#else
  fs::path literal(QFile::encodeName(path).toStdString());
  if (!path.contains(QChar::ReplacementCharacter)) return literal;
  std::error_code error;
  if (fs::exists(fs::symlink_status(literal, error))) return literal;
  fs::path resolved;
  for (const fs::path& part : literal) {
    fs::path next = resolved / part;
    const QString shown = QFile::decodeName(QByteArray::fromStdString(part.native()));
    if (shown.contains(QChar::ReplacementCharacter) &&
        !fs::exists(fs::symlink_status(next, error))) {
      if (const std::optional<fs::path> entry = only_entry_decoded_as(resolved, shown))
        next = resolved / *entry;
    }
    resolved = std::move(next);
  }
  return resolved;
#endif
}

QByteArray read_file_bytes(const fs::path& path) {
  errno = 0;
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.c_str(), L"rb"));
#else
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) throw read_error(errno);
  QByteArray bytes;
  char chunk[kReadChunk];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, static_cast<qsizetype>(n));
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) throw read_error(errno);
  return bytes;
}

std::vector<QImage> read_images(const fs::path& path) {
  QByteArray bytes = read_file_bytes(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  std::vector<QImage> images;
  do {
    QImage image = reader.read();
    if (image.isNull()) break;
    images.push_back(std::move(image));
  } while (reader.jumpToNextImage());
  if (images.empty()) throw std::runtime_error(reader.errorString().toStdString());
  return images;
}

}  // namespace morvanta
