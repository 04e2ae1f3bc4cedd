// The window program: one MorvantaApp on the GUI event loop.
#include <QApplication>

#include "app/application.h"
#include "utils/descriptor_limit.h"

int main(int argc, char** argv) {
  // Before any thread starts: a run of many workers opens many sockets at once.
  raise_descriptor_limit();
  QApplication application(argc, argv);
  return run_application();
}
