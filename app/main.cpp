// The window program: one MorvantaApp on the GUI event loop.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QStringList>

#include "app/application.h"
#include "app/command_line.h"
#include "morvanta/version.h"
#include "utils/net/descriptor_limit.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace morvanta {

namespace {

// A window program on Windows has no console of its own: its text goes to the console of
// the command prompt that started it, when there is one.
void attach_console() {
#ifdef _WIN32
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
  }
#endif
}

// Answers --help, --version and a refused command line; returns the exit code.
int answer(const CommandLine& line) {
  attach_console();
  switch (line.action) {
    case CommandLine::Action::help:
      std::fputs(kUsageText, stdout);
      break;
    case CommandLine::Action::version:
      std::printf("morvanta %s\n", kMorvantaVersion);
      break;
    case CommandLine::Action::error:
      std::fprintf(stderr, "%s\n%s", line.error.c_str(), kUsageHint);
      return kExitUsage;
    case CommandLine::Action::run:
      break;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  // Before the toolkit, which would need a display only to print a line.
  if (asks_for_help_or_version(argc, argv))
    return answer(parse_command_line(arguments_of(argc, argv)));
  // Before any thread starts: a run of many workers opens many sockets at once.
  raise_descriptor_limit();
  QApplication application(argc, argv);
  // The toolkit has taken its own options (-platform, -style...) out of argv by now.
  QStringList rest = QCoreApplication::arguments();
  rest.removeFirst();
  std::vector<std::string> arguments;
  for (const QString& argument : rest) arguments.push_back(argument.toStdString());
  const CommandLine line = parse_command_line(arguments);
  if (line.action != CommandLine::Action::run) return answer(line);
  // The desktop entry's name, which Wayland compositors match the window against.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kMorvantaAppId));
  AppOptions options;
  // The argument as the toolkit decoded it; the import turns it into the system's name.
  options.import_at_start = QString::fromStdString(line.file);
  return run_application(std::move(options));
}
