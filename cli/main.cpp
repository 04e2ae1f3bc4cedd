#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define morvanta_isatty _isatty
#define morvanta_fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#define morvanta_isatty isatty
#define morvanta_fileno fileno
#endif

#include "cli/checked_output.h"
#include "cli/cli_options.h"
#include "cli/network_check.h"
#include "cli/output_sink.h"
#include "cli/resume.h"
#include "cli/run_console.h"
#include "cli/verdict_output.h"
#include "morvanta/version.h"
#include "run/verification_run.h"
#include "utils/files/email_loader.h"
#include "utils/files/export_writer.h"
#include "utils/net/descriptor_limit.h"
#include "utils/text/path_text.h"
#include "verifier/email_verifier.h"
#include "verifier/smtp_client.h"

namespace morvanta {

namespace {

// How often the main thread looks at the signals while the run goes on.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
// How long an ending at once waits for the line in hand and the last notices: a write to
// a file or a terminal ends well within it, one that a reader holds up is left.
constexpr auto kTerminationSettle = std::chrono::milliseconds(300);
// Extracted addresses are written in pieces of whole lines of about this size, so that
// output cut short by a failed write ends in a whole line.
constexpr std::size_t kAddressPieceBytes = std::size_t{64} << 10;
constexpr int kExitReadFailed = 1;
constexpr int kExitNetworkBlocked = 1;
constexpr int kExitProxyFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 3;
// 128 and the signal's number, as a shell reports a command that the signal ended.
constexpr int kExitInterrupted = 128 + SIGINT;

std::atomic<int> g_interrupts = 0;
// The signal that asked to end at once (SIGTERM, or SIGHUP), or 0.
std::atomic<int> g_terminated = 0;
// Set while the main thread watches a run: it then ends the run itself, so that the
// output keeps every verdict written. Before that nothing is written yet, and a signal
// ends the process at once.
std::atomic<bool> g_run_watched = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// SIGINT: the first asks the main thread to stop the run, the second to end at once.
// SIGTERM, and SIGHUP (a closed terminal, a dropped ssh session), end at once. Either way
// the main thread keeps what was written.
extern "C" void on_signal(int signal_number) {
  const bool terminate = signal_number != SIGINT;
  if (!g_run_watched) std::_Exit(terminate ? 128 + signal_number : kExitInterrupted);
  if (terminate) {
    g_terminated = signal_number;
  } else {
    ++g_interrupts;
  }
  std::signal(signal_number, on_signal);  // some platforms reset the handler after each signal
}

bool is_terminal(std::FILE* stream) { return morvanta_isatty(morvanta_fileno(stream)) != 0; }

// Whether standard output and standard error are one terminal, where their lines must be
// written in turn by one thread.
bool one_terminal() {
  if (!is_terminal(stdout) || !is_terminal(stderr)) return false;
#ifdef _WIN32
  return true;
#else
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
#endif
}

// Says on stderr why the output failed and returns the exit status of that case.
int report_output_failure(const std::string& why) {
  std::cerr << "morvanta-verify: " << why << "\n";
  return kExitOutputFailed;
}

// Hands each verdict to the console as it arrives, with the progress line, and keeps the
// counts of the run. It never writes itself, so no worker waits for a reader.
// The verdicts that --resume kept: for addresses of the input, and for others.
struct Resumed {
  std::size_t in_input = 0;
  std::size_t not_in_input = 0;
};

class PrintingObserver : public RunObserver {
 public:
  PrintingObserver(RunConsole& console, OutputFormat format, OutputColumns columns,
                   std::size_t total, std::string sender, Resumed resumed)
      : console_(console),
        format_(format),
        columns_(columns),
        total_(total),
        sender_(std::move(sender)),
        resumed_(resumed) {}

