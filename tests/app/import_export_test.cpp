// Import Emails and Export Verified in the window: the dialogs, the boxes, the screen after
// an import, and the files an export writes.
#include <chrono>
#include <thread>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "run_harness.h"

namespace {

QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs `list` to its end with one worker, so that the verdicts arrive in list order.
bool complete_run(RunHarness& h, const std::vector<std::string>& list) {
  h.window().thread_slider->setValue(1);
  h.import(list);
  h.window().start_verification();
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
    w.import_files();

    QCOMPARE(h.services().dialogs.back().kind, QStringLiteral("open"));
    QCOMPARE(h.services().dialogs.back().filters, QStringLiteral("Data Files (*.txt *.csv *.pdf)"));
    QCOMPARE(w.total_lbl->text(), QStringLiteral("Total: 3"));
    QCOMPARE(w.verification_run->total(), std::size_t{3});
    QVERIFY(w.start_btn->isEnabled());
    QVERIFY(w.reset_btn->isEnabled());
    QCOMPARE(w.valid_lbl->text(), QStringLiteral("Verified: 0"));
    QCOMPARE(w.failed_lbl->text(), QStringLiteral("Failed: 0"));
    QVERIFY(w.verification_run->copy_verified().empty());
    QVERIFY(w.verification_run->copy_failed().empty());
    QVERIFY(!w.export_btn->isEnabled());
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
    QTest::newRow("no address") << "notes.txt" << QByteArray("nothing@here") << false;
    QTest::newRow("unsupported type") << "list.docx" << QByteArray("a@b.cc") << true;
    QTest::newRow("missing file") << "gone.txt" << QByteArray("-") << true;
    QTest::newRow("damaged PDF") << "list.pdf" << QByteArray("%PDF-1.4 broken") << true;
  }

  // The warning box, and the previous list, counters and table stay as they were.
  void import_without_addresses() {
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(bool, console);
    RunHarness h;
    MorvantaApp& w = h.window();
    h.import({"a@x.test", "b@x.test"});
    const QStringList rows = h.rows();
    const RunScreen screen = h.screen();
    h.services().paths.push_back(text == "-" ? h.path(name) : h.write_file(name, text));

    CoutCapture out;
    w.import_files();

    QCOMPARE(h.services().boxes.size(), std::size_t{1});
    QCOMPARE(h.services().boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE(h.services().boxes[0].title, QStringLiteral("Warning"));
    QCOMPARE(h.services().boxes[0].text, QStringLiteral("No emails found in the selected file."));
    QCOMPARE(QString::fromStdString(out.text()).startsWith(QStringLiteral("Error reading file ")),
             console);
    QCOMPARE(w.total_lbl->text(), QStringLiteral("Total: 2"));
    QCOMPARE(w.verification_run->total(), std::size_t{2});
    QCOMPARE(h.rows(), rows);
    QVERIFY(h.screen() == screen);
  }

  void import_cancelled_changes_nothing() {
    RunHarness h;
    const RunScreen screen = h.screen();
    h.window().import_files();
    QCOMPARE(h.services().dialogs.size(), std::size_t{1});
    QVERIFY(h.services().boxes.empty());
    QVERIFY(h.screen() == screen);
    QCOMPARE(h.window().total_lbl->text(), QStringLiteral("Total: 0"));
  }

  void export_paths_data() {
    QTest::addColumn<QString>("name");        // empty: the dialog is cancelled
    QTest::addColumn<bool>("open");           // the answer to "Do you want to open the file?"
    QTest::addColumn<QString>("open_error");  // the desktop's failure to open it
    QTest::addColumn<QByteArray>("file");     // what the file holds afterwards
    QTest::addColumn<bool>("asked");          // whether "Export Complete" was asked
    QTest::addColumn<QString>("error");       // the error box's text, or its start
    QTest::newRow("text") << "out.txt" << false << "" << QByteArray("ok1@x.test\nok2@x.test\n")
                          << true << "";
    QTest::newRow("CSV, three records")
        << "out.csv" << false << "" << QByteArray("Email\r\nok1@x.test\r\nok2@x.test\r\n") << true
        << "";
    QTest::newRow("upper-case CSV is text")
        << "out.CSV" << false << "" << QByteArray("ok1@x.test\nok2@x.test\n") << true << "";
    QTest::newRow("open") << "out.txt" << true << "" << QByteArray("ok1@x.test\nok2@x.test\n")
                          << true << "";
    QTest::newRow("open fails") << "out.txt" << true << "no application for text files"
                                << QByteArray("ok1@x.test\nok2@x.test\n") << true
                                << "Could not open file: no application for text files";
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
    QVERIFY(w.export_btn->isEnabled());
    auto& services = h.services();
    services.boxes.clear();
    const QString path = name.isEmpty() ? h.path("out.txt") : h.path(name);
    if (!name.isEmpty()) services.paths.push_back(path);
    services.answers.push_back(open);
    services.open_file_error = open_error;

    w.export_results();

    QCOMPARE(services.dialogs.back().kind, QStringLiteral("save"));
    QCOMPARE(services.dialogs.back().default_suffix, QStringLiteral("txt"));
    QCOMPARE(services.dialogs.back().filters, QStringLiteral("Text (*.txt);;CSV (*.csv)"));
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
    QCOMPARE(w.verification_run->copy_verified(),
             (std::vector<std::string>{"ok1@x.test", "ok2@x.test"}));
    QVERIFY(w.export_btn->isEnabled());
  }

  // After a run without a valid address the button is enabled, but it does nothing.
  void export_with_no_valid_address_does_nothing() {
    RunHarness h(false);
    QVERIFY(complete_run(h, {"a@x.test", "b@x.test"}));
    QVERIFY(h.window().export_btn->isEnabled());
    h.services().boxes.clear();
    h.window().export_results();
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
    w.thread_slider->setValue(2);
    w.start_verification();
    QVERIFY(h.check().wait_for_calls(4));
    h.check().release(2);
    QVERIFY(wait_for([&] { return w.valid_lbl->text() == QStringLiteral("Verified: 1"); }));
    QVERIFY(w.export_btn->isEnabled());
    const QString path = h.path("during.txt");
    h.services().paths.push_back(path);
    h.services().on_box = [&](QWidget*) {
      h.check().release(3);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (w.verification_run->counts().verified < 2 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };

    w.export_results();

    QCOMPARE(w.verification_run->counts().verified, std::size_t{2});
    QCOMPARE(read_all(path), QByteArray(h.check().calls()[2].c_str()) + '\n');
    QCOMPARE(h.services().boxes.back().text,
             QStringLiteral("Saved 1 valid emails.\nDo you want to open the file?"));
  }
};

QTEST_MAIN(ImportExportTest)
#include "import_export_test.moc"
