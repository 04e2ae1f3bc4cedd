#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "run/manual_reset_event.h"
#include "run/report_kind.h"
#include "run/resolver_block_watch.h"
#include "run/result_lists.h"
#include "run/run_id.h"
#include "run/run_observer.h"
#include "run/smtp_block_watch.h"
#include "run/workers.h"
#include "verifier/check_result.h"
#include "verifier/exchanger_sessions.h"
#include "verifier/settings.h"
#include "verifier/verdict.h"

namespace morvanta {

// The verification run, without any widget: the address list, the result lists, the run
// flags, the pause gate, the driver with its pool of workers, and the network monitor.
//
// The owner (the window, or morvanta-verify) calls the operations below from one thread
// of its own; the run's threads report through a RunObserver. Each run carries the
// generation that its Start began (see run_id.h): a run ended early by Stop, Reset or
// closing never counts in a later run's progress, never ends it, stops its orb or
// announces its completion; and once Reset, an import or a new Start has emptied the
// result lists, the late verdicts of earlier runs are dropped, so the lists hold only the
// current run's verdicts.
class VerificationRun {
 public:
  // Judges one address. May throw VerificationCancelled (verifier/email_verifier.h) when
  // the token is requested while the check waits for connectivity; such a check has no
  // verdict. Any other exception becomes the verdict (false, "Error: {error}").
  using CheckFunction = std::function<Verdict(const std::string&, std::stop_token)>;
  // Judges one address as CheckFunction does and tells what the check learned beside the
  // verdict; the run watches that for blocked outgoing mail connections (SmtpBlockWatch),
  // and the port attempts that the check tells through the options it is given (their
  // on_port_attempt, which the check must call as EmailVerifier::check does); the options
  // also carry the run's sessions at each exchanger, which the check keeps to.
  using ResultFunction =
      std::function<CheckResult(const std::string&, std::stop_token, const CheckOptions&)>;
  // Given the run's worker count, returns how many checks may be under way at once (1 to
  // that count); by default what the process's descriptors allow.
  using CapacityFunction = std::function<std::size_t(std::size_t)>;

  // Uses `check` for every address, `settings` for the network monitor (probe target,
  // probe timeout, monitor intervals) and the limits of the sessions at each exchanger,
  // and reports to `observer`, which must outlive this
  // object. `capacity` is asked at each Start; empty means concurrent_check_capacity
  // (utils/net/descriptor_limit.h). Never fails except for memory.
  VerificationRun(CheckFunction check, VerifierSettings settings, RunObserver& observer,
                  CapacityFunction capacity = {});
  // The same with a check that tells its CheckResult.
  VerificationRun(ResultFunction check, VerifierSettings settings, RunObserver& observer,
                  CapacityFunction capacity = {});
  // Ends an active run as closing does, waits for every driver (checks under way finish;
  // waits for connectivity are cancelled) and joins every monitor, which takes at most one
  // connectivity probe. Never throws.
  ~VerificationRun() noexcept;
  VerificationRun(const VerificationRun&) = delete;
  VerificationRun& operator=(const VerificationRun&) = delete;

  // The import: replaces `emails_to_verify`, empties both result lists and begins a new
  // generation. Returns false, changing nothing, while a run is active.
  [[nodiscard]] bool set_emails_to_verify(std::vector<std::string> emails);
  // Returns the length of `emails_to_verify`.
  std::size_t total() const;