  void on_result(RunId, const std::string& email, const CheckResult& result) override {
    std::string line = format_result(format_, columns_, email, result) + line_ending(format_);
    std::lock_guard lock(mutex_);
    ++checked_;
    valid_ += result.verdict.valid() ? 1U : 0U;
    unanswered_ += result.exchanger_unanswered ? 1 : 0;
    refused_ += result.refusal != PolicyRefusal::none ? 1 : 0;
    console_.post_line(std::move(line));
    // Under the lock, so that a later count never gives way to an earlier one.
    std::string progress = "checked " + std::to_string(checked_) + " of " + std::to_string(total_);
    if (resumed_.in_input > 0) progress += " (" + std::to_string(resumed_.in_input) + " resumed)";
    console_.set_progress(std::move(progress));
  }

  void on_smtp_blocked(RunId, std::size_t exchangers) override {
    {
      std::lock_guard lock(mutex_);
      blocked_ = true;
    }
    console_.post_notice(
        "morvanta-verify: outgoing mail connections look blocked on this network: the "
        "connections to " +
        std::to_string(exchangers) +
        " mail exchangers in a row went unanswered on their SMTP ports; verdicts can only "
        "confirm that a domain exists, and each check takes every time-out (see "
        "--check-network)\n");
  }

  void on_resolvers_blocked(RunId, std::size_t) override {
    console_.post_notice(
        "morvanta-verify: the public DNS resolvers do not answer from this network; the "
        "system's resolver is used instead\n");
  }

  void on_policy_refusals(RunId, PolicyRefusal refused, std::size_t exchangers) override {
    const std::string count = std::to_string(exchangers);
    if (refused == PolicyRefusal::sender) {
      console_.post_notice("morvanta-verify: mail exchangers refuse the sender address " + sender_ +
                           ": " + count +
                           " exchangers in a row refused it by their policy, so their mailboxes "
                           "cannot be confirmed with it; give --from an address at a domain "
                           "that receives mail\n");
    } else {
      console_.post_notice(
          "morvanta-verify: mail exchangers refuse this computer's address (it may be on a "
          "block list): " +
          count +
          " exchangers in a row refused it by their policy; their mailboxes cannot be "
          "confirmed from here (--check-network DOMAIN shows an exchanger's greeting)\n");
    }
  }

  void on_proxy_failure(RunId, const std::string& proxy, const std::string& reason) override {
    console_.post_notice("morvanta-verify: proxy " + proxy + ": " + reason +
                         "; it rests while any other proxy carries the checks\n");
  }

  void on_proxy_wait(RunId) override {
    if (!told_proxy_wait_.exchange(true))
      console_.post_notice("morvanta-verify: no proxy answers; the checks wait for one\n");
  }

  void on_driver_returned(RunId) override {
    std::lock_guard lock(mutex_);
    driver_returned_ = true;
    changed_.notify_all();
  }

  // Waits up to `timeout` for the driver's return; returns whether it has returned.
  bool wait_for_return(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return driver_returned_; });
  }

  // Returns the counts of the run as the summary line for stderr.
  std::string summary() {
    const std::size_t written = console_.lines_written();
    std::lock_guard lock(mutex_);
    std::string text;
    // The warning of the run, told again as what it was once the run is over.
    if (blocked_) {
      text +=
          "morvanta-verify: outgoing mail connections looked blocked on this network "
          "during the run: its verdicts could only confirm that a domain exists (see "
          "--check-network)\n";
    }
    text += "morvanta-verify: ";
    const std::size_t resumed = resumed_.in_input + resumed_.not_in_input;
    if (resumed > 0) {
      text += std::to_string(resumed) + " resumed";
      if (resumed_.not_in_input > 0)
        text += " (" + std::to_string(resumed_.not_in_input) + " not in the input)";
      text += ", ";
    }
    text += std::to_string(checked_) + " checked, " + std::to_string(valid_) + " valid, " +
            std::to_string(checked_ - valid_) + " invalid";
    if (unanswered_ > 0)
      text += ", " + std::to_string(unanswered_) + " with no SMTP port answering";
    if (refused_ > 0) text += ", " + std::to_string(refused_) + " refused by policy";
    if (checked_ < total_) text += ", " + std::to_string(total_ - checked_) + " not checked";
    if (written < checked_) text += ", " + std::to_string(checked_ - written) + " not written";
    return text + "\n";
  }

