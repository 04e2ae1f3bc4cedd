#include "app/morvanta_app.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/file_paths.h"
#include "app/fonts.h"
#include "app/logo_loader.h"
#include "app/orb_canvas.h"
#include "app/results_delegate.h"
#include "app/results_model.h"
#include "app/status_texts.h"
#include "app/theme.h"
#include "utils/email_loader.h"
#include "utils/export_writer.h"
#include "utils/path_text.h"
#include "utils/resource_path.h"
#include "verifier/connectivity_wait.h"

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>
#endif

#ifndef MORVANTA_SUPPORT_EMAIL
#define MORVANTA_SUPPORT_EMAIL "support@example.com"
#endif

namespace {

constexpr const char* kWindowTitle = "Morvanta - Email Verification Tool";
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 700;
#ifdef _WIN32
constexpr const wchar_t* kAppUserModelId = L"morvanta.email.verifier.1.7";
#endif

// The orb's timing: one turning frame every 50 ms, the still frame 60 ms after a stop.
constexpr int kOrbFrameIntervalMs = 50;
constexpr int kOrbStillDelayMs = 60;

constexpr int kSidebarWidth = 200;
constexpr int kLogoSize = 100;
constexpr int kButtonHeight = 40;
constexpr int kButtonMinWidth = 140;
constexpr double kButtonFontPoints = 14;
constexpr double kStatsFontPoints = 16;
constexpr double kHeaderFontPoints = 14;
constexpr double kLogoLabelFontPoints = 20;
constexpr double kFooterFontPoints = 12;
constexpr int kFooterButtonWidth = 90;
constexpr int kFooterButtonHeight = 28;
constexpr int kSliderWidth = 200;
constexpr int kSliderMin = kMinWorkers;
constexpr int kSliderMax = kMaxWorkers;
constexpr int kSliderStart = kDefaultWorkers;
constexpr int kProgressHeight = 8;
// The bar runs from 0 to 1; Qt's bar counts in whole steps, so it counts thousandths.
constexpr int kProgressSteps = 1000;
constexpr int kHeaderHeight = 30;

// The open dialog's one filter, and the save dialog's default extension and two filters.
constexpr const char* kImportFilter = "Data Files (*.txt *.csv *.pdf)";
constexpr const char* kExportSuffix = "txt";
constexpr const char* kExportFilters = "Text (*.txt);;CSV (*.csv)";

const QColor kContactColour("#3B8ED0");
const QColor kContactHover("#36719F");
const QColor kStartColour("#2CC985");
const QColor kStartHover("#27B476");
const QColor kPauseColour("#E67E22");
const QColor kPauseHover("#D35400");
const QColor kStopColour("#E74C3C");
const QColor kStopHover("#C0392B");
const QColor kResumeColour("#2CC985");
const QColor kResumeHover("#27B476");
const QColor kResetColour("#95A5A6");
const QColor kResetHover("#7F8C8D");

// Diagnostic lines go to standard output, flushed at once so that they are not lost when
// the program ends right after.
void print_line(const std::string& text) { std::cout << text << std::endl; }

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

// Adds `widget` to `layout` with the given outer spacing, placed by `alignment` (none:
// stretched across the layout) and with `stretch` in the layout's direction.
void add_padded(QBoxLayout* layout, QWidget* widget, QMargins margins,
                Qt::Alignment alignment = Qt::AlignHCenter, int stretch = 0) {
  auto* cell = new QHBoxLayout;
  cell->setContentsMargins(margins);
  cell->setSpacing(0);
  cell->addWidget(widget, 0, alignment);
  layout->addLayout(cell, stretch);
}

void add_padded(QBoxLayout* layout, QWidget* widget, int pad_x, int pad_y,
                Qt::Alignment alignment = Qt::AlignHCenter, int stretch = 0) {
  add_padded(layout, widget, QMargins(pad_x, pad_y, pad_x, pad_y), alignment, stretch);
}

QPushButton* make_button(const QString& text, const QFont& font) {
  auto* button = new QPushButton(text);
  button->setFont(font);
  button->setFixedHeight(kButtonHeight);
  button->setMinimumWidth(kButtonMinWidth);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

QPushButton* make_run_button(const QString& text, const QColor& colour, const QColor& hover) {
  QPushButton* button = make_button(text, roboto(kButtonFontPoints, true));
  set_button_colours(button, colour, hover);
  button->setEnabled(false);
  return button;
}

// Enables or disables a widget of the main screen, if the screen is built.
void set_enabled(QWidget* widget, bool enabled) {
  if (widget != nullptr) widget->setEnabled(enabled);
}

QLabel* make_label(const QString& text, const QFont& font) {
  auto* label = new QLabel(text);
  label->setFont(font);
  return label;
}

QVBoxLayout* column_layout(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QHBoxLayout* row_layout(QWidget* owner) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Brings a finished reading from the import's thread to the window. Events still queued
// when the window object goes are dropped with it.
class ImportDoneEvent : public QEvent {
 public:
  ImportDoneEvent(QString chosen_path, LoadResult load_result)
      : QEvent(type()), path(std::move(chosen_path)), result(std::move(load_result)) {}

  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }

  QString path;
  LoadResult result;
};

}  // namespace

MorvantaApp::MorvantaApp(AppOptions options) : options_(std::move(options)) {
  services_ = options_.services ? options_.services : std::make_shared<QtDesktopServices>();
  // A plain QWidget subclass paints its style-sheet background only when asked to.
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  resize(kWindowWidth, kWindowHeight);

#ifdef _WIN32
  // Groups the program's windows under its own taskbar entry instead of the host's.
  if (const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(kAppUserModelId); FAILED(hr)) {
    print_line("Failed to set AppID: " + std::system_category().message(hr));
  }
#endif

  set_window_icon();

  // The application state. The run starts with its gate open and every flag clear.
  results_model_ = new ResultsModel(this);
  verifier =
      std::make_unique<EmailVerifier>(EmailVerifier::kDefaultFromEmail, options_.verifier_settings);
  VerificationRun::CheckFunction check = options_.check;
  if (!check) {
    check = [v = verifier.get()](const std::string& email, std::stop_token stop) {
      return v->verify(email, stop);
    };
  }
  verification_run =
      std::make_unique<VerificationRun>(std::move(check), options_.verifier_settings, *this);
}

MorvantaApp::~MorvantaApp() {
  // The import's thread and the run's threads report to this object: end them and wait
  // for them before any member goes.
  end_import();
  if (verification_run) {
    verification_run->close();
    verification_run->wait_for_driver();
    verification_run.reset();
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
  if (verification_run->is_verifying()) {
    if (!services_->ask_ok_cancel(
            this, QStringLiteral("Quit"),
            QStringLiteral("Verification is in progress. Do you want to stop and quit?"))) {
      return;
    }
    // Clears is_verifying, opens the pause gate and cancels the checks' waits for the
    // network; the entry then waits for the driver.
    verification_run->close();
  }
  destroy_window();
}

void MorvantaApp::destroy_window() {
  destroyed_ = true;
  closing_ = true;
  // A file still being read is of no use any more; its result is dropped.
  import_thread_.request_stop();
  // Inside a close event this is a no-op and the event is accepted instead.
  close();
}

void MorvantaApp::clear_frame() {
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  delete layout();
  logo_btn = nullptr;
  logo_label = nullptr;
  import_btn = nullptr;
  export_btn = nullptr;
  contact_btn = nullptr;
  orb_canvas = nullptr;
  total_lbl = nullptr;
  valid_lbl = nullptr;
  failed_lbl = nullptr;
  start_btn = nullptr;
  pause_btn = nullptr;
  stop_btn = nullptr;
  reset_btn = nullptr;
  thread_slider = nullptr;
  thread_val_lbl = nullptr;
  progress = nullptr;
  status_label = nullptr;
  results_scroll = nullptr;
  footer_theme_btn = nullptr;
}

void MorvantaApp::build_main_ui() {
  clear_frame();
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  build_sidebar(root);
  // The content area takes what the sidebar leaves; the footer sits below it.
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  root->addLayout(column, 1);
  build_content(column);
  build_footer(column);
}

void MorvantaApp::build_sidebar(QBoxLayout* root) {
  auto* sidebar = new QFrame(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  QVBoxLayout* layout = column_layout(sidebar);
  root->addWidget(sidebar);

  load_logo_button(layout);

  import_btn = make_button(QStringLiteral("Import Emails"), roboto(kButtonFontPoints));
  connect(import_btn, &QPushButton::clicked, this, &MorvantaApp::import_files);
  add_padded(layout, import_btn, 20, 10);

  export_btn = make_button(QStringLiteral("Export Verified"), roboto(kButtonFontPoints));
  export_btn->setEnabled(false);
  connect(export_btn, &QPushButton::clicked, this, &MorvantaApp::export_results);
  add_padded(layout, export_btn, 20, 10);

  layout->addSpacing(20);

  contact_btn = make_button(QStringLiteral("Contact Support"), roboto(kButtonFontPoints));
  set_button_colours(contact_btn, kContactColour, kContactHover);
  connect(contact_btn, &QPushButton::clicked, this, &MorvantaApp::contact_support);
  add_padded(layout, contact_btn, 20, 10);

  orb_canvas = new OrbCanvas;
  add_padded(layout, orb_canvas, 0, 10);
  layout->addStretch(1);

  // The orb is still until a run starts it.
  animation_running = false;
  angle = 0;
  draw_orb();
}

void MorvantaApp::load_logo_button(QBoxLayout* sidebar) {
  try {
    LogoPair logos =
        load_logos(resource("assets/daylogo.png"), resource("assets/nightlogo.png"), kLogoSize);
    day_logo = std::move(logos.day);
    night_logo = std::move(logos.night);
  } catch (const std::exception& e) {
    day_logo = QImage();
    night_logo = QImage();
    const std::string text = std::string("Logo Load Error:\n") + e.what();
    print_line(text);
    services_->show_error(this, QStringLiteral("Error"), QString::fromStdString(text));
    logo_label = make_label(QStringLiteral("MORVANTA"), roboto(kLogoLabelFontPoints, true));
    add_padded(sidebar, logo_label, 0, 20);
    return;
  }
  logo_btn = new QPushButton;
  logo_btn->setObjectName(QStringLiteral("logo_btn"));
  logo_btn->setFixedSize(kLogoSize, kLogoSize);
  logo_btn->setIconSize(QSize(kLogoSize, kLogoSize));
  logo_btn->setFocusPolicy(Qt::TabFocus);
  connect(logo_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_mode);
  update_logo_image();
  add_padded(sidebar, logo_btn, 10, 20);
}

void MorvantaApp::update_logo_image() {
  if (logo_btn == nullptr) return;
  const QImage& image = appearance_mode() == Appearance::Light ? day_logo : night_logo;
  logo_btn->setIcon(QIcon(QPixmap::fromImage(image)));
}

void MorvantaApp::build_content(QBoxLayout* column) {
  auto* content = new QFrame(this);
  content->setObjectName(QStringLiteral("content"));
  QVBoxLayout* layout = column_layout(content);
  add_padded(column, content, 10, 10, {}, 1);

  // Counters.
  auto* stats = new QFrame;
  stats->setObjectName(QStringLiteral("stats_row"));
  QHBoxLayout* stats_layout = row_layout(stats);
  total_lbl = make_label(QStringLiteral("Total: 0"), roboto(kStatsFontPoints));
  valid_lbl = make_label(QStringLiteral("Verified: 0"), roboto(kStatsFontPoints));
  set_label_colour(valid_lbl, QStringLiteral("green"));
  failed_lbl = make_label(QStringLiteral("Failed: 0"), roboto(kStatsFontPoints));
  set_label_colour(failed_lbl, QStringLiteral("red"));
  for (QLabel* label : {total_lbl, valid_lbl, failed_lbl}) {
    add_padded(stats_layout, label, 20, 10, Qt::AlignLeft);
  }
  stats_layout->addStretch(1);
  add_padded(layout, stats, 10, 10, {});

  // The run buttons.
  auto* actions = new QWidget;
  QHBoxLayout* actions_layout = row_layout(actions);
  start_btn = make_run_button(QStringLiteral("Start Verification"), kStartColour, kStartHover);
  pause_btn = make_run_button(QStringLiteral("Pause"), kPauseColour, kPauseHover);
  stop_btn = make_run_button(QStringLiteral("Stop"), kStopColour, kStopHover);
  reset_btn = make_run_button(QStringLiteral("Reset"), kResetColour, kResetHover);
  connect(start_btn, &QPushButton::clicked, this, &MorvantaApp::start_verification);
  connect(pause_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_pause);
  connect(stop_btn, &QPushButton::clicked, this, &MorvantaApp::stop_verification);
  connect(reset_btn, &QPushButton::clicked, this, &MorvantaApp::reset_verification);
  for (QPushButton* button : {start_btn, pause_btn, stop_btn, reset_btn}) {
    add_padded(actions_layout, button, 5, 0);
  }
  add_padded(layout, actions, 0, 10);

  // Thread count.
  auto* speed = new QWidget;
  QHBoxLayout* speed_layout = row_layout(speed);
  add_padded(speed_layout, new QLabel(QStringLiteral("Speed (Threads):")), 5, 0);
  thread_slider = new QSlider(Qt::Horizontal);
  thread_slider->setRange(kSliderMin, kSliderMax);
  thread_slider->setSingleStep(1);
  thread_slider->setValue(kSliderStart);
  thread_slider->setFixedWidth(kSliderWidth);
  add_padded(speed_layout, thread_slider, 5, 0);
  thread_val_lbl = new QLabel(QString::number(kSliderStart));
  add_padded(speed_layout, thread_val_lbl, 5, 0);
  connect(thread_slider, &QSlider::valueChanged, this,
          [this](int value) { thread_val_lbl->setText(QString::number(value)); });
  add_padded(layout, speed, 0, 5);

  progress = new QProgressBar;
  progress->setRange(0, kProgressSteps);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setFixedHeight(kProgressHeight);
  add_padded(layout, progress, 20, 5, {});

  status_label = new QLabel;
  show_status({RunStatus::Kind::ready});
  add_padded(layout, status_label, 0, 5);

  // Column titles of the results table.
  auto* header = new QWidget;
  header->setFixedHeight(kHeaderHeight);
  QHBoxLayout* header_layout = row_layout(header);
  const QFont header_font = roboto(kHeaderFontPoints, true);
  QLabel* email_title = make_label(QStringLiteral("Email"), header_font);
  QLabel* status_title = make_label(QStringLiteral("Status"), header_font);
  status_title->setFixedWidth(kStatusWidth);
  status_title->setAlignment(Qt::AlignCenter);
  QLabel* details_title = make_label(QStringLiteral("Details"), header_font);
  details_title->setFixedWidth(kDetailsWidth);
  add_padded(header_layout, email_title, QMargins(5, 0, 5, 0), {}, 1);
  add_padded(header_layout, status_title, 5, 0);
  add_padded(header_layout, details_title, 5, 0);
  // The rows below share their width with the table's scroll bar; keep the titles above
  // their columns.
  header_layout->addSpacing(16);
  add_padded(layout, header, QMargins(10, 10, 10, 0), {});

  results_scroll = new QListView;
  results_scroll->setObjectName(QStringLiteral("results_scroll"));
  results_scroll->setModel(results_model_);
  results_scroll->setItemDelegate(new ResultsDelegate(results_scroll));
  results_scroll->setUniformItemSizes(true);
  results_scroll->setSelectionMode(QAbstractItemView::NoSelection);
  results_scroll->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_scroll->setFocusPolicy(Qt::NoFocus);
  results_scroll->setFrameShape(QFrame::NoFrame);
  results_scroll->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  results_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  results_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows are appended at the bottom; the view stays where the user left it.
  results_scroll->setAutoScroll(false);
  add_padded(layout, results_scroll, 10, 5, {}, 1);
}

void MorvantaApp::build_footer(QBoxLayout* column) {
  auto* footer = new QWidget(this);
  QHBoxLayout* footer_layout = row_layout(footer);
  footer_theme_btn = new QPushButton(QStringLiteral("Day/Night"));
  footer_theme_btn->setFont(roboto(kFooterFontPoints));
  footer_theme_btn->setFixedSize(kFooterButtonWidth, kFooterButtonHeight);
  footer_theme_btn->setFocusPolicy(Qt::TabFocus);
  set_button_colours(footer_theme_btn, kContactColour, kContactHover);
  connect(footer_theme_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_mode);
  add_padded(footer_layout, footer_theme_btn, 10, 0, Qt::AlignLeft);
  footer_layout->addStretch(1);
  add_padded(column, footer, 0, 5, {});
}

void MorvantaApp::clear_table() { results_model_->clear(); }

void MorvantaApp::add_table_row(const QString& email, const QString& status,
                                const QString& details) {
  results_model_->add_row({email, status, details});
}

void MorvantaApp::toggle_mode() {
  const Appearance next =
      appearance_mode() == Appearance::Dark ? Appearance::Light : Appearance::Dark;
  set_appearance_mode(next);
  update_logo_image();
  // "#DBDBDB" in the light appearance, "#2B2B2B" in the dark one.
  if (orb_canvas != nullptr) orb_canvas->set_background(current_theme().orb_canvas.pick(next));
  // The rows take their colour from the appearance when they are painted.
  if (results_scroll != nullptr) results_scroll->viewport()->update();
}

void MorvantaApp::contact_support() {
  services_->open_url(QUrl(QStringLiteral("mailto:") + QStringLiteral(MORVANTA_SUPPORT_EMAIL)));
}

void MorvantaApp::set_progress(double fraction) {
  if (progress == nullptr) return;
  const double clamped = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  progress->setValue(static_cast<int>(std::lround(clamped * kProgressSteps)));
}

double MorvantaApp::progress_fraction() const {
  return progress == nullptr ? 0.0 : static_cast<double>(progress->value()) / kProgressSteps;
}

void MorvantaApp::set_status(const QString& text, const QString& colour) {
  if (status_label == nullptr) return;
  status_label->setText(text);
  set_label_colour(status_label, colour);
}

void MorvantaApp::show_status(const RunStatus& status) {
  const StatusLine line = status_line(status);
  set_status(line.text, line.colour);
}

void MorvantaApp::draw_orb() { draw_orb_frame(orb_generation_); }

void MorvantaApp::draw_orb_frame(std::uint64_t generation) {
  // A frame scheduled before the latest start belongs to a chain that has ended.
  if (generation != orb_generation_ || orb_canvas == nullptr) return;
  if (!animation_running) {
    orb_canvas->show_frame(still_orb_frame());
    return;
  }
  angle = next_orb_angle(angle);
  orb_canvas->show_frame(turning_orb_frame(angle));
  schedule_orb_frame(kOrbFrameIntervalMs, generation);
}

void MorvantaApp::schedule_orb_frame(int delay_ms, std::uint64_t generation) {
  auto action = [this, generation] { draw_orb_frame(generation); };
  if (options_.frame_timer) {
    options_.frame_timer(delay_ms, std::move(action));
    return;
  }
  QObject* context = orb_canvas != nullptr ? static_cast<QObject*>(orb_canvas) : this;
  QTimer::singleShot(delay_ms, context, std::move(action));
}

void MorvantaApp::start_animation() {
  if (animation_running) return;
  animation_running = true;
  ++orb_generation_;
  draw_orb();
}

void MorvantaApp::stop_animation() {
  animation_running = false;
  schedule_orb_frame(kOrbStillDelayMs, orb_generation_);
}

// Import Emails. Runs on the GUI thread; Import is disabled while a run is active.
void MorvantaApp::import_files() {
  // One reading at a time: the button is disabled meanwhile, and a direct call does nothing.
  if (importing_) return;
  const QString path = services_->open_file_dialog(this, QString::fromLatin1(kImportFilter));
  if (path.isEmpty()) return;
  start_import(path);
}

int MorvantaApp::import_done_event_type() { return ImportDoneEvent::type(); }

// Reads the chosen file on a thread of its own, so that a large or slow file never holds
// up the GUI thread; the result comes back as an ImportDoneEvent.
void MorvantaApp::start_import(const QString& path) {
  ImportLoader loader = options_.loader;
  if (!loader) {
    loader = [](const std::filesystem::path& file, std::stop_token stop) {
      LoadOptions load_options;
      load_options.stop = std::move(stop);
      return load_emails(file, load_options);
    };
  }
  importing_ = true;
  show_import_busy(true);
  try {
    import_thread_ = std::jthread(
        [this, path, file = native_path(path), loader = std::move(loader)](std::stop_token stop) {
          LoadResult result;
          try {
            result = loader(file, std::move(stop));
          } catch (const std::exception& e) {
            result = LoadResult{{}, e.what()};
          }
          QCoreApplication::postEvent(this, new ImportDoneEvent(path, std::move(result)));
        });
  } catch (const std::system_error& e) {
    // No thread to read with: a reading failure like any other.
    finish_import(path, LoadResult{{}, std::string("Cannot start reading: ") + e.what()});
  }
}

void MorvantaApp::customEvent(QEvent* event) {
  if (event->type() != ImportDoneEvent::type()) {
    QWidget::customEvent(event);
    return;
  }
  auto* done = static_cast<ImportDoneEvent*>(event);
  finish_import(done->path, std::move(done->result));
}

// The steps after the file was read, in their order.
void MorvantaApp::finish_import(const QString& path, LoadResult result) {
  // The thread has posted its last: joining it does not wait.
  if (import_thread_.joinable()) import_thread_.join();
  importing_ = false;
  if (destroyed_) return;
  show_import_busy(false);
  // Every reading failure is printed and leaves nothing to import.
  if (result.error) print_load_error(native_path(path), *result.error);
  std::vector<std::string> emails = std::move(result.addresses);
  if (emails.empty()) {
    services_->show_warning(this, QStringLiteral("Warning"),
                            QStringLiteral("No emails found in the selected file."));
    return;
  }
  const std::size_t n = emails.size();
  // Refused only while a run is active, which keeps the Import button disabled.
  if (!verification_run->set_emails_to_verify(std::move(emails))) return;
  if (total_lbl != nullptr) total_lbl->setText(QStringLiteral("Total: %1").arg(n));
  set_enabled(start_btn, true);
  set_enabled(reset_btn, true);
  // The engine emptied both result lists together with the new address list.
  show_counts();
  clear_table();
  set_enabled(export_btn, false);
  add_table_row(QStringLiteral("System"), QStringLiteral("INFO"),
                QStringLiteral("Loaded %1 emails from %2").arg(n).arg(QFileInfo(path).fileName()));
}

// While a file is read, Import, Start and Reset are disabled, so that neither a second
// reading nor a run begins before this one has been dealt with, and the busy cursor says
// that the window is at work; the status line is left as it is. Afterwards they are as
// they were.
void MorvantaApp::show_import_busy(bool busy) {
  if (busy) {
    import_enabled_before_ = import_btn != nullptr && import_btn->isEnabled();
    start_enabled_before_ = start_btn != nullptr && start_btn->isEnabled();
    reset_enabled_before_ = reset_btn != nullptr && reset_btn->isEnabled();
    set_enabled(import_btn, false);
    set_enabled(start_btn, false);
    set_enabled(reset_btn, false);
    setCursor(Qt::BusyCursor);
  } else {
    set_enabled(import_btn, import_enabled_before_);
    set_enabled(start_btn, start_enabled_before_);
    set_enabled(reset_btn, reset_enabled_before_);
    unsetCursor();
  }
}

// Asks a reading under way to stop and waits for its thread. Never throws.
void MorvantaApp::end_import() noexcept {
  if (!import_thread_.joinable()) return;
  import_thread_.request_stop();
  import_thread_.join();
}

// Export Verified. Runs on the GUI thread, also during a run: the copy taken first is what
// the file and the count hold, whatever the workers append meanwhile.
void MorvantaApp::export_results() {
  const std::vector<std::string> emails = verification_run->copy_verified();
  if (emails.empty()) return;
  const QString path = services_->save_file_dialog(this, QString::fromLatin1(kExportSuffix),
                                                   QString::fromLatin1(kExportFilters));
  if (path.isEmpty()) return;
  bool open = false;
  try {
    write_address_file(native_path(path), emails);
    open = services_->ask_yes_no(
        this, QStringLiteral("Export Complete"),
        QStringLiteral("Saved %1 valid emails.\nDo you want to open the file?").arg(emails.size()));
  } catch (const std::exception& e) {
    services_->show_error(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to export: ") + QString::fromStdString(e.what()));
    return;
  }
  if (!open) return;
  try {
    services_->open_file(path);
  } catch (const std::exception& e) {
    services_->show_error(
        this, QStringLiteral("Error"),
        QStringLiteral("Could not open file: ") + QString::fromStdString(e.what()));
  }
}

void MorvantaApp::start_verification() {
  if (verification_run->total() == 0) return;
  // The slider is disabled below, so the count stays fixed for the whole run.
  const int max_workers = thread_slider != nullptr ? thread_slider->value() : kSliderStart;
  bool started = false;
  try {
    // Sets the flags, opens the gate, empties the result lists, then starts the driver
    // and the network monitor. Their reports are posted, so they reach the widgets only
    // after this handler has set them up.
    started = verification_run->start(max_workers);
  } catch (const std::system_error& e) {
    services_->show_error(
        this, QStringLiteral("Error"),
        QStringLiteral("Could not start the verification: ") + QString::fromStdString(e.what()));
    return;
  }
  if (!started) return;

  set_enabled(start_btn, false);
  set_enabled(import_btn, false);
  set_enabled(pause_btn, true);
  set_pause_button(false);
  set_enabled(stop_btn, true);
  set_enabled(reset_btn, false);
  set_enabled(thread_slider, false);
  start_animation();
  show_counts();
  // The progress bar keeps its value until the first check of this run is counted.
  clear_table();
}

void MorvantaApp::toggle_pause() {
  const bool was_paused = verification_run->is_paused();
  const bool paused = verification_run->toggle_pause();
  // Unchanged means no run was active: the button is left as it is.
  if (paused == was_paused) return;
  set_pause_button(paused);
  if (paused) {
    show_status({RunStatus::Kind::paused});
    stop_animation();
  } else {
    show_status({RunStatus::Kind::resuming});
    start_animation();
  }
}

void MorvantaApp::stop_verification() {
  // Checks under way run to their end; their verdicts still add rows and counts.
  if (!verification_run->stop()) return;
  stop_animation();
  show_status({RunStatus::Kind::stopped});
  set_enabled(start_btn, true);
  set_enabled(import_btn, true);
  set_enabled(pause_btn, false);
  set_enabled(stop_btn, false);
  set_enabled(reset_btn, true);
  set_enabled(thread_slider, true);
  // Set here once: a valid verdict arriving late does not enable it.
  set_enabled(export_btn, verification_run->counts().verified > 0);
}

void MorvantaApp::reset_verification() {
  verification_run->reset();
  stop_animation();
  show_counts();
  set_progress(0);
  clear_table();
  show_status({RunStatus::Kind::ready});
  set_enabled(start_btn, verification_run->total() > 0);
  set_enabled(import_btn, true);
  set_enabled(pause_btn, false);
  set_enabled(stop_btn, false);
  set_enabled(thread_slider, true);
  set_enabled(export_btn, false);
}

void MorvantaApp::set_pause_button(bool paused) {
  if (pause_btn == nullptr) return;
  if (paused) {
    pause_btn->setText(QStringLiteral("Resume"));
    set_button_colours(pause_btn, kResumeColour, kResumeHover);
  } else {
    pause_btn->setText(QStringLiteral("Pause"));
    set_button_colours(pause_btn, kPauseColour, kPauseHover);
  }
}

void MorvantaApp::show_counts() {
  // Read now, not when the change was posted: appends of several workers may overtake
  // each other on their way here.
  const ResultCounts counts = verification_run->counts();
  if (valid_lbl != nullptr) valid_lbl->setText(QStringLiteral("Verified: %1").arg(counts.verified));
  if (failed_lbl != nullptr) failed_lbl->setText(QStringLiteral("Failed: %1").arg(counts.failed));
}

void MorvantaApp::show_completion(std::size_t total) {
  show_status({RunStatus::Kind::complete});
  set_enabled(start_btn, true);
  set_enabled(import_btn, true);
  set_enabled(export_btn, true);
  // The Pause button keeps its text, "Resume" after a run that completed while paused.
  set_enabled(pause_btn, false);
  set_enabled(stop_btn, false);
  set_enabled(reset_btn, true);
  set_enabled(thread_slider, true);
  services_->show_info(this, complete_title(), finished_verifying_text(total));
}

void MorvantaApp::post(std::function<void()> change) {
  // The window is the context: a change still queued when the window object goes is
  // dropped with it. One closed by the user but not yet deleted drops it here.
  QMetaObject::invokeMethod(
      this,
      [this, change = std::move(change)] {
        if (!destroyed_) change();
      },
      Qt::QueuedConnection);
}

void MorvantaApp::on_status(RunId run, RunStatus status) {
  post([this, run, status] {
    if (!verification_run->shows_status(run)) return;
    // A pause or a resume may have come in since the report: "Paused" stands only while
    // paused, and the monitor's "Verifying..." only while not.
    const bool paused = verification_run->is_paused();
    if (status.kind == RunStatus::Kind::paused && !paused) return;
    if (status.kind == RunStatus::Kind::verifying_again && paused) return;
    show_status(status);
  });
}

void MorvantaApp::on_counts(RunId run) {
  post([this, run] {
    if (verification_run->shows_results(run)) show_counts();
  });
}

void MorvantaApp::on_row(RunId run, const std::string& email, const Verdict& verdict) {
  post([this, run, email = QString::fromStdString(email), status = row_status_text(verdict),
        details = QString::fromStdString(verdict.message)] {
    if (verification_run->shows_results(run)) add_table_row(email, status, details);
  });
}

void MorvantaApp::on_progress(RunId run, double fraction) {
  post([this, run, fraction] {
    // Counted while the run was active: shown even when a Stop came in since, as long as
    // no Reset, import or new Start has replaced the run's results.
    if (verification_run->shows_counted_progress(run)) set_progress(fraction);
  });
}

void MorvantaApp::on_complete(RunId run, std::size_t total) {
  post([this, run, total] {
    if (!verification_run->shows_progress(run)) return;
    stop_animation();
    show_completion(total);
  });
}
