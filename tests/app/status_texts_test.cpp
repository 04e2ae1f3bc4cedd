// The words and colours that the window gives a run's statuses and verdicts.
#include "app/status_texts.h"

#include <QtTest>

Q_DECLARE_METATYPE(RunStatus)

class StatusTextsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void status_line_data() {
    QTest::addColumn<RunStatus>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    using Kind = RunStatus::Kind;
    QTest::newRow("ready") << RunStatus{Kind::ready} << "Ready"
                           << "gray";
    QTest::newRow("verifying 1") << RunStatus::verifying_with(1) << "Verifying with 1 threads..."
                                 << "orange";
    QTest::newRow("verifying 100")
        << RunStatus::verifying_with(100) << "Verifying with 100 threads..."
        << "orange";
    QTest::newRow("paused") << RunStatus{Kind::paused} << "Paused"
                            << "orange";
    QTest::newRow("resuming") << RunStatus{Kind::resuming} << "Resuming..."
                              << "blue";
    QTest::newRow("network lost") << RunStatus{Kind::network_lost} << "Network Lost. Paused..."
                                  << "red";
    QTest::newRow("verifying again") << RunStatus{Kind::verifying_again} << "Verifying..."
                                     << "orange";
    QTest::newRow("stopped") << RunStatus{Kind::stopped} << "Stopped"
                             << "red";
    QTest::newRow("complete") << RunStatus{Kind::complete} << "Verification Complete"
                              << "green";
  }

  void status_line() {
    QFETCH(RunStatus, status);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QCOMPARE(::status_line(status), (StatusLine{text, colour}));
  }

  void verdicts_and_completion() {
    QCOMPARE(row_status_text({true, "Valid"}), QStringLiteral("VALID"));
    QCOMPARE(row_status_text({false, "User Not Found"}), QStringLiteral("INVALID"));
    QCOMPARE(complete_title(), QStringLiteral("Complete"));
    QCOMPARE(import_progress_line(42),
             (StatusLine{QStringLiteral("Importing... 42%"), QStringLiteral("orange")}));
    QCOMPARE(finished_verifying_text(3), QStringLiteral("Finished verifying 3 emails."));
  }
};

QTEST_GUILESS_MAIN(StatusTextsTest)
#include "status_texts_test.moc"