  std::size_t checked() {
    std::lock_guard lock(mutex_);
    return checked_;
  }

 private:
  std::atomic<bool> told_proxy_wait_ = false;
  RunConsole& console_;
  const OutputFormat format_;
  const OutputColumns columns_;
  const std::size_t total_;
  const std::string sender_;
  const Resumed resumed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool driver_returned_ = false;
  std::size_t checked_ = 0;
  std::size_t valid_ = 0;
  std::size_t unanswered_ = 0;
  std::size_t refused_ = 0;
  bool blocked_ = false;  // the run warned that mail connections look blocked
};

// Says on stderr how many matches a reading skipped for being longer than any address.
void report_skipped(std::uint64_t skipped) {
  if (skipped == 0) return;
  std::cerr << "morvanta-verify: skipped " << skipped << " overlong "
            << (skipped == 1 ? "address" : "addresses") << ": more than the " << kMaxAddressLength
            << " characters an address can have" << std::endl;
}

// Returns the addresses to verify: those of the command line, or the distinct ones of the
// file or of standard input. Returns nothing when the input cannot be read, after saying
// why on stderr.
std::optional<std::vector<std::string>> read_addresses(const CliOptions& options) {
  if (options.file.empty()) return options.addresses;
  if (options.file == kStandardStream) {
#ifdef _WIN32
    // Text mode would end the text at a Ctrl-Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    LoadResult loaded = load_emails_from_stream(stdin);
    report_skipped(loaded.skipped);
    if (!loaded.error) return std::move(loaded.addresses);
    std::cerr << "Error reading standard input: " << *loaded.error << std::endl;
    return std::nullopt;
  }
  LoadResult loaded = load_emails(options.file);
  report_skipped(loaded.skipped);
  if (!loaded.error) return std::move(loaded.addresses);
  std::cerr << "Error reading file " << path_text(options.file) << ": " << *loaded.error
            << std::endl;
  return std::nullopt;
}

// Returns where the output goes: standard output, or the file that --output names.
// Throws std::runtime_error when that file cannot be prepared.
std::unique_ptr<OutputSink> open_output(const CliOptions& options) {
  if (options.output.empty() || options.output == kStandardStream)
    return std::make_unique<StreamSink>(stdout);
  // A descriptor of this process's own (/dev/stdout, /dev/fd/3) is the caller's: written
  // through, at its offset, never replaced by a new file.
  if (const std::optional<int> fd = own_descriptor(options.output)) {
    if (*fd == 1) return std::make_unique<StreamSink>(stdout);
    return std::make_unique<DescriptorSink>(*fd);
  }
  return std::make_unique<FileSink>(options.output);
}

// Writes the addresses one a line, in pieces of whole lines; returns false when a write
// failed.
bool write_addresses(OutputSink& sink, const std::vector<std::string>& addresses) {
  std::string piece;
  for (const std::string& email : addresses) {
    (piece += email) += '\n';
    if (piece.size() < kAddressPieceBytes) continue;
    if (!sink.write(piece)) return false;
    piece.clear();
  }
  return piece.empty() || sink.write(piece);
}

// Ends the output; says on stderr why it could not be put in place, if so. Returns
// whether all of it was delivered.
bool finish_output(OutputSink& sink) {
  const std::optional<std::string> why = sink.finish();
  if (why) std::cerr << "morvanta-verify: " << *why << "\n";
  return !why && !sink.failed();
}

// Before anything opens a descriptor or starts a thread: the standard streams, the
// signals and the limit on descriptors as the run needs them.
void prepare_process() {
  // Before anything opens a descriptor: a missing standard one must not be taken.
  prepare_standard_streams();
#ifdef _WIN32
  // The lines go out as written: JSON lines end in LF and CSV records in CR LF on every
  // system, where text mode would add a CR before each LF (CR CR LF for CSV).
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
#ifdef SIGHUP
  std::signal(SIGHUP, on_signal);
#endif
  // Before any thread starts: a run of many workers opens many sockets at once.
  raise_descriptor_limit();
}

