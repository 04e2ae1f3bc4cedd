// Start-up of the window: the gate, the state right after start-up, the icon's fallbacks,
// on Windows the taskbar identity and the program file's resources, and the close handler.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/fonts.h"
#include "app/orb_canvas.h"
#include "app/orb_frame.h"
#include "app/results_model.h"
#include "morvanta/version.h"
#include "support/file_names.h"
#include "support/tcp_target.h"
#include "utils/folder_names.h"
#include "utils/text/path_text.h"
#include "utils/text/utf8.h"
#include "window_fixture.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "utils/files/resource_path.h"

// The slot of the import address table that calls of the shell function go through.
extern "C" HRESULT(WINAPI* __imp_SetCurrentProcessExplicitAppUserModelID)(PCWSTR);
#endif

namespace morvanta {

namespace {

// The window icon's file on this system, and the one taken when that fails.
#ifdef _WIN32
constexpr const char* kPrimaryIcon = "icon.ico";
#else
constexpr const char* kPrimaryIcon = "icon1.png";
#endif
constexpr const char* kFallbackIcon = "icon1.png";

#ifdef _WIN32
// Puts a function of its own in the import address table's slot of the shell's
// SetCurrentProcessExplicitAppUserModelID, through which every call of it in this program
// goes, for its life: it records the identities asked for and gives the answer it was made
// with, so that the call is seen whatever the system does with it (Wine ignores it).
class AppIdHook {
 public:
  explicit AppIdHook(HRESULT answer) : saved_(swap(&record)) {
    answer_ = answer;
    ids_.clear();
  }
  ~AppIdHook() { swap(saved_); }
  AppIdHook(const AppIdHook&) = delete;
  AppIdHook& operator=(const AppIdHook&) = delete;
  const std::vector<std::wstring>& ids() const { return ids_; }

 private:
  using Function = HRESULT(WINAPI*)(PCWSTR);
  static HRESULT WINAPI record(PCWSTR id) {
    ids_.emplace_back(id);
    return answer_;
  }
  static Function swap(Function function) {
    Function* slot = &__imp_SetCurrentProcessExplicitAppUserModelID;
    DWORD protection = 0;
    ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    const Function before = *slot;
    *slot = function;
    ::VirtualProtect(slot, sizeof *slot, protection, &protection);
    return before;
  }
  static inline HRESULT answer_ = S_OK;
  static inline std::vector<std::wstring> ids_;
  Function saved_;
};

// Returns the sizes of the pictures of the ICO file at path, smallest first, from its
// directory (a width or height byte of 0 means 256).
std::vector<QSize> ico_sizes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<QSize> sizes;
  if (bytes.size() < 6) return sizes;
  const int count = bytes[4] | (bytes[5] << 8);
  for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(bytes.size()); ++i) {
    const int w = bytes[6 + 16 * i], h = bytes[7 + 16 * i];
    sizes.emplace_back(w == 0 ? 256 : w, h == 0 ? 256 : h);
  }
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  return sizes;
}
#endif

// Returns every MorvantaApp that exists now.
QList<MorvantaApp*> live_windows() {
  QList<MorvantaApp*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* app = qobject_cast<MorvantaApp*>(w)) windows.push_back(app);
  }
  return windows;
}

