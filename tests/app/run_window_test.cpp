// The verification run in the window: the button table row by row, the status line, the
// orb, and how the run's reports reach the screen (pause, stop, late verdicts, a new run,
// completion, closing).
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "app/application.h"
#include "app/results_model.h"
#include "run_harness.h"
#include "support/loopback_world.h"
#include "verifier/email_verifier.h"

namespace morvanta {

namespace {

const QString kOrange = QStringLiteral("#e67e22");
const QString kOrangeHover = QStringLiteral("#d35400");
const QString kGreen = QStringLiteral("#2cc985");
const QString kGreenHover = QStringLiteral("#27b476");

// Waits, without running the GUI thread's events, until `done` holds: what the run's
// threads post meanwhile stays queued. Returns false at the failure deadline.
bool wait_without_events(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFailureDeadlineMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts the queued deliveries (posted calls) that reach the object it watches.
class DeliveryCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return QObject::eventFilter(watched, event);
  }
  int count = 0;
};

// Returns every MorvantaApp that exists now.
QList<MorvantaApp*> live_windows() {
  QList<MorvantaApp*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* app = qobject_cast<MorvantaApp*>(w)) windows.push_back(app);
  }
  return windows;
}

// Shows the window of `h` and makes it the active one, as the user's click on it does.
bool show_active(RunHarness& h) {
  h.window().show();
  h.window().activateWindow();
  return QTest::qWaitForWindowActive(&h.window());
}

// Returns the largest difference of one channel between two images of the same size.
int largest_difference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                       std::abs(p.blue() - q.blue())});
    }
  }
  return most;
}

// Returns the object name of the widget with the keyboard focus.
QString focused() {
  QWidget* w = QApplication::focusWidget();
  return w != nullptr ? w->objectName() : QStringLiteral("<none>");
}

// Presses `key` on the widget with the keyboard focus, as the user does.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

#define VERIFY_SCREEN(harness, expected)                                       \
  do {                                                                         \
    const RunScreen actual_ = (harness).screen();                              \
    QVERIFY2(actual_ == (expected),                                            \
             qPrintable(QStringLiteral("\n  got:    ") + describe(actual_) +   \
                        QStringLiteral("\n  wanted: ") + describe(expected))); \
  } while (false)

}  // namespace

class RunWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  // Each step is one event of the button table; the screen after it is checked whole.
  void the_button_table_row_by_row() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    const std::vector<std::string> list = {"a@x.test", "ok1@x.test", "b@x.test"};

    RunScreen s;  // main screen built
    s.import = true;
    s.slider = true;
    s.pause_text = "Pause";
    s.pause_colour = kOrange;
    s.pause_hover = kOrangeHover;
    s.status = "Ready";
    s.status_colour = "gray";
    VERIFY_SCREEN(h, s);

    h.import(list);  // import that found addresses
    s.start = s.reset = true;
    VERIFY_SCREEN(h, s);

    QVERIFY(click(w, "start_btn"));  // Start; the driver's status follows through the queue
    QVERIFY(h.check().wait_for_calls(1));
    s = {false,
         false,
         true,
         true,
         false,
         false,
         false,
         "Pause",
         kOrange,
         kOrangeHover,
         "Verifying with 1 threads...",
         "orange",
         true};
    QVERIFY(wait_for([&] { return h.screen().status == s.status; }));
    VERIFY_SCREEN(h, s);

    QVERIFY(click(w, "pause_btn"));  // Pause
    s.pause_text = "Resume";
    s.pause_colour = kGreen;
    s.pause_hover = kGreenHover;
    s.status = "Paused";
    s.orb_turning = false;
    VERIFY_SCREEN(h, s);

    QVERIFY(click(w, "pause_btn"));  // Resume
    s.pause_text = "Pause";
    s.pause_colour = kOrange;
    s.pause_hover = kOrangeHover;
    s.status = "Resuming...";
    s.status_colour = "blue";
    s.orb_turning = true;
    VERIFY_SCREEN(h, s);

    QVERIFY(click(w, "stop_btn"));  // Stop with no valid address yet: Export stays disabled
    s = {true,    true,    false,        false,     true,  true, false,
         "Pause", kOrange, kOrangeHover, "Stopped", "red", false};
    VERIFY_SCREEN(h, s);
    h.check().release(0);  // the check under way still shows its row
    QVERIFY(wait_for([&] { return h.rows().size() == 1; }));

    QVERIFY(click(w, "reset_btn"));  // Reset: Reset itself is left as it was
    s.status = "Ready";
    s.status_colour = "gray";
    VERIFY_SCREEN(h, s);
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 3"));
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 0"));
    QCOMPARE(w.progress_fraction(), 0.0);
    QVERIFY(h.rows().isEmpty());

    QVERIFY(click(w, "start_btn"));  // a second run: a@ invalid, ok1@ valid, then Stop during b@
    QVERIFY(h.check().wait_for_calls(2));
    h.check().release(1);
    QVERIFY(h.check().wait_for_calls(3));
    h.check().release(2);
    QVERIFY(h.check().wait_for_calls(4));
    QVERIFY(wait_for(
        [&] { return named<QLabel>(w, "valid_lbl")->text() == QStringLiteral("Verified: 1"); }));
    QVERIFY(click(w, "stop_btn"));  // Stop with a valid address: Export becomes enabled
    s.status = "Stopped";
    s.status_colour = "red";
    s.export_ = true;
    VERIFY_SCREEN(h, s);

    QVERIFY(click(w, "reset_btn"));
    s.export_ = false;
    s.status = "Ready";
    s.status_colour = "gray";
    VERIFY_SCREEN(h, s);

    h.check().release_all();  // run completed without Stop
    QVERIFY(click(w, "start_btn"));
    QVERIFY(wait_for([&] { return h.screen().status == QStringLiteral("Verification Complete"); }));
    s = {true,
         true,
         false,
         false,
         true,
         true,
         true,
         "Pause",
         kOrange,
         kOrangeHover,
         "Verification Complete",
         "green",
         false};
    VERIFY_SCREEN(h, s);
    QCOMPARE(h.services().boxes.back().kind, QStringLiteral("info"));
    QCOMPARE(h.services().boxes.back().title, QStringLiteral("Complete"));
    QCOMPARE(h.services().boxes.back().text, QStringLiteral("Finished verifying 3 emails."));
    QCOMPARE(w.progress_fraction(), 1.0);
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 1"));
    QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 2"));

    // Export Verified stays enabled through the next run, which begins with empty lists.
    h.check().set_holding(true);
    QVERIFY(click(w, "start_btn"));
    QVERIFY(named<QPushButton>(w, "export_btn")->isEnabled());
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QVERIFY(h.rows().isEmpty());
  }

  void start_with_an_empty_list_does_nothing() {
    RunHarness h;
    const RunScreen before = h.screen();
    QVERIFY(click(h.window(), "start_btn"));
    VERIFY_SCREEN(h, before);
    h.window().start_verification();  // called directly, past the disabled button
    VERIFY_SCREEN(h, before);
    QVERIFY(!h.window().verification_run().is_verifying());
  }

  // The gate holds back the tasks not begun; the check under way finishes and is shown
  // and counted. Resume lets the next one begin.
  void pause_lets_the_checks_under_way_finish() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"a@x.test", "b@x.test", "c@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    QVERIFY(click(w, "pause_btn"));
    h.check().release(0);
    QVERIFY(wait_for([&] { return h.rows().size() == 1; }));
    QCOMPARE(h.rows().front(), QStringLiteral("a@x.test|INVALID|User Not Found"));
    QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 1"));
    QVERIFY(wait_for([&] { return w.progress_fraction() == 0.333; }));
    // The next task finds the gate closed and reports "Paused"; no check begins.
    QTest::qWait(100);
    QCOMPARE(h.check().calls().size(), std::size_t{1});
    QCOMPARE(h.screen().status, QStringLiteral("Paused"));
    QVERIFY(!w.animation_running());

    QVERIFY(click(w, "pause_btn"));
    QVERIFY(h.check().wait_for_calls(2));
    QCOMPARE(h.check().calls()[1], "b@x.test");
    QVERIFY(w.animation_running());
  }

  // Stop while paused: the waiting tasks end without a check and uncounted; the disabled
  // Pause button still reads "Resume"; no completion.
  void stop_while_paused() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"a@x.test", "b@x.test", "c@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    QVERIFY(click(w, "pause_btn"));
    h.check().release(0);
    QVERIFY(wait_for([&] { return w.progress_fraction() == 0.333; }));

    QVERIFY(click(w, "stop_btn"));
    w.verification_run().wait_for_driver();
    QCoreApplication::processEvents();

    QCOMPARE(h.check().calls().size(), std::size_t{1});
    QCOMPARE(w.progress_fraction(), 0.333);
    const RunScreen s = {true,     true,   false,       false,     true,  true, false,
                         "Resume", kGreen, kGreenHover, "Stopped", "red", false};
    VERIFY_SCREEN(h, s);
    QVERIFY(h.services().boxes.empty());
  }

  // A check under way at Stop still adds its row and counts, but not progress, and a
  // valid verdict then does not enable Export Verified.
  void a_late_verdict_after_stop() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"ok1@x.test", "ok2@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    QVERIFY(click(w, "stop_btn"));
    h.check().release(0);
    w.verification_run().wait_for_driver();
    QVERIFY(wait_for([&] { return h.rows().size() == 1; }));
    QCOMPARE(h.rows().front(), QStringLiteral("ok1@x.test|VALID|Valid"));
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 1"));
    QCOMPARE(w.progress_fraction(), 0.0);
    QVERIFY(!named<QPushButton>(w, "export_btn")->isEnabled());
    QCOMPARE(h.screen().status, QStringLiteral("Stopped"));
  }

  // A check counted just before Stop, whose progress had not reached the screen yet, is
  // still shown; the check under way at Stop, which ends later, is not counted.
  void progress_counted_before_stop_is_shown() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"ok1@x.test", "ok2@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    h.check().release(0);
    // With one worker the second check begins only once the first has been counted; no
    // event has been delivered meanwhile, so its progress is still queued.
    QVERIFY(h.check().wait_for_calls(2));
    QVERIFY(click(w, "stop_btn"));
    h.check().release(1);
    w.verification_run().wait_for_driver();
    QVERIFY(wait_for([&] { return h.rows().size() == 2; }));
    QCOMPARE(w.progress_fraction(), 0.5);
    QCOMPARE(h.screen().status, QStringLiteral("Stopped"));
  }

  // Reports that a stopped run queued before a new Start, Reset or import are dropped when
  // they reach the screen: the new lists and the new run are not touched.
  void queued_reports_of_an_ended_run_are_dropped_data() {
    QTest::addColumn<QString>("after_stop");
    QTest::newRow("new Start") << "start";
    QTest::newRow("Reset") << "reset";
    QTest::newRow("import") << "import";
  }

  void queued_reports_of_an_ended_run_are_dropped() {
    QFETCH(QString, after_stop);
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"ok1@x.test", "b@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    // The verdict is appended and its counters, row and progress are queued, unseen.
    h.check().release(0);
    QVERIFY(wait_without_events([&] { return w.verification_run().counts().verified == 1; }));
    QVERIFY(click(w, "stop_btn"));
    if (after_stop == "start") QVERIFY(click(w, "start_btn"));
    if (after_stop == "reset") QVERIFY(click(w, "reset_btn"));
    if (after_stop == "import") h.import({"c@x.test"}, "other.txt");
    const QStringList rows_before = h.rows();
    const RunScreen screen_before = h.screen();

    QVERIFY(wait_for([&] { return !w.reports_pending(); }));  // the queue is delivered

    QCOMPARE(h.rows(), rows_before);
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 0"));
    QCOMPARE(w.progress_fraction(), 0.0);
    if (after_stop != "start") VERIFY_SCREEN(h, screen_before);
    QVERIFY(w.verification_run().copy_verified().empty());
  }

  // Verdicts that come in while the GUI thread is busy reach the screen in one delivery:
  // the table shows the newest rows in their order, the counters and the bar their latest
  // values, and a Stop or Reset meanwhile is respected as it is for a single verdict.
  void a_burst_of_verdicts_arrives_in_one_delivery_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("run on") << "";
    QTest::newRow("Stop") << "stop";
    QTest::newRow("Stop, Reset") << "reset";
  }

  void a_burst_of_verdicts_arrives_in_one_delivery() {
    QFETCH(QString, then);
    constexpr int kBurst = ResultsModel::kMaxRows + 9;
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    std::vector<std::string> list;
    QStringList rows;  // the row of each address of the list, in its order
    for (int i = 0; i <= kBurst; ++i) {
      const std::string email = (i % 3 == 0 ? "ok" : "no") + std::to_string(i) + "@x.test";
      const Verdict verdict = HeldCheck::scripted_verdict(email);
      list.push_back(email);
      rows.push_back(QString::fromStdString(email) + (verdict.valid() ? "|VALID|" : "|INVALID|") +
                     QString::fromStdString(verdict.message));
    }
    h.import(list);
    QVERIFY(click(w, "start_btn"));
    QVERIFY(wait_for([&] { return h.screen().status == "Verifying with 1 threads..."; }));

    // With one worker each check begins once the one before has been reported; no event
    // is delivered meanwhile.
    QVERIFY(h.check().wait_for_calls(1));  // the status is shown before the worker begins
    DeliveryCounter deliveries;
    w.report_receiver().installEventFilter(&deliveries);
    for (int i = 0; i < kBurst; ++i) {
      h.check().release(static_cast<std::size_t>(i));
      QVERIFY(h.check().wait_for_calls(static_cast<std::size_t>(i) + 2));
    }
    if (!then.isEmpty()) QVERIFY(click(w, "stop_btn"));
    if (then == "reset") QVERIFY(click(w, "reset_btn"));
    const double fraction = static_cast<double>(kBurst) / (kBurst + 1);
    if (then == "reset") {
      QVERIFY(wait_for([&] { return !w.reports_pending(); }));  // the queue is delivered
      QCOMPARE(h.rows(), QStringList());
      QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
      QCOMPARE(w.progress_fraction(), 0.0);
    } else {
      QVERIFY(
          wait_for([&] { return w.progress_fraction() == std::round(fraction * 1000) / 1000; }));
      QCOMPARE(h.rows(), rows.mid(kBurst - ResultsModel::kMaxRows, ResultsModel::kMaxRows));
      QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 20"));
      QCOMPARE(named<QLabel>(w, "failed_lbl")->text(), QStringLiteral("Failed: 40"));
    }
    QCOMPARE(deliveries.count, 1);
    w.report_receiver().removeEventFilter(&deliveries);

    h.check().release(kBurst);  // the check under way
    w.verification_run().wait_for_driver();
    if (then.isEmpty()) {
      QVERIFY(wait_for([&] { return h.screen().status == "Verification Complete"; }));
      QCOMPARE(h.rows(), rows.mid(kBurst + 1 - ResultsModel::kMaxRows));
      QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 21"));
      QCOMPARE(w.progress_fraction(), 1.0);
      QCOMPARE(h.services().boxes.size(), std::size_t{1});
    } else {
      QVERIFY(wait_for([&] { return !w.reports_pending(); }));
      QCOMPARE(h.screen().status, then == "stop" ? QStringLiteral("Stopped") : "Ready");
      QVERIFY(h.services().boxes.empty());
    }
  }

  // A stopped run's driver returning later never ends, stops or announces a new run.
  void a_stopped_run_never_touches_the_next_run() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"ok1@x.test", "b@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(1));
    QVERIFY(click(w, "stop_btn"));
    QVERIFY(click(w, "start_btn"));  // while the first run's check is still under way
    QVERIFY(h.check().wait_for_calls(2));
    QVERIFY(wait_for([&] { return h.screen().status == "Verifying with 1 threads..."; }));
    const RunScreen running = h.screen();

    h.check().release(0);  // the first run's late verdict and its driver's end
    QTest::qWait(100);
    QVERIFY(wait_for([&] { return !w.reports_pending(); }));
    VERIFY_SCREEN(h, running);
    QVERIFY(h.rows().isEmpty());
    QCOMPARE(named<QLabel>(w, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QVERIFY(w.verification_run().is_verifying());
    QVERIFY(h.services().boxes.empty());

    h.check().release_all();  // the second run completes on its own
    QVERIFY(wait_for([&] { return h.screen().status == "Verification Complete"; }));
    QCOMPARE(h.rows().size(), 2);
    QCOMPARE(w.progress_fraction(), 1.0);
  }

  // The bar keeps the last run's value when a new run starts, until its first count.
  void progress_keeps_the_previous_value_until_the_first_count() {
    RunHarness h(false);
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(1);
    h.import({"a@x.test", "b@x.test", "c@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(wait_for([&] { return h.screen().status == "Verification Complete"; }));
    QCOMPARE(w.progress_fraction(), 1.0);

    h.check().set_holding(true);
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(4));
    QVERIFY(wait_for([&] { return h.screen().status == "Verifying with 1 threads..."; }));
    QCOMPARE(w.progress_fraction(), 1.0);
    h.check().release(3);
    QVERIFY(wait_for([&] { return w.progress_fraction() == 0.333; }));
  }

  // Fewer addresses than workers, paused after every check began: the run completes, and
  // the disabled Pause button still reads "Resume".
  void a_run_paused_after_every_check_began_completes() {
    RunHarness h;
    MorvantaApp& w = h.window();
    named<QSlider>(w, "thread_slider")->setValue(10);
    h.import({"a@x.test", "ok1@x.test"});
    QVERIFY(click(w, "start_btn"));
    QVERIFY(h.check().wait_for_calls(2));
    QVERIFY(click(w, "pause_btn"));
    h.check().release(0);
    h.check().release(1);
    QVERIFY(wait_for([&] { return h.screen().status == "Verification Complete"; }));
    const RunScreen s = {true,
                         true,
                         false,
                         false,
                         true,
                         true,
                         true,
                         "Resume",
                         kGreen,
                         kGreenHover,
                         "Verification Complete",
                         "green",
                         false};
    VERIFY_SCREEN(h, s);
    QCOMPARE(h.services().boxes.size(), std::size_t{1});
    QCOMPARE(h.services().boxes[0].text, QStringLiteral("Finished verifying 2 emails."));
  }

  // Closing during a run: OK closes the window, and the entry returns only after the check
  // under way has finished; Cancel leaves the run going, and it completes.
  void closing_during_a_run_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }

  void closing_during_a_run() {
    QFETCH(bool, ok);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    QTemporaryDir dir;
    HeldCheck held;
    std::atomic<int> finished_checks = 0;
    std::atomic<bool> loop_returned = false;
    AppOptions options = test_options(services, nullptr, assets);
    options.check = [&, inner = held.function()](const std::string& email, std::stop_token stop) {
      Verdict verdict = inner(email, stop);
      ++finished_checks;
      return verdict;
    };
    const QString list = dir.filePath("list.txt");
    {
      QFile file(list);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("a@x.test\nb@x.test\nc@x.test\n");
    }
    services->paths.push_back(list);
    services->answers.push_back(ok);
    // Lets the check go once the event loop has returned, so that the entry is seen to
    // wait for it.
    std::thread releaser([&] {
      while (!loop_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!held.calls().empty()) held.release(0);
    });

    bool closed = false;
    bool still_running = false;
    const auto body = [&] {
      MorvantaApp* w = live_windows().value(0);
      if (w == nullptr) return 99;
      named<QSlider>(*w, "thread_slider")->setValue(1);
      w->import_files();
      if (!finish_import(*w)) return 96;
      w->start_verification();
      if (!held.wait_for_calls(1)) return 98;
      w->close();
      closed = !w->isVisible() && w->is_destroyed();
      still_running = w->verification_run().is_verifying();
      if (!ok) {
        // The run goes on: the held check, then the two others.
        held.release_all();
        if (!wait_for([&] {
              return named<QLabel>(*w, "status_label")->text() == "Verification Complete";
            })) {
          return 97;
        }
        w->close();
      }
      return 0;
    };
    const int code = run_application(std::move(options), [&] {
      const int result = body();
      loop_returned = true;
      return result;
    });
    releaser.join();

    QCOMPARE(code, 0);
    QVERIFY(!services->boxes.empty());
    QCOMPARE(services->boxes.front().kind, QStringLiteral("ok_cancel"));
    QCOMPARE(services->boxes.front().title, QStringLiteral("Quit"));
    QCOMPARE(closed, ok);
    QCOMPARE(still_running, !ok);
    QVERIFY(live_windows().isEmpty());
    if (ok) {
      // The entry waited for the check under way; nothing else began, nothing announced.
      QCOMPARE(finished_checks.load(), 1);
      QCOMPARE(held.calls().size(), std::size_t{1});
      QCOMPARE(services->boxes.size(), std::size_t{1});
    } else {
      QCOMPARE(finished_checks.load(), 3);
      QCOMPARE(services->boxes.back().title, QStringLiteral("Complete"));
    }
  }

  // Closing while the network is down: the check waiting for connectivity learns that its
  // run has ended, so the entry returns instead of waiting for the network.
  void closing_while_offline_ends_the_waiting_checks() {
    LoopbackWorld world(1);
    std::atomic<bool> offline = false;
    std::atomic<bool> waiting = false;
    EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, world.settings(),
                           [&] { waiting = true; });
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    QTemporaryDir dir;
    AppOptions options = test_options(services, nullptr, assets);
    options.verifier_settings = world.settings();
    // The check begins once the network is gone, so it waits for it to come back.
    options.check = [&](const std::string& email, std::stop_token stop) {
      while (!offline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return verifier.verify(email, stop);
    };
    const QString list = dir.filePath("list.txt");
    {
      QFile file(list);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString(world.cases().front().first));
    }
    services->paths.push_back(list);
    services->answers.push_back(true);

    QString status_seen;
    int rows = -1;
    const int code = run_application(std::move(options), [&] {
      MorvantaApp* w = live_windows().value(0);
      if (w == nullptr) return 99;
      named<QSlider>(*w, "thread_slider")->setValue(1);
      w->import_files();
      if (!finish_import(*w)) return 96;
      w->start_verification();
      // The run is under way, then the network goes: the monitor reports it.
      if (!wait_for([&] {
            return named<QLabel>(*w, "status_label")->text() == "Verifying with 1 threads...";
          })) {
        return 98;
      }
      world.probe().set_up(false);
      offline = true;
      if (!wait_for([&] { return waiting.load(); })) return 97;
      wait_for(
          [&] { return named<QLabel>(*w, "status_label")->text() == "Network Lost. Paused..."; });
      status_seen = named<QLabel>(*w, "status_label")->text();
      w->close();
      rows = w->results().row_count();
      return 0;
    });

    QCOMPARE(code, 0);
    QCOMPARE(status_seen, QStringLiteral("Network Lost. Paused..."));
    QCOMPARE(rows, 0);  // Start cleared the table; the abandoned check has no verdict
    QVERIFY(live_windows().isEmpty());
  }

  // A row the user selected stays selected while it is shown, whatever rows arrive below
  // it; once it leaves the table the selection is gone, and Ctrl+C copies nothing.
  void the_selection_stays_on_the_chosen_row() {
    RunHarness h;
    MorvantaApp& w = h.window();
    QVERIFY(show_active(h));
    named<QSlider>(w, "thread_slider")->setValue(1);
    std::vector<std::string> list;
    for (int i = 0; i < 80; ++i) list.push_back("known" + std::to_string(i) + "@x.test");
    h.import(list);
    QVERIFY(click(w, "start_btn"));
    const auto release_up_to = [&](std::size_t n) {
      for (std::size_t i = h.check().calls().size() - 1; i < n; ++i) {
        h.check().release(i);
        if (!h.check().wait_for_calls(i + 2)) return false;
      }
      return wait_for([&] { return w.verification_run().counts().failed == n; }) && wait_for([&] {
               return h.rows().size() == std::min<int>(static_cast<int>(n), 51) &&
                      h.rows().back().startsWith(QString::fromStdString(list[n - 1]));
             });
    };
    QVERIFY(h.check().wait_for_calls(1));
    QVERIFY(release_up_to(5));
    auto* view = named<QListView>(w, "results_scroll");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(w.results().index(2)).center());
    const QString chosen = QStringLiteral("known2@x.test\tINVALID\tUser Not Found");
    const auto copied = [&] {
      QGuiApplication::clipboard()->setText(QStringLiteral("before"));
      QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
      return QGuiApplication::clipboard()->text();
    };
    QCOMPARE(copied(), chosen);

    QVERIFY(release_up_to(53));  // known0 and known1 have left the table; known2 is first
    QCOMPARE(copied(), chosen);
    QVERIFY(release_up_to(54));  // known2 leaves
    QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(copied(), QStringLiteral("before"));
    QVERIFY(release_up_to(60));
    QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
  }

  // The whole run by the keyboard: the first focus is on Import Emails; Return, Enter and
  // Space press the focused button; a button that disables itself hands the focus to the
  // next enabled control; Ctrl+Q asks the Quit question during a run.
  void a_run_by_the_keyboard_alone() {
    RunHarness h;
    MorvantaApp& w = h.window();
    QVERIFY(show_active(h));
    QCOMPARE(focused(), QStringLiteral("import_btn"));
    h.services().paths.push_back(h.write_file("list.txt", "a@x.test\nb@x.test\nc@x.test\n"));
    press(Qt::Key_Return);
    QVERIFY(finish_import(w));
    QCOMPARE(named<QLabel>(w, "total_lbl")->text(), QStringLiteral("Total: 3"));

    press(Qt::Key_Tab);  // Export Verified is disabled: Contact Support, then Start
    QCOMPARE(focused(), QStringLiteral("contact_btn"));
    press(Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("start_btn"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(w.verification_run().is_verifying());
    QCOMPARE(focused(), QStringLiteral("pause_btn"));  // Start disabled itself

    press(Qt::Key_Space);
    QCOMPARE(h.screen().status, QStringLiteral("Paused"));
    press(Qt::Key_Return);
    QCOMPARE(h.screen().status, QStringLiteral("Resuming..."));

    h.services().answers.push_back(false);  // Cancel: the run goes on
    press(Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(h.services().boxes.back().title, QStringLiteral("Quit"));
    QVERIFY(w.isVisible());
    QVERIFY(w.verification_run().is_verifying());

    press(Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("stop_btn"));
    press(Qt::Key_Return);
    QCOMPARE(h.screen().status, QStringLiteral("Stopped"));
    QCOMPARE(focused(), QStringLiteral("reset_btn"));  // Stop disabled itself

    press(Qt::Key_O, Qt::ControlModifier);  // Import Emails again, by its key
    QCOMPARE(h.services().dialogs.back().kind, QStringLiteral("open"));
    QCOMPARE(h.services().dialogs.size(), std::size_t{2});
  }

  // The locked slider looks locked, as the disabled buttons do.
  void the_slider_looks_locked_during_a_run() {
    RunHarness h;
    MorvantaApp& w = h.window();
    QVERIFY(show_active(h));
    h.import({"a@x.test"});
    auto* slider = named<QSlider>(w, "thread_slider");
    auto* value = named<QLabel>(w, "thread_val_lbl");
    const QImage free_slider = slider->grab().toImage();
    const QImage free_value = value->grab().toImage();
    QVERIFY(click(w, "start_btn"));
    QVERIFY(!slider->isEnabled());
    QVERIFY2(largest_difference(free_slider, slider->grab().toImage()) > 60, "the slider");
    QVERIFY2(largest_difference(free_value, value->grab().toImage()) > 60, "its value");
    QVERIFY(click(w, "stop_btn"));
    QCOMPARE(slider->grab().toImage(), free_slider);
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::RunWindowTest)

#include "run_window_test.moc"
