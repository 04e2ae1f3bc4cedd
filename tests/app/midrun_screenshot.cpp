// Renders the window in the middle of a real run to PNG files: a few hundred addresses of
// the loopback world checked by the window's own verifier against the loopback servers,
// with the program's random delay, so that rows, counters, progress and the turning orb
// are what a run shows.
//
// Then the same run paused, with the table's menu open on a row, and runs whose exchangers
// answer on no mail port, refuse this computer, or refuse the sender, and one whose public
// resolvers do not answer either, once the window warns of each.
//
//   midrun_screenshot OUTPUT_DIR      mid-run-{dark,light}.png, paused-{dark,light}.png,
//                                     row-menu-dark.png, blocked-smtp-, refused-client-,
//                                     refused-sender-, blocked-dns-and-smtp-{dark,light}.png
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include "app/application.h"
#include "app/morvanta_app.h"
#include "app/theme.h"
#include "fake_desktop_services.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/loopback_world.h"
#include "support/smtp_server.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

constexpr std::size_t kAddresses = 400;
constexpr int kWorkers = 10;
// The program's random delay before each check, so that the run lasts a few seconds.
constexpr std::chrono::milliseconds kDelayMin{50};
constexpr std::chrono::milliseconds kDelayMax{200};
// The pictures are taken once this share of the list is done.
constexpr double kShotAt = 0.4;
constexpr int kPollMs = 20;

// Runs the event loop until `done` holds.
template <typename Predicate>
void run_until(Predicate done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(kPollMs);
  loop.exec();
}

bool save(QWidget& window, const std::filesystem::path& file) {
  const bool ok = window.grab().save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", file.string().c_str());
  return ok;
}

// Saves the window in the dark and the light appearance as NAME-dark.png, NAME-light.png.
bool save_both(MorvantaApp& window, const std::filesystem::path& out, const std::string& name) {
  bool ok = save(window, out / (name + "-dark.png"));
  window.toggle_mode();
  run_until([] { return true; });  // the new look is painted
  ok &= save(window, out / (name + "-light.png"));
  window.toggle_mode();
  return ok;
}

// Opens the results table's menu on its fourth row and saves the window with the menu
// painted where it opened.
bool save_row_menu(MorvantaApp& window, const std::filesystem::path& file) {
  auto* view = named<QListView>(window, "results_scroll");
  const QPoint at = view->visualRect(window.results().index(3)).center();
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &request);
  run_until([] { return true; });
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr) return false;
  QPixmap shot = window.grab();
  QPainter painter(&shot);
  painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
  painter.end();
  menu->close();
  const bool ok = shot.save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", file.string().c_str());
  return ok;
}

// The blocked-ports banner's "Use a proxy...": the dialog filled in as a user does
// (proxy-dialog.png), and the window with the proxy taken (proxy-taken-dark.png).
bool proxy_dialog_shots(MorvantaApp& window, const std::filesystem::path& out) {
  if (!click(window, "proxy_btn")) return false;
  auto* dialog = named<QDialog>(window, "proxy_dialog");
  if (dialog == nullptr || !wait_for([&] { return dialog->isVisible(); })) return false;
  named<QLineEdit>(window, "proxy_host_edit")->setText(QStringLiteral("proxy.example.net"));
  named<QLineEdit>(window, "proxy_user_edit")->setText(QStringLiteral("anna"));
  named<QLineEdit>(window, "proxy_password_edit")->setText(QStringLiteral("s3cret"));
  run_until([] { return true; });
  bool ok = save(*dialog, out / "proxy-dialog.png");
  if (!click(window, "proxy_ok_btn")) return false;
  run_until([&] { return !dialog->isVisible(); });
  ok &= save(window, out / "proxy-taken-dark.png");
  return ok;
}

