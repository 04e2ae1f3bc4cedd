#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define morvanta_isatty _isatty
#define morvanta_fileno _fileno
#else
#include <unistd.h>
#define morvanta_isatty isatty
#define morvanta_fileno fileno
#endif

#include "cli/cli_options.h"
#include "cli/verdict_output.h"
#include "run/verification_run.h"
#include "utils/descriptor_limit.h"
#include "utils/email_loader.h"
#include "verifier/email_verifier.h"

namespace {

// How often the main thread looks at Ctrl-C while the run goes on.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
constexpr int kExitInterrupted = 130;

std::atomic<int> g_interrupts = 0;

// The first Ctrl-C asks the main thread to stop the run; the second ends the process.
extern "C" void on_interrupt(int) {
  if (g_interrupts.fetch_add(1) >= 1) std::_Exit(kExitInterrupted);
  std::signal(SIGINT, on_interrupt);  // some platforms reset the handler after each signal
}

bool is_terminal(std::FILE* stream) { return morvanta_isatty(morvanta_fileno(stream)) != 0; }

// Prints each verdict as it arrives and, on a terminal, a progress line on stderr.
class PrintingObserver : public RunObserver {
 public:
  PrintingObserver(OutputFormat format, std::size_t total)
      : format_(format), total_(total), progress_line_(is_terminal(stderr)) {}

  void on_row(RunId, const std::string& email, const Verdict& verdict) override {
    std::lock_guard lock(mutex_);
    ++printed_;
    valid_ += verdict.status ? 1 : 0;
    if (progress_line_) std::cerr << "\r\033[K" << std::flush;
    std::cout << format_verdict(format_, email, verdict) << std::endl;
    if (progress_line_) std::cerr << "checked " << printed_ << " of " << total_ << std::flush;
  }

  void on_driver_returned(RunId) override {
    std::lock_guard lock(mutex_);
    driver_returned_ = true;
    returned_.notify_all();
  }

  // Waits up to `timeout` for the driver's return; returns whether it has returned.
  bool wait_for_return(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return returned_.wait_for(lock, timeout, [this] { return driver_returned_; });
  }

  void finish_progress_line() {
    std::lock_guard lock(mutex_);
    if (progress_line_ && printed_ > 0) std::cerr << "\r\033[K" << std::flush;
  }

  std::size_t printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  std::size_t valid() {
    std::lock_guard lock(mutex_);
    return valid_;
  }

 private:
  const OutputFormat format_;
  const std::size_t total_;
  const bool progress_line_;
  std::mutex mutex_;
  std::condition_variable returned_;
  bool driver_returned_ = false;
  std::size_t printed_ = 0;
  std::size_t valid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, on_interrupt);
  // Before any thread starts: a run of many workers opens many sockets at once.
  raise_descriptor_limit();
  CliOptions options;
  try {
    options = parse_cli(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "morvanta-verify: " << error.what() << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  std::vector<std::string> addresses = options.addresses;
  if (!options.file.empty()) {
    LoadResult loaded = load_emails(options.file);
    if (loaded.error) {
      std::cerr << "Error reading file " << options.file << ": " << *loaded.error << std::endl;
      return 1;
    }
    addresses = std::move(loaded.addresses);
    if (options.extract_only) {
      std::string out;
      for (const auto& email : addresses) (out += email) += '\n';
      std::cout << out << std::flush;
      return 0;
    }
  }

  std::atomic<bool> told_waiting = false;
  const EmailVerifier verifier(options.from_email, options.settings, [&told_waiting] {
    if (!told_waiting.exchange(true))
      std::cerr << "morvanta-verify: no network connection; waiting for it to return\n";
  });

  const std::string header = output_header(options.format);
  if (!header.empty()) std::cout << header << std::endl;

  const std::size_t total = addresses.size();
  PrintingObserver observer(options.format, total);
  bool interrupted = false;
  {
    VerificationRun run(
        [&verifier](const std::string& email, std::stop_token stop) {
          return verifier.verify(email, std::move(stop));
        },
        options.settings, observer);
    run.set_emails_to_verify(std::move(addresses));
    bool started = false;
    try {
      started = total > 0 && run.start(options.threads);
    } catch (const std::system_error& error) {
      // The system gave no thread for the run's driver: nothing was checked.
      std::cerr << "morvanta-verify: cannot start the run: " << error.what() << "\n";
      return 1;
    }
    if (started) {
      while (!observer.wait_for_return(kInterruptPoll)) {
        if (g_interrupts > 0 && !interrupted) {
          interrupted = true;
          run.stop();
          observer.finish_progress_line();
          std::cerr << "morvanta-verify: stopping; checks under way finish (Ctrl-C again "
                       "to quit at once)\n";
        }
      }
    }
    run.wait_for_driver();
  }
  observer.finish_progress_line();

  const std::size_t printed = observer.printed();
  const std::size_t valid = observer.valid();
  std::cerr << "morvanta-verify: " << printed << " checked, " << valid << " valid, "
            << printed - valid << " invalid";
  if (printed < total) std::cerr << ", " << total - printed << " not checked";
  std::cerr << "\n";
  if (interrupted || printed < total) return kExitInterrupted;
  return 0;
}
