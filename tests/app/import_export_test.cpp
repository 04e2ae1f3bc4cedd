// Import Emails and Export Verified in the window: the dialogs, the boxes, the screen after
// an import, and the files an export writes.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "app/application.h"
#include "run_harness.h"
#include "support/file_names.h"
#include "utils/folder_names.h"
#include "utils/pdf_maker.h"
#include "utils/text/path_text.h"

namespace morvanta {

namespace {

namespace fs = std::filesystem;

QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The reading of imported files, which the test can hold: a held reading waits until it is
// released or told to stop, then reads the file with the program's loader. So that a
// window that reads on the GUI thread cannot hang the test, it gives up waiting after
// kGiveUpMs.
class HeldLoader {
 public:
  static constexpr int kGiveUpMs = 5000;

  ImportLoader function() {
    return [this](const std::filesystem::path& path, std::stop_token stop, LoadProgress) {
      return read(path, stop);
    };
  }
  // Holds the readings that begin from now on.
  void hold() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits, without processing events, until a held reading has begun; false at the
  // failure deadline.
  bool wait_until_reading() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kFailureDeadlineMs),
                             [this] { return held_readings_ > 0; });
  }
  // Waits, without processing events, until the held reading has ended.
  bool wait_until_ended() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kFailureDeadlineMs),
                             [this] { return held_readings_ > 0 && !reading_; });
  }
  bool is_reading() const {
    const std::lock_guard lock(mutex_);
    return reading_;
  }
  // Whether the last held reading ended on a stop request.
  bool stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }
  int calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  LoadResult read(const std::filesystem::path& path, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++calls_;
    if (holding_) {
      ++held_readings_;
      reading_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, stop, std::chrono::milliseconds(kGiveUpMs),
                        [this] { return !holding_; });
      stopped_ = stop.stop_requested();
      reading_ = false;
      changed_.notify_all();
    }
    if (stop.stop_requested()) return LoadResult{{}, ReadingCancelled().what(), 0, true};
    lock.unlock();
    return load_emails(path);
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool holding_ = false;
  bool reading_ = false;
  bool stopped_ = false;
  int held_readings_ = 0;
  int calls_ = 0;
};

// A reading that reports half of its file read, then waits until it is released or told
// to stop, then reads the file with the program's loader.
class HalfwayLoader {
 public:
  ImportLoader function() {
    return [this](const std::filesystem::path& path, std::stop_token stop,
                  const LoadProgress& progress) {
      progress(50, 100);
      std::unique_lock lock(mutex_);
      reported_ = true;
      changed_.notify_all();
      changed_.wait(lock, stop, [this] { return released_; });
      lock.unlock();
      return load_emails(path);
    };
  }
  // Waits, without processing events, until the report has been made.
  bool wait_until_reported() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kFailureDeadlineMs),
                             [this] { return reported_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool reported_ = false;
  bool released_ = false;
};

// The program's own reading of a file, held at each of its progress reports until the
// test lets it take the next step.
class SteppingLoader {
 public:
  ImportLoader function() {
    return [this](const std::filesystem::path& path, std::stop_token stop,
                  const LoadProgress& progress) {
      LoadOptions options;
      options.stop = stop;
      options.progress = [this, progress, stop](std::uint64_t done, std::uint64_t total) {
        progress(done, total);
        std::unique_lock lock(mutex_);
        ++reports_;
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return steps_ >= reports_; });
      };
      return load_emails(path, options);
    };
  }
  // Waits, without processing events, until `n` reports have been made; false at the
  // failure deadline.
  bool wait_for_reports(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kFailureDeadlineMs),
                             [this, n] { return reports_ >= n; });
  }
  // Lets the reading go on past its latest report.
  void step() {
    const std::lock_guard lock(mutex_);
    ++steps_;
    changed_.notify_all();
  }
  void release_all() {
    const std::lock_guard lock(mutex_);
    steps_ = 1 << 30;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int reports_ = 0;
  int steps_ = 0;
};

#ifndef _WIN32
// Limits the size of the files this process writes while it lives (a disk that fills);
// a write past it fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};
#endif

// Sends `window` what the window system sends when the user drags `path` onto it and lets
// go; returns whether the window took the drag.
bool drop_file(QWidget& window, const QString& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = window.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  return drop.isAccepted();
}