// A check that holds every address until the test lets it go.
class HeldCheck {
 public:
  VerificationRun::CheckFunction function() {
    return [this](const std::string&, std::stop_token) {
      std::unique_lock lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
      return Verdict{VerdictKind::valid, "Valid"};
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  void offline_shows_the_box_and_never_enters_the_event_loop() {
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    AppOptions options = test_options(services, nullptr, assets);
    options.connectivity_probe = [] { return false; };
    bool screen_built_at_box = true;
    services->on_box = [&](QWidget* parent) {
      auto* window = qobject_cast<MorvantaApp*>(parent);
      screen_built_at_box = window == nullptr ||
                            named<QPushButton>(*window, "import_btn") != nullptr ||
                            window->findChild<QPushButton*>() != nullptr;
    };
    bool loop_entered = false;

    const int code = run_application(std::move(options), [&] {
      loop_entered = true;
      return 0;
    });

    QCOMPARE(code, kExitNoConnection);
    QVERIFY(!loop_entered);
    QCOMPARE(services->boxes.size(), std::size_t{1});
    QCOMPARE(services->boxes[0].kind, QStringLiteral("error"));
    QCOMPARE(services->boxes[0].title, QStringLiteral("Connection Error"));
    QCOMPARE(services->boxes[0].text,
             QStringLiteral("No internet connection detected.\n"
                            "Please connect to the internet to use MORVANTA."));
    QVERIFY(!screen_built_at_box);
    QVERIFY(live_windows().isEmpty());
  }

  void boxes_are_centred_data() {
    QTest::addColumn<bool>("window_shown");
    QTest::newRow("before the window is shown: on the screen") << false;
    QTest::newRow("on the window") << true;
  }

  // The desktop's own boxes open in the middle of the window, or of the screen while the
  // window is not shown yet (the start-up gate's "Connection Error").
  void boxes_are_centred() {
    QFETCH(bool, window_shown);
    QWidget window;
    window.resize(600, 400);
    if (window_shown) {
      window.move(30, 20);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QPoint box_centre;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      box_centre = box->frameGeometry().center();
      QTest::keyClick(box, Qt::Key_Escape);  // the user dismisses it
    });
    poll.start(10);
    QtDesktopServices services;
    services.show_error(&window, QStringLiteral("Connection Error"),
                        QStringLiteral("No internet connection detected.\n"
                                       "Please connect to the internet to use MORVANTA."));
    poll.stop();
    const QPoint expected = window_shown
                                ? window.frameGeometry().center()
                                : QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2((box_centre - expected).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box at %1,%2, centre wanted at %3,%4")
                            .arg(box_centre.x())
                            .arg(box_centre.y())
                            .arg(expected.x())
                            .arg(expected.y())));
  }

  void online_shows_the_main_screen_and_closing_ends_the_loop() {
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    bool saw_screen = false;
    const int code = run_application(test_options(services, nullptr, assets), [&] {
      const QList<MorvantaApp*> windows = live_windows();
      if (windows.size() != 1) return 99;
      MorvantaApp* window = windows.front();
      saw_screen = window->isVisible() && named<QPushButton>(*window, "import_btn") != nullptr;
      window->close();
      return window->isVisible() ? 98 : 0;
    });
    QCOMPARE(code, 0);
    QVERIFY(saw_screen);
    QVERIFY(services->boxes.empty());
    QVERIFY(live_windows().isEmpty());
  }

  // The window opens at its usual size or its screen's available area, whichever is
  // smaller (never below its minimum size), centred there: the offscreen screen, 800
  // pixels wide, is narrower than the window's 1100, as a laptop's at 150% is.
  void the_window_opens_within_its_screen() {
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    QRect area;
    QRect frame;
    QSize size;
    QSize minimum;
    const int code = run_application(test_options(services, nullptr, assets), [&] {
      MorvantaApp* window = live_windows().value(0);
      if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return 99;
      QTest::qWait(50);  // the frame is checked once the window is on the screen
      area = window->screen()->availableGeometry();
      frame = window->frameGeometry();
      size = window->size();
      minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
      window->close();
      return 0;
    });
    QCOMPARE(code, 0);
    if (area.width() >= 1100 && area.height() >= 700)
      QSKIP("the screen is not smaller than the window");
    const QSize expected = QSize(1100, 700).boundedTo(area.size()).expandedTo(minimum);
    QCOMPARE(size, expected);
    if (minimum.width() <= area.width() && minimum.height() <= area.height()) {
      QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(frame.width())
                                                    .arg(frame.height())));
    }
    QVERIFY((frame.center() - area.center()).manhattanLength() <= 2);
  }

  void command_line_answers_without_a_window_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");  // the start of standard output
    QTest::addColumn<QString>("err");  // the start of standard error
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: morvanta [FILE]\n"
                            << "";
    QTest::newRow("-h after a file")
        << QStringList{"list.txt", "-h"} << 0 << "Usage: morvanta [FILE]\n"
        << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("morvanta ") + QLatin1String(kMorvantaVersion) +
                                      "\n"
                               << "";
    QTest::newRow("an unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                       << "morvanta: unknown option --frobnicate\n";
    QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << 2 << ""
                               << "morvanta: give at most one file\n";
  }

  // `morvanta --help` and `--version` print and end, with no display to open a window on;
  // a command line it does not understand is refused with the reason.
  void command_line_answers_without_a_window() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Where the answer comes only once a window could be made, it comes from the
    // offscreen platform, never from a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MORVANTA_WINDOW_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(kFailureDeadlineMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exit_code);
    QString stdout_text = QString::fromUtf8(program.readAllStandardOutput());
    QString stderr_text = QString::fromUtf8(program.readAllStandardError());
