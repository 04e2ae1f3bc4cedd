// Responsiveness of the window during a verification run, printing `name: value unit`
// lines:
//
//   window_bench ADDRESSES WORKERS DELAY_MIN_MS:DELAY_MAX_MS
//
// The window (off screen) imports ADDRESSES addresses of the loopback world and runs them
// with WORKERS workers through its own EmailVerifier against the loopback DNS and SMTP
// servers, with the given random delay before each check (the program's is 50:200).
// Measured while the run is under way:
//   - the intervals between paints of the turning activity orb (due every 50 ms);
//   - the delay of a no-op posted to the GUI thread from another thread every 10 ms, from
//     the post to its run.
// Each as p50 / p99 / max, in milliseconds, with the run's checks per second beside them,
// and the processor time the GUI thread spent during the run: as a percentage of one core
// and per thousand verdicts.
//
//   window_bench placement
//
// Shows the window as the program opens it, placed for its screen (and, for comparison,
// once at its usual size unplaced), and prints its frame in the screen's own pixels, the
// screen's size and whether the frame lies inside the screen's available area; meant for a
// display with a window manager and a scale factor (QT_SCALE_FACTOR). With
// WINDOW_BENCH_SCREENSHOT=FILE.png it saves the whole screen there too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"
#include "app/fake_desktop_services.h"
#include "app/morvanta_app.h"
#include "app/orb_canvas.h"
#include "app/window_fixture.h"
#include "support/loopback_world.h"

using namespace morvanta;

namespace {

using Clock = std::chrono::steady_clock;

// One posted no-op every this many milliseconds.
constexpr std::chrono::milliseconds kNoopInterval{10};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Prints p50, p99 and max of `values` under `name`.
void print_percentiles(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%s_samples: 0 count\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[i];
  };
  std::printf("%s_p50: %.1f ms\n", name, at(0.50));
  std::printf("%s_p99: %.1f ms\n", name, at(0.99));
  std::printf("%s_max: %.1f ms\n", name, values.back());
  std::printf("%s_samples: %zu count\n", name, values.size());
}

// Records the time of every paint of the widget it watches.
class PaintClock : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && recording) paints.push_back(Clock::now());
    return QObject::eventFilter(watched, event);
  }
  bool recording = false;
  std::vector<Clock::time_point> paints;
};

// Returns the processor time the calling thread has used so far, in seconds.
double thread_cpu_seconds() {
#ifdef _WIN32
  FILETIME creation{}, exit{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
#else
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
}

// Prints where `window` lies on its screen, in the screen's pixels, under `name`.
void print_placement(const char* name, const QWidget& window) {
  const QScreen* screen = window.screen();
  const double ratio = window.devicePixelRatioF();
  const QRect frame = window.frameGeometry();
  const QRect area = screen->availableGeometry();
  const auto pixels = [ratio](int logical) { return static_cast<int>(logical * ratio + 0.5); };
  std::printf("%s_frame_width: %d px\n", name, pixels(frame.width()));
  std::printf("%s_frame_height: %d px\n", name, pixels(frame.height()));
  std::printf("%s_frame_left: %d px\n", name, pixels(frame.x() - area.x()));
  std::printf("%s_frame_top: %d px\n", name, pixels(frame.y() - area.y()));
  std::printf("%s_screen_width: %d px\n", name, pixels(screen->geometry().width()));
  std::printf("%s_screen_height: %d px\n", name, pixels(screen->geometry().height()));
  std::printf("%s_fits_screen: %d bool\n", name, area.contains(frame) ? 1 : 0);
}

// Shows a window on the screen and waits until the window manager has framed it and the
// window has settled there.
bool show_settled(MorvantaApp& window) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  QTest::qWait(1000);
  return true;
}

int measure_placement() {
  prepare_application();
  auto services = std::make_shared<FakeDesktopServices>();
  VerifierSettings settings;
  {
    MorvantaApp unplaced(live_options(services, settings));
    unplaced.check_internet_on_launch();
    if (!show_settled(unplaced)) return 1;
    print_placement("window_placement_unplaced", unplaced);
    unplaced.close();
  }
  MorvantaApp window(live_options(services, settings));
  window.check_internet_on_launch();
  window.place_on_screen();
  if (!show_settled(window)) return 1;
  print_placement("window_placement", window);
  // The whole screen as the user sees it, frame and all, for a look.
  if (const QString shot = qEnvironmentVariable("WINDOW_BENCH_SCREENSHOT"); !shot.isEmpty()) {
    window.screen()->grabWindow(0).save(shot);
  }
  const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
  std::printf("window_placement_minimum_width: %d px\n",
              static_cast<int>(minimum.width() * window.devicePixelRatioF() + 0.5));
  std::printf("window_placement_minimum_height: %d px\n",
              static_cast<int>(minimum.height() * window.devicePixelRatioF() + 0.5));
  window.close();
  return 0;
}

