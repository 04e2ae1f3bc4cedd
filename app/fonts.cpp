#include "app/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QString>

namespace {
constexpr const char* kFamily = "Roboto";
constexpr const char* kFaces[] = {"assets/fonts/Roboto-Regular.ttf",
                                  "assets/fonts/Roboto-Bold.ttf"};
}  // namespace

bool register_fonts(const std::function<std::string(const std::string&)>& resolve) {
  bool all = true;
  for (const char* face : kFaces) {
    const QString path = QString::fromStdString(resolve(face));
    if (QFontDatabase::addApplicationFont(path) < 0) all = false;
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
