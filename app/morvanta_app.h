#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/app_options.h"
#include "app/button_table.h"
#include "app/desktop_services.h"
#include "app/main_screen.h"
#include "app/results_model.h"
#include "app/run_bridge.h"
#include "app/status_texts.h"
#include "run/verification_run.h"
#include "verifier/email_verifier.h"

class QBoxLayout;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QShowEvent;

namespace morvanta {

class ProxyDialog;

// The application's one top-level window and the owner of its state: the verifier, the
// verification run (which holds the address lists, the run flags, the pause gate and the
// progress counter) and every widget of the main screen.
//
// One class, its sources split by concern: morvanta_app.cpp (start-up gate, closing,
// icon), main_screen.cpp (building the screen and the widgets' faces), orb_animation.cpp,
// import_export.cpp, run_controls.cpp (the run buttons and the button table) and
// the reports of a run (RunReportSink).
//
// Everything here runs on the GUI thread. The run's threads report to the RunBridge
// (app/run_bridge.h), the only code they enter; it hands the window the reports that are
// still current, on the GUI thread.
class MorvantaApp : public QWidget, private RunReportSink {
  Q_OBJECT

 public:
  // Sets the title, the size, the taskbar identity (Windows) and the window icon, and makes
  // the application state and the verifier. Does not probe and builds no screen.
  // Icon failures are printed on standard output; nothing else fails but memory.
  explicit MorvantaApp(AppOptions options = {});
  // Ends a run that is still active as closing does, and waits for its driver.
  ~MorvantaApp() override;

  // The start-up gate: probes connectivity; offline, shows the "Connection Error" box and,
  // once it is dismissed, destroys the window (is_destroyed() becomes true); online, builds
  // the main screen.
  void check_internet_on_launch();
  // The close request of the window manager: during a run, asks first ("Quit"); then
  // destroys the window, ending the event loop.
  void on_closing();
  // Returns true once the window has been destroyed by the gate or by closing.
  bool is_destroyed() const { return destroyed_; }

  // Builds the main screen: clears the window, then the sidebar (with the logo or its
  // fallback label), the content area and the footer. A logo that cannot be loaded is
  // printed, shown in the "Error" box and replaced by the label "MORVANTA".
  void build_main_ui();
  // Destroys every widget inside the window and forgets the main screen whole.
  void clear_frame();
  // Removes every row of the results table.
  void clear_table();
  // Adds a row at the bottom of the results table, its status text and colour by `kind`;
  // a table of 51 rows first loses its oldest. The view does not scroll to the new row.
  void add_table_row(const QString& email, RowKind kind, const QString& details);
  // Puts the selected row of the results table on the clipboard as
  // "email<TAB>status<TAB>details"; does nothing when no row is selected.
  void copy_selected_row();
  // Switches the whole application between the dark and the light appearance, with the
  // logo image and the orb canvas background.
  void toggle_mode();
  // Hands a mailto: link to the support mailbox to the desktop's default handler.
  void contact_support();

  // The activity orb: draws one frame and, while turning, schedules the next.
  void draw_orb();
  // Starts turning, if the orb is not turning already.
  void start_animation();
  // Stops turning and draws the still frame 60 ms later.
  void stop_animation();

  // Import Emails: asks for a file and reads it on a thread of its own, the window showing
  // that it is busy meanwhile; when the file holds addresses, makes them the list of the
  // next run and resets the counters and the table; a file without any shows the "Warning"
  // box and changes nothing. Does nothing while a file is being read.
  void import_files();
  // Returns true from the choice of a file until its reading has been dealt with.
  bool is_importing() const { return importing_; }
  // Returns the type of the event that brings a finished reading to the window.
  static int import_done_event_type();
  // Imports the file at `path` as Import Emails does once the user has chosen it: a file
  // opened with the program or dropped on its window. Does nothing while Import Emails is
  // disabled (during a run or another reading).
  void import_path(const QString& path);
  // Export Verified: writes the addresses judged valid so far to a file the user names and
  // offers to open it. Does nothing when there are none; failures show the "Error" box.
  void export_results();
  // Returns whether the run has verdicts for a report.
  bool can_save_report() const;
  // Save report (the table's menu, Ctrl+S): writes every verdict of the run with its reason
  // to a CSV file the user names and offers to open it. Does nothing without verdicts;
  // failures show the "Error" box.
  void save_report();
  // Sizes the window for the screen it opens on: its usual size, or the screen's available
  // area when that is smaller (never below the window's minimum size), centred there.
  void place_on_screen();
  // Start Verification: starts a run of the imported list with the slider's number of
  // workers. Does nothing without addresses; a run that cannot start shows the "Error" box.
  void start_verification();
  // Pause/Resume: closes or opens the pause gate of the active run. Does nothing when no
  // run is active.
  void toggle_pause();
  // Stop: ends the active run (checks under way still finish and are shown). Does nothing
  // when no run is active.
  void stop_verification();
  // Reset: ends any run, empties the result lists, the counters, the bar and the table;
  // the address list stays.
  void reset_verification();

  // Returns the rows of the results table.
  const ResultsModel& results() const { return *results_model_; }
  // Sets the progress bar to `fraction` (0 to 1, clamped). Throws only std::bad_alloc.
  void set_progress(double fraction);
  // Returns the progress bar's value as a fraction from 0 to 1.
  double progress_fraction() const;
  // Returns whether reports of the run's threads are waiting for their way to the screen.
  bool reports_pending() const { return bridge_.pending(); }
  // Returns the object on the GUI thread that the run's reports reach as its events, one
  // per delivery.
  QObject& report_receiver() { return bridge_; }
  // Shows `text` in the status line in `colour` (a colour name or hex value).
  void set_status(const QString& text, const QString& colour);

