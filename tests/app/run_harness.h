#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "app/morvanta_app.h"
#include "fake_desktop_services.h"
#include "run/held_check.h"
#include "window_fixture.h"

namespace morvanta {

// What the run's part of the main screen shows at one moment: the button table's columns,
// the Pause button's face, the status line and the orb.
struct RunScreen {
  bool start = false;
  bool import = false;
  bool pause = false;
  bool stop = false;
  bool reset = false;
  bool slider = false;
  bool export_ = false;
  QString pause_text;
  QString pause_colour;  // the Pause button's colour, "#rrggbb"
  QString pause_hover;   // and its hover colour
  QString status;
  QString status_colour;  // the status line's colour as set, a name or "#rrggbb"
  bool orb_turning = false;

  friend bool operator==(const RunScreen&, const RunScreen&) = default;
};

// Returns a one-line description of `screen` for failure messages.
QString describe(const RunScreen& screen);

// A window on its main screen with the fake desktop, a manual orb clock and a check that
// the test holds and releases (tests/run/held_check.h).
class RunHarness {
 public:
  // `holding`: whether checks wait for their release (else they return at once with
  // HeldCheck::scripted_verdict: valid for addresses starting "ok"). `loader`: the reading
  // of imported files; empty: the program's own. `import_progress_delay`: how long an import
  // runs before its progress is shown.
  explicit RunHarness(bool holding = true, ImportLoader loader = {},
                      std::chrono::milliseconds import_progress_delay = kImportProgressDelay);
  // Lets every held check go, then closes the window and waits for its run.
  ~RunHarness();
  RunHarness(const RunHarness&) = delete;
  RunHarness& operator=(const RunHarness&) = delete;

  MorvantaApp& window() { return *window_; }
  FakeDesktopServices& services() { return *services_; }
  HeldCheck& check() { return check_; }

  // Writes `emails`, one a line, to a file called `name` and imports it with the Import
  // button (the fake dialog answers with the file); returns once the import took effect.
  void import(const std::vector<std::string>& emails, const QString& name = "list.txt");
  // Destroys the window, as the program does once its event loop has ended.
  void destroy_window() { window_.reset(); }
  // Writes `text` to a file called `name` in the harness's folder; returns its path.
  QString write_file(const QString& name, const QByteArray& text) const;
  // Returns a path in the harness's folder (no file is made).
  QString path(const QString& name) const;

  // Returns the run's part of the screen as it is now.
  RunScreen screen() const;
  // Returns the rows of the table as "email|status|details".
  QStringList rows() const;

 private:
  std::shared_ptr<FakeDesktopServices> services_;
  ManualFrameTimer timer_;
  TestAssets assets_;
  QTemporaryDir files_;
  HeldCheck check_;
  std::unique_ptr<MorvantaApp> window_;
};

}  // namespace morvanta
