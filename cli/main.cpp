#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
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

#include "cli/checked_output.h"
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
constexpr int kExitOutputFailed = 3;

std::atomic<int> g_interrupts = 0;

// The first Ctrl-C asks the main thread to stop the run; the second ends the process.
extern "C" void on_interrupt(int) {
  if (g_interrupts.fetch_add(1) >= 1) std::_Exit(kExitInterrupted);
  std::signal(SIGINT, on_interrupt);  // some platforms reset the handler after each signal
}

bool is_terminal(std::FILE* stream) { return morvanta_isatty(morvanta_fileno(stream)) != 0; }

// Says on stderr why standard output failed and returns the exit status of that case.
int report_output_failure(const CheckedOutput& out) {
  std::cerr << "morvanta-verify: cannot write to standard output: " << out.error() << "\n";
  return kExitOutputFailed;
}

// Prints each verdict as it arrives and, on a terminal, a progress line on stderr. After a
// failed write it prints nothing more; the owner learns of it through wait_for_return()
// and output_failure(), and stops the run.
class PrintingObserver : public RunObserver {
 public:
  PrintingObserver(CheckedOutput& out, OutputFormat format, std::size_t total)
      : out_(out), format_(format), total_(total), progress_line_(is_terminal(stderr)) {}

  void on_row(RunId, const std::string& email, const Verdict& verdict) override {
    std::lock_guard lock(mutex_);
    ++checked_;
    valid_ += verdict.status ? 1 : 0;
    if (out_.failed()) return;
    if (progress_line_) std::cerr << "\r\033[K" << std::flush;
    if (out_.write(format_verdict(format_, email, verdict) + '\n')) {
      ++written_;
    } else {
      changed_.notify_all();
    }
    if (progress_line_) std::cerr << "checked " << checked_ << " of " << total_ << std::flush;
  }

  void on_driver_returned(RunId) override {
    std::lock_guard lock(mutex_);
    driver_returned_ = true;
    changed_.notify_all();
  }

  // Waits up to `timeout` for the driver's return or a failure not yet taken by
  // output_failure(); returns whether the driver has returned.
  bool wait_for_return(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [this] { return driver_returned_ || (out_.failed() && !failure_taken_); });
    return driver_returned_;
  }

  // Returns the reason of a failed write the first time it is asked after one, else nothing.
  std::optional<std::string> output_failure() {
    std::lock_guard lock(mutex_);
    if (!out_.failed() || failure_taken_) return std::nullopt;
    failure_taken_ = true;
    return out_.error();
  }

  void finish_progress_line() {
    std::lock_guard lock(mutex_);
    if (progress_line_ && checked_ > 0) std::cerr << "\r\033[K" << std::flush;
  }

  std::size_t checked() {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  std::size_t valid() {
    std::lock_guard lock(mutex_);
    return valid_;
  }
  std::size_t written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  CheckedOutput& out_;
  const OutputFormat format_;
  const std::size_t total_;
  const bool progress_line_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool driver_returned_ = false;
  bool failure_taken_ = false;
  std::size_t checked_ = 0;
  std::size_t valid_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a missing standard one must not be taken.
  prepare_standard_streams();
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
  CheckedOutput out(stdout);
  if (options.help) return out.write(kUsage) ? 0 : report_output_failure(out);

  std::vector<std::string> addresses = options.addresses;
  if (!options.file.empty()) {
    LoadResult loaded = load_emails(options.file);
    if (loaded.error) {
      std::cerr << "Error reading file " << options.file << ": " << *loaded.error << std::endl;
      return 1;
    }
    addresses = std::move(loaded.addresses);
    if (options.extract_only) {
      std::string text;
      for (const auto& email : addresses) (text += email) += '\n';
      return out.write(text) ? 0 : report_output_failure(out);
    }
  }

  std::atomic<bool> told_waiting = false;
  const EmailVerifier verifier(options.from_email, options.settings, [&told_waiting] {
    if (!told_waiting.exchange(true))
      std::cerr << "morvanta-verify: no network connection; waiting for it to return\n";
  });

  const std::string header = output_header(options.format);
  if (!header.empty() && !out.write(header + '\n')) return report_output_failure(out);

  const std::size_t total = addresses.size();
  PrintingObserver observer(out, options.format, total);
  bool interrupted = false;
  bool stopping = false;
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
        if (stopping) continue;
        if (const auto why = observer.output_failure()) {
          // Nothing more can be delivered: end the run as Stop does.
          stopping = true;
          run.stop();
          observer.finish_progress_line();
          std::cerr << "morvanta-verify: cannot write to standard output: " << *why
                    << "; stopping (checks under way finish)\n";
        } else if (g_interrupts > 0) {
          stopping = interrupted = true;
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
  // A failure that came with the driver's return, or in this last flush, is told here.
  out.flush();
  if (const auto why = observer.output_failure())
    std::cerr << "morvanta-verify: cannot write to standard output: " << *why << "\n";

  const std::size_t checked = observer.checked();
  const std::size_t valid = observer.valid();
  const std::size_t written = observer.written();
  std::cerr << "morvanta-verify: " << checked << " checked, " << valid << " valid, "
            << checked - valid << " invalid";
  if (checked < total) std::cerr << ", " << total - checked << " not checked";
  if (written < checked) std::cerr << ", " << checked - written << " not written";
  std::cerr << "\n";
  if (out.failed()) return kExitOutputFailed;
  if (interrupted || checked < total) return kExitInterrupted;
  return 0;
}