bool parse_delay(const char* text, int& low, int& high) {
  return std::sscanf(text, "%d:%d", &low, &high) == 2 && low >= 0 && high >= low;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "placement") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return measure_placement();
  }
  int delay_min = 0;
  int delay_max = 0;
  if (argc != 4 || !parse_delay(argv[3], delay_min, delay_max)) {
    std::fprintf(stderr, "usage: window_bench ADDRESSES WORKERS DELAY_MIN_MS:DELAY_MAX_MS\n");
    return 2;
  }
  const std::size_t addresses = std::strtoul(argv[1], nullptr, 10);
  const int workers = std::atoi(argv[2]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  prepare_application();

  LoopbackWorld world(addresses);
  VerifierSettings settings = world.settings();
  settings.delay_min = std::chrono::milliseconds(delay_min);
  settings.delay_max = std::chrono::milliseconds(delay_max);

  auto services = std::make_shared<FakeDesktopServices>();
  MorvantaApp window(live_options(services, settings));
  window.check_internet_on_launch();
  window.show();

  QTemporaryDir dir;
  QFile file(dir.filePath("list.txt"));
  if (!file.open(QIODevice::WriteOnly)) return 1;
  for (const auto& [email, verdict] : world.cases()) {
    file.write(QByteArray::fromStdString(email) + '\n');
  }
  file.close();
  services->paths.push_back(file.fileName());
  window.import_files();
  finish_import(window);
  if (window.verification_run().total() != world.cases().size()) {
    std::fprintf(stderr, "window_bench: the import found %zu of %zu addresses\n",
                 window.verification_run().total(), world.cases().size());
    return 1;
  }

  PaintClock paint_clock;
  named<OrbCanvas>(window, "orb_canvas")->installEventFilter(&paint_clock);
  std::vector<double> noop_delays;
  noop_delays.reserve(4096);
  std::atomic<bool> done = false;
  QEventLoop loop;
  // The "Complete" box ends the run's measurement.
  services->on_box = [&](QWidget*) {
    paint_clock.recording = false;
    done = true;
    loop.quit();
  };

  named<QSlider>(window, "thread_slider")->setValue(workers);
  const Clock::time_point started = Clock::now();
  const double gui_cpu_started = thread_cpu_seconds();
  paint_clock.recording = true;
  window.start_verification();
  std::thread poster([&] {
    while (!done) {
      const Clock::time_point posted = Clock::now();
      QMetaObject::invokeMethod(
          &window,
          [&noop_delays, &done, posted] {
            if (!done) noop_delays.push_back(ms_between(posted, Clock::now()));
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(kNoopInterval);
    }
  });
  loop.exec();
  const double gui_cpu = thread_cpu_seconds() - gui_cpu_started;
  const double seconds = ms_between(started, Clock::now()) / 1000;
  poster.join();
  QCoreApplication::processEvents();

  std::vector<double> intervals;
  for (std::size_t i = 1; i < paint_clock.paints.size(); ++i) {
    intervals.push_back(ms_between(paint_clock.paints[i - 1], paint_clock.paints[i]));
  }
  const std::string prefix = "window_" + std::to_string(workers) + "w";
  std::printf("%s_run_checks_per_second: %.0f checks/s\n", prefix.c_str(),
              static_cast<double>(world.cases().size()) / seconds);
  std::printf("%s_gui_thread_cpu: %.1f %%core\n", prefix.c_str(), 100 * gui_cpu / seconds);
  std::printf("%s_gui_thread_cpu_per_1000_verdicts: %.1f ms\n", prefix.c_str(),
              1e6 * gui_cpu / static_cast<double>(world.cases().size()));
  print_percentiles((prefix + "_orb_frame_interval").c_str(), intervals);
  print_percentiles((prefix + "_posted_noop_delay").c_str(), noop_delays);
  window.close();
  return 0;
}
