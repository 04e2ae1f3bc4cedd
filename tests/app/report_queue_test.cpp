// The queue that carries the run's reports to the GUI thread: what one delivery holds
// after reports of one run or of several, and when a delivery must be armed.
#include "app/report_queue.h"

#include <QtTest>

namespace {

// One report: a row (`email` set), counters (`counts`) or progress (`fraction` >= 0).
struct Report {
  RunId run = 0;
  QString email;
  bool counts = false;
  double fraction = -1;
};

ResultRow row_of(const QString& email) { return {email, "VALID", "Valid", RowKind::valid}; }

// Returns the batch's rows as their addresses.
QStringList emails(const ReportBatch& batch) {
  QStringList list;
  for (const ResultRow& row : batch.rows) list.push_back(row.email);
  return list;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Report>)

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
    ReportQueue queue;
    for (const Report& r : reports) {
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
    ReportQueue queue;
    QStringList order;
    QVERIFY(queue.add_change([&] { order.push_back("first"); }));
    QVERIFY(!queue.add_row(1, row_of("a")));
    QVERIFY(!queue.add_counts(1));
    QVERIFY(!queue.add_change([&] { order.push_back("second"); }));
    ReportBatch batch = queue.take();
    for (const auto& change : batch.changes) change();
    QCOMPARE(order, (QStringList{"first", "second"}));
    QVERIFY(queue.add_progress(1, 1.0));
  }
};

QTEST_GUILESS_MAIN(ReportQueueTest)
#include "report_queue_test.moc"