// --help or --version; returns the exit status.
int print_help_or_version(const CliOptions& options) {
  CheckedOutput out(stdout);
  const bool written = options.help
                           ? out.write(usage_text())
                           : out.write(std::string("morvanta-verify ") + kMorvantaVersion + "\n");
  return written ? 0 : report_output_failure("cannot write to standard output: " + out.error());
}

// --check-network: prints the table of what answered; returns the exit status.
int print_network_check(const CliOptions& options) {
  const std::vector<NetworkCheckRow> rows = check_network(options.settings, options.check_domain);
  CheckedOutput out(stdout);
  if (!out.write(format_network_table(rows)))
    return report_output_failure("cannot write to standard output: " + out.error());
  const bool fine =
      std::all_of(rows.begin(), rows.end(), [](const NetworkCheckRow& row) { return row.fine; });
  return fine ? 0 : kExitNetworkBlocked;
}

// A proxy that cannot serve is told before any verdict: every verdict through it would
// wait for it. Returns whether every proxy serves, after saying on stderr why one does not.
bool proxies_serve(const CliOptions& options) {
  for (const ProxySettings& proxy : options.settings.proxies) {
    if (const auto why = proxy_failure(options.settings, proxy)) {
      std::cerr << "morvanta-verify: proxy " << proxy_display(proxy) << ": " << *why << "\n";
      return false;
    }
  }
  return true;
}

// Too few descriptors for even one connection: no check could ever make one, and each
// would wait out its shortage. Returns whether there are enough, saying at once if not.
bool enough_descriptors() {
  const std::optional<std::size_t> free = free_descriptors();
  if (!free || *free >= kFewestDescriptorsForACheck) return true;
  std::cerr << "morvanta-verify: too few file descriptors: the limit on open files leaves " << *free
            << " free, and a check needs at least " << kFewestDescriptorsForACheck
            << " (raise the limit, as with ulimit -n)\n";
  return false;
}

// --resume: reads the verdicts of the run to go on with into `resume` and leaves in
// `addresses` those still to check. This comes before the output is opened, which empties
// the partial file they may be in. Without it, says when an interrupted run's verdicts
// are about to be replaced. Returns the exit status when the run cannot go on.
std::optional<int> plan_the_run(const CliOptions& options, const OutputColumns& columns,
                                std::vector<std::string>& addresses, ResumePlan& resume) {
  if (options.resume) {
    if (own_descriptor(options.output)) {
      std::cerr << "morvanta-verify: --resume needs --output naming a file, not a descriptor\n";
      return kExitUsage;
    }
    try {
      resume = plan_resume(options.output, options.format, columns, addresses);
    } catch (const ResumeError& error) {
      std::cerr << "morvanta-verify: --resume: " << error.what() << "\n";
      return kExitUsage;
    }
    addresses = std::move(resume.to_check);
  } else if (!options.extract_only) {
    if (const auto partial = leftover_stage(options.output)) {
      std::error_code ignored;
      if (std::filesystem::file_size(*partial, ignored) > 0)
        std::cerr << "morvanta-verify: " << path_text(*partial)
                  << " held the verdicts of an interrupted run; this run replaces them (with "
                     "--resume it would go on with them)\n";
    }
  }
  return std::nullopt;
}

// --extract-only: writes the addresses and ends the output; returns the exit status.
int print_addresses(OutputSink& sink, const std::vector<std::string>& addresses) {
  if (!write_addresses(sink, addresses)) report_output_failure(sink.failure());
  return finish_output(sink) ? 0 : kExitOutputFailed;
}

