// Renders the main screen to PNG files, for looking at the window without a display:
//
//   morvanta-screenshots OUTPUT_DIR          main-dark.png, main-light.png,
//                                            running-dark.png, running-light.png,
//                                            logo-fallback.png
//   morvanta-screenshots --live              the main screen in a real window, mid-run
//                                            look, until it is closed (for Xvfb)
//   morvanta-screenshots --live --offline    the start-up gate's real "Connection Error"
//                                            box, as the program shows it offline
//
// The start-up gate is told whether the network is up and nothing is probed. Off screen,
// boxes are printed instead of shown; live, they are real. No run is started, so nothing
// reaches the network.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/morvanta_app.h"
#include "app/status_texts.h"
#include "app/theme.h"
#include "utils/files/resource_path.h"
#include "verifier/verdict.h"

using namespace morvanta;

namespace {

// Boxes go to standard error; questions are answered with No/Cancel.
class PrintingServices : public DesktopServices {
 public:
  void show_error(QWidget*, const QString& title, const QString& text) override {
    print("error", title, text);
  }
  void show_warning(QWidget*, const QString& title, const QString& text, const QString&) override {
    print("warning", title, text);
  }
  void show_info(QWidget*, const QString& title, const QString& text) override {
    print("info", title, text);
  }
  bool ask_ok_cancel(QWidget*, const QString& title, const QString& text) override {
    print("question", title, text);
    return false;
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    print("question", title, text);
    return false;
  }
  QString open_file_dialog(QWidget*, const QString&) override { return {}; }
  SaveChoice save_file_dialog(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  void open_file(const QString&) override {}
  bool open_url(const QUrl& url) override {
    std::cerr << "open " << url.toString().toStdString() << '\n';
    return true;
  }

 private:
  static void print(const char* kind, const QString& title, const QString& text) {
    std::cerr << kind << " box \"" << title.toStdString() << "\": " << text.toStdString() << '\n';
  }
};

// Settings that point everything at loopback; no run is started, so they are never used
// for more than constructing the verifier.
VerifierSettings offline_settings() {
  VerifierSettings settings;
  settings.resolvers = {{"127.0.0.1", 9}};
  settings.smtp_ports = {9};
  settings.probe = {"127.0.0.1", 9};
  settings.probe_fallbacks.clear();
  return settings;
}

AppOptions screenshot_options() {
  AppOptions options;
  options.services = std::make_shared<PrintingServices>();
  options.connectivity_probe = [] { return true; };
  options.verifier_settings = offline_settings();
  return options;
}

// Lets layouts, style sheets and timers settle for `ms` milliseconds.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (timer.elapsed() < ms);
}

bool save(QWidget& window, const std::filesystem::path& file) {
  settle(100);
  const bool ok = window.grab().save(QString::fromStdString(file.string()), "PNG");
  std::cout << (ok ? "wrote " : "could not write ") << file.string() << '\n';
  return ok;
}

// Returns the widget of `window` whose object name is `name`; throws std::runtime_error
// when there is none.
template <class W>
W& named(const MorvantaApp& window, const char* name) {
  W* widget = window.findChild<W*>(QString::fromLatin1(name));
  if (widget == nullptr) throw std::runtime_error(std::string("no widget named ") + name);
  return *widget;
}

// Fills the screen with what a run in progress shows.
void show_mid_run(MorvantaApp& window) {
  const Verdict verdicts[] = {{VerdictKind::valid, "Valid"},
                              {VerdictKind::user_not_found, "User Not Found"},
                              {VerdictKind::domain_missing, "Domain/MX Missing"},
                              {VerdictKind::role_based, "Invalid (Role-based Address)"},
                              {VerdictKind::soft_bounce, "Valid (Soft Bounce/Greylisted: 451)"},
                              {VerdictKind::dns_failed, "DNS Resolution Failed"}};
  int valid = 0;
  int failed = 0;
  for (int i = 1; i <= 60; ++i) {
    const Verdict& verdict = verdicts[i % 6];
    (verdict.valid() ? valid : failed)++;
    window.add_table_row(QStringLiteral("person%1@example-%2.com").arg(i).arg(i % 7),
                         row_kind(verdict), QString::fromStdString(verdict.message));
  }
  named<QLabel>(window, "total_lbl").setText(QStringLiteral("Total: 120"));
  named<QLabel>(window, "valid_lbl").setText(QStringLiteral("Verified: %1").arg(valid));
  named<QLabel>(window, "failed_lbl").setText(QStringLiteral("Failed: %1").arg(failed));
  window.set_progress(0.5);
  const StatusLine line = status_line(RunStatus::verifying_with(10));
  window.set_status(line.text, line.colour);
  named<QPushButton>(window, "import_btn").setEnabled(false);
  named<QPushButton>(window, "pause_btn").setEnabled(true);
  named<QPushButton>(window, "stop_btn").setEnabled(true);
  named<QSlider>(window, "thread_slider").setEnabled(false);
  window.start_animation();
}

}  // namespace

int main(int argc, char** argv) {
  const bool live = argc > 1 && std::string(argv[1]) == "--live";
  if (!live && argc != 2) {
    std::cerr << "usage: morvanta-screenshots OUTPUT_DIR | --live\n";
    return 2;
  }
  // Without a display the pictures are rendered off screen.
  if (!live && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  prepare_application();

  if (live) {
    const bool offline = argc > 2 && std::string(argv[2]) == "--offline";
    AppOptions options = screenshot_options();
    options.services = std::make_shared<QtDesktopServices>();
    options.connectivity_probe = [offline] { return !offline; };
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    if (window.is_destroyed()) return kExitNoConnection;
    show_mid_run(window);
    window.show();
    return QApplication::exec();
  }

  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  bool ok = true;
  {
    MorvantaApp window(screenshot_options());
    window.check_internet_on_launch();
    window.show();
    ok &= save(window, out / "main-dark.png");
    window.toggle_mode();
    ok &= save(window, out / "main-light.png");
    window.toggle_mode();
    show_mid_run(window);
    settle(400);  // a few turning frames
    ok &= save(window, out / "running-dark.png");
    window.toggle_mode();
    ok &= save(window, out / "running-light.png");
    window.toggle_mode();
    // The smallest the window can be made: nothing may be cut off.
    window.resize(window.minimumSize().expandedTo(window.minimumSizeHint()));
    std::cout << "minimum size " << window.width() << "x" << window.height() << '\n';
    ok &= save(window, out / "minimum-dark.png");
    window.toggle_mode();
    ok &= save(window, out / "minimum-light.png");
    window.toggle_mode();
  }
  {
    // The logo fallback: no artwork where the window looks for it.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / "morvanta-no-assets";
    std::filesystem::create_directories(empty);
    AppOptions options = screenshot_options();
    options.resource_path = [empty](const std::string& relative) {
      return relative.starts_with("assets/fonts/") ? resource_path(relative) : empty / relative;
    };
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    window.show();
    ok &= save(window, out / "logo-fallback.png");
  }
  return ok ? 0 : 1;
}
