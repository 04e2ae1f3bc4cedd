// The activity orb: its frames, and the rule that at most one chain of frames is alive
// whatever the order and timing of starts and stops.
#include <cmath>

#include <QApplication>
#include <QtTest>

#include "app/orb_canvas.h"
#include "app/orb_frame.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

const QColor kCyan("#00E5FF");

// Returns the half-widths of the meridians of a turning frame.
QList<double> half_widths(const OrbFrame& frame) {
  QList<double> widths;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) widths.push_back(frame[i].box.width() / 2);
  return widths;
}

bool is_turning(const OrbFrame& frame) {
  return frame.size() == 5 && frame.back().colour == QColor("#FFD600");
}

}  // namespace

class OrbTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  void the_still_frame() {
    const OrbFrame frame = still_orb_frame();
    QCOMPARE(frame.size(), std::size_t{3});
    QCOMPARE(frame[0].kind, OrbShape::Kind::Ellipse);
    QCOMPARE(frame[0].box, QRectF(QPointF(25, 25), QPointF(125, 125)));
    QCOMPARE(frame[0].width, 2);
    QCOMPARE(frame[1].kind, OrbShape::Kind::Ellipse);
    QCOMPARE(frame[1].box, QRectF(QPointF(50, 25), QPointF(100, 125)));
    QCOMPARE(frame[1].width, 1);
    QCOMPARE(frame[2].kind, OrbShape::Kind::Line);
    QCOMPARE(frame[2].line, QLineF(25, 75, 125, 75));
    QCOMPARE(frame[2].width, 1);
    for (const OrbShape& shape : frame) QCOMPARE(shape.colour, kCyan);
  }

  void turning_frames_data() {
    QTest::addColumn<int>("angle");
    QTest::addColumn<double>("w0");
    QTest::addColumn<double>("w60");
    QTest::addColumn<double>("w120");
    // |50 sin(angle + phase)| for the phases 0, 60 and 120 degrees.
    QTest::newRow("0") << 0 << 0.0 << 43.30127 << 43.30127;
    QTest::newRow("30") << 30 << 25.0 << 50.0 << 25.0;
    QTest::newRow("90") << 90 << 50.0 << 25.0 << 25.0;
    QTest::newRow("300") << 300 << 43.30127 << 0.0 << 43.30127;
  }

  void turning_frames() {
    QFETCH(int, angle);
    QFETCH(double, w0);
    QFETCH(double, w60);
    QFETCH(double, w120);
    const OrbFrame frame = turning_orb_frame(angle);
    QVERIFY(is_turning(frame));
    QCOMPARE(frame[0], still_orb_frame()[0]);
    const QList<double> widths = half_widths(frame);
    const double expected[] = {w0, w60, w120};
    const QColor colours[] = {QColor("#00E5FF"), QColor("#D500F9"), QColor("#00E676")};
    for (int i = 0; i < 3; ++i) {
      QVERIFY2(std::abs(widths[i] - expected[i]) < 1e-4, qPrintable(QString::number(widths[i])));
      QCOMPARE(frame[static_cast<std::size_t>(i) + 1].colour, colours[i]);
      QCOMPARE(frame[static_cast<std::size_t>(i) + 1].box.center(), QPointF(75, 75));
      QCOMPARE(frame[static_cast<std::size_t>(i) + 1].box.height(), 100.0);
    }
    QCOMPARE(frame[4].line, QLineF(25, 75, 125, 75));
  }

  void the_angle_wraps_at_360() {
    QCOMPARE(next_orb_angle(0), 5);
    QCOMPARE(next_orb_angle(350), 355);
    QCOMPARE(next_orb_angle(355), 0);
  }

  void a_zero_width_meridian_is_drawn_as_a_line() {
    OrbCanvas canvas;
    canvas.show_frame(turning_orb_frame(0));
    const QImage image = canvas.grab().toImage();
    // The vertical line through the centre, away from the equator: cyan on the dark
    // background, spread over the pixels beside x = 75 by the antialiasing.
    int brightest = 0;
    for (int x = 73; x <= 77; ++x) brightest = std::max(brightest, image.pixelColor(x, 50).green());
    QVERIFY2(brightest > 120, qPrintable(QString::number(brightest)));
    QCOMPARE(image.pixelColor(60, 50), QColor("#2B2B2B"));
    QCOMPARE(image.pixelColor(2, 2), QColor("#2B2B2B"));
  }

  // Turns the orb from t=0, maybe stops it, starts it again, and checks that exactly one
  // chain of frames, at the normal pace, is alive afterwards.
  void one_chain_data() {
    QTest::addColumn<int>("stop_at");   // -1: no stop
    QTest::addColumn<int>("start_at");  // the second start
    QTest::addColumn<int>("frames");    // frames drawn from the second start on
    // A start while turning draws nothing itself: six frames, one every 50 ms.
    QTest::newRow("start twice") << -1 << 100 << 6;
    // A start after a stop draws its first frame at once, then one every 50 ms.
    QTest::newRow("stop, start within 50 ms") << 100 << 130 << 7;
    QTest::newRow("stop, start between 50 and 60 ms") << 100 << 155 << 7;
    QTest::newRow("stop, start at once") << 100 << 100 << 7;
    QTest::newRow("stop, start after the still frame") << 100 << 200 << 7;
  }

  void one_chain() {
    QFETCH(int, stop_at);
    QFETCH(int, start_at);
    QFETCH(int, frames);
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();

    window.start_animation();
    if (stop_at >= 0) {
      timer.advance_to(stop_at);
      window.stop_animation();
    }
    timer.advance_to(start_at);
    const std::uint64_t frames_before = named<OrbCanvas>(window, "orb_canvas")->frames_shown();
    const int angle_before = window.angle();
    window.start_animation();

    timer.advance_to(start_at + 300);
    QCOMPARE(named<OrbCanvas>(window, "orb_canvas")->frames_shown() - frames_before,
             static_cast<std::uint64_t>(frames));
    QCOMPARE(window.angle(), (angle_before + frames * kOrbStepDegrees) % 360);
    QCOMPARE(timer.pending(), std::size_t{1});
    QVERIFY(window.animation_running());
    QVERIFY(is_turning(named<OrbCanvas>(window, "orb_canvas")->last_frame()));
  }

  void stop_ends_the_chain_with_the_still_frame() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();
    window.start_animation();
    timer.advance_to(120);
    const int angle = window.angle();
    window.stop_animation();
    timer.advance_to(1000);
    QVERIFY(!window.animation_running());
    QCOMPARE(named<OrbCanvas>(window, "orb_canvas")->last_frame(), still_orb_frame());
    QCOMPARE(timer.pending(), std::size_t{0});
    // A restart carries on from the last phase.
    window.start_animation();
    QCOMPARE(window.angle(), angle + kOrbStepDegrees);
  }

  void turns_on_the_real_timer() {
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    MorvantaApp window(test_options(services, nullptr, assets));
    window.check_internet_on_launch();
    const std::uint64_t before = named<OrbCanvas>(window, "orb_canvas")->frames_shown();
    window.start_animation();
    QTRY_VERIFY_WITH_TIMEOUT(named<OrbCanvas>(window, "orb_canvas")->frames_shown() >= before + 4,
                             10000);
    window.stop_animation();
    QTRY_VERIFY_WITH_TIMEOUT(
        named<OrbCanvas>(window, "orb_canvas")->last_frame() == still_orb_frame(), 10000);
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::OrbTest)

#include "orb_test.moc"