#ifdef _WIN32
    // Windows ends the lines of text output with CR LF.
    stdout_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    stderr_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    QVERIFY2(out.isEmpty() ? stdout_text.isEmpty() : stdout_text.startsWith(out),
             qPrintable(stdout_text));
    QVERIFY2(err.isEmpty() ? stderr_text.isEmpty() : stderr_text.startsWith(err),
             qPrintable(stderr_text));
  }

  // Without a probe of its own the gate asks the verifier's connectivity target, and when
  // it does not answer, the fallback targets: a network that blocks only the target is
  // online.
  void the_gate_probes_the_settings_target_data() {
    QTest::addColumn<bool>("target_up");
    QTest::addColumn<bool>("fallback_up");
    QTest::addColumn<bool>("up");
    QTest::newRow("target up") << true << false << true;
    QTest::newRow("only the target blocked") << false << true << true;
    QTest::newRow("everything down") << false << false << false;
  }

  void the_gate_probes_the_settings_target() {
    QFETCH(bool, target_up);
    QFETCH(bool, fallback_up);
    QFETCH(bool, up);
    TcpTarget target;
    TcpTarget fallback;
    target.set_up(target_up);
    fallback.set_up(fallback_up);
    auto services = std::make_shared<FakeDesktopServices>();
    TestAssets assets;
    AppOptions options = test_options(services, nullptr, assets);
    options.connectivity_probe = {};
    options.verifier_settings.probe = {"127.0.0.1", target.port()};
    options.verifier_settings.probe_fallbacks = {{"127.0.0.1", fallback.port()}};
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    QCOMPARE(window.is_destroyed(), !up);
    QCOMPARE(named<QPushButton>(window, "import_btn") != nullptr, up);
    QCOMPARE(services->boxes.size(), std::size_t{up ? 0u : 1u});
  }

  void state_right_after_start_up() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();

    QCOMPARE(window.windowTitle(), QStringLiteral("Morvanta - Email Verification Tool"));
    QCOMPARE(window.size(), QSize(1100, 700));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(services->boxes.empty());

    struct Button {
      QPushButton* button;
      const char* text;
      bool enabled;
    };
    const Button buttons[] = {
        {named<QPushButton>(window, "import_btn"), "Import Emails", true},
        {named<QPushButton>(window, "export_btn"), "Export Verified", false},
        {named<QPushButton>(window, "contact_btn"), "Contact Support", true},
        {named<QPushButton>(window, "start_btn"), "Start Verification", false},
        {named<QPushButton>(window, "pause_btn"), "Pause", false},
        {named<QPushButton>(window, "stop_btn"), "Stop", false},
        {named<QPushButton>(window, "reset_btn"), "Reset", false},
        {named<QPushButton>(window, "footer_theme_btn"), "Day/Night", true},
    };
    for (const Button& b : buttons) {
      QVERIFY2(b.button != nullptr, b.text);
      QCOMPARE(b.button->text(), QString::fromLatin1(b.text));
      QVERIFY2(b.button->isEnabled() == b.enabled, b.text);
    }
    QVERIFY(named<QPushButton>(window, "logo_btn") != nullptr &&
            named<QPushButton>(window, "logo_btn")->isEnabled());
    QVERIFY(named<QPushButton>(window, "logo_btn")->text().isEmpty());
    QVERIFY(named<QLabel>(window, "logo_label") == nullptr);

    QCOMPARE(named<QLabel>(window, "total_lbl")->text(), QStringLiteral("Total: 0"));
    QCOMPARE(named<QLabel>(window, "valid_lbl")->text(), QStringLiteral("Verified: 0"));
    QCOMPARE(named<QLabel>(window, "failed_lbl")->text(), QStringLiteral("Failed: 0"));
    QCOMPARE(named<QSlider>(window, "thread_slider")->minimum(), 1);
    QCOMPARE(named<QSlider>(window, "thread_slider")->maximum(), 100);
    QCOMPARE(named<QSlider>(window, "thread_slider")->value(), 10);
    QVERIFY(named<QSlider>(window, "thread_slider")->isEnabled());
    QCOMPARE(named<QLabel>(window, "thread_val_lbl")->text(), QStringLiteral("10"));
    QCOMPARE(window.progress_fraction(), 0.0);
    QCOMPARE(named<QLabel>(window, "status_label")->text(), QStringLiteral("Ready"));
    named<QLabel>(window, "status_label")->ensurePolished();
    QCOMPARE(named<QLabel>(window, "status_label")->palette().color(QPalette::WindowText),
             QColor("gray"));
    QCOMPARE(window.results().row_count(), 0);

    // The captions that no field names: the slider's and the table's column titles.
    QStringList captions;
    for (const QLabel* label : window.findChildren<QLabel*>()) captions.push_back(label->text());
    for (const char* caption : {"Speed (Threads):", "Email", "Status", "Details"}) {
      QVERIFY2(captions.contains(QString::fromLatin1(caption)), caption);
    }

    // The orb stands still and nothing is scheduled.
    QVERIFY(!window.animation_running());
    QCOMPARE(window.angle(), 0);
    QCOMPARE(named<OrbCanvas>(window, "orb_canvas")->last_frame(), still_orb_frame());
    QCOMPARE(timer.pending(), std::size_t{0});

    // The state of the run: nothing loaded, idle, the pause gate open.
    QCOMPARE(window.verification_run().total(), std::size_t{0});
    QVERIFY(!window.verification_run().is_verifying());
    QVERIFY(!window.verification_run().is_paused());
    QVERIFY(!window.verification_run().user_stopped());
    QVERIFY(window.verification_run().pause_gate_open());

    // The shipped Roboto is the face actually used, whatever the system has.
    QCOMPARE(QFontInfo(named<QPushButton>(window, "import_btn")->font()).family(),
             QStringLiteral("Roboto"));
    QCOMPARE(named<QPushButton>(window, "import_btn")->font().pointSizeF(), 14.0);
    QVERIFY(named<QPushButton>(window, "start_btn")->font().bold());
    QCOMPARE(named<QLabel>(window, "total_lbl")->font().pointSizeF(), 16.0);
    QCOMPARE(named<QPushButton>(window, "footer_theme_btn")->size(), QSize(90, 28));
  }

  void the_slider_label_follows_the_slider() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();
    for (int value : {1, 37, 100}) {
      named<QSlider>(window, "thread_slider")->setValue(value);
      QCOMPARE(named<QLabel>(window, "thread_val_lbl")->text(), QString::number(value));
    }
  }

  void icon_fallbacks_data() {
    QTest::addColumn<bool>("garbage");
    QTest::addColumn<QByteArray>("folder");  // the bytes of the assets' own folder, if any
    QTest::addColumn<QString>("shown");      // that folder as the lines show it
    QTest::newRow("missing") << false << QByteArray() << QString();
    QTest::newRow("unreadable") << true << QByteArray() << QString();
    QTest::newRow("missing, in a folder whose name is not UTF-8")
        << false << QByteArray::fromStdString(kNonUtf8FolderName)
        << QString::fromStdString(kNonUtf8FolderShown);
    QTest::newRow("missing, in a folder outside every ANSI code page")
        << false << QByteArray::fromStdString(kNonAnsiFolderName)
        << QString::fromStdString(kNonAnsiFolderName);
  }

  // Two console lines, the second with the path tried, shown readably whatever its bytes.
  void icon_fallbacks() {
    QFETCH(bool, garbage);
    QFETCH(QByteArray, folder);
    QFETCH(QString, shown);
#ifdef _WIN32
    if (folder.toStdString() == kNonUtf8FolderName) QSKIP(kNoByteNamesOnWindows);
#endif
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets(folder.toStdString());
    for (const char* icon : {kPrimaryIcon, kFallbackIcon}) {
      assets.remove(icon);
      if (garbage) assets.write_garbage(icon);
    }
    // As the lines show a file of the assets: the scratch folder's own name is plain ASCII.
    const auto shown_path = [&](const char* file) {
      const QString separator(QChar::fromLatin1(std::filesystem::path::preferred_separator));
      return folder.isEmpty()
                 ? QString::fromStdString(path_text(assets.path(file)))
                 : QString::fromStdString(path_text(assets.scratch())) + separator + shown +
                       separator + "assets" + separator + QString::fromLatin1(file);
    };

    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));
    const QString out = QString::fromStdString(console.text());

    QVERIFY2(drop_ill_formed_utf8(console.text()) == console.text(), qPrintable(out));
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Primary icon load failed: ")), qPrintable(out));
    QVERIFY2(lines[0].contains(shown_path(kPrimaryIcon)), qPrintable(out));
    QCOMPARE(lines[1], QStringLiteral("Failed to load icon:"));
    QCOMPARE(lines[3], QStringLiteral("Path: ") + shown_path(kFallbackIcon));
    QVERIFY(window.windowIcon().isNull());
    QVERIFY(services->boxes.empty());

    // The start goes on: the main screen is built as usual.
    window.check_internet_on_launch();
    QVERIFY(named<QPushButton>(window, "import_btn") != nullptr);
    QVERIFY(named<QPushButton>(window, "logo_btn") != nullptr);
  }

  void the_window_icon_comes_from_the_systems_file_data() {
    QTest::addColumn<bool>("ico");  // whether icon.ico is there (icon1.png always is)
    QTest::newRow("both files") << true;
    QTest::newRow("no icon.ico") << false;
  }

  // Windows takes icon.ico, and icon1.png when that fails with one console line; every
  // other system takes icon1.png alone, whatever icon.ico is.
  void the_window_icon_comes_from_the_systems_file() {
    QFETCH(bool, ico);
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    if (!ico) assets.remove("icon.ico");

    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));

