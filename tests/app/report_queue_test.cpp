// The queue that carries the run's reports to the GUI thread: what one delivery holds
// after reports of one run or of several, and when a delivery must be armed.
#include "app/report_queue.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>
#include <vector>

#include <QtTest>

namespace morvanta {

namespace {

// One report: a row (`email` set), counters (`counts`) or progress (`fraction` >= 0).
struct Report {
  RunId run = 0;
  QString email;
  bool counts = false;
  double fraction = -1;
};

RowReport row_of(const QString& email) {
  return {email.toStdString(), {VerdictKind::valid, "Valid"}};
}

// The run's answer for a queue that is always asked about the run of `generation`.
ReportQueue::CurrentFunction current_in(const RunId& generation) {
  return [&generation](RunId run, ReportKind /*kind*/) { return run == generation; };
}

// Returns the batch's rows as their addresses.
QStringList emails(const ReportBatch& batch) {
  QStringList list;
  for (const RowReport& row : batch.rows) list.push_back(QString::fromStdString(row.email));
  return list;
}

}  // namespace

}  // namespace morvanta

Q_DECLARE_METATYPE(std::vector<morvanta::Report>)

namespace morvanta {

class ReportQueueTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void one_batch_data() {
    QTest::addColumn<std::vector<Report>>("reports");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<RunId>("rows_run");
    QTest::addColumn<RunId>("counts_run");
    QTest::addColumn<RunId>("progress_run");
    QTest::addColumn<double>("fraction");
    QTest::newRow("one run: rows in order, latest values")
        << std::vector<Report>{{1, "a", true, 0.25}, {1, "b", true, 0.5}, {1, "c", true, 0.75}}
        << QStringList{"a", "b", "c"} << RunId{1} << RunId{1} << RunId{1} << 0.75;
    QTest::newRow("a newer run replaces the older one's results")
        << std::vector<Report>{{1, "a", true, 0.5}, {2, "b", true, 0.1}, {2, "c"}}
        << QStringList{"b", "c"} << RunId{2} << RunId{2} << RunId{2} << 0.1;
    QTest::newRow("an older run's late results are dropped")
        << std::vector<Report>{{2, "b", true, 0.1}, {1, "a", true, 0.9}, {2, "c"}}
        << QStringList{"b", "c"} << RunId{2} << RunId{2} << RunId{2} << 0.1;
  }

  void one_batch() {
    QFETCH(std::vector<Report>, reports);
    QFETCH(QStringList, rows);
    QFETCH(RunId, rows_run);
    QFETCH(RunId, counts_run);
    QFETCH(RunId, progress_run);
    QFETCH(double, fraction);
    // A report comes only once its run's generation has begun, and generations only move
    // on: a report of an earlier run comes late.
    RunId generation = 0;
    ReportQueue queue(current_in(generation));
    for (const Report& r : reports) {
      generation = std::max(generation, r.run);
      if (!r.email.isEmpty()) queue.add_row(r.run, row_of(r.email));
      if (r.counts) queue.add_counts(r.run);
      if (r.fraction >= 0) queue.add_progress(r.run, r.fraction);
    }
    const ReportBatch batch = queue.take();
    QCOMPARE(emails(batch), rows);
    QCOMPARE(batch.rows_run, rows_run);
    QVERIFY(batch.counts);
    QCOMPARE(batch.counts_run, counts_run);
    QVERIFY(batch.progress);
    QCOMPARE(batch.progress_run, progress_run);
    QCOMPARE(batch.fraction, fraction);
    QVERIFY(queue.take().empty());
  }

  // The first report after a take arms one delivery; the others ride along with it.
  void one_delivery_per_batch() {
    const RunId generation = 1;
    ReportQueue queue(current_in(generation));
    QStringList order;
    QVERIFY(queue.add_change(StatusReport{1, RunStatus::verifying_with(2)}));
    QVERIFY(!queue.add_row(1, row_of("a")));
    QVERIFY(!queue.add_counts(1));
    QVERIFY(!queue.add_change(CompletionReport{1, 1}));
    ReportBatch batch = queue.take();
    for (const ChangeReport& change : batch.changes) {
      order.push_back(std::holds_alternative<StatusReport>(change) ? "first" : "second");
    }
    QCOMPARE(order, (QStringList{"first", "second"}));
    QVERIFY(queue.add_progress(1, 1.0));
  }

  // Rows added by several threads while another takes: every row arrives once, and each
  // thread's rows in the order it added them.
  void rows_of_several_threads() {
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 2000;
    const RunId generation = 1;
    ReportQueue queue(current_in(generation));
    std::atomic<int> running = kThreads;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&queue, &running, t] {
        for (int i = 0; i < kRowsEach; ++i) {
          queue.add_row(1, row_of(QStringLiteral("%1:%2").arg(t).arg(i)));
          queue.add_counts(1);
        }
        --running;
      });
    }
    std::vector<int> next(kThreads, 0);
    bool in_order = true;
    const auto check = [&](const ReportBatch& batch) {
      for (const RowReport& row : batch.rows) {
        const QStringList parts = QString::fromStdString(row.email).split(':');
        const int t = parts[0].toInt();
        in_order = in_order && parts[1].toInt() == next[static_cast<std::size_t>(t)]++;
      }
    };
    while (running > 0) check(queue.take());
    for (std::thread& thread : threads) thread.join();
    check(queue.take());
    QVERIFY(in_order);
    QCOMPARE(next, std::vector<int>(kThreads, kRowsEach));
  }
};

}  // namespace morvanta

QTEST_GUILESS_MAIN(morvanta::ReportQueueTest)

#include "report_queue_test.moc"
