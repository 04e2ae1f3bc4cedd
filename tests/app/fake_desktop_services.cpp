/*
 * Stands in for the desktop in tests by logging each request and replying from values set
 * beforehand. Boxes and questions are logged first, then run the on_box hook, and questions take
 * their reply last. Open and save dialogs draw from the same path queue, so a test must fill it in
 * the order the dialogs will appear.
 */
#include "fake_desktop_services.h"

#include <stdexcept>

namespace morvanta {

void FakeDesktopServices::record(QWidget* parent, const char* kind, const QString& title,
                                 const QString& text) {
  boxes.push_back({QString::fromLatin1(kind), title, text, {}});
  // The box is already stored here and a question's answer is not yet taken, so the hook can read
  // boxes.back() or still queue the reply.
  if (on_box) on_box(parent);
}

bool FakeDesktopServices::answer() {
  if (answers.empty()) return false;
  const bool a = answers.front();
  answers.pop_front();
  return a;
}

void FakeDesktopServices::show_error(QWidget* parent, const QString& title, const QString& text) {
  record(parent, "error", title, text);
}

void FakeDesktopServices::show_warning(QWidget* parent, const QString& title, const QString& text,
                                       const QString& details) {
  // Built here because record() leaves the details empty.
  boxes.push_back({QStringLiteral("warning"), title, text, details});
  if (on_box) on_box(parent);
}

void FakeDesktopServices::show_info(QWidget* parent, const QString& title, const QString& text) {
  record(parent, "info", title, text);
}

bool FakeDesktopServices::ask_ok_cancel(QWidget* parent, const QString& title,
                                        const QString& text) {
  record(parent, "ok_cancel", title, text);
  return answer();
}

bool FakeDesktopServices::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  record(parent, "yes_no", title, text);
  return answer();
}

QString FakeDesktopServices::next_path() {
  if (paths.empty()) return {};
  QString p = paths.front();
  paths.pop_front();
  return p;
}

QString FakeDesktopServices::open_file_dialog(QWidget*, const QString& filters) {
  dialogs.push_back({QStringLiteral("open"), filters, {}, {}});
  return next_path();
}

SaveChoice FakeDesktopServices::save_file_dialog(QWidget*, const QString& suggested_name,
                                                 const QString& default_suffix,
                                                 const QString& filters) {
  dialogs.push_back({QStringLiteral("save"), filters, default_suffix, suggested_name});
  // "Text (*.txt);;CSV (*.csv)" gives "Text (*.txt)".
  QString filter = filters.section(QStringLiteral(";;"), 0, 0);
  if (!save_filters.empty()) {
    // A queued filter is used up even when the dialog is then cancelled for lack of a path.
    filter = save_filters.front();
    save_filters.pop_front();
  }
  return {next_path(), filter};
}

void FakeDesktopServices::open_file(const QString& path) {
  // The text is not cleared, so later calls throw too until the test empties it.
  if (!open_file_error.isEmpty()) throw std::runtime_error(open_file_error.toStdString());
  opened_files.push_back(path);
}

bool FakeDesktopServices::open_url(const QUrl& url) {
  // Logged even when the answer is false.
  opened_urls.push_back(url);
  return url_handler;
}

}  // namespace morvanta