  // Returns the run: the address lists, the flags, the pause gate and the progress counter.
  VerificationRun& verification_run() { return *verification_run_; }
  const VerificationRun& verification_run() const { return *verification_run_; }
  // Returns whether the activity orb is turning.
  bool animation_running() const { return animation_running_; }
  // Returns the orb's phase in degrees.
  int angle() const { return angle_; }
  // Return the logo images at their display size, or null images when the logo failed.
  const QImage& day_logo() const { return day_logo_; }
  const QImage& night_logo() const { return night_logo_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void customEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void start_import(const QString& path);
  void write_report(const QString& path);
  // Writes the file at `path` with `write`, which returns the count line of the question,
  // then asks whether to open it; failures show the "Error" box.
  void write_and_offer(const QString& path,
                       const std::function<QString(const std::filesystem::path&)>& write);
  // The window's own keys: Ctrl+O, Ctrl+S, Ctrl+Q.
  void add_window_shortcuts();
  // Fits the window's frame into the available area of its screen, once the window
  // manager has given it one; looks again `checks_left` more times while it has none.
  void fit_frame_to_screen(int checks_left);
  void finish_import(const QString& path, LoadResult result);
  void show_import_busy(bool busy);
  void show_import_progress(std::uint64_t done, std::uint64_t total);
  void end_import() noexcept;
  void set_window_icon();
  void build_sidebar(QBoxLayout* root);
  // The content area: the counters, the run buttons, the thread count, the progress bar
  // and the status line, the run's warnings, the results table with its column titles.
  void build_content(QBoxLayout* column);
  void build_counters(QBoxLayout* layout);
  void build_run_buttons(QBoxLayout* layout);
  // The thread count: the slider and its value.
  void build_speed_row(QBoxLayout* layout);
  // The progress bar and the status line.
  void build_progress(QBoxLayout* layout);
  // The run's warnings, hidden until a run finds them, and the proxy's button and line.
  void build_warnings(QBoxLayout* layout);
  void build_table_header(QBoxLayout* layout);
  void build_results_table(QBoxLayout* layout);
  // The table's actions: Copy (Ctrl+C) and Save report, in its context menu.
  void add_row_actions();
  void build_footer(QBoxLayout* column);
  void load_logo_button(QBoxLayout* sidebar);
  void update_logo_image();
  void draw_orb_frame(std::uint64_t generation);
  void schedule_orb_frame(int delay_ms, std::uint64_t generation);
  void destroy_window();
  // RunReportSink: the run's reports, on the GUI thread, that the bridge found current.
  void show_counts() override;
  void show_rows(std::deque<RowReport> rows) override;
  void show_progress(double fraction) override;
  void show_status(const RunStatus& status) override;
  void show_completion(std::size_t total) override;
  void show_smtp_blocked() override;
  void show_resolvers_blocked() override;
  void show_refusal(PolicyRefusal refused) override;
  void set_pause_button(bool paused);
  // Shows or hides the warning that outgoing mail connections look blocked.
  void show_smtp_warning(bool shown);
  // "Use a proxy...": opens the proxy dialog; a proxy taken there serves the next runs.
  void open_proxy_dialog();
  // Shows "Mail through proxy host:port" while the next runs take a proxy.
  void show_proxy_banner();
  // Tells the run's warnings as past once the run has ended (completed or stopped).
  void end_run_warnings();
  // Shows or hides the line that the public resolvers do not answer from this network.
  void show_dns_warning(bool shown);
  // Shows the warning that exchangers refuse this computer, or the sender address.
  void show_refusal_warning(PolicyRefusal refused);
  // Hides every warning of a run: a new run, Reset or an import begins without them.
  void hide_run_warnings();
  // Returns the sender address that the window's checks give.
  std::string sender_address() const;
  // Sets the enabled state of the buttons and the slider to the row of `event` in the
  // button table; the one place where they change.
  void apply_buttons(ScreenEvent event);
  // Returns the enabled state of the buttons and the slider now.
  ButtonStates button_states() const;
  std::filesystem::path resource(const std::string& relative) const;

  // The run's reports on their way from its threads; before the run, which reports to it.
  RunBridge bridge_{*this};
  // The verifier is shared by every check of the run.
  std::unique_ptr<EmailVerifier> verifier_;
  std::unique_ptr<VerificationRun> verification_run_;

  // The activity orb.
  bool animation_running_ = false;
  int angle_ = 0;

  // The logo images at their display size, or null images when the logo failed.
  QImage day_logo_;
  QImage night_logo_;

  // The widgets of the main screen; all null before build_main_ui and after clear_frame.
  MainScreen screen_;
  AppOptions options_;
  QPointer<ProxyDialog> proxy_dialog_;  // made on its first opening, kept for the session
  std::shared_ptr<DesktopServices> services_;
  ResultsModel* results_model_ = nullptr;
  // Bumped by every start of the orb; a frame scheduled under an older number does
  // nothing when it fires, so at most one chain of frames is ever alive.
  std::uint64_t orb_generation_ = 0;
  bool destroyed_ = false;
  bool closing_ = false;
  bool placed_ = false;  // place_on_screen() sized the window; its frame is checked once shown
  // Presses a focused button on Return and Enter, as Space does.
  QObject* return_presses_ = nullptr;
  // The reading of an imported file, and the button states it found and gives back.
  bool importing_ = false;
  ButtonStates before_import_;
  QPointer<QWidget> focus_before_import_;
  std::chrono::steady_clock::time_point import_started_{};
  // Whether the status line shows the reading's progress, and what it showed before.
  bool import_progress_shown_ = false;
  StatusLine status_before_import_;
  std::jthread import_thread_;
};

}  // namespace morvanta
