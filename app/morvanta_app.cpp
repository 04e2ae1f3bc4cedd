// The window's life: construction, the start-up gate, closing and the window icon.
#include "app/morvanta_app.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include "app/diagnostics.h"
#include "app/file_paths.h"
#include "app/results_model.h"
#include "morvanta/version.h"
#include "utils/files/resource_path.h"
#include "utils/text/path_text.h"
#include "verifier/connectivity_wait.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>
#endif

namespace morvanta {

namespace {

constexpr const char* kWindowTitle = "Morvanta - Email Verification Tool";
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 700;
// How often, and how long apart, the window looks for the frame that the window manager
// puts around it once shown: for a second at most.
constexpr int kFrameChecks = 20;
constexpr std::chrono::milliseconds kFrameCheckInterval{50};

// Returns the window icon made from the image file at `path` (every size of an ICO
// file), read by its native name; throws std::runtime_error saying why it cannot be read.
QIcon load_icon(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw std::runtime_error("couldn't open \"" + path_text(path) +
                             "\": no such file or directory");
  }
  std::vector<QImage> images;
  try {
    images = read_images(path);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("couldn't read \"" + path_text(path) + "\": " + e.what());
  }
  QIcon icon;
  for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
  return icon;
}

}  // namespace

MorvantaApp::MorvantaApp(AppOptions options) : options_(std::move(options)) {
  services_ = options_.services ? options_.services : std::make_shared<QtDesktopServices>();
  // A plain QWidget subclass paints its style-sheet background only when asked to.
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  resize(kWindowWidth, kWindowHeight);
  // A file dropped on the window is imported as Import Emails would.
  setAcceptDrops(true);
  add_window_shortcuts();

#ifdef _WIN32
  // Groups the program's windows under its own taskbar entry instead of the host's.
  if (const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(kMorvantaAppUserModelId);
      FAILED(hr)) {
    print_line("Failed to set AppID: " + std::system_category().message(hr));
  }
#endif

  set_window_icon();

  // The application state. The run starts with its gate open and every flag clear.
  results_model_ = new ResultsModel(this);
  // A proxy named at start-up serves every run, as it does for curl. What is no SOCKS5
  // proxy is told (never with a password: the reason does not repeat the URL).
  if (!options_.all_proxy.empty()) {
    std::string why;
    if (const auto proxy = parse_proxy_url(options_.all_proxy, why)) {
      options_.verifier_settings.proxies = {*proxy};
    } else {
      print_line("ALL_PROXY is no SOCKS5 proxy (" + why + "); mail connections go direct");
    }
  }
  verifier_ =
      std::make_unique<EmailVerifier>(EmailVerifier::kDefaultFromEmail, options_.verifier_settings);
  if (options_.check) {
    verification_run_ =
        std::make_unique<VerificationRun>(options_.check, options_.verifier_settings, bridge_);
  } else {
    // The whole result, not the verdict alone: the run watches it for blocked mail ports
    // and refusals; the checks keep to the run's sessions at each exchanger.
    VerificationRun::ResultFunction check = [v = verifier_.get()](const std::string& email,
                                                                  std::stop_token stop,
                                                                  const CheckOptions& asked) {
      return v->check(email, std::move(stop), asked);
    };
    verification_run_ =
        std::make_unique<VerificationRun>(std::move(check), options_.verifier_settings, bridge_);
  }
  bridge_.watch(*verification_run_);
}

MorvantaApp::~MorvantaApp() {
  // The import's thread and the run's threads report to this object: end them and wait
  // for them before any member goes.
  end_import();
  if (verification_run_) {
    verification_run_->close();
    verification_run_->wait_for_driver();
    verification_run_.reset();
  }
}

std::filesystem::path MorvantaApp::resource(const std::string& relative) const {
  return options_.resource_path ? options_.resource_path(relative) : resource_path(relative);
}

void MorvantaApp::set_window_icon() {
#ifdef _WIN32
  const std::filesystem::path primary = resource("assets/icon.ico");
#else
  const std::filesystem::path primary = resource("assets/icon1.png");
#endif
  try {
    setWindowIcon(load_icon(primary));
  } catch (const std::exception& e) {
    print_line(std::string("Primary icon load failed: ") + e.what());
    const std::filesystem::path fallback = resource("assets/icon1.png");
    try {
      setWindowIcon(load_icon(fallback));
    } catch (const std::exception& again) {
      print_line(std::string("Failed to load icon:\n") + again.what() +
                 "\nPath: " + path_text(fallback));
    }
  }
}

