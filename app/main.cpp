// The window program: one MorvantaApp on the GUI event loop.
#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return run_application();
}