  // The state part of Start: clears `user_stopped`, sets `is_verifying`, opens the gate,
  // clears `is_paused`, empties the result lists (a new generation), then starts the
  // driver with `max_workers` (clamped to 1..100) and the network monitor. Sends no
  // progress: the bar keeps its value until the first check of the new run is counted.
  // Returns false, doing nothing, when the list is empty, a run is active or close() was
  // called; throws std::system_error when no thread can be started (the run is then over).
  [[nodiscard]] bool start(int max_workers);
  // Pause when running, resume when paused; returns the new `is_paused`. While paused, a
  // check that waits for a place at its exchanger goes on waiting (ExchangerSessions::hold).
  // Does nothing and returns `is_paused` when no run is active.
  bool toggle_pause();
  // The state part of Stop: sets `user_stopped`, clears `is_verifying`, opens the gate and
  // cancels the checks' waits for connectivity. Returns false, doing nothing, when no run
  // is active.
  bool stop();
  // The state part of Reset: ends any run as closing does, clears `is_paused`, opens the
  // gate, empties both result lists (a new generation). The address list stays.
  void reset();
  // The state part of closing the window during a run: clears `is_verifying`, opens the
  // gate and cancels the checks' waits for connectivity, without setting `user_stopped`.
  // No run can be started afterwards.
  void close();
  // Blocks until every driver started so far has returned, and with it its pool. Call it
  // from the owner's thread, never from an observer call.
  void wait_for_driver();

  // Returns a copy of `verified_emails` as it is now.
  std::vector<std::string> copy_verified() const { return lists_.copy_verified(); }
  // Returns a copy of `failed_emails` as it is now.
  std::vector<std::string> copy_failed() const { return lists_.copy_failed(); }
  // Returns every verdict of the current run so far, in the order they arrived, with its
  // message.
  std::vector<VerdictEntry> copy_verdicts() const { return lists_.copy_verdicts(); }
  // Returns the lengths of `verified_emails` and `failed_emails` as they are now.
  ResultCounts counts() const { return lists_.counts(); }

  // Returns the flag of that name.
  bool is_verifying() const { return is_verifying_; }

  // Sets the SOCKS5 proxies of the runs that start from now on (none: direct); a run
  // under way keeps its own. Call from the thread that starts runs.
  void set_proxies(std::vector<ProxySettings> proxies);
  // Returns the proxies that the next run takes.
  const std::vector<ProxySettings>& proxies() const { return proxies_; }
  bool is_paused() const { return is_paused_; }
  bool user_stopped() const { return user_stopped_; }
  // Returns whether the pause gate is open.
  bool pause_gate_open() const { return pause_event_.is_set(); }
  // Returns the current generation: that of the last Start, Reset or import.
  RunId generation() const { return lists_.generation(); }

  // Returns whether a report of `run` of that kind, posted elsewhere before being shown,
  // is still to be shown now: a result while the result lists are still that run's (a
  // value counted before a Stop is still shown); the completion while, besides, the run
  // was not ended early by Stop, Reset or closing; a status while, besides, the run is
  // active, "Paused" only while paused and the other kind of resumed only while not.
  // Thread-safe; once false for a report, it stays false.
  bool is_current(RunId run, ReportKind kind) const;

 private:
  struct RunState;
  struct RunThreads;

  void run_verification_process(const std::shared_ptr<RunState>& run);
  void verify_single_email(RunState& run, const std::string& email);
  void start_network_monitor(RunThreads& threads);
  void monitor_network(RunState& run);

  bool is_active(const RunState& run) const;
  void end_current_run_locked();
  void prune_finished_locked();
  CheckResult checked_result(RunState& run, const std::string& email, bool& cancelled);

  const ResultFunction check_;
  const CapacityFunction capacity_;
  const VerifierSettings settings_;
  std::vector<ProxySettings> proxies_;  // of the next run
  RunObserver& observer_;

  ResultLists lists_;  // verified_emails, failed_emails
  std::atomic<bool> is_verifying_ = false;
  std::atomic<bool> is_paused_ = false;
  std::atomic<bool> user_stopped_ = false;
  ManualResetEvent pause_event_{true};

  // Guards the fields below and orders Start, Stop, Reset, import, close and the end of
  // each driver against each other.
  mutable std::mutex state_mutex_;
  std::shared_ptr<const std::vector<std::string>> emails_to_verify_;
  std::shared_ptr<RunState> current_run_;
  std::vector<std::unique_ptr<RunThreads>> threads_;
  bool closed_ = false;
};

}  // namespace morvanta
