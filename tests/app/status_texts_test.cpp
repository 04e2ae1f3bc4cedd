// The words and colours that the window gives a run's statuses and verdicts.
#include "app/status_texts.h"

#include <QtTest>

Q_DECLARE_METATYPE(morvanta::RunStatus)
Q_DECLARE_METATYPE(morvanta::Appearance)

namespace morvanta {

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
    QCOMPARE(morvanta::status_line(status), (StatusLine{text, colour}));
  }

  void text_colours_stand_out_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Appearance>("appearance");
    for (const char* name : {"gray", "green", "red", "orange", "blue"}) {
      QTest::addRow("%s light", name) << QString::fromLatin1(name) << Appearance::Light;
      QTest::addRow("%s dark", name) << QString::fromLatin1(name) << Appearance::Dark;
    }
  }

  // Every text colour reads on every frame a label or a status cell lies on: the theme's
  // named colour where it reaches 3:1, else a shade of its hue that reaches 4.5:1.
  void text_colours_stand_out() {
    QFETCH(QString, name);
    QFETCH(Appearance, appearance);
    const Theme& theme = current_theme();
    const QColor design(name);
    const QColor drawn = text_colour(name, appearance);
    double worst_design = 21;
    double worst_drawn = 21;
    for (const ColourPair* behind : {&theme.frame, &theme.nested_frame, &theme.table_row}) {
      worst_design = std::min(worst_design, contrast_ratio(design, behind->pick(appearance)));
      worst_drawn = std::min(worst_drawn, contrast_ratio(drawn, behind->pick(appearance)));
    }
    if (worst_design >= 3) {
      QCOMPARE(drawn, design);
    } else {
      QVERIFY2(worst_drawn >= 4.5, qPrintable(QString::number(worst_drawn)));
      QCOMPARE(drawn.hslHue(), design.hslHue());
    }
  }

  void verdicts_and_completion() {
    QCOMPARE(row_status_text({VerdictKind::valid, "Valid"}), QStringLiteral("VALID"));
    QCOMPARE(row_status_text({VerdictKind::user_not_found, "User Not Found"}),
             QStringLiteral("INVALID"));
    QCOMPARE(complete_title(), QStringLiteral("Complete"));
    QCOMPARE(import_progress_line(42),
             (StatusLine{QStringLiteral("Importing... 42%"), QStringLiteral("orange")}));
    QCOMPARE(finished_verifying_text(3), QStringLiteral("Finished verifying 3 emails."));
  }
};

}  // namespace morvanta

QTEST_GUILESS_MAIN(morvanta::StatusTextsTest)

#include "status_texts_test.moc"
