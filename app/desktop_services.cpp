#include "app/desktop_services.h"

#include <stdexcept>

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

void QtDesktopServices::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtDesktopServices::show_warning(QWidget* parent, const QString& title, const QString& text,
                                     const QString& details) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

void QtDesktopServices::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

bool QtDesktopServices::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtDesktopServices::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtDesktopServices::open_file_dialog(QWidget* parent, const QString& filters) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

SaveChoice QtDesktopServices::save_file_dialog(QWidget* parent, const QString& default_suffix,
                                               const QString& filters) {
  // The static helper has no default suffix, so the dialog is set up by hand.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters.split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(default_suffix);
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

void QtDesktopServices::open_url(const QUrl& url) { QDesktopServices::openUrl(url); }