#ifdef _WIN32
    const bool from_ico = ico;
    const QString lines =
        ico ? QString()
            : QStringLiteral(
                  "Primary icon load failed: couldn't open \"%1\": no such file or "
                  "directory\n")
                  .arg(QString::fromStdString(path_text(assets.path("icon.ico"))));
#else
    const bool from_ico = false;
    const QString lines;
#endif
    QCOMPARE(QString::fromStdString(console.text()), lines);
    QVERIFY(!window.windowIcon().isNull());
    const QImage shown = window.windowIcon().pixmap(QSize(32, 32)).toImage();
    QCOMPARE(shown.pixelColor(16, 16), QColor(from_ico ? Qt::darkGreen : Qt::green));
  }

#ifdef _WIN32
  void the_taskbar_identity_is_set_data() {
    QTest::addColumn<long>("answer");  // what the shell answers, an HRESULT
    QTest::addColumn<QString>("lines");
    QTest::newRow("accepted") << long{S_OK} << QString();
    QTest::newRow("refused") << long{E_ACCESSDENIED}
                             << QStringLiteral("Failed to set AppID: Access denied\n");
  }

  // The window gives the process its taskbar identity before anything else; a refusal is
  // one console line, and the start goes on.
  void the_taskbar_identity_is_set() {
    QFETCH(long, answer);
    QFETCH(QString, lines);
    const AppIdHook hook(static_cast<HRESULT>(answer));
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));
    QCOMPARE(hook.ids(), std::vector<std::wstring>{L"morvanta.email.verifier.1.7"});
    QCOMPARE(QString::fromStdString(console.text()), lines);
    QVERIFY(!window.windowIcon().isNull());
    window.check_internet_on_launch();
    QVERIFY(named<QPushButton>(window, "import_btn") != nullptr);
  }

  // The shipped icon.ico gives the window every size it holds.
  void the_shipped_ico_gives_every_size() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    assets.remove("icon.ico");
    std::filesystem::copy_file(resource_path("assets/icon.ico"), assets.path("icon.ico"));
    const std::vector<QSize> expected = ico_sizes(assets.path("icon.ico"));
    QVERIFY(expected.size() > 1);

    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));
    QCOMPARE(QString::fromStdString(console.text()), QString());
    QList<QSize> sizes = window.windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(std::vector<QSize>(sizes.begin(), sizes.end()), expected);
  }

  // morvanta.exe carries the icon and the version for the Explorer (its resources, from
  // packaging/windows/morvanta.rc.in).
  void the_program_file_carries_its_icon_and_version() {
    const std::wstring program = utf8_path(MORVANTA_WINDOW_PROGRAM).make_preferred().native();
    const HMODULE module = ::LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY2(module != nullptr, MORVANTA_WINDOW_PROGRAM);
    const bool icon = ::FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)) != nullptr;
    ::FreeLibrary(module);
    QVERIFY(icon);  // 14: RT_GROUP_ICON

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    QVERIFY(size > 0);
    std::vector<char> info(size);
    QVERIFY(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    for (const wchar_t* field : {L"ProductVersion", L"FileVersion"}) {
      void* value = nullptr;
      UINT length = 0;
      const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
      QVERIFY(::VerQueryValueW(info.data(), key.c_str(), &value, &length));
      QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t*>(value)),
               QString::fromLatin1(kMorvantaVersion));
    }
  }
