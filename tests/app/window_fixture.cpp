#include "window_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include "app/application.h"
#include "app/theme.h"
#include "support/file_names.h"
#include "support/loopback_settings.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "utils/files/resource_path.h"

namespace morvanta {

FrameTimer ManualFrameTimer::timer() {
  return [this](int delay_ms, std::function<void()> action) {
    pending_.push_back({now_ + delay_ms, sequence_++, std::move(action)});
  };
}

void ManualFrameTimer::advance_to(int ms) {
  for (;;) {
    auto next =
        std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
          return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
    if (next == pending_.end() || next->due > ms) break;
    now_ = next->due;
    std::function<void()> action = std::move(next->action);
    pending_.erase(next);
    action();
  }
  now_ = ms;
}

CoutCapture::CoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}

CoutCapture::~CoutCapture() { std::cout.rdbuf(saved_); }

TestAssets::TestAssets(const std::string& folder)
    : root_(folder.empty() ? scratch() : scratch() / utf8_path(folder)) {
  std::filesystem::create_directories(path(""));
  write_image("daylogo.png", QSize(64, 64), QColor(Qt::red));
  write_image("nightlogo.png", QSize(64, 64), QColor(Qt::blue));
  write_image("icon1.png", QSize(32, 32), QColor(Qt::green));
  write_image("icon.ico", QSize(32, 32), QColor(Qt::darkGreen));
}

std::filesystem::path TestAssets::scratch() const {
  return std::filesystem::path(QDir::toNativeSeparators(dir_.path()).toStdU16String());
}

TestAssets::~TestAssets() {
  std::error_code ignored;
  if (root_ != scratch()) std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TestAssets::path(const std::string& name) const {
  return root_ / "assets" / name;
}

void TestAssets::write_image(const std::string& name, QSize size, const QColor& colour) const {
  QImage image(size, QImage::Format_RGBA8888);
  image.fill(colour);
  // Through the bytes: the folder's name need not be one that a QString can hold.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, name.ends_with(".ico") ? "ICO" : "PNG");
  std::ofstream(path(name), std::ios::binary) << bytes.toStdString();
}

void TestAssets::write_garbage(const std::string& name) const {
  std::ofstream(path(name), std::ios::binary) << "this is not an image\n";
}

void TestAssets::remove(const std::string& name) const { std::filesystem::remove(path(name)); }

void TestAssets::copy_fonts() {
  std::filesystem::create_directories(path("fonts"));
  for (const char* face : {"Roboto-Regular.ttf", "Roboto-Bold.ttf"}) {
    std::filesystem::copy_file(resource_path(std::string("assets/fonts/") + face),
                               path("fonts") / face);
  }
  own_fonts_ = true;
}

std::function<std::filesystem::path(const std::string&)> TestAssets::resolver() const {
  return
      [root = root_, own_fonts = own_fonts_](const std::string& relative) -> std::filesystem::path {
        // The fonts come from the shipped artwork so that the text looks as in the program.
        if (!own_fonts && relative.starts_with("assets/fonts/")) return resource_path(relative);
        // As resource_path does: the system's own separators throughout.
        return (root / relative).make_preferred();
      };
}

AppOptions test_options(const std::shared_ptr<FakeDesktopServices>& services,
                        ManualFrameTimer* timer, const TestAssets& assets) {
  // One connectivity target for the whole binary; a run's monitor probes it.
  static TcpTarget target;
  static const TempResolvConf resolv_conf;
  AppOptions options;
  options.services = services;
  options.connectivity_probe = [] { return true; };
  options.resource_path = assets.resolver();
  if (timer != nullptr) options.frame_timer = timer->timer();
  options.verifier_settings = loopback_settings(target.port(), resolv_conf.path());
  options.check = [](const std::string&, std::stop_token) {
    return Verdict{VerdictKind::check_error, "test"};
  };
  return options;
}

void prepare_test_application() {
  static bool prepared = false;
  if (!prepared) {
    prepare_application();
    prepared = true;
  }
  set_appearance_mode(Appearance::Dark);
}

bool wait_for(const std::function<bool()>& done, int deadline_ms) {
  return QTest::qWaitFor(done, deadline_ms);
}

bool finish_import(MorvantaApp& window) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFailureDeadlineMs);
  while (window.is_importing()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::sendPostedEvents(&window, MorvantaApp::import_done_event_type());
    if (window.is_importing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool click(QWidget& window, const char* name) {
  auto* button = named<QAbstractButton>(window, name);
  if (button == nullptr) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

AppOptions live_options(const std::shared_ptr<FakeDesktopServices>& services,
                        const VerifierSettings& settings) {
  AppOptions options;
  options.services = services;
  options.connectivity_probe = [] { return true; };
  options.verifier_settings = settings;
  return options;
}

}  // namespace morvanta