// A run of domains whose exchangers all follow `script` (on every port), with the
// program's random delay, until the window shows the warning `label`; saves NAME-dark.png
// and NAME-light.png then. With `dns_blocked`, the public resolver never replies while the
// network's own resolver answers, and the window's line about that must show too.
bool warning_run(const std::filesystem::path& out, const std::string& name,
                 const SmtpScript& script, const char* label, bool dns_blocked = false) {
  constexpr std::size_t kWarningAddresses = 40;
  const TcpTarget probe;
  DnsServer system;
  const TempResolvConf resolv_conf(dns_blocked ? system.port() : 0);
  DnsServer dns;
  const SmtpServer exchanger({script, script});
  VerifierSettings settings = loopback_settings(probe.port(), resolv_conf.path());
  settings.resolvers = {{"127.0.0.1", dns.port()}};
  settings.smtp_ports = exchanger.ports();
  settings.delay_min = kDelayMin;
  settings.delay_max = kDelayMax;
  QTemporaryDir dir;
  QFile file(dir.filePath("list.txt"));
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (std::size_t i = 0; i < kWarningAddresses; ++i) {
    const std::string domain = "shop" + std::to_string(i) + ".test";
    if (dns_blocked) {
      dns.set_silent(domain);
      system.set_mx(domain, {{10, "mx." + domain}});
    } else {
      dns.set_mx(domain, {{10, "mx." + domain}});
    }
    settings.exchanger_hosts["mx." + domain + "."] = exchanger.addresses();
    file.write(QByteArray::fromStdString("orders@" + domain) + "\n");
  }
  file.close();

  auto services = std::make_shared<FakeDesktopServices>();
  MorvantaApp window(live_options(services, settings));
  window.check_internet_on_launch();
  window.show();
  services->paths.push_back(file.fileName());
  window.import_files();
  if (!finish_import(window)) return false;
  named<QSlider>(window, "thread_slider")->setValue(kWorkers);
  window.start_verification();
  run_until([&] {
    return named<QLabel>(window, label)->isVisible() &&
           (!dns_blocked || named<QLabel>(window, "dns_warning_lbl")->isVisible());
  });
  bool ok = save_both(window, out, name);
  if (name == "blocked-smtp") ok &= proxy_dialog_shots(window, out);
  services->answers.push_back(true);
  window.close();
  window.verification_run().wait_for_driver();
  return ok;
}

// Exchangers that never answer on any mail port, as where port 25 is blocked; exchangers
// that refuse this computer by a block list; exchangers that refuse the sender.
bool warning_runs(const std::filesystem::path& out) {
  SmtpScript blocklist;
  blocklist.rcpt = SmtpAnswer::reply(
      550, "5.7.1 Service unavailable; Client host [127.0.0.1] blocked using zen.spamhaus.org");
  SmtpScript sender;
  sender.rcpt = SmtpAnswer::reply(
      550,
      "5.7.27 <verify@example.com>: Sender address rejected: Domain example.com does not "
      "accept mail (nullMX)");
  bool ok = warning_run(out, "blocked-smtp", SmtpScript::silent_port(), "smtp_warning_lbl");
  ok &= warning_run(out, "refused-client", blocklist, "refusal_warning_lbl");
  ok &= warning_run(out, "refused-sender", sender, "sender_warning_lbl");
  ok &=
      warning_run(out, "blocked-dns-and-smtp", SmtpScript::silent_port(), "smtp_warning_lbl", true);
  return ok;
}

}  // namespace

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  if (argc != 2) {
    std::fprintf(stderr, "usage: midrun_screenshot OUTPUT_DIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  prepare_application();
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  LoopbackWorld world(kAddresses);
  VerifierSettings settings = world.settings();
  settings.delay_min = kDelayMin;
  settings.delay_max = kDelayMax;
  auto services = std::make_shared<FakeDesktopServices>();
  MorvantaApp window(live_options(services, settings));
  window.check_internet_on_launch();
  window.show();

  QTemporaryDir dir;
  QFile file(dir.filePath("contacts.csv"));
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write("email,name\n");
  for (const auto& [email, verdict] : world.cases()) {
    file.write(QByteArray::fromStdString(email) + ",Someone\n");
  }
  file.close();
  services->paths.push_back(file.fileName());
  window.import_files();
  if (!finish_import(window)) return 1;
  named<QSlider>(window, "thread_slider")->setValue(kWorkers);
  window.start_verification();

  run_until([&] { return window.progress_fraction() >= kShotAt; });
  bool ok = save(window, out / "mid-run-dark.png");
  std::printf("at the shot: %s, %s, %s, progress %.0f%%, status \"%s\", orb %s\n",
              named<QLabel>(window, "total_lbl")->text().toStdString().c_str(),
              named<QLabel>(window, "valid_lbl")->text().toStdString().c_str(),
              named<QLabel>(window, "failed_lbl")->text().toStdString().c_str(),
              window.progress_fraction() * 100,
              named<QLabel>(window, "status_label")->text().toStdString().c_str(),
              window.animation_running() ? "turning" : "still");
  window.toggle_mode();
  run_until([] { return true; });  // the new look is painted
  ok &= save(window, out / "mid-run-light.png");
  window.toggle_mode();

  window.toggle_pause();
  run_until([&] { return !window.animation_running(); });
  ok &= save_both(window, out, "paused");
  ok &= save_row_menu(window, out / "row-menu-dark.png");
  window.toggle_pause();

  // Closing during the run asks first; the answer is OK.
  services->answers.push_back(true);
  window.close();
  window.verification_run().wait_for_driver();
  ok &= warning_runs(out);
  return ok ? 0 : 1;
}
