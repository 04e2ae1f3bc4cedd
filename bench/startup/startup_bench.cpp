// One start of the window program, measured: startup_bench LAUNCH_NS
//
// LAUNCH_NS is the wall-clock time (CLOCK_REALTIME, nanoseconds) just before this process
// was started; bench/startup/run passes it. The program starts as the real one does, with
// the start-up gate's probe answered by a listener of its own on 127.0.0.1, and prints
//   startup_ms: time from LAUNCH_NS to the first paint of the main screen
//   idle_peak_rss_kb: the process's peak resident set after one second of idling
// then closes the window and ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "app/application.h"
#include "app/morvanta_app.h"
#include "utils/net/connectivity.h"

using namespace morvanta;

namespace {

constexpr int kIdleMs = 1000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A listening socket on 127.0.0.1 with a port the system picks: the kernel completes the
// handshake, which is all the probe needs. Closed when the object goes.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::cerr << "startup_bench: cannot listen on 127.0.0.1\n";
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Returns VmHWM from /proc/self/status in kB, or -1.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = -1;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// Notes the first paint of the window, then idles and ends the event loop.
class FirstPaint : public QObject {
 public:
  FirstPaint(MorvantaApp* window, std::int64_t launch_ns)
      : window_(window), launch_ns_(launch_ns) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && watched == window_ && event->type() == QEvent::Paint) {
      seen_ = true;
      const std::int64_t painted = now_ns();
      // After the paint has been flushed to the screen.
      QTimer::singleShot(0, window_, [this, painted] {
        std::cout << "startup_ms: " << static_cast<double>(painted - launch_ns_) / 1e6 << '\n';
        QTimer::singleShot(kIdleMs, window_, [this] {
          std::cout << "idle_peak_rss_kb: " << peak_rss_kb() << std::endl;
          window_->close();
        });
      });
    }
    return false;
  }

 private:
  MorvantaApp* window_;
  std::int64_t launch_ns_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t launch_ns = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : now_ns();
  LoopbackListener listener;
  QApplication application(argc, argv);

  AppOptions options;
  const std::uint16_t port = listener.port();
  options.connectivity_probe = [port] { return check_internet_connection("127.0.0.1", port); };
  // No run is started; the settings only keep every address on loopback regardless.
  options.verifier_settings.resolvers = {{"127.0.0.1", port}};
  options.verifier_settings.smtp_ports = {port};
  options.verifier_settings.probe = {"127.0.0.1", port};
  options.verifier_settings.probe_fallbacks.clear();

  std::unique_ptr<FirstPaint> watcher;
  const int code = run_application(std::move(options), [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<MorvantaApp*>(w)) {
        watcher = std::make_unique<FirstPaint>(window, launch_ns);
        // Shown already, but painted only once the loop runs: the filter sees the first
        // paint.
        window->installEventFilter(watcher.get());
      }
    }
    return QApplication::exec();
  });
  return code;
}
