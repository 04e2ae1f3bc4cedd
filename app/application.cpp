#include "app/application.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QStyleFactory>
#include <QtGlobal>

#include "app/fonts.h"
#include "app/morvanta_app.h"
#include "app/theme.h"
#include "utils/files/resource_path.h"

namespace morvanta {

void prepare_application(const std::function<std::filesystem::path(const std::string&)>& resolve) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  set_default_color_theme("blue");
  register_fonts(resolve
                     ? resolve
                     : std::function<std::filesystem::path(const std::string&)>(
                           [](const std::string& relative) { return resource_path(relative); }));
  set_appearance_mode(Appearance::Dark);
}

int run_application(AppOptions options, const std::function<int()>& event_loop) {
  prepare_application(options.resource_path);
  // A SOCKS5 proxy from the environment, as curl takes it.
  if (options.all_proxy.empty()) {
    for (const char* name : {"ALL_PROXY", "all_proxy"}) {
      const QString value = qEnvironmentVariable(name);
      if (!value.isEmpty()) {
        options.all_proxy = value.toStdString();
        break;
      }
    }
  }
  const QString import_at_start = options.import_at_start;
  auto window = std::make_unique<MorvantaApp>(std::move(options));
  window->check_internet_on_launch();
  if (window->is_destroyed()) return kExitNoConnection;
  window->place_on_screen();
  window->show();
  // As if the user had chosen the file with Import Emails.
  if (!import_at_start.isEmpty()) window->import_path(import_at_start);
  const int result = event_loop ? event_loop() : QApplication::exec();
  // Checks under way finish first; what they post now is dropped with the window.
  window->verification_run().wait_for_driver();
  window.reset();
  return result;
}

}  // namespace morvanta
