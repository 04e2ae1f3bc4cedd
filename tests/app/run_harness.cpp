/*
 * Drives a whole window in tests and reads back what it shows. The constructor puts a fake
 * desktop, a manual timer and a controllable check into the window's options, builds the window
 * and has it check the internet. A test then imports addresses through a real file and a button
 * click, and takes snapshots of the widgets and the result rows as plain values to compare. The
 * snapshots look widgets up by name, so those strings must match the names the window gives them.
 */
#include "run_harness.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>

#include "app/results_model.h"

namespace morvanta {

namespace {

// Returns the colour of a style-sheet rule, e.g. "color: orange" or "background-color: #..".
QString rule_colour(const QString& sheet, const QString& pattern) {
  // The pattern needs one capture group, which holds the colour; a sheet without a match gives an
  // empty string.
  const QRegularExpressionMatch m = QRegularExpression(pattern).match(sheet);
  return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

QString describe(const RunScreen& s) {
  const auto on = [](bool b) { return b ? QStringLiteral("on") : QStringLiteral("off"); };
  // The first arg call fills %1 to %9 in one pass, and the second fills the lowest markers left,
  // %10 to %13.
  return QStringLiteral(
             "start %1, import %2, pause %3 \"%4\" %5/%6, stop %7, reset %8, slider %9, "
             "export %10, status \"%11\" %12, orb %13")
      .arg(on(s.start), on(s.import), on(s.pause), s.pause_text, s.pause_colour, s.pause_hover,
           on(s.stop), on(s.reset), on(s.slider))
      .arg(on(s.export_), s.status, s.status_colour,
           s.orb_turning ? QStringLiteral("turning") : QStringLiteral("still"));
}

RunHarness::RunHarness(bool holding, ImportLoader loader,
                       std::chrono::milliseconds import_progress_delay)
    : services_(std::make_shared<FakeDesktopServices>()), check_(holding) {
  AppOptions options = test_options(services_, &timer_, assets_);
  options.check = check_.function();
  options.loader = std::move(loader);
  options.import_progress_delay = import_progress_delay;
  window_ = std::make_unique<MorvantaApp>(std::move(options));
  window_->check_internet_on_launch();
}

RunHarness::~RunHarness() {
  // The window waits for its run's driver, and the driver for the held checks.
  check_.release_all();
  // Destroying the window here, not with the other members, keeps the timer and the check alive
  // until it is gone.
  window_.reset();
}

QString RunHarness::path(const QString& name) const { return files_.filePath(name); }

QString RunHarness::write_file(const QString& name, const QByteArray& text) const {
  QFile file(path(name));
  // A failed open or a short write gives an empty path. On success the file is flushed and closed
  // as the function returns, before the caller can use the path.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
  return file.fileName();
}

void RunHarness::import(const std::vector<std::string>& emails, const QString& name) {
  QByteArray text;
  for (const std::string& email : emails) text += QByteArray::fromStdString(email) + '\n';
  services_->paths.push_back(write_file(name, text));
  // A failed QVERIFY leaves only this method, so the calling test runs on without the import
  // finished.
  QVERIFY(click(*window_, "import_btn"));
  finish_import(*window_);
}

RunScreen RunHarness::screen() const {
  const MorvantaApp& w = *window_;
  RunScreen s;
  s.start = named<QPushButton>(w, "start_btn")->isEnabled();
  s.import = named<QPushButton>(w, "import_btn")->isEnabled();
  s.pause = named<QPushButton>(w, "pause_btn")->isEnabled();
  s.stop = named<QPushButton>(w, "stop_btn")->isEnabled();
  s.reset = named<QPushButton>(w, "reset_btn")->isEnabled();
  s.slider = named<QSlider>(w, "thread_slider")->isEnabled();
  s.export_ = named<QPushButton>(w, "export_btn")->isEnabled();
  s.pause_text = named<QPushButton>(w, "pause_btn")->text();
  const QString sheet = named<QPushButton>(w, "pause_btn")->styleSheet();
  // Takes the first rule that opens with a background colour, so the normal rule must precede the
  // hover one: "{ background-color: #112233 } :hover:enabled { background-color: #445566 }" gives
  // #112233 here and #445566 below.
  s.pause_colour = rule_colour(sheet, QStringLiteral("\\{ background-color: (#[0-9a-f]{6})"));
  s.pause_hover =
      rule_colour(sheet, QStringLiteral(":hover:enabled \\{ background-color: (#[0-9a-f]{6})"));
  s.status = named<QLabel>(w, "status_label")->text();
  // The colour as the window named it; the shade drawn depends on the appearance.
  s.status_colour = named<QLabel>(w, "status_label")->property("tone").toString();
  s.orb_turning = w.animation_running();
  return s;
}

QStringList RunHarness::rows() const {
  QStringList out;
  const ResultsModel& model = window_->results();
  for (int i = 0; i < model.row_count(); ++i) {
    const ResultRow& r = model.row(i);
    // Read through the model's role, as a view would get it; a row comes out as
    // "email|status|details".
    const QString status = model.data(model.index(i), ResultsModel::StatusRole).toString();
    out.push_back(r.email + QLatin1Char('|') + status + QLatin1Char('|') + r.details);
  }
  return out;
}

}  // namespace morvanta
