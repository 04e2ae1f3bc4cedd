// Building the main screen and the faces of its widgets: counters, status line, progress
// bar, Pause button, table, appearance.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include <QAction>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include "app/diagnostics.h"
#include "app/fonts.h"
#include "app/keyboard.h"
#include "app/logo_loader.h"
#include "app/morvanta_app.h"
#include "app/orb_canvas.h"
#include "app/proxy_dialog.h"
#include "app/results_delegate.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/status_texts.h"
#include "app/theme.h"
#include "morvanta/version.h"

namespace morvanta {

namespace {

constexpr int kSidebarWidth = 200;
constexpr int kLogoSize = 100;
constexpr int kButtonHeight = 40;
constexpr int kButtonMinWidth = 140;
// Space between a run button's label and each of its ends, past the rounded corner and
// the focus ring.
constexpr int kButtonTextInset = 18;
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

// Beside the verdicts, never instead of them: the run goes on, and the user decides.
constexpr const char* kSmtpBlockedText =
    "Outgoing mail connections (port 25) look blocked on this network. Verdicts can then only "
    "confirm that a domain exists, and the run will be slow. You may go on, pause or stop.";
// The same once the run has ended: nothing is left to go on with, pause or stop.
constexpr const char* kSmtpBlockedPastText =
    "Outgoing mail connections (port 25) looked blocked on this network during this run. Its "
    "verdicts can only confirm that a domain exists.";
constexpr const char* kClientRefusedText =
    "Mail servers refuse this computer's address (it may be on a block list). Their mailboxes "
    "cannot be confirmed from here: such addresses show \"Refused by the exchanger's policy\". "
    "You may go on, pause or stop.";
constexpr const char* kClientRefusedPastText =
    "Mail servers refused this computer's address during this run (it may be on a block "
    "list). Their mailboxes could not be confirmed from here: such addresses show \"Refused "
    "by the exchanger's policy\".";
// %1 is the sender address that the checks give.
constexpr const char* kSenderRefusedText =
    "Mail servers refuse the sender address %1 that the checks give, so their mailboxes cannot "
    "be confirmed with it. morvanta-verify --from can check with an address at a domain that "
    "receives mail.";

// The run goes on through the system's resolver; this only says why lookups changed road.
constexpr const char* kResolversBlockedText =
    "The public DNS resolvers do not answer from this network; the system's resolver is "
    "used instead.";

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

// `other_text`: a second face the button may show (Pause's "Resume"); the button is wide
// enough for the longer of the two, clear of its rounded ends.
QPushButton* make_run_button(const QString& text, const QColor& colour, const QColor& hover,
                             const QString& other_text = {}) {
  QPushButton* button = make_button(text, roboto(kButtonFontPoints, true));
  const QFontMetrics metrics(button->font());
  const int text_width =
      std::max(metrics.horizontalAdvance(text), metrics.horizontalAdvance(other_text));
  button->setFixedWidth(std::max(kButtonMinWidth, text_width + 2 * kButtonTextInset));
  set_button_colours(button, colour, hover);
  return button;
}

// Returns `widget`, named `name`: the style sheet and the tests find it by that name.
template <class W>
W* with_name(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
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

// Keeps the Details title as wide as the Details cells below it, which take a share of
// the width the window gives the table.
class DetailsTitleSizer : public QObject {
 public:
  DetailsTitleSizer(QWidget* header, QLabel* title, int reserved)
      : QObject(header), title_(title), reserved_(reserved) {
    header->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const int row_width = static_cast<QWidget*>(watched)->width() - reserved_;
      title_->setFixedWidth(details_width(row_width));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QLabel* title_;
  int reserved_;
};

QHBoxLayout* row_layout(QWidget* owner) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// Adds a hidden warning banner of the run with `text` to `layout`: the run's warnings
// stand beside the verdicts, and none stops the run. Returns its label.
QLabel* add_warning(QBoxLayout* layout, const QString& text, const char* name) {
  QLabel* label = with_name(new QLabel(text), name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->hide();
  add_padded(layout, label, 20, 5, {});
  return label;
}

}  // namespace

void MorvantaApp::clear_frame() {
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  delete layout();
  screen_ = MainScreen{};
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
  apply_buttons(ScreenEvent::built);
  if (return_presses_ == nullptr) return_presses_ = new ReturnPresses(this);
  for (QPushButton* button : findChildren<QPushButton*>())
    button->installEventFilter(return_presses_);
  // The first control the keyboard meets is the first step of the work, not the logo.
  if (screen_.import_btn != nullptr) screen_.import_btn->setFocus();
}

void MorvantaApp::build_sidebar(QBoxLayout* root) {
  auto* sidebar = new QFrame(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  QVBoxLayout* layout = column_layout(sidebar);
  root->addWidget(sidebar);

  load_logo_button(layout);

  screen_.import_btn = with_name(
      make_button(QStringLiteral("Import Emails"), roboto(kButtonFontPoints)), "import_btn");
  connect(screen_.import_btn, &QPushButton::clicked, this, &MorvantaApp::import_files);
  add_padded(layout, screen_.import_btn, 20, 10);

  screen_.export_btn = with_name(
      make_button(QStringLiteral("Export Verified"), roboto(kButtonFontPoints)), "export_btn");
  connect(screen_.export_btn, &QPushButton::clicked, this, &MorvantaApp::export_results);
  add_padded(layout, screen_.export_btn, 20, 10);

  layout->addSpacing(20);

  screen_.contact_btn = with_name(
      make_button(QStringLiteral("Contact Support"), roboto(kButtonFontPoints)), "contact_btn");
  set_button_colours(screen_.contact_btn, kContactColour, kContactHover);
  connect(screen_.contact_btn, &QPushButton::clicked, this, &MorvantaApp::contact_support);
  add_padded(layout, screen_.contact_btn, 20, 10);

  screen_.orb_canvas = with_name(new OrbCanvas, "orb_canvas");
  add_padded(layout, screen_.orb_canvas, 0, 10);
  layout->addStretch(1);

  // The orb is still until a run starts it.
  animation_running_ = false;
  angle_ = 0;
  draw_orb();
}

void MorvantaApp::load_logo_button(QBoxLayout* sidebar) {
  try {
    LogoPair logos =
        load_logos(resource("assets/daylogo.png"), resource("assets/nightlogo.png"), kLogoSize);
    day_logo_ = std::move(logos.day);
    night_logo_ = std::move(logos.night);
  } catch (const std::exception& e) {
    day_logo_ = QImage();
    night_logo_ = QImage();
    const std::string text = std::string("Logo Load Error:\n") + e.what();
    print_line(text);
    services_->show_error(this, QStringLiteral("Error"), QString::fromStdString(text));
    screen_.logo_label = with_name(
        make_label(QStringLiteral("MORVANTA"), roboto(kLogoLabelFontPoints, true)), "logo_label");
    add_padded(sidebar, screen_.logo_label, 0, 20);
    return;
  }
  screen_.logo_btn = with_name(new QPushButton, "logo_btn");
  screen_.logo_btn->setFixedSize(kLogoSize, kLogoSize);
  screen_.logo_btn->setIconSize(QSize(kLogoSize, kLogoSize));
  screen_.logo_btn->setFocusPolicy(Qt::TabFocus);
  connect(screen_.logo_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_mode);
  update_logo_image();
  add_padded(sidebar, screen_.logo_btn, 10, 20);
}

void MorvantaApp::update_logo_image() {
  if (screen_.logo_btn == nullptr) return;
  const QImage& image = appearance_mode() == Appearance::Light ? day_logo_ : night_logo_;
  screen_.logo_btn->setIcon(QIcon(QPixmap::fromImage(image)));
}

void MorvantaApp::build_content(QBoxLayout* column) {
  auto* content = new QFrame(this);
  content->setObjectName(QStringLiteral("content"));
  QVBoxLayout* layout = column_layout(content);
  add_padded(column, content, 10, 10, {}, 1);
  build_counters(layout);
  build_run_buttons(layout);
  build_speed_row(layout);
  build_progress(layout);
  build_warnings(layout);
  build_table_header(layout);
  build_results_table(layout);
}

void MorvantaApp::build_counters(QBoxLayout* layout) {
  auto* stats = new QFrame;
  stats->setObjectName(QStringLiteral("stats_row"));
  QHBoxLayout* stats_layout = row_layout(stats);
  screen_.total_lbl =
      with_name(make_label(QStringLiteral("Total: 0"), roboto(kStatsFontPoints)), "total_lbl");
  screen_.valid_lbl =
      with_name(make_label(QStringLiteral("Verified: 0"), roboto(kStatsFontPoints)), "valid_lbl");
  set_label_colour(screen_.valid_lbl, QStringLiteral("green"));
  screen_.failed_lbl =
      with_name(make_label(QStringLiteral("Failed: 0"), roboto(kStatsFontPoints)), "failed_lbl");
  set_label_colour(screen_.failed_lbl, QStringLiteral("red"));
  for (QLabel* label : {screen_.total_lbl, screen_.valid_lbl, screen_.failed_lbl}) {
    add_padded(stats_layout, label, 20, 10, Qt::AlignLeft);
  }
  stats_layout->addStretch(1);
  add_padded(layout, stats, 10, 10, {});
}

void MorvantaApp::build_run_buttons(QBoxLayout* layout) {
  auto* actions = new QWidget;
  QHBoxLayout* actions_layout = row_layout(actions);
  screen_.start_btn =
      with_name(make_run_button(QStringLiteral("Start Verification"), kStartColour, kStartHover),
                "start_btn");
  screen_.pause_btn = with_name(
      make_run_button(QStringLiteral("Pause"), kPauseColour, kPauseHover, QStringLiteral("Resume")),
      "pause_btn");
  screen_.stop_btn =
      with_name(make_run_button(QStringLiteral("Stop"), kStopColour, kStopHover), "stop_btn");
  screen_.reset_btn =
      with_name(make_run_button(QStringLiteral("Reset"), kResetColour, kResetHover), "reset_btn");
  connect(screen_.start_btn, &QPushButton::clicked, this, &MorvantaApp::start_verification);
  connect(screen_.pause_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_pause);
  connect(screen_.stop_btn, &QPushButton::clicked, this, &MorvantaApp::stop_verification);
  connect(screen_.reset_btn, &QPushButton::clicked, this, &MorvantaApp::reset_verification);
  for (QPushButton* button :
       {screen_.start_btn, screen_.pause_btn, screen_.stop_btn, screen_.reset_btn}) {
    add_padded(actions_layout, button, 5, 0);
  }
  add_padded(layout, actions, 0, 10);
}

void MorvantaApp::build_speed_row(QBoxLayout* layout) {
  auto* speed = new QWidget;
  QHBoxLayout* speed_layout = row_layout(speed);
  add_padded(speed_layout, new QLabel(QStringLiteral("Speed (Threads):")), 5, 0);
  screen_.thread_slider = with_name(new QSlider(Qt::Horizontal), "thread_slider");
  screen_.thread_slider->setRange(kSliderMin, kSliderMax);
  screen_.thread_slider->setSingleStep(1);
  screen_.thread_slider->setValue(kSliderStart);
  screen_.thread_slider->setFixedWidth(kSliderWidth);
  add_padded(speed_layout, screen_.thread_slider, 5, 0);
  screen_.thread_val_lbl = with_name(new QLabel(QString::number(kSliderStart)), "thread_val_lbl");
  // As wide as the widest value, so that neither the label nor the slider moves when the
  // value gains a digit.
  screen_.thread_val_lbl->setFixedWidth(
      screen_.thread_val_lbl->fontMetrics().horizontalAdvance(QString::number(kSliderMax)));
  add_padded(speed_layout, screen_.thread_val_lbl, 5, 0);
  connect(screen_.thread_slider, &QSlider::valueChanged, this,
          [this](int value) { screen_.thread_val_lbl->setText(QString::number(value)); });
  add_padded(layout, speed, 0, 5);
}

void MorvantaApp::build_progress(QBoxLayout* layout) {
  screen_.progress = with_name(new QProgressBar, "progress");
  screen_.progress->setRange(0, kProgressSteps);
  screen_.progress->setValue(0);
  screen_.progress->setTextVisible(false);
  screen_.progress->setFixedHeight(kProgressHeight);
  add_padded(layout, screen_.progress, 20, 5, {});

  screen_.status_label = with_name(new QLabel, "status_label");
  show_status({RunStatus::Kind::ready});
  add_padded(layout, screen_.status_label, 0, 5);
}

void MorvantaApp::build_warnings(QBoxLayout* layout) {
  screen_.smtp_warning_lbl =
      add_warning(layout, QString::fromLatin1(kSmtpBlockedText), "smtp_warning_lbl");
  // The remedy for blocked mail ports, under their banner: a SOCKS5 proxy.
  screen_.proxy_btn = with_name(
      make_button(QStringLiteral("Use a proxy..."), roboto(kButtonFontPoints)), "proxy_btn");
  screen_.proxy_btn->hide();
  connect(screen_.proxy_btn, &QPushButton::clicked, this, &MorvantaApp::open_proxy_dialog);
  add_padded(layout, screen_.proxy_btn, 0, 5);
  screen_.proxy_lbl = with_name(new QLabel, "proxy_lbl");
  screen_.proxy_lbl->setAlignment(Qt::AlignCenter);
  add_padded(layout, screen_.proxy_lbl, 20, 5, {});
  show_proxy_banner();
  screen_.dns_warning_lbl =
      add_warning(layout, QString::fromLatin1(kResolversBlockedText), "dns_warning_lbl");
  screen_.refusal_warning_lbl =
      add_warning(layout, QString::fromLatin1(kClientRefusedText), "refusal_warning_lbl");
  screen_.sender_warning_lbl = add_warning(
      layout, QString::fromLatin1(kSenderRefusedText).arg(QString::fromStdString(sender_address())),
      "sender_warning_lbl");
}

void MorvantaApp::build_table_header(QBoxLayout* layout) {
  auto* header = new QWidget;
  header->setFixedHeight(kHeaderHeight);
  QHBoxLayout* header_layout = row_layout(header);
  const QFont header_font = roboto(kHeaderFontPoints, true);
  QLabel* email_title = make_label(QStringLiteral("Email"), header_font);
  QLabel* status_title = make_label(QStringLiteral("Status"), header_font);
  status_title->setFixedWidth(kStatusWidth);
  status_title->setAlignment(Qt::AlignCenter);
  QLabel* details_title = make_label(QStringLiteral("Details"), header_font);
  details_title->setObjectName(QStringLiteral("details_title"));
  details_title->setFixedWidth(kDetailsWidth);
  add_padded(header_layout, email_title, QMargins(5, 0, 5, 0), {}, 1);
  add_padded(header_layout, status_title, 5, 0);
  add_padded(header_layout, details_title, 5, 0);
  // The rows below share their width with the table's scroll bar; keep the titles above
  // their columns.
  header_layout->addSpacing(kScrollBarWidth);
  new DetailsTitleSizer(header, details_title, kScrollBarWidth);
  add_padded(layout, header, QMargins(10, 10, 10, 0), {});
}

void MorvantaApp::build_results_table(QBoxLayout* layout) {
  screen_.results_scroll = with_name(new ResultsView, "results_scroll");
  screen_.results_scroll->setModel(results_model_);
  screen_.results_scroll->setItemDelegate(new ResultsDelegate(screen_.results_scroll));
  screen_.results_scroll->setUniformItemSizes(true);
  screen_.results_scroll->setSelectionMode(QAbstractItemView::SingleSelection);
  screen_.results_scroll->setEditTriggers(QAbstractItemView::NoEditTriggers);
  screen_.results_scroll->setFocusPolicy(Qt::StrongFocus);
  add_row_actions();
  screen_.results_scroll->setFrameShape(QFrame::NoFrame);
  screen_.results_scroll->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  screen_.results_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  screen_.results_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows are appended at the bottom; the view stays where the user left it.
  screen_.results_scroll->setAutoScroll(false);
  add_padded(layout, screen_.results_scroll, 10, 5, {}, 1);
}

void MorvantaApp::add_row_actions() {
  // Ctrl+C and the context menu copy the selected row.
  auto* copy = new QAction(QStringLiteral("Copy"), screen_.results_scroll);
  copy->setObjectName(QStringLiteral("copy_row_action"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &MorvantaApp::copy_selected_row);
  screen_.results_scroll->addAction(copy);
  // The report of every verdict, with its reason, whether or not any address was valid.
  // The menu shows the window's Ctrl+S beside it; a second shortcut of the same keys here
  // would make both ambiguous.
  auto* report =
      new QAction(QStringLiteral("Save report...\t") +
                      QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText),
                  screen_.results_scroll);
  report->setObjectName(QStringLiteral("save_report_action"));
  connect(report, &QAction::triggered, this, &MorvantaApp::save_report);
  screen_.results_scroll->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(screen_.results_scroll, &QWidget::customContextMenuRequested, this,
          [this, copy, report](const QPoint& at) {
            QListView* view = screen_.results_scroll;
            const QModelIndex index = view->indexAt(at);
            if (index.isValid()) view->setCurrentIndex(index);
            copy->setEnabled(index.isValid());
            report->setEnabled(can_save_report());
            // Not exec(): the menu must not hold up the run's deliveries to the window.
            auto* menu = new QMenu(view);
            menu->setObjectName(QStringLiteral("row_menu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(copy);
            menu->addAction(report);
            menu->popup(view->viewport()->mapToGlobal(at));
          });
}

void MorvantaApp::build_footer(QBoxLayout* column) {
  auto* footer = new QWidget(this);
  QHBoxLayout* footer_layout = row_layout(footer);
  screen_.footer_theme_btn =
      with_name(new QPushButton(QStringLiteral("Day/Night")), "footer_theme_btn");
  screen_.footer_theme_btn->setFont(roboto(kFooterFontPoints));
  screen_.footer_theme_btn->setFixedSize(kFooterButtonWidth, kFooterButtonHeight);
  screen_.footer_theme_btn->setFocusPolicy(Qt::TabFocus);
  set_button_colours(screen_.footer_theme_btn, kContactColour, kContactHover);
  connect(screen_.footer_theme_btn, &QPushButton::clicked, this, &MorvantaApp::toggle_mode);
  add_padded(footer_layout, screen_.footer_theme_btn, 10, 0, Qt::AlignLeft);
  footer_layout->addStretch(1);
  add_padded(column, footer, 0, 5, {});
}

void MorvantaApp::clear_table() { results_model_->clear(); }

void MorvantaApp::add_table_row(const QString& email, RowKind kind, const QString& details) {
  results_model_->add_row({email, details, kind});
}

void MorvantaApp::copy_selected_row() {
  if (screen_.results_scroll == nullptr) return;
  const QModelIndexList selected = screen_.results_scroll->selectionModel()->selectedIndexes();
  if (selected.isEmpty() || selected.constFirst().row() >= results_model_->row_count()) return;
  QGuiApplication::clipboard()->setText(results_model_->row_text(selected.constFirst().row()));
}

void MorvantaApp::toggle_mode() {
  const Appearance next =
      appearance_mode() == Appearance::Dark ? Appearance::Light : Appearance::Dark;
  set_appearance_mode(next);
  update_logo_image();
  // "#DBDBDB" in the light appearance, "#2B2B2B" in the dark one.
  if (screen_.orb_canvas != nullptr)
    screen_.orb_canvas->set_background(current_theme().orb_canvas.pick(next));
  // The rows take their colour from the appearance when they are painted.
  if (screen_.results_scroll != nullptr) screen_.results_scroll->viewport()->update();
}

void MorvantaApp::contact_support() {
  const QString address = QString::fromLatin1(kMorvantaSupportEmail);
  if (services_->open_url(QUrl(QStringLiteral("mailto:") + address))) return;
  // Without a mail program the link goes nowhere: the user can still write by hand.
  services_->show_info(this, QStringLiteral("Contact Support"),
                       QStringLiteral("No e-mail program is set up to write to support.\n"
                                      "Please write to %1.")
                           .arg(address));
}

void MorvantaApp::set_progress(double fraction) {
  if (screen_.progress == nullptr) return;
  const double clamped = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  screen_.progress->setValue(static_cast<int>(std::lround(clamped * kProgressSteps)));
}

double MorvantaApp::progress_fraction() const {
  return screen_.progress == nullptr
             ? 0.0
             : static_cast<double>(screen_.progress->value()) / kProgressSteps;
}

void MorvantaApp::set_status(const QString& text, const QString& colour) {
  if (screen_.status_label == nullptr) return;
  screen_.status_label->setText(text);
  set_label_colour(screen_.status_label, colour);
}

void MorvantaApp::show_status(const RunStatus& status) {
  const StatusLine line = status_line(status);
  set_status(line.text, line.colour);
}

void MorvantaApp::set_pause_button(bool paused) {
  if (screen_.pause_btn == nullptr) return;
  if (paused) {
    screen_.pause_btn->setText(QStringLiteral("Resume"));
    set_button_colours(screen_.pause_btn, kResumeColour, kResumeHover);
  } else {
    screen_.pause_btn->setText(QStringLiteral("Pause"));
    set_button_colours(screen_.pause_btn, kPauseColour, kPauseHover);
  }
}

void MorvantaApp::show_smtp_warning(bool shown) {
  if (screen_.smtp_warning_lbl == nullptr) return;
  // A warning that comes in late, from a check of a run that has ended, is told as past.
  screen_.smtp_warning_lbl->setText(QString::fromLatin1(
      verification_run_->is_verifying() ? kSmtpBlockedText : kSmtpBlockedPastText));
  screen_.smtp_warning_lbl->setVisible(shown);
  if (screen_.proxy_btn != nullptr) screen_.proxy_btn->setVisible(shown);
}

void MorvantaApp::show_proxy_banner() {
  if (screen_.proxy_lbl == nullptr) return;
  const auto& proxies = verification_run_->proxies();
  QStringList names;
  for (const auto& proxy : proxies) names << QString::fromStdString(proxy_display(proxy));
  screen_.proxy_lbl->setText(
      QStringLiteral("Mail through proxy %1").arg(names.join(QStringLiteral(", "))));
  screen_.proxy_lbl->setVisible(!proxies.empty());
}

void MorvantaApp::open_proxy_dialog() {
  if (proxy_dialog_ == nullptr) {
    std::optional<ProxySettings> current;
    if (!verification_run_->proxies().empty()) current = verification_run_->proxies().front();
    proxy_dialog_ = new ProxyDialog(this, options_.verifier_settings, current);
    connect(proxy_dialog_, &QDialog::accepted, this, [this] {
      if (const auto proxy = proxy_dialog_->proxy()) {
        // The next runs of this session go through it; the run under way keeps its own.
        verification_run_->set_proxies({*proxy});
        show_proxy_banner();
      }
    });
  }
  proxy_dialog_->open();
}

void MorvantaApp::end_run_warnings() {
  if (screen_.smtp_warning_lbl != nullptr && screen_.smtp_warning_lbl->isVisible())
    screen_.smtp_warning_lbl->setText(QString::fromLatin1(kSmtpBlockedPastText));
  if (screen_.refusal_warning_lbl != nullptr && screen_.refusal_warning_lbl->isVisible())
    screen_.refusal_warning_lbl->setText(QString::fromLatin1(kClientRefusedPastText));
}

void MorvantaApp::show_dns_warning(bool shown) {
  if (screen_.dns_warning_lbl != nullptr) screen_.dns_warning_lbl->setVisible(shown);
}

void MorvantaApp::show_refusal_warning(PolicyRefusal refused) {
  QLabel* label = refused == PolicyRefusal::sender ? screen_.sender_warning_lbl.data()
                                                   : screen_.refusal_warning_lbl.data();
  if (label == nullptr) return;
  // The refusals of this computer are told as past when they come in after the run ended.
  if (refused != PolicyRefusal::sender) {
    label->setText(QString::fromLatin1(verification_run_->is_verifying() ? kClientRefusedText
                                                                         : kClientRefusedPastText));
  }
  label->show();
}

void MorvantaApp::hide_run_warnings() {
  show_smtp_warning(false);
  show_dns_warning(false);
  for (QLabel* label : {screen_.refusal_warning_lbl.data(), screen_.sender_warning_lbl.data()})
    if (label != nullptr) label->hide();
}

std::string MorvantaApp::sender_address() const {
  return verifier_ ? verifier_->from_email : EmailVerifier::kDefaultFromEmail;
}

void MorvantaApp::show_counts() {
  // Read now, not when the change was posted: appends of several workers may overtake
  // each other on their way here.
  const ResultCounts counts = verification_run_->counts();
  if (screen_.valid_lbl != nullptr)
    screen_.valid_lbl->setText(QStringLiteral("Verified: %1").arg(counts.verified));
  if (screen_.failed_lbl != nullptr)
    screen_.failed_lbl->setText(QStringLiteral("Failed: %1").arg(counts.failed));
}

}  // namespace morvanta