// Writes the header, then the verdicts kept from the run gone on with, in pieces of whole
// lines. Returns false when a write failed.
bool write_opening(OutputSink& sink, const CliOptions& options, const OutputColumns& columns,
                   const ResumePlan& resume) {
  std::string opening = output_header(options.format, columns);
  if (!opening.empty()) opening += line_ending(options.format);
  for (const std::string& line : resume.lines) {
    (opening += line) += line_ending(options.format);
    if (opening.size() < kAddressPieceBytes) continue;
    if (!sink.write(opening)) return false;
    opening.clear();
  }
  return opening.empty() || sink.write(opening);
}

// Ends the output once no verdict line is in hand, and tells what went wrong with it that
// was not told yet; returns whether all of it was delivered.
bool end_output(OutputSink& sink, RunConsole& console) {
  const std::optional<std::string> finish_failure = sink.finish();
  if (const auto why = console.take_failure())
    console.post_notice("morvanta-verify: " + *why + "\n");
  if (finish_failure) console.post_notice("morvanta-verify: " + *finish_failure + "\n");
  return !sink.failed() && !finish_failure;
}

// A second Ctrl-C, SIGTERM or SIGHUP ends the process at once: the checks under way are
// abandoned, and the lines not yet written with them. The line in hand is written whole,
// and a file is then put in place; a write that a reader holds up is left as it stands.
[[noreturn]] void end_at_once(OutputSink& sink, RunConsole& console, PrintingObserver& observer,
                              bool quiet) {
  console.close_lines();
  const bool settled = console.wait_lines(kTerminationSettle);
  const bool delivered = settled ? end_output(sink, console) : !sink.failed();
  if (!quiet) console.post_notice(observer.summary());
  console.wait_notices(kTerminationSettle);
  std::_Exit(!delivered ? kExitOutputFailed
                        : (g_terminated != 0 ? 128 + g_terminated : kExitInterrupted));
}

// Watches a started run until it is over: the driver has returned and every verdict line
// is written. A reader that stops reading holds up the console's writer only: this loop
// goes on looking at the signals. Returns whether a Ctrl-C stopped the run.
bool watch_run(VerificationRun& run, PrintingObserver& observer, RunConsole& console,
               OutputSink& sink, bool quiet) {
  bool interrupted = false;
  bool stopping = false;
  while (!(observer.wait_for_return(kSignalPoll) && console.wait_lines(kSignalPoll))) {
    if (g_terminated || g_interrupts > 1) end_at_once(sink, console, observer, quiet);
    if (stopping) continue;
    if (const auto why = console.take_failure()) {
      // Nothing more can be delivered: end the run as Stop does.
      stopping = true;
      run.stop();
      console.post_notice("morvanta-verify: " + *why + "; stopping (checks under way finish)\n");
    } else if (g_interrupts > 0) {
      stopping = interrupted = true;
      run.stop();
      console.post_notice(
          "morvanta-verify: stopping; checks under way finish (Ctrl-C again to quit at "
          "once)\n");
    }
  }
  return interrupted;
}

// Checks `addresses` and watches the run until its driver has returned. Returns whether a
// Ctrl-C stopped it, or nothing when the run could not start, after saying why on stderr.
std::optional<bool> run_checks(const CliOptions& options, const EmailVerifier& verifier,
                               PrintingObserver& observer, RunConsole& console, OutputSink& sink,
                               std::vector<std::string> addresses) {
  const std::size_t total = addresses.size();
  VerificationRun run(
      VerificationRun::ResultFunction(
          [&verifier, catch_all = options.catch_all](const std::string& email, std::stop_token stop,
                                                     const CheckOptions& run_options) {
            CheckOptions check_options = run_options;
            check_options.catch_all = catch_all;
            return verifier.check(email, std::move(stop), check_options);
          }),
      options.settings, observer);
  // A run just made is idle, so it takes the list; a refusal would be a fault here.
  if (!run.set_emails_to_verify(std::move(addresses))) {
    std::cerr << "morvanta-verify: the run did not take the addresses\n";
    return std::nullopt;
  }
  bool started = false;
  // From here on a signal is the main thread's to act on: whatever it ends, the output
  // keeps the verdicts written.
  g_run_watched = true;
  try {
    started = total > 0 && run.start(options.threads);
  } catch (const std::system_error& error) {
    // The system gave no thread for the run's driver: nothing was checked, and a file
    // that --output names stays as it was.
    std::cerr << "morvanta-verify: cannot start the run: " << error.what() << "\n";
    return std::nullopt;
  }
  const bool interrupted = started && watch_run(run, observer, console, sink, options.quiet);
  run.wait_for_driver();
  return interrupted;
}

