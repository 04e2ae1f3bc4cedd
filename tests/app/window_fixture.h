#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "app/app_options.h"
#include "app/morvanta_app.h"
#include "fake_desktop_services.h"

namespace morvanta {

// A clock for the orb that the test moves by hand: actions run when the test advances past
// their time, in the order of their times (and of scheduling, for equal times).
class ManualFrameTimer {
 public:
  // Returns the timer to hand to the window.
  FrameTimer timer();
  // Runs every action due up to `ms` from the start, including those scheduled meanwhile.
  void advance_to(int ms);
  void advance(int ms) { advance_to(now_ + ms); }
  int now() const { return now_; }
  // Returns the number of actions scheduled and not yet run.
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Entry {
    int due;
    long sequence;
    std::function<void()> action;
  };
  std::vector<Entry> pending_;
  int now_ = 0;
  long sequence_ = 0;
};

// Collects what is printed on standard output while it lives.
class CoutCapture {
 public:
  CoutCapture();
  ~CoutCapture();
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

// A folder of artwork for one test: "assets/..." resolves inside it. It starts with solid
// logos (day red 64x64, night blue 64x64), the icons (icon1.png green, icon.ico dark green,
// 32x32), and the shipped fonts.
class TestAssets {
 public:
  // `folder`: the name (UTF-8; on POSIX any bytes) of a folder in the scratch folder that
  // holds "assets", such as one that is not UTF-8; empty: "assets" lies in the scratch
  // folder itself.
  explicit TestAssets(const std::string& folder = "");
  // Removes the folder of a name that Qt's own removal does not see.
  ~TestAssets();
  TestAssets(const TestAssets&) = delete;
  TestAssets& operator=(const TestAssets&) = delete;
  // Returns the path that "assets/<name>" resolves to.
  std::filesystem::path path(const std::string& name) const;
  // Returns the scratch folder, whose name is ASCII.
  std::filesystem::path scratch() const;
  // Writes a solid image of `size` in `colour` as "assets/<name>": ICO for a name that ends
  // in ".ico", else PNG.
  void write_image(const std::string& name, QSize size, const QColor& colour) const;
  // Writes bytes that are no image as "assets/<name>".
  void write_garbage(const std::string& name) const;
  void remove(const std::string& name) const;
  // Copies the shipped fonts to "assets/fonts", where the resolver then finds them.
  void copy_fonts();
  // Returns the resolver to hand to the window.
  std::function<std::filesystem::path(const std::string&)> resolver() const;

 private:
  QTemporaryDir dir_;
  std::filesystem::path root_;
  bool own_fonts_ = false;
};

// Options for a window under test: fake desktop, online gate, manual orb clock, the given
// artwork and verifier settings that point at loopback.
AppOptions test_options(const std::shared_ptr<FakeDesktopServices>& services,
                        ManualFrameTimer* timer, const TestAssets& assets);

// Options for a window that runs real checks through `settings` (servers on loopback): fake
// desktop, online gate, the program's own orb clock and artwork.
AppOptions live_options(const std::shared_ptr<FakeDesktopServices>& services,
                        const VerifierSettings& settings);

// Applies the program's start-up look (the dark appearance) once per test binary, and
// resets the appearance to dark for each test.
void prepare_test_application();

// The end of each line of the text files that Export writes: CR LF on Windows, whose text
// files end their lines so.
#ifdef _WIN32
inline constexpr const char* kTextLineEnd = "\r\n";
#else
inline constexpr const char* kTextLineEnd = "\n";
#endif

// How long a test waits for something that should happen promptly before it fails.
inline constexpr int kFailureDeadlineMs = 20000;

// Processes events until `done` holds; returns false at the failure deadline.
bool wait_for(const std::function<bool()>& done, int deadline_ms = kFailureDeadlineMs);

// Waits until the window's reading of an imported file has finished, and delivers its
// result and no other event, so that the import takes effect where the test calls this, as
// if the reading had been instant; returns false at the failure deadline.
bool finish_import(MorvantaApp& window);

// Returns the widget of `window` whose object name is `name`, or null when there is none.
template <class W>
W* named(const QWidget& window, const char* name) {
  return window.findChild<W*>(QString::fromLatin1(name));
}

// Clicks the button of `window` called `name` with the left mouse button, as a user does:
// a disabled button does nothing. Returns false when there is no such button.
bool click(QWidget& window, const char* name);

// A window under test past the start-up gate, with its fake desktop, manual orb clock and
// artwork; a test takes the parts it needs with `auto& [services, timer, assets, window]`.
struct TestWindow {
  std::shared_ptr<FakeDesktopServices> services = std::make_shared<FakeDesktopServices>();
  ManualFrameTimer timer;
  TestAssets assets;
  MorvantaApp window{test_options(services, &timer, assets)};

  TestWindow() { window.check_internet_on_launch(); }
  // Shows the window; returns false when it is not on the screen by Qt Test's deadline.
  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
};

}  // namespace morvanta
