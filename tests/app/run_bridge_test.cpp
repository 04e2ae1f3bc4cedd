// The bridge between a real run's threads and the GUI thread, with Qt Core alone: many
// workers report while the GUI thread takes their reports, and Stop, Reset and new Starts
// come in between. The ThreadSanitizer build runs it too, and watches every report on its
// way from a worker to the GUI thread.
#include "app/run_bridge.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include "run/verification_run.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"

namespace {

// Long enough for any run of these tests under ThreadSanitizer; a test that waits this
// long has failed.
constexpr int kFailureDeadlineMs = 60'000;

// Returns the address `i` of round `round`: valid when `i` is even.
std::string address(int round, int i) {
  return "r" + std::to_string(round) + "-" + (i % 2 == 0 ? "ok" : "no") + std::to_string(i) +
         "@example.test";
}

// Returns the round that `email` belongs to.
int round_of(const std::string& email) { return std::stoi(email.substr(1, email.find('-') - 1)); }

// What the window would show, recorded, with every call checked to come on the GUI thread.
// `round` is the round whose reports may be shown now (-1: none), as the test tells it.
class RecordingSink final : public RunReportSink {
 public:
  explicit RecordingSink(const std::unique_ptr<VerificationRun>& run) : run_(run) {}

  void show_counts() override {
    note_thread();
    counts = run_->counts();
  }
  void show_rows(std::deque<RowReport> new_rows) override {
    note_thread();
    for (const RowReport& row : new_rows) {
      if (round_of(row.email) != round) ++stale;
      rows.push_back(row.email);
    }
  }
  void show_progress(double value) override {
    note_thread();
    fraction = value;
  }
  void show_status(const RunStatus& status) override {
    note_thread();
    statuses.push_back(status);
  }
  void show_completion(std::size_t total) override {
    note_thread();
    if (round != final_round) ++stale;
    completions.push_back(total);
  }
  void show_smtp_blocked() override { note_thread(); }
  void show_resolvers_blocked() override { note_thread(); }
  void show_refusal(PolicyRefusal /*refused*/) override { note_thread(); }

  // Forgets what was shown, as the window's Reset and Start do, for the reports of `next`.
  void begin_round(int next) {
    round = next;
    rows.clear();
    completions.clear();
    statuses.clear();
    fraction = 0;
  }

  int round = -1;
  int final_round = -1;
  int stale = 0;       // reports shown of a round that was no longer current
  int off_thread = 0;  // calls on another thread than the GUI thread
  std::vector<std::string> rows;
  std::vector<std::size_t> completions;
  std::vector<RunStatus> statuses;
  ResultCounts counts{};
  double fraction = 0;

 private:
  void note_thread() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_thread;
  }

  const std::unique_ptr<VerificationRun>& run_;
};

// How a round before the last one ends while its workers still report.
enum class Ending { stop, reset, stop_then_reset };

}  // namespace

Q_DECLARE_METATYPE(Ending)

class RunBridgeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    target_ = std::make_unique<TcpTarget>();
    resolv_conf_ = std::make_unique<TempResolvConf>();
  }
  void cleanup() {
    resolv_conf_.reset();
    target_.reset();
  }

  // Rounds that each end early while dozens of workers report, then one that completes:
  // nothing of an ended round is shown once a newer one began (Reset or Start), the last
  // round shows each of its rows once, its counters, its progress up to 1 and its
  // completion, and the sink is only ever called on the GUI thread.
  void rounds_ended_under_way_show_nothing_late_data() {
    QTest::addColumn<int>("workers");
    QTest::addColumn<Ending>("ending");
    QTest::newRow("64 workers, Stop then Start") << 64 << Ending::stop;
    QTest::newRow("64 workers, Reset then Start") << 64 << Ending::reset;
    QTest::newRow("16 workers, Stop, Reset, Start") << 16 << Ending::stop_then_reset;
  }

  void rounds_ended_under_way_show_nothing_late() {
    QFETCH(int, workers);
    QFETCH(Ending, ending);
    constexpr int kRounds = 6;
    constexpr int kAddresses = 600;

    // The rounds before the last hold most of their checks until the next round runs, so
    // that their late verdicts come in while it reports.
    std::atomic<bool> holding = true;
    const auto check = [&holding](const std::string& email, std::stop_token /*stop*/) {
      const bool last = round_of(email) == kRounds - 1;
      while (!last && holding && email.find("9@") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return Verdict{email.find("-ok") != std::string::npos, "checked"};
    };
    std::unique_ptr<VerificationRun> run;
    RecordingSink sink(run);
    sink.final_round = kRounds - 1;
    RunBridge bridge(sink);
    run = std::make_unique<VerificationRun>(
        VerificationRun::CheckFunction(check),
        loopback_settings(target_->port(), resolv_conf_->path()), bridge);
    bridge.watch(*run);

    for (int round = 0; round < kRounds; ++round) {
      if (round == kRounds - 1) holding = false;
      std::vector<std::string> list;
      for (int i = 0; i < kAddresses; ++i) list.push_back(address(round, i));
      QVERIFY(run->set_emails_to_verify(list));
      sink.begin_round(round);
      QVERIFY(run->start(workers));
      if (round == kRounds - 1) break;
      // Some of the round's rows are on the screen before it ends.
      QTRY_VERIFY_WITH_TIMEOUT(!sink.rows.empty(), kFailureDeadlineMs);
      if (ending == Ending::reset) {
        run->reset();
        sink.begin_round(-1);
      } else {
        QVERIFY(run->stop());
        if (ending == Ending::stop_then_reset) {
          QTest::qWait(10);  // the stopped round's last rows may still be shown meanwhile
          run->reset();
          sink.begin_round(-1);
        }
      }
    }
    QTRY_COMPARE_WITH_TIMEOUT(sink.completions.size(), std::size_t{1}, kFailureDeadlineMs);
    run->wait_for_driver();
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.pending(), kFailureDeadlineMs);

    QCOMPARE(sink.off_thread, 0);
    QCOMPARE(sink.stale, 0);
    QCOMPARE(sink.completions, std::vector<std::size_t>{kAddresses});
    QCOMPARE(sink.rows.size(), std::size_t{kAddresses});
    QCOMPARE(std::set<std::string>(sink.rows.begin(), sink.rows.end()).size(),
             std::size_t{kAddresses});
    QCOMPARE(sink.counts, (ResultCounts{kAddresses / 2, kAddresses / 2}));
    QCOMPARE(sink.fraction, 1.0);
    QVERIFY(!sink.statuses.empty());
    QCOMPARE(sink.statuses.front(), RunStatus::verifying_with(workers));
    run.reset();
  }

  // Once the window has closed the bridge, nothing more reaches it, not even the reports
  // queued before.
  void nothing_is_shown_after_close() {
    std::unique_ptr<VerificationRun> run;
    RecordingSink sink(run);
    RunBridge bridge(sink);
    run = std::make_unique<VerificationRun>(
        VerificationRun::CheckFunction([](const std::string& email, std::stop_token) {
          return Verdict{email.find("-ok") != std::string::npos, "checked"};
        }),
        loopback_settings(target_->port(), resolv_conf_->path()), bridge);
    bridge.watch(*run);
    std::vector<std::string> list;
    for (int i = 0; i < 200; ++i) list.push_back(address(0, i));
    QVERIFY(run->set_emails_to_verify(list));
    sink.begin_round(0);
    QVERIFY(run->start(8));
    bridge.close();
    run->wait_for_driver();
    QTest::qWait(2 * static_cast<int>(kReportInterval.count()));
    QVERIFY(sink.rows.empty());
    QVERIFY(sink.completions.empty());
    QVERIFY(sink.statuses.empty());
    QCOMPARE(sink.off_thread, 0);
    run.reset();
  }

 private:
  std::unique_ptr<TcpTarget> target_;
  std::unique_ptr<TempResolvConf> resolv_conf_;
};

QTEST_GUILESS_MAIN(RunBridgeTest)
#include "run_bridge_test.moc"