// A folder of a name the test gives (its bytes) in the harness's folder, removed with
// everything in it: Qt's own removal does not see names that are no UTF-8.
class NamedFolder {
 public:
  NamedFolder(const RunHarness& h, const std::string& name)
      : base_(QDir::toNativeSeparators(h.path(QString())).toStdU16String()),
        path_(base_ / utf8_path(name)) {
    fs::create_directories(path_);
  }
  NamedFolder(const NamedFolder&) = delete;
  NamedFolder& operator=(const NamedFolder&) = delete;
  ~NamedFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  fs::path file(const std::string& name) const { return path_ / utf8_path(name); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
  }
  // Returns a file of the folder as a file dialog hands it to the window: on Windows its
  // UTF-16 name as it is; elsewhere decoded by Qt, which puts U+FFFD in place of each byte
  // of a name that is no UTF-8.
  QString chosen(const std::string& name) const {
#ifdef _WIN32
    return QString::fromStdWString(file(name).native());
#else
    return QFile::decodeName(QByteArray::fromStdString(file(name).native()));
#endif
  }
  // Returns the path of the folder's file `name` as messages show it, with the folder's
  // name as `shown` (the harness's folder is ASCII).
  QString shown_as(const std::string& shown, const std::string& name) const {
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    return QString::fromStdString(path_text(base_) + separator + shown + separator + name);
  }

 private:
  fs::path base_;
  fs::path path_;
};

const std::vector<std::pair<const char*, const std::string*>> kFolders = {
    {"multi-byte UTF-8", &kUtf8FolderName},
    {"not UTF-8", &kNonUtf8FolderName},
    {"outside every ANSI code page", &kNonAnsiFolderName}};

// The lines of a text file that Export writes, with the system's line ends.
QByteArray text_lines(std::initializer_list<const char*> lines) {
  QByteArray text;
  for (const char* line : lines) text += QByteArray(line) + kTextLineEnd;
  return text;
}

// Runs `list` to its end with one worker, so that the verdicts arrive in list order.
bool complete_run(RunHarness& h, const std::vector<std::string>& list) {
  named<QSlider>(h.window(), "thread_slider")->setValue(1);
  h.import(list);
  if (!click(h.window(), "start_btn")) return false;
  return wait_for([&] { return h.screen().status == QStringLiteral("Verification Complete"); });
}

}  // namespace

class ImportExportTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  // An import after a run: the seven steps in order, the bar and the status line kept.
  void import_replaces_the_list_and_resets_the_screen() {
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test", "b@x.test"}));
    QCOMPARE(w.progress_fraction(), 1.0);

    const QString path = h.write_file("New List.csv",
                                      "email,name\nanna@example.test,Anna\nAnna@example.test,Caps\n"
                                      "<anna@example.test>; bob@example.test.\n");
    h.services().paths.push_back(path);
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));

    QCOMPARE(h.services().dialogs.back().kind, QStringLiteral("open"));
    QCOMPARE(h.services().dialogs.back().filters, QStringLiteral("Data Files (*.txt *.csv *.pdf)"));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 3"));
    QCOMPARE(w.verification_run().total(), std::size_t{3});
    QVERIFY(named<QPushButton>(w, "start_btn")->isEnabled());
    QVERIFY(named<QPushButton>(w, "reset_btn")->isEnabled());
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 0"));
    QVERIFY(w.verification_run().copy_verified().empty());
    QVERIFY(w.verification_run().copy_failed().empty());
    QVERIFY(!named<QPushButton>(w, "export_btn")->isEnabled());
    QCOMPARE(h.rows(),
             QStringList{QStringLiteral("System|INFO|Loaded 3 emails from New List.csv")});
    QCOMPARE(w.progress_fraction(), 1.0);
    QCOMPARE(h.screen().status, QStringLiteral("Verification Complete"));
    QCOMPARE(h.services().boxes.size(), std::size_t{1});  // the run's "Complete" box only
  }

  void import_without_addresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");  // "-" makes no file
    QTest::addColumn<bool>("console");     // whether the loader prints a reading error
    QTest::addColumn<QString>("details");  // the box's detailed text, or its start
    QTest::newRow("no address") << "notes.txt" << QByteArray("nothing@here") << false << "";
    QTest::newRow("unsupported type")
        << "list.docx" << QByteArray("a@b.cc") << true << "Unsupported file format: .docx";
    QTest::newRow("missing file") << "gone.txt" << QByteArray("-") << true << "";
    QTest::newRow("damaged PDF") << "list.pdf" << QByteArray("%PDF-1.4 broken") << true << "";
  }

  // The warning box, and the previous list, counters and table stay as they were.
  void import_without_addresses() {
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(bool, console);
    QFETCH(QString, details);
    RunHarness h;
    MorvantaApp& w = h.window();
    h.import({"a@x.test", "b@x.test"});
    const QStringList rows = h.rows();
    const RunScreen screen = h.screen();
    h.services().paths.push_back(text == "-" ? h.path(name) : h.write_file(name, text));

    CoutCapture out;
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));

    QCOMPARE(h.services().boxes.size(), std::size_t{1});
    QCOMPARE(h.services().boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE(h.services().boxes[0].title, QStringLiteral("Warning"));
    QCOMPARE(h.services().boxes[0].text, QStringLiteral("No emails found in the selected file."));
    QCOMPARE(QString::fromStdString(out.text()).startsWith(QStringLiteral("Error reading file ")),
             console);
    // The reason the console line gives is the box's detailed text.
    const QString shown = h.services().boxes[0].details;
    QCOMPARE(shown.isEmpty(), !console);
    if (console)
      QVERIFY2(QString::fromStdString(out.text()).contains(": " + shown), qPrintable(shown));
    QVERIFY2(details.isEmpty() || shown.startsWith(details), qPrintable(shown));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 2"));
    QCOMPARE(w.verification_run().total(), std::size_t{2});
    QCOMPARE(h.rows(), rows);
    QVERIFY(h.screen() == screen);
  }

  // A text longer than an address can be is skipped: the import says so in a row of its
  // own below the usual one, or, when nothing else was found, in the warning box's
  // detailed text (the reading did not fail: no console line).
  void import_reports_skipped_texts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");     // the table after the import; none: as before
    QTest::addColumn<QString>("box_details");  // the warning box's, when there is one
    const QByteArray run(400, 'a');
    QTest::newRow("among addresses")
        << QByteArray("a@x.test " + run + "@ok.test b@x.test")
        << QStringList{QStringLiteral("System|INFO|Loaded 2 emails from list.txt"),
                       QStringLiteral("System|INFO|Skipped 1 overlong address")}
        << QString();
    QTest::newRow("two of them")
        << QByteArray(run + "@ok.test b@x.test " + run + "@ok.test")
        << QStringList{QStringLiteral("System|INFO|Loaded 1 emails from list.txt"),
                       QStringLiteral("System|INFO|Skipped 2 overlong addresses")}
        << QString();
    QTest::newRow("nothing else")
        << QByteArray(run + "@ok.test") << QStringList()
        << QStringLiteral(
               "Skipped 1 overlong address: more than the 320 characters an address can have");
  }

  void import_reports_skipped_texts() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    QFETCH(QString, box_details);
    RunHarness h;
    MorvantaApp& w = h.window();
    h.import({"earlier@x.test"});
    if (rows.isEmpty()) rows = h.rows();
    h.services().paths.push_back(h.write_file("list.txt", text));

    CoutCapture out;
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));

    QCOMPARE(h.rows(), rows);
    QCOMPARE(QString::fromStdString(out.text()), QString());
    if (box_details.isEmpty()) {
      QCOMPARE(h.services().boxes.size(), std::size_t{0});
    } else {
      QCOMPARE(h.services().boxes.size(), std::size_t{1});
      QCOMPARE(h.services().boxes[0].text, QStringLiteral("No emails found in the selected file."));
      QCOMPARE(h.services().boxes[0].details, box_details);
    }
  }

  // The file is read off the GUI thread: while it is read the window goes on handling
  // events and shows that it is busy, and Import does nothing until the reading is done;
  // then the import takes effect as usual.
  void import_reads_off_the_gui_thread() {
    HeldLoader loader;
    RunHarness h(true, loader.function());
    MorvantaApp& w = h.window();
    h.import({"a@x.test"});
    const RunScreen before = h.screen();
    QVERIFY(before.import && before.start && before.reset);
    loader.hold();
    h.services().paths.push_back(h.write_file("slow.txt", "anna@example.test\nbob@example.test\n"));
    named<QPushButton>(w, "import_btn")->click();
    QVERIFY(loader.wait_until_reading());

    // Queued now, run while the file is still being read.
    bool ran = false;
    bool reading_when_ran = false;
    QTimer::singleShot(0, &w, [&] {
      ran = true;
      reading_when_ran = loader.is_reading();
    });
    QVERIFY(wait_for([&] { return ran; }));
    QVERIFY(reading_when_ran);
    QVERIFY(w.is_importing());
    QVERIFY(!named<QPushButton>(w, "import_btn")->isEnabled());
    QVERIFY(!named<QPushButton>(w, "start_btn")->isEnabled());
    QVERIFY(!named<QPushButton>(w, "reset_btn")->isEnabled());
    QCOMPARE(w.cursor().shape(), Qt::BusyCursor);
    QCOMPARE(h.screen().status, before.status);

    // A second click, or a direct call, asks for no file and reads nothing.
    const std::size_t dialogs = h.services().dialogs.size();
    h.services().paths.push_back(h.write_file("second.txt", "carl@example.test\n"));
    named<QPushButton>(w, "import_btn")->click();
    QVERIFY(click(w, "import_btn"));
    QCOMPARE(h.services().dialogs.size(), dialogs);
    QCOMPARE(h.services().paths.size(), std::size_t{1});
    QCOMPARE(loader.calls(), 2);

    loader.release();
    QVERIFY(wait_for([&] { return !w.is_importing(); }));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 2"));
    QCOMPARE(h.rows(), QStringList{QStringLiteral("System|INFO|Loaded 2 emails from slow.txt")});
    QVERIFY(h.screen() == before);
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(h.services().boxes.empty());
  }

  // An import that has run for a while shows in the status line how far it has come; a
  // quicker one leaves the status line alone. Afterwards the status line is as before.
  void import_progress_in_the_status_line_data() {
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<QString>("while_reading");
    QTest::newRow("after the delay") << 0 << "Importing... 50%";
    QTest::newRow("within the delay") << kFailureDeadlineMs * 10 << "Ready";
  }

  void import_progress_in_the_status_line() {
    QFETCH(int, delay_ms);
    QFETCH(QString, while_reading);
    HalfwayLoader loader;
    RunHarness h(true, loader.function(), std::chrono::milliseconds(delay_ms));
    MorvantaApp& w = h.window();
    const RunScreen before = h.screen();
    h.services().paths.push_back(h.write_file("big.txt", "anna@example.test\n"));
    QVERIFY(click(w, "import_btn"));
    QVERIFY(loader.wait_until_reported());
    QCoreApplication::processEvents();  // the report arrives
    QCOMPARE(h.screen().status, while_reading);
    loader.release();
    QVERIFY(wait_for([&] { return !w.is_importing(); }));
    const RunScreen after = h.screen();
    QCOMPARE(after.status, before.status);
    QCOMPARE(after.status_colour, before.status_colour);
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 1"));
  }

  // A file without addresses gives the buttons back as they were before the reading.
  void failed_import_gives_the_buttons_back() {
    HeldLoader loader;
    RunHarness h(true, loader.function());
    MorvantaApp& w = h.window();
    const RunScreen before = h.screen();
    QVERIFY(before.import && !before.start && !before.reset);
    loader.hold();
    h.services().paths.push_back(h.write_file("empty.txt", "no address here\n"));
    QVERIFY(click(w, "import_btn"));
    QVERIFY(loader.wait_until_reading());
    QVERIFY(!named<QPushButton>(w, "import_btn")->isEnabled());
    loader.release();
    QVERIFY(wait_for([&] { return !w.is_importing(); }));
    QCOMPARE(h.services().boxes.size(), std::size_t{1});
    QCOMPARE(h.services().boxes[0].text, QStringLiteral("No emails found in the selected file."));
    QVERIFY(h.screen() == before);
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
  }

  void ending_the_window_during_an_import_data() {
    QTest::addColumn<bool>("close_first");  // closed by the user, or only destroyed
    QTest::newRow("closed") << true;
    QTest::newRow("destroyed") << false;
  }

  // Closing or destroying the window while a file is read stops the reading at once: the
  // window goes without waiting for it to end by itself, and shows nothing more.
  void ending_the_window_during_an_import() {
    QFETCH(bool, close_first);
    HeldLoader loader;
    RunHarness h(true, loader.function());
    loader.hold();
    h.services().paths.push_back(h.write_file("slow.txt", "a@x.test\n"));
    QVERIFY(click(h.window(), "import_btn"));
    QVERIFY(loader.wait_until_reading());
    if (close_first) {
      h.window().on_closing();
      QVERIFY(h.window().is_destroyed());
      QVERIFY(loader.wait_until_ended());
      QCoreApplication::processEvents();  // the reading's result arrives, and is dropped
    }
    h.destroy_window();
    QVERIFY(loader.wait_until_ended());
    QVERIFY(loader.stopped());
    QVERIFY(h.services().boxes.empty());
  }

  void import_cancelled_changes_nothing() {
    RunHarness h;
    const RunScreen screen = h.screen();
    QVERIFY(click(h.window(), "import_btn"));
    QCOMPARE(h.services().dialogs.size(), std::size_t{1});
    QVERIFY(h.services().boxes.empty());
    QVERIFY(h.screen() == screen);
    QCOMPARE(named<QLabel>(h.window(), "total_lbl")->text(), QStringLiteral("Total: 0"));
  }

  void export_paths_data() {
    QTest::addColumn<QString>("name");        // empty: the dialog is cancelled
    QTest::addColumn<bool>("open");           // the answer to "Do you want to open the file?"
    QTest::addColumn<QString>("open_error");  // the desktop's failure to open it
    QTest::addColumn<QByteArray>("file");     // what the file holds afterwards
    QTest::addColumn<bool>("asked");          // whether "Export Complete" was asked
    QTest::addColumn<QString>("error");       // the error box's text, or its start
    const QByteArray text = text_lines({"ok1@x.test", "ok2@x.test"});
    QTest::newRow("text") << "out.txt" << false << "" << text << true << "";
    QTest::newRow("CSV, three records")
        << "out.csv" << false << "" << QByteArray("Email\r\nok1@x.test\r\nok2@x.test\r\n") << true
        << "";
    QTest::newRow("upper-case CSV is text") << "out.CSV" << false << "" << text << true << "";
    QTest::newRow("open") << "out.txt" << true << "" << text << true << "";
    QTest::newRow("open fails") << "out.txt" << true << "no application for text files" << text
                                << true << "Could not open file: no application for text files";
    QTest::newRow("cancel") << "" << false << "" << QByteArray("<missing>") << false << "";
    QTest::newRow("write fails") << "no-such-folder/out.txt" << false << ""
                                 << QByteArray("<missing>") << false << "Failed to export: ";
  }

  void export_paths() {
    QFETCH(QString, name);
    QFETCH(bool, open);
    QFETCH(QString, open_error);
    QFETCH(QByteArray, file);
    QFETCH(bool, asked);
    QFETCH(QString, error);
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test", "b@x.test", "ok2@x.test"}));
    QVERIFY(named<QPushButton>(w, "export_btn")->isEnabled());
    auto& services = h.services();
    services.boxes.clear();
    const QString path = name.isEmpty() ? h.path("out.txt") : h.path(name);
    if (!name.isEmpty()) services.paths.push_back(path);
    services.answers.push_back(open);
    services.open_file_error = open_error;

    QVERIFY(click(w, "export_btn"));

    QCOMPARE(services.dialogs.back().kind, QStringLiteral("save"));
    QCOMPARE(services.dialogs.back().default_suffix, QStringLiteral("txt"));
    QCOMPARE(services.dialogs.back().suggested_name, QStringLiteral("verified.txt"));
    QCOMPARE(services.dialogs.back().filters,
             QStringLiteral("Text (*.txt);;CSV (*.csv);;Report (CSV) (*.csv)"));
    QCOMPARE(read_all(path), file);
    std::size_t box = 0;
    if (asked) {
      QVERIFY(services.boxes.size() > box);
      QCOMPARE(services.boxes[box].kind, QStringLiteral("yes_no"));
      QCOMPARE(services.boxes[box].title, QStringLiteral("Export Complete"));
      QCOMPARE(services.boxes[box].text,
               QStringLiteral("Saved 2 valid emails.\nDo you want to open the file?"));
      ++box;
    }
    QCOMPARE(services.opened_files,
             open && open_error.isEmpty() ? QStringList{path} : QStringList{});
    if (!error.isEmpty()) {
      QVERIFY(services.boxes.size() > box);
      QCOMPARE(services.boxes[box].kind, QStringLiteral("error"));
      QCOMPARE(services.boxes[box].title, QStringLiteral("Error"));
      QVERIFY2(services.boxes[box].text.startsWith(error), qPrintable(services.boxes[box].text));
      QVERIFY(services.boxes[box].text.size() > QStringLiteral("Failed to export: ").size());
      ++box;
    }
    QCOMPARE(services.boxes.size(), box);
    // No state of the window changes, whatever happened.
    QCOMPARE(w.verification_run().copy_verified(),
             (std::vector<std::string>{"ok1@x.test", "ok2@x.test"}));
    QVERIFY(named<QPushButton>(w, "export_btn")->isEnabled());
  }

  // The report filter writes every verdict of the run, the failed ones too, in the order
  // they came, with their reasons and their domains' flags, whatever the name's ending.
  void export_report_holds_every_verdict() {
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@gmail.com", "b@mailinator.com", "ok2@gmial.com"}));
    auto& services = h.services();
    services.boxes.clear();
    const QString path = h.path("report.txt");
    services.paths.push_back(path);
    services.save_filters.push_back(QStringLiteral("Report (CSV) (*.csv)"));

    QVERIFY(click(w, "export_btn"));

    QCOMPARE(read_all(path),
             QByteArray("Email,Status,Message,Disposable,Free Provider,Suggestion\r\n"
                        "ok1@gmail.com,VALID,Valid,no,yes,\r\n"
                        "b@mailinator.com,INVALID,User Not Found,yes,no,\r\n"
                        "ok2@gmial.com,VALID,Valid,yes,no,gmail.com\r\n"));
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].title, QStringLiteral("Export Complete"));
    QCOMPARE(services.boxes[0].text,
             QStringLiteral("Saved a report of 3 verdicts.\nDo you want to open the file?"));
  }

  void import_from_any_folder_data() {
    QTest::addColumn<QByteArray>("folder");  // the bytes of the folder's name
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    const std::string text = "To: anna@example.test\nCc: bob@example.test\n";
    for (const auto& [label, folder] : kFolders) {
      const QByteArray name = QByteArray::fromStdString(*folder);
      QTest::addRow("%s, text", label) << name << "list.txt" << QByteArray::fromStdString(text);
      QTest::addRow("%s, CSV", label)
          << name << "list.csv" << QByteArray("email\nanna@example.test\nbob@example.test\n");
      QTest::addRow("%s, PDF", label)
          << name << "list.pdf"
          << QByteArray::fromStdString(make_pdf({"anna@example.test", "and bob@example.test"}));
    }
  }

  // A file in a folder of any name is read, whatever the dialog made of that name.
  void import_from_any_folder() {
    QFETCH(QByteArray, folder);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
#ifdef _WIN32
    if (folder.toStdString() == kNonUtf8FolderName) QSKIP(kNoByteNamesOnWindows);
#endif
    RunHarness h;
    MorvantaApp& w = h.window();
    NamedFolder dir(h, folder.toStdString());
    dir.write(name.toStdString(), content.toStdString());
    h.services().paths.push_back(dir.chosen(name.toStdString()));

    CoutCapture out;
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));

    QCOMPARE(QString::fromStdString(out.text()), QString());
    QVERIFY(h.services().boxes.empty());
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 2"));
    QCOMPARE(h.rows(), QStringList{QStringLiteral("System|INFO|Loaded 2 emails from ") + name});
  }

  // Two names that Qt decodes to the same text cannot be told apart by the dialog's
  // answer: neither file is taken for the other, and the import finds nothing.
  void import_never_guesses_between_names_that_look_alike() {
#ifdef _WIN32
    QSKIP(kNoByteNamesOnWindows);
#endif
    RunHarness h;
    MorvantaApp& w = h.window();
    NamedFolder first(h, "bad-\xFF");
    NamedFolder second(h, "bad-\xFE");
    first.write("list.txt", "anna@example.test\n");
    second.write("list.txt", "bob@example.test\n");
    QCOMPARE(first.chosen("list.txt"), second.chosen("list.txt"));
    h.services().paths.push_back(first.chosen("list.txt"));

    CoutCapture out;
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));

    QVERIFY2(QString::fromStdString(out.text()).endsWith(": No such file or directory\n"),
             out.text().c_str());
    QCOMPARE(h.services().boxes.size(), std::size_t{1});
    QCOMPARE(h.services().boxes[0].text, QStringLiteral("No emails found in the selected file."));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 0"));
  }

  void export_to_any_folder_data() {
    QTest::addColumn<QByteArray>("folder");  // the bytes of the folder's name
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");  // what the file holds afterwards
    for (const auto& [label, folder] : kFolders) {
      const QByteArray name = QByteArray::fromStdString(*folder);
      QTest::addRow("%s, text", label)
          << name << "out.txt" << text_lines({"ok1@x.test", "ok2@x.test"});
      QTest::addRow("%s, CSV", label)
          << name << "out.csv" << QByteArray("Email\r\nok1@x.test\r\nok2@x.test\r\n");
    }
  }

  void export_to_any_folder() {
    QFETCH(QByteArray, folder);
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
#ifdef _WIN32
    if (folder.toStdString() == kNonUtf8FolderName) QSKIP(kNoByteNamesOnWindows);
#endif
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test", "b@x.test", "ok2@x.test"}));
    NamedFolder dir(h, folder.toStdString());
    auto& services = h.services();
    services.boxes.clear();
    services.paths.push_back(dir.chosen(name.toStdString()));
    services.answers.push_back(false);

    QVERIFY(click(w, "export_btn"));

    QCOMPARE(QByteArray::fromStdString(dir.read(name.toStdString())), file);
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].text,
             QStringLiteral("Saved 2 valid emails.\nDo you want to open the file?"));
  }

  // Failures in a folder of an awkward name name it readably: on Windows one outside every
  // ANSI code page, as it is; elsewhere one that is no UTF-8, its other bytes escaped. Both
  // the console line of a file that cannot be read and the box of an export that is refused.
  void failures_show_any_path_readably() {
#ifdef _WIN32
    const std::string folder = kNonAnsiFolderName;
    const std::string shown_folder = kNonAnsiFolderName;
#else
    const std::string folder = kNonUtf8FolderName;
    const std::string shown_folder = kNonUtf8FolderShown;
#endif
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test"}));
    NamedFolder dir(h, folder);
    fs::create_directory(dir.file("taken.txt"));
    auto& services = h.services();
    services.boxes.clear();

    services.paths.push_back(dir.chosen("gone.txt"));
    CoutCapture out;
    QVERIFY(click(w, "import_btn"));
    QVERIFY(finish_import(w));
    QCOMPARE(QString::fromStdString(out.text()), "Error reading file " +
                                                     dir.shown_as(shown_folder, "gone.txt") +
                                                     ": No such file or directory\n");

    services.boxes.clear();
    services.paths.push_back(dir.chosen("taken.txt"));
    QVERIFY(click(w, "export_btn"));
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].text, "Failed to export: Cannot replace " +
                                         dir.shown_as(shown_folder, "taken.txt") +
                                         ": it is a folder");
  }

  // After a run without a valid address the button is enabled, but it does nothing.
  void export_with_no_valid_address_does_nothing() {
    RunHarness h(false);
    QVERIFY(complete_run(h, {"a@x.test", "b@x.test"}));
    QVERIFY(named<QPushButton>(h.window(), "export_btn")->isEnabled());
    h.services().boxes.clear();
    QVERIFY(click(h.window(), "export_btn"));
    QVERIFY(h.services().dialogs.empty() ||
            h.services().dialogs.back().kind != QStringLiteral("save"));
    QVERIFY(h.services().boxes.empty());
  }

  // During a run the export writes the valid addresses so far: the copy taken when the
  // button was pressed, whatever arrives while the question is up.
  void export_during_a_run_writes_the_copy_taken_at_the_press() {
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test", "ok2@x.test"}));
    h.check().set_holding(true);
    named<QSlider>(w, "thread_slider")->setValue(2);
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(4));
    h.check().release(2);
    QVERIFY(wait_for(
        [&] { return named<QLabel>(w, "valid_lbl")->text() == QStringLiteral("Verified: 1"); }));
    QVERIFY(named<QPushButton>(w, "export_btn")->isEnabled());
    const QString path = h.path("during.txt");
    h.services().paths.push_back(path);
    h.services().on_box = [&](QWidget*) {
      h.check().release(3);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (w.verification_run().counts().verified < 2 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };

    QVERIFY(click(w, "export_btn"));

    QCOMPARE(w.verification_run().counts().verified, std::size_t{2});
    QCOMPARE(read_all(path), text_lines({h.check().calls()[2].c_str()}));
    QCOMPARE(h.services().boxes.back().text,
             QStringLiteral("Saved 1 valid emails.\nDo you want to open the file?"));
  }

  // A PDF document's reading shows how far it has come, by its pages, as a text file's
  // does; afterwards the status line and the bar are as they were.
  void pdf_import_shows_its_progress() {
    SteppingLoader loader;
    RunHarness h(true, loader.function(), std::chrono::milliseconds(0));
    MorvantaApp& w = h.window();
    const RunScreen before = h.screen();
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i)
      pages.push_back("page " + std::to_string(i) + " p" + std::to_string(i) + "@x.org");
    h.services().paths.push_back(
        h.write_file("list.pdf", QByteArray::fromStdString(make_pdf(pages))));
    QVERIFY(click(w, "import_btn"));
    QVERIFY(loader.wait_for_reports(1));
    QCoreApplication::processEvents();  // the report arrives
    QCOMPARE(h.screen().status, QStringLiteral("Importing... 0%"));
    // The reading goes on page by page to its end.
    for (int reports = 1; h.screen().status != QStringLiteral("Importing... 100%"); ++reports) {
      QVERIFY2(reports < 10, qPrintable(h.screen().status));
      loader.step();
      QVERIFY(loader.wait_for_reports(reports + 1));
      QCoreApplication::processEvents();
    }
    loader.release_all();
    QVERIFY(wait_for([&] { return !w.is_importing(); }));
    const RunScreen after = h.screen();
    QCOMPARE(after.status, before.status);
    QCOMPARE(after.status_colour, before.status_colour);
    QCOMPARE(w.progress_fraction(), 0.0);
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 4"));
  }

  void save_report_when_no_address_is_valid_data() {
    QTest::addColumn<bool>("by_menu");
    QTest::newRow("the table's menu") << true;
    QTest::newRow("Ctrl+S") << false;
  }

  // When every address failed, Export Verified keeps its rule (enabled, doing nothing), and
  // the report of every verdict with its reason has a way in of its own.
  void save_report_when_no_address_is_valid() {
    QFETCH(bool, by_menu);
    RunHarness h(false);
    MorvantaApp& w = h.window();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto& services = h.services();
    auto* view = named<QListView>(w, "results_scroll");
    // Opens the table's menu at `at` and returns its "Save report..." entry.
    const auto report_entry = [&](QPoint at) -> QAction* {
      QContextMenuEvent request(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
      QApplication::sendEvent(view->viewport(), &request);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return nullptr;
      for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QStringLiteral("Save report..."))) return action;
      }
      return nullptr;
    };

    // No verdict yet: there is nothing to report.
    h.import({"a@x.test", "b@x.test"});
    QAction* entry = report_entry(view->rect().center());
    QVERIFY(entry != nullptr);
    QVERIFY(!entry->isEnabled());
    QApplication::activePopupWidget()->close();
    // The offscreen platform gives the activation back to no window by itself.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(services.dialogs.size() == 1);  // the import's

    QVERIFY(complete_run(h, {"a@x.test", "b@x.test"}));
    QVERIFY(named<QPushButton>(w, "export_btn")->isEnabled());
    services.boxes.clear();
    services.dialogs.clear();
    QVERIFY(click(w, "export_btn"));
    QVERIFY(services.dialogs.empty() && services.boxes.empty());

    const QString path = h.path("why.csv");
    services.paths.push_back(path);
    if (by_menu) {
      QAction* save = report_entry(view->visualRect(w.results().index(0)).center());
      QVERIFY(save != nullptr);
      QVERIFY(save->isEnabled());
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
    } else {
      QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    }
    QCOMPARE(services.dialogs.size(), std::size_t{1});
    QCOMPARE(services.dialogs[0].kind, QStringLiteral("save"));
    QCOMPARE(services.dialogs[0].filters, QStringLiteral("Report (CSV) (*.csv)"));
    QCOMPARE(services.dialogs[0].suggested_name, QStringLiteral("report.csv"));
    QCOMPARE(services.dialogs[0].default_suffix, QStringLiteral("csv"));
    QCOMPARE(read_all(path),
             QByteArray("Email,Status,Message,Disposable,Free Provider,Suggestion\r\n"
                        "a@x.test,INVALID,User Not Found,no,no,\r\n"
                        "b@x.test,INVALID,User Not Found,no,no,\r\n"));
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].text,
             QStringLiteral("Saved a report of 2 verdicts.\nDo you want to open the file?"));
  }

  // A failed write names the file the user chose, not the temporary file beside it.
  void export_failure_names_the_chosen_file() {
#ifdef _WIN32
    QSKIP("Windows has no limit on the size of a process's files");
#else
    RunHarness h(false);
    MorvantaApp& w = h.window();
    QVERIFY(complete_run(h, {"ok1@x.test", "ok2@x.test"}));
    auto& services = h.services();
    services.boxes.clear();
    const QString path = h.path("out.txt");
    services.paths.push_back(path);
    {
      FileSizeLimit full_disk(0);
      QVERIFY(click(w, "export_btn"));
    }
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].text, QStringLiteral("Failed to export: Cannot write ") + path +
                                         QStringLiteral(": File too large"));
    QVERIFY(!QFile::exists(path));
