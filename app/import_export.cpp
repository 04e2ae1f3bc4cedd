// Import Emails and Export Verified.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "app/file_paths.h"
#include "app/morvanta_app.h"
#include "app/status_texts.h"
#include "utils/files/email_loader.h"
#include "utils/files/export_writer.h"
#include "utils/files/report_writer.h"

namespace morvanta {

namespace {

// The open dialog's one filter, and the save dialog's default extension and filters: the
// valid addresses as text or CSV (by the name's ending), or the report of every verdict.
constexpr const char* kImportFilter = "Data Files (*.txt *.csv *.pdf)";
constexpr const char* kExportSuffix = "txt";
constexpr const char* kReportFilter = "Report (CSV) (*.csv)";
constexpr const char* kExportFilters = "Text (*.txt);;CSV (*.csv);;Report (CSV) (*.csv)";
// The names the save dialogs suggest, so that the user need not invent one.
constexpr const char* kExportName = "verified.txt";
constexpr const char* kReportName = "report.csv";
constexpr const char* kReportSuffix = "csv";

// Returns what an import says of the matches it skipped for being longer than any address
// can be: in a table row, short enough for the details cell; in the warning box, with the
// reason.
QString skipped_row(std::uint64_t skipped) {
  return QStringLiteral("Skipped %1 overlong %2")
      .arg(skipped)
      .arg(skipped == 1 ? QStringLiteral("address") : QStringLiteral("addresses"));
}
QString skipped_details(std::uint64_t skipped) {
  return skipped_row(skipped) +
         QStringLiteral(": more than the %1 characters an address can have").arg(kMaxAddressLength);
}

// Prints the console line of a reading failure on standard output, flushed.
void print_load_error(const std::filesystem::path& path, const std::string& error) noexcept {
  try {
    std::cout << load_error_line(path, error) << std::endl;
  } catch (...) {
    // A console that cannot be written to loses the line, nothing more.
  }
}

// Returns the report of `verdicts`: each with its domain's flags.
std::vector<ReportRow> report_rows(std::vector<VerdictEntry> verdicts) {
  std::vector<ReportRow> rows;
  rows.reserve(verdicts.size());
  for (VerdictEntry& v : verdicts)
    rows.push_back(make_report_row(std::move(v.email), row_status_text(v.verdict).toStdString(),
                                   std::move(v.verdict.message)));
  return rows;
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

// Import Emails. Runs on the GUI thread; Import is disabled while a run is active.
void MorvantaApp::import_files() {
  // One reading at a time: the button is disabled meanwhile, and a direct call does nothing.
  if (importing_) return;
  const QString path = services_->open_file_dialog(this, QString::fromLatin1(kImportFilter));
  if (path.isEmpty()) return;
  start_import(path);
}

void MorvantaApp::import_path(const QString& path) {
  // Only when Import Emails itself could be pressed.
  if (importing_ || path.isEmpty() || screen_.import_btn == nullptr ||
      !screen_.import_btn->isEnabled())
    return;
  start_import(path);
}

int MorvantaApp::import_done_event_type() { return ImportDoneEvent::type(); }

// Reads the chosen file on a thread of its own, so that a large or slow file never holds
// up the GUI thread; the result comes back as an ImportDoneEvent.
void MorvantaApp::start_import(const QString& path) {
  ImportLoader loader = options_.loader;
  if (!loader) {
    loader = [](const std::filesystem::path& file, std::stop_token stop, LoadProgress progress) {
      LoadOptions load_options;
      load_options.stop = std::move(stop);
      load_options.progress = std::move(progress);
      return load_emails(file, load_options);
    };
  }
  importing_ = true;
  import_started_ = std::chrono::steady_clock::now();
  show_import_busy(true);
  // The loader reports at most every kLoadProgressInterval, so each report is posted as
  // it comes. It arrives before the reading's end, which is posted after it.
  LoadProgress progress = [this](std::uint64_t done, std::uint64_t total) {
    QMetaObject::invokeMethod(
        this,
        [this, done, total] {
          if (!destroyed_) show_import_progress(done, total);
        },
        Qt::QueuedConnection);
  };
  try {
    import_thread_ = std::jthread([this, path, file = native_path(path), loader = std::move(loader),
                                   progress = std::move(progress)](std::stop_token stop) {
      LoadResult result;
      try {
        result = loader(file, std::move(stop), progress);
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

// Shows in the status line how far a reading that has run for a while has come; the
// status line it replaced comes back when the reading ends.
void MorvantaApp::show_import_progress(std::uint64_t done, std::uint64_t total) {
  if (!importing_ || total == 0 || screen_.status_label == nullptr) return;
  if (std::chrono::steady_clock::now() - import_started_ < options_.import_progress_delay) return;
  if (!import_progress_shown_) {
    import_progress_shown_ = true;
    // The colour as it was given, which set_label_colour keeps in the label's "tone".
    status_before_import_ = {screen_.status_label->text(),
                             screen_.status_label->property("tone").toString()};
  }
  const StatusLine line =
      import_progress_line(static_cast<int>(std::min(done, total) * 100 / total));
  if (screen_.status_label->text() != line.text) set_status(line.text, line.colour);
}

// The steps after the file was read, in their order.
void MorvantaApp::finish_import(const QString& path, LoadResult result) {
  // The thread has posted its last: joining it does not wait.
  if (import_thread_.joinable()) import_thread_.join();
  importing_ = false;
  if (destroyed_) return;
  show_import_busy(false);
  if (import_progress_shown_) set_status(status_before_import_.text, status_before_import_.colour);
  import_progress_shown_ = false;
  // Every reading failure is printed and leaves nothing to import.
  if (result.error) print_load_error(native_path(path), *result.error);
  std::vector<std::string> emails = std::move(result.addresses);
  if (emails.empty()) {
    // A file that could not be read says why beside the usual text, and one whose only
    // addresses were too long says that they were skipped.
    QString details;
    if (result.error)
      details = QString::fromStdString(*result.error);
    else if (result.skipped > 0)
      details = skipped_details(result.skipped);
    services_->show_warning(this, QStringLiteral("Warning"),
                            QStringLiteral("No emails found in the selected file."), details);
    return;
  }
  const std::size_t n = emails.size();
  // Refused only while a run is active, which keeps the Import button disabled.
  if (!verification_run_->set_emails_to_verify(std::move(emails))) return;
  if (screen_.total_lbl != nullptr) screen_.total_lbl->setText(QStringLiteral("Total: %1").arg(n));
  apply_buttons(ScreenEvent::list_loaded);
  // The engine emptied both result lists together with the new address list.
  show_counts();
  clear_table();
  hide_run_warnings();
  add_table_row(QStringLiteral("System"), RowKind::info,
                QStringLiteral("Loaded %1 emails from %2").arg(n).arg(QFileInfo(path).fileName()));
  if (result.skipped > 0)
    add_table_row(QStringLiteral("System"), RowKind::info, skipped_row(result.skipped));
}

// While a file is read, Import, Start and Reset are disabled, so that neither a second
// reading nor a run begins before this one has been dealt with, and the busy cursor says
// that the window is at work; the status line is left as it is. Afterwards they are as
// they were.
void MorvantaApp::show_import_busy(bool busy) {
  if (busy) {
    before_import_ = button_states();
    focus_before_import_ = focusWidget();
    apply_buttons(ScreenEvent::import_began);
    setCursor(Qt::BusyCursor);
  } else {
    apply_buttons(ScreenEvent::import_ended);
    unsetCursor();
    // Import Emails lent the focus to the next control while it was disabled; it takes
    // it back, so that the keyboard is where the user left it.
    if (focus_before_import_ != nullptr && focus_before_import_->isEnabled() &&
        focusWidget() != focus_before_import_) {
      focus_before_import_->setFocus(Qt::OtherFocusReason);
    }
    focus_before_import_ = nullptr;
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
  const std::vector<std::string> emails = verification_run_->copy_verified();
  if (emails.empty()) return;
  const SaveChoice choice = services_->save_file_dialog(this, QString::fromLatin1(kExportName),
                                                        QString::fromLatin1(kExportSuffix),
                                                        QString::fromLatin1(kExportFilters));
  if (choice.path.isEmpty()) return;
  if (choice.filter == QLatin1String(kReportFilter)) {
    write_report(choice.path);
    return;
  }
  write_and_offer(choice.path, [&](const std::filesystem::path& file) {
    write_address_file(file, emails);
    return QStringLiteral("Saved %1 valid emails.").arg(emails.size());
  });
}

bool MorvantaApp::can_save_report() const {
  const ResultCounts counts = verification_run_->counts();
  return counts.verified + counts.failed > 0;
}

void MorvantaApp::save_report() {
  if (!can_save_report()) return;
  const SaveChoice choice = services_->save_file_dialog(this, QString::fromLatin1(kReportName),
                                                        QString::fromLatin1(kReportSuffix),
                                                        QString::fromLatin1(kReportFilter));
  if (!choice.path.isEmpty()) write_report(choice.path);
}

void MorvantaApp::write_report(const QString& path) {
  // Every verdict so far, the failed ones and the reasons too, taken at the press.
  const std::vector<ReportRow> rows = report_rows(verification_run_->copy_verdicts());
  write_and_offer(path, [&](const std::filesystem::path& file) {
    write_report_file(file, rows);
    return QStringLiteral("Saved a report of %1 verdicts.").arg(rows.size());
  });
}

void MorvantaApp::write_and_offer(
    const QString& path, const std::function<QString(const std::filesystem::path&)>& write) {
  bool open = false;
  try {
    const QString saved = write(native_path(path));
    open = services_->ask_yes_no(this, QStringLiteral("Export Complete"),
                                 saved + QStringLiteral("\nDo you want to open the file?"));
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

}  // namespace morvanta
