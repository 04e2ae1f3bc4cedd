// The window program: one MorvantaApp on the GUI event loop.
#include <QApplication>

#include "app/application.h"
#include "morvanta/version.h"
#include "utils/descriptor_limit.h"

int main(int argc, char** argv) {
  // Before any thread starts: a run of many workers opens many sockets at once.
  raise_descriptor_limit();
  QApplication application(argc, argv);
  // The desktop entry's name, which Wayland compositors match the window against.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kMorvantaAppId));
  return run_application();
}