#endif
  }

  void ctrl_o_and_a_drop_import_data() {
    QTest::addColumn<bool>("drop");
    QTest::newRow("Ctrl+O") << false;
    QTest::newRow("a file dropped on the window") << true;
  }

  // Ctrl+O and a dropped file import as Import Emails does: the same screen, the same
  // warning for a file without addresses, and nothing during a run.
  void ctrl_o_and_a_drop_import() {
    QFETCH(bool, drop);
    RunHarness h;
    MorvantaApp& w = h.window();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto& services = h.services();
    const auto import_by_user = [&](const QString& path) {
      if (drop) return drop_file(w, path);
      services.paths.push_back(path);
      QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
      return true;
    };

    QVERIFY(import_by_user(h.write_file("list.txt", "a@x.test\nb@x.test\na@x.test\n")));
    QVERIFY(finish_import(w));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 2"));
    QCOMPARE(h.rows(), QStringList{"System|INFO|Loaded 2 emails from list.txt"});
    QVERIFY(h.screen().start);
    if (!drop)
      QCOMPARE(services.dialogs.back().filters, QStringLiteral("Data Files (*.txt *.csv *.pdf)"));

    QVERIFY(import_by_user(h.write_file("notes.docx", "someone@x.test\n")));
    QVERIFY(finish_import(w));
    QCOMPARE(services.boxes.size(), std::size_t{1});
    QCOMPARE(services.boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE(services.boxes[0].title, QStringLiteral("Warning"));
    QCOMPARE(services.boxes[0].text, QStringLiteral("No emails found in the selected file."));
    QCOMPARE(services.boxes[0].details, QStringLiteral("Unsupported file format: .docx"));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 2"));

    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    const std::size_t dialogs = services.dialogs.size();
    if (drop) {
      QVERIFY(!drop_file(w, h.path("list.txt")));
    } else {
      QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
      QCOMPARE(services.dialogs.size(), dialogs);
      services.paths.clear();
    }
    QVERIFY(!w.is_importing());
    QVERIFY(w.verification_run().is_verifying());
  }

  // `morvanta FILE`: the file is imported once the window is open, as Import would, with no
  // dialog; a start that the gate refuses imports nothing.
  void a_file_on_the_command_line_is_imported_data() {
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << true;
    QTest::newRow("offline") << false;
  }

  void a_file_on_the_command_line_is_imported() {
    QFETCH(bool, online);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    QTemporaryDir dir;
    const QString list = dir.filePath("given.csv");
    {
      QFile file(list);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("Email\nann@x.test\nbob@x.test\n");
    }
    int readings = 0;
    AppOptions options = test_options(services, nullptr, assets);
    options.connectivity_probe = [online] { return online; };
    options.import_at_start = list;
    options.loader = [&readings](const std::filesystem::path& path, std::stop_token,
                                 const LoadProgress&) {
      ++readings;
      return load_emails(path);
    };
    QString total;
    QStringList rows;
    const int code = run_application(std::move(options), [&] {
      MorvantaApp* w = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* app = qobject_cast<MorvantaApp*>(top)) w = app;
      }
      if (w == nullptr || !finish_import(*w)) return 99;
      total = named<QLabel>(*w, "total_lbl")->text();
      for (int i = 0; i < w->results().row_count(); ++i) rows.push_back(w->results().row_text(i));
      w->close();
      return 0;
    });
    if (!online) {
      QCOMPARE(code, kExitNoConnection);
      QCOMPARE(readings, 0);
      return;
    }
    QCOMPARE(code, 0);
    QCOMPARE(readings, 1);
    QVERIFY(services->dialogs.empty());
    QCOMPARE(total, QStringLiteral("Total: 2"));
    QCOMPARE(rows, QStringList{"System\tINFO\tLoaded 2 emails from given.csv"});
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::ImportExportTest)

#include "import_export_test.moc"
