#include "app/desktop_services.h"

#include <stdexcept>

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>

namespace morvanta {

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// How long the desktop may take to say which program takes mailto: links.
constexpr int kHandlerQueryTimeoutMs = 2000;
#endif

// A message box that opens in the middle of the window it belongs to when that window is
// on screen, else of the screen (the start-up gate's box comes before the window is shown,
// whose place is not yet known). A box settles its size only as it is shown, so it is
// placed then, before it is drawn.
class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QRect area;
    if (owner != nullptr && owner->isVisible()) {
      area = owner->frameGeometry();
    } else if (QScreen* shown_on = owner != nullptr ? owner->screen() : screen()) {
      area = shown_on->availableGeometry();
    }
    if (area.isValid()) move(area.center() - QRect(QPoint(), frameGeometry().size()).center());
  }
};

// Shows a message box and returns the button that closed it.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button,
                                    const QString& details = {}) {
  CentredMessageBox box(icon, title, text, buttons, parent);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  if (!details.isEmpty()) box.setDetailedText(details);
  // A path or an address in the text can be copied out of the box.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Qt's file dialog saves its last folder, history and view in the user's "QtProject"
// settings when it closes, a file that every Qt program of the user shares; the program
// keeps no files. Those settings are pointed below the null device, where no folder can
// be made: they are neither read nor written, and the dialog still starts in the last
// folder of this session, which Qt keeps in memory. (On Windows and macOS these settings
// live in the registry and the preferences system, which Qt does not let a program move.)
void keep_no_dialog_settings() {
#if !defined(_WIN32) && !defined(__APPLE__)
  static const bool done = [] {
    const QString nowhere = QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
    return true;
  }();
  (void)done;
#endif
}

}  // namespace

void QtDesktopServices::show_error(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtDesktopServices::show_warning(QWidget* parent, const QString& title, const QString& text,
                                     const QString& details) {
  run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton,
          details);
}

void QtDesktopServices::show_info(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool QtDesktopServices::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
  return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                 QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtDesktopServices::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                 QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtDesktopServices::open_file_dialog(QWidget* parent, const QString& filters) {
  keep_no_dialog_settings();
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

SaveChoice QtDesktopServices::save_file_dialog(QWidget* parent, const QString& suggested_name,
                                               const QString& default_suffix,
                                               const QString& filters) {
  keep_no_dialog_settings();
  // The static helper has no default suffix, so the dialog is set up by hand.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters.split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(default_suffix);
  dialog.selectFile(suggested_name);
  // A name typed without an extension takes that of the filter in use, as the native
  // dialogs do: "list" under "CSV (*.csv)" becomes "list.csv".
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, default_suffix](const QString& filter) {
                     static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
                     const QRegularExpressionMatch match = pattern.match(filter);
                     dialog.setDefaultSuffix(match.hasMatch() ? match.captured(1) : default_suffix);
                   });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return {dialog.selectedFiles().constFirst(), dialog.selectedNameFilter()};
}

void QtDesktopServices::open_file(const QString& path) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    throw std::runtime_error("no application could open " + path.toStdString());
  }
}

bool QtDesktopServices::open_url(const QUrl& url) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // Qt hands the link to xdg-open and reports only that xdg-open started, also where no
  // program takes mailto: links; the desktop's own list of handlers tells.
  if (url.scheme() == QLatin1String("mailto")) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    if (query.waitForFinished(kHandlerQueryTimeoutMs) &&
        query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
        query.readAllStandardOutput().trimmed().isEmpty()) {
      return false;
    }
  }
#endif
  return QDesktopServices::openUrl(url);
}

}  // namespace morvanta