#endif

  void assets_found_in_any_folder_data() {
    QTest::addColumn<QByteArray>("folder");  // the bytes of the assets' folder's name
    QTest::newRow("multi-byte UTF-8") << QByteArray::fromStdString(kUtf8FolderName);
    QTest::newRow("not UTF-8") << QByteArray::fromStdString(kNonUtf8FolderName);
    QTest::newRow("outside every ANSI code page") << QByteArray::fromStdString(kNonAnsiFolderName);
  }

  // Artwork copied with the program into any folder is found and shown: the icon, both
  // logos and the fonts, with nothing on the console and no box.
  void assets_found_in_any_folder() {
    QFETCH(QByteArray, folder);
#ifdef _WIN32
    if (folder.toStdString() == kNonUtf8FolderName) QSKIP(kNoByteNamesOnWindows);
#endif
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets(folder.toStdString());
    assets.copy_fonts();

    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();

    QCOMPARE(QString::fromStdString(console.text()), QString());
    QVERIFY(services->boxes.empty());
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(named<QPushButton>(window, "logo_btn") != nullptr);
    QVERIFY(named<QLabel>(window, "logo_label") == nullptr);
    QCOMPARE(window.night_logo().pixelColor(50, 50), QColor(Qt::blue));
    QCOMPARE(window.day_logo().pixelColor(50, 50), QColor(Qt::red));
    QVERIFY(register_fonts(assets.resolver()));
  }

  void close_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("no run") << false << false << false << true;
    QTest::newRow("run, OK") << true << true << true << true;
    QTest::newRow("run, Cancel") << true << false << true << false;
  }

  void close() {
    QFETCH(bool, running);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    HeldCheck held;
    AppOptions options = test_options(services, &timer, assets);
    options.check = held.function();
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (running) {
      QVERIFY(window.verification_run().set_emails_to_verify({"someone@example.test"}));
      QVERIFY(window.verification_run().start(1));
    }
    services->answers.push_back(answer);

    window.close();

    QCOMPARE(!services->boxes.empty(), asked);
    if (asked) {
      QCOMPARE(services->boxes[0].kind, QStringLiteral("ok_cancel"));
      QCOMPARE(services->boxes[0].title, QStringLiteral("Quit"));
      QCOMPARE(services->boxes[0].text,
               QStringLiteral("Verification is in progress. Do you want to stop and quit?"));
    }
    QCOMPARE(window.is_destroyed(), closed);
    QCOMPARE(window.isVisible(), !closed);
    // OK ends the run and opens the gate; Cancel leaves the run as it was.
    QCOMPARE(window.verification_run().is_verifying(), running && !closed);
    QVERIFY(window.verification_run().pause_gate_open());

    held.release();
    window.verification_run().close();
    window.verification_run().wait_for_driver();
  }

  void closing_during_a_pause_opens_the_gate() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    HeldCheck held;
    AppOptions options = test_options(services, &timer, assets);
    options.check = held.function();
    MorvantaApp window(std::move(options));
    window.check_internet_on_launch();
    QVERIFY(window.verification_run().set_emails_to_verify({"a@example.test", "b@example.test"}));
    QVERIFY(window.verification_run().start(1));
    QVERIFY(window.verification_run().toggle_pause());
    QVERIFY(!window.verification_run().pause_gate_open());
    services->answers.push_back(true);

    window.on_closing();

    QVERIFY(window.is_destroyed());
    QVERIFY(!window.verification_run().is_verifying());
    QVERIFY(window.verification_run().pause_gate_open());
    held.release();
    window.verification_run().wait_for_driver();
  }
};

}  // namespace morvanta

QTEST_MAIN(morvanta::StartupTest)

#include "startup_test.moc"