void MorvantaApp::check_internet_on_launch() {
  const bool online = options_.connectivity_probe ? options_.connectivity_probe()
                                                  : probe_connectivity(options_.verifier_settings);
  if (!online) {
    services_->show_error(
        this, QStringLiteral("Connection Error"),
        QStringLiteral(
            "No internet connection detected.\nPlease connect to the internet to use MORVANTA."));
    destroy_window();
    return;
  }
  build_main_ui();
}

void MorvantaApp::closeEvent(QCloseEvent* event) {
  if (closing_) {  // our own close(), after the decision was made
    event->accept();
    return;
  }
  on_closing();
  event->setAccepted(destroyed_);
}

void MorvantaApp::on_closing() {
  if (verification_run_->is_verifying()) {
    if (!services_->ask_ok_cancel(
            this, QStringLiteral("Quit"),
            QStringLiteral("Verification is in progress. Do you want to stop and quit?"))) {
      return;
    }
    // Clears is_verifying, opens the pause gate and cancels the checks' waits for the
    // network; the entry then waits for the driver.
    verification_run_->close();
  }
  destroy_window();
}

void MorvantaApp::add_window_shortcuts() {
  // Each acts as its button or menu entry would, whichever control has the focus.
  const auto add = [this](const char* name, const QKeySequence& keys, auto action) {
    auto* shortcut = new QAction(this);
    shortcut->setObjectName(QString::fromLatin1(name));
    shortcut->setShortcut(keys);
    shortcut->setShortcutContext(Qt::WindowShortcut);
    connect(shortcut, &QAction::triggered, this, action);
    addAction(shortcut);
  };
  // Ctrl+O: Import Emails, only while the button is enabled.
  add("import_shortcut", QKeySequence::Open, [this] {
    if (screen_.import_btn != nullptr) screen_.import_btn->click();
  });
  add("save_report_shortcut", QKeySequence::Save, [this] { save_report(); });
  // Ctrl+Q: closing, through the same question during a run.
  add("quit_shortcut", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
}

void MorvantaApp::place_on_screen() {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  const QRect area = shown_on->availableGeometry();
  const QSize size = QSize(kWindowWidth, kWindowHeight)
                         .boundedTo(area.size())
                         .expandedTo(minimumSizeHint())
                         .expandedTo(minimumSize());
  resize(size);
  move(area.center() - QRect(QPoint(), size).center());
  placed_ = true;
}

void MorvantaApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window manager's frame is known only some time after the window is on the screen.
  if (placed_ && !event->spontaneous()) {
    QTimer::singleShot(0, this, [this] { fit_frame_to_screen(kFrameChecks); });
  }
}

void MorvantaApp::fit_frame_to_screen(int checks_left) {
  if (!placed_ || destroyed_) return;
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  const QRect frame = frameGeometry();
  // No frame yet: the window manager has not framed the window (or there is none).
  if (frame == geometry() && checks_left > 0) {
    QTimer::singleShot(kFrameCheckInterval, this,
                       [this, checks_left] { fit_frame_to_screen(checks_left - 1); });
    return;
  }
  placed_ = false;
  const QRect area = shown_on->availableGeometry();
  if (area.contains(frame)) return;
  // The frame's own part (title bar, borders) comes off the window's size.
  const QSize border = frame.size() - size();
  const QSize size_now = size()
                             .boundedTo(area.size() - border)
                             .expandedTo(minimumSizeHint())
                             .expandedTo(minimumSize());
  resize(size_now);
  move(area.center() - QRect(QPoint(), size_now + border).center());
}

void MorvantaApp::dragEnterEvent(QDragEnterEvent* event) {
  // One local file, while Import Emails could take one.
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() == 1 && urls.front().isLocalFile() && screen_.import_btn != nullptr &&
      screen_.import_btn->isEnabled() && !importing_) {
    event->acceptProposedAction();
  }
}

void MorvantaApp::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  import_path(urls.front().toLocalFile());
}

void MorvantaApp::destroy_window() {
  destroyed_ = true;
  closing_ = true;
  bridge_.close();
  // A file still being read is of no use any more; its result is dropped.
  import_thread_.request_stop();
  // Inside a close event this is a no-op and the event is accepted instead.
  close();
}

}  // namespace morvanta
