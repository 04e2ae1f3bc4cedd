// The window on Qt's Windows platform itself (under Wine: on a virtual X display), where the
// platform brings fonts and a window manager of its own: the program's Roboto is the face of
// every widget and of the real message boxes, also after the appearance changes.
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/desktop_services.h"
#include "app/theme.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

// Returns the family of the face that `widget` is drawn with.
QString face_of(const QWidget& widget) { return QFontInfo(widget.font()).family(); }

}  // namespace

class WindowsPlatformTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  void the_platform_is_windows() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
  }

  void roboto_everywhere_data() {
    QTest::addColumn<int>("toggles");
    QTest::newRow("as started") << 0;
    QTest::newRow("light") << 1;
    QTest::newRow("dark again") << 2;
  }

  // The Windows platform names faces of its own for message boxes, item views and labels;
  // the program's Roboto stands in every one of them, however often the appearance changes.
  void roboto_everywhere() {
    QFETCH(int, toggles);
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    for (int i = 0; i < toggles; ++i) QVERIFY(click(window, "footer_theme_btn"));
    QApplication::processEvents();

    for (const char* name : {"import_btn", "start_btn", "total_lbl", "status_label",
                             "results_scroll", "thread_val_lbl"}) {
      const auto* widget = named<QWidget>(window, name);
      QVERIFY2(widget != nullptr, name);
      QVERIFY2(face_of(*widget) == QStringLiteral("Roboto"),
               qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), face_of(*widget))));
    }

    // A real box of the desktop, as the user sees it, dismissed as a user does.
    QString text_face;
    QString button_face;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        text_face = face_of(*label);
      if (const QAbstractButton* ok = box->button(QMessageBox::Ok)) button_face = face_of(*ok);
      QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start(10);
    QtDesktopServices().show_error(&window, QStringLiteral("Error"), QStringLiteral("A box"));
    poll.stop();
    QCOMPARE(text_face, QStringLiteral("Roboto"));
    QCOMPARE(button_face, QStringLiteral("Roboto"));
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::WindowsPlatformTest)

#include "windows_platform_test.moc"
