#pragma once

#include <filesystem>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

namespace morvanta {

// Paths between the window, where a path is a QString (a file dialog's answer), and the
// file system, where it is the system's own name: converted once, here, and opened only
// by that name.

// Returns the file that a path chosen in the window names. On Windows that is its UTF-16
// text as it is, with Windows' own separators. Elsewhere it is the text in Qt's encoding of file
// names (UTF-8, on macOS decomposed); a name that is no UTF-8 reaches the window through Qt with
// U+FFFD in place of each byte that Qt could not decode, so a component that holds U+FFFD and does
// not exist stands for the one entry of its folder that Qt decodes to the same text, when there is
// exactly one (else it is kept as it is, and names nothing). Throws only std::bad_alloc.
std::filesystem::path native_path(const QString& path);

// Returns the whole content of the file at path, opened by its native name. Throws
// std::runtime_error with the system's reason when it cannot be read.
QByteArray read_file_bytes(const std::filesystem::path& path);

// Returns the images of the image file at path (an ICO file holds several sizes; most
// files hold one), opened by its native name and decoded from its bytes. Throws
// std::runtime_error with the system's or the image reader's reason when there is none.
std::vector<QImage> read_images(const std::filesystem::path& path);

}  // namespace morvanta
