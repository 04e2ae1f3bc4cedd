#include "app/fonts.h"

#include <exception>

#include <QApplication>
#include <QFontDatabase>
#include <QString>

#include "app/file_paths.h"

namespace morvanta {

namespace {
constexpr const char* kFamily = "Roboto";
constexpr const char* kFaces[] = {"assets/fonts/Roboto-Regular.ttf",
                                  "assets/fonts/Roboto-Bold.ttf"};
}  // namespace

bool register_fonts(const std::function<std::filesystem::path(const std::string&)>& resolve) {
  bool all = true;
  for (const char* face : kFaces) {
    try {
      // From the bytes: Qt would open a file by a QString, which cannot name every file.
      if (QFontDatabase::addApplicationFontFromData(read_file_bytes(resolve(face))) < 0)
        all = false;
    } catch (const std::exception&) {
      all = false;
    }
  }
  QApplication::setFont(roboto(kDefaultFontPoints));
  return all;
}

QFont roboto(double points, bool bold) {
  QFont font(QString::fromLatin1(kFamily));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace morvanta