// Verifies `addresses`, writing each verdict to `sink` as it arrives, with the progress
// line and the summary on stderr; returns the exit status.
int verify_addresses(const CliOptions& options, const OutputColumns& columns, OutputSink& sink,
                     const ResumePlan& resume, std::vector<std::string> addresses) {
  std::optional<RunConsole> console;
  try {
    console.emplace(sink, !options.quiet && is_terminal(stderr), one_terminal());
  } catch (const std::system_error& error) {
    std::cerr << "morvanta-verify: cannot start the run: " << error.what() << "\n";
    return kExitReadFailed;
  }
  std::atomic<bool> told_waiting = false;
  const EmailVerifier verifier(options.from_email, options.settings, [&told_waiting, &console] {
    if (!told_waiting.exchange(true))
      console->post_notice("morvanta-verify: no network connection; waiting for it to return\n");
  });

  const std::size_t total = addresses.size();
  PrintingObserver observer(*console, options.format, columns, total, options.from_email,
                            Resumed{resume.in_input, resume.not_in_input});
  const std::optional<bool> interrupted =
      run_checks(options, verifier, observer, *console, sink, std::move(addresses));
  if (!interrupted) return kExitReadFailed;
  // The sink is the main thread's from here: no line or sync is in hand, and none comes.
  console->close_lines();
  while (!console->wait_lines(kSignalPoll)) {
  }
  // A failure that came with the driver's return, or in the last flush, is told here.
  const bool delivered = end_output(sink, *console);
  console->set_progress("");
  if (!options.quiet) console->post_notice(observer.summary());
  // The console's last lines are written as the process ends; a signal now ends it at once.
  g_run_watched = false;
  console.reset();
  if (!delivered) return kExitOutputFailed;
  if (*interrupted || observer.checked() < total) return kExitInterrupted;
  return 0;
}

}  // namespace

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  prepare_process();
  CliOptions options;
  try {
    options = parse_cli(command_line_arguments(argc, argv));
  } catch (const UsageError& error) {
    std::cerr << "morvanta-verify: " << error.what() << "\n";
    return kExitUsage;
  }
  if (options.help || options.version) return print_help_or_version(options);
  if (options.check_network) return print_network_check(options);
  if (!options.extract_only && !proxies_serve(options)) return kExitProxyFailed;

  std::optional<std::vector<std::string>> addresses = read_addresses(options);
  if (!addresses) return kExitReadFailed;
  if (!options.extract_only && !addresses->empty() && !enough_descriptors()) return kExitReadFailed;

  const OutputColumns columns{options.flags, options.catch_all, options.for_spreadsheet};
  ResumePlan resume;
  if (const std::optional<int> status = plan_the_run(options, columns, *addresses, resume))
    return *status;

  std::unique_ptr<OutputSink> sink;
  try {
    sink = open_output(options);
  } catch (const std::runtime_error& error) {
    return report_output_failure(as_clause(error.what()));
  }
  if (options.extract_only) return print_addresses(*sink, *addresses);

  if (!write_opening(*sink, options, columns, resume)) {
    report_output_failure(sink->failure());
    finish_output(*sink);
    return kExitOutputFailed;
  }
  if (!resume.lines.empty() && !options.quiet && resume.dropped > 0)
    std::cerr << "morvanta-verify: " << resume.dropped << " lines of " << path_text(resume.source)
              << " were no whole verdict and are left out (their addresses are checked)\n";
  return verify_addresses(options, columns, *sink, resume, std::move(*addresses));
}
