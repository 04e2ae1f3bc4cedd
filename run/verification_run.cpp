#include "run/verification_run.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "run/check_slots.h"
#include "run/policy_refusal_watch.h"
#include "run/thread_pool.h"
#include "utils/net/descriptor_limit.h"
#include "utils/net/interruptible_sleep.h"
#include "verifier/connectivity_wait.h"
#include "verifier/email_verifier.h"
#include "verifier/proxy_rotation.h"

namespace morvanta {

// What one Start makes: the run's own counter and lock, its cancellation and the flags by
// which the engine tells when its threads have finished.
struct VerificationRun::RunState {
  RunState(RunId run_generation, std::shared_ptr<const std::vector<std::string>> run_emails,
           int workers, std::size_t check_slots, const VerifierSettings& settings)
      : generation(run_generation),
        emails(std::move(run_emails)),
        max_workers(workers),
        slots(check_slots),
        sessions(settings),
        proxies(settings) {}

  const RunId generation;
  // The list as it was at Start; an import replaces the engine's pointer, never this list.
  const std::shared_ptr<const std::vector<std::string>> emails;
  const int max_workers;
  // How many of the workers may check at once: fewer when the descriptors are short.
  CheckSlots slots;
  // The run's SMTP sessions at each exchanger, within what each allows: shared by the
  // checks, so that many workers never flood one exchanger.
  ExchangerSessions sessions;
  // The run's SOCKS5 proxies, taken in turn by the checks; one that fails rests.
  ProxyRotation proxies;
  // Requested when the run ends for any reason. Checks get its token, so that their waits
  // for connectivity end; the monitor's sleeps end with it too.
  std::stop_source stop;
  // Set when Stop, Reset or closing ended the run before its driver finished.
  std::atomic<bool> ended_early = false;
  std::mutex counter_lock;
  std::size_t progress_counter = 0;
  // Held by the monitor while it reports, so that the driver can make sure that no report
  // of the monitor comes after its own last ones.
  std::mutex report_lock;
  // Watches the SMTP stage for outgoing mail connections blocked on this network, and for
  // exchangers that refuse this computer or the sender by their policy.
  SmtpBlockWatch block_watch;
  PolicyRefusalWatch client_refusals{PolicyRefusal::client};
  PolicyRefusalWatch sender_refusals{PolicyRefusal::sender};
  // Watches the MX lookups for a network that lets DNS through only to its own resolver.
  ResolverBlockWatch resolver_watch;
  std::atomic<bool> driver_done = false;
  std::atomic<bool> monitor_done = false;
};

struct VerificationRun::RunThreads {
  std::shared_ptr<RunState> run;
  std::thread driver;
  std::thread monitor;
};

VerificationRun::VerificationRun(CheckFunction check, VerifierSettings settings,
                                 RunObserver& observer, CapacityFunction capacity)
    : VerificationRun(
          ResultFunction([check = std::move(check)](const std::string& email, std::stop_token stop,
                                                    const CheckOptions&) {
            CheckResult result;
            result.verdict = check(email, std::move(stop));
            return result;
          }),
          std::move(settings), observer, std::move(capacity)) {}

VerificationRun::VerificationRun(ResultFunction check, VerifierSettings settings,
                                 RunObserver& observer, CapacityFunction capacity)
    : check_(std::move(check)),
      capacity_(capacity ? std::move(capacity) : CapacityFunction(concurrent_check_capacity)),
      settings_(std::move(settings)),
      proxies_(settings_.proxies),
      observer_(observer) {}

VerificationRun::~VerificationRun() noexcept {
  close();
  wait_for_driver();
  std::vector<std::unique_ptr<RunThreads>> threads;
  {
    std::lock_guard lock(state_mutex_);
    threads.swap(threads_);
  }
  for (auto& entry : threads) {
    // Every driver has returned, so every run's stop has been requested and each monitor
    // is at most one probe away from its end.
    entry->run->stop.request_stop();
    if (entry->monitor.joinable()) entry->monitor.join();
    if (entry->driver.joinable()) entry->driver.join();
  }
}

bool VerificationRun::set_emails_to_verify(std::vector<std::string> emails) {
  auto list = std::make_shared<const std::vector<std::string>>(std::move(emails));
  std::lock_guard lock(state_mutex_);
  if (is_verifying_) return false;
  emails_to_verify_ = std::move(list);
  lists_.clear();
  return true;
}

std::size_t VerificationRun::total() const {
  std::lock_guard lock(state_mutex_);
  return emails_to_verify_ ? emails_to_verify_->size() : 0;
}

bool VerificationRun::start(int max_workers) {
  std::lock_guard lock(state_mutex_);
  if (closed_ || is_verifying_ || !emails_to_verify_ || emails_to_verify_->empty()) return false;
  max_workers = std::clamp(max_workers, kMinWorkers, kMaxWorkers);
  prune_finished_locked();
  // Room for the new entry first: once its threads run, storing it must not fail.
  threads_.reserve(threads_.size() + 1);

  user_stopped_ = false;
  is_verifying_ = true;
  pause_event_.set();
  is_paused_ = false;
  const RunId generation = lists_.clear();
  // Every check holds a few sockets at once; never more checks than the descriptors left
  // can serve, or sockets fail for want of one and the failures look like verdicts.
  const std::size_t workers =
      std::min(static_cast<std::size_t>(max_workers), emails_to_verify_->size());
  const std::size_t slots = std::clamp<std::size_t>(capacity_(workers), 1, workers);
  // The proxies chosen for the runs from now on; the rest is the engine's own.
  VerifierSettings run_settings = settings_;
  run_settings.proxies = proxies_;
  auto run =
      std::make_shared<RunState>(generation, emails_to_verify_, max_workers, slots, run_settings);
  current_run_ = run;

  auto entry = std::make_unique<RunThreads>();
  entry->run = run;
  try {
    entry->driver = std::thread([this, run] { run_verification_process(run); });
  } catch (...) {
    is_verifying_ = false;
    end_current_run_locked();
    throw;
  }
  start_network_monitor(*entry);
  threads_.push_back(std::move(entry));
  return true;
}

bool VerificationRun::toggle_pause() {
  std::lock_guard lock(state_mutex_);
  if (!is_verifying_) return is_paused_;
  if (is_paused_) {
    is_paused_ = false;
    pause_event_.set();
  } else {
    is_paused_ = true;
    pause_event_.clear();
  }
  // A pause holds back the checks that wait for a place at their exchanger too: no new
  // session begins there until Resume (or Stop, which ends the waits).
  if (current_run_) current_run_->sessions.hold(is_paused_);
  return is_paused_;
}

bool VerificationRun::stop() {
  std::lock_guard lock(state_mutex_);
  if (!is_verifying_) return false;
  user_stopped_ = true;
  is_verifying_ = false;
  // Tasks waiting at the gate wake up and end without a check.
  pause_event_.set();
  end_current_run_locked();
  return true;
}

void VerificationRun::reset() {
  std::lock_guard lock(state_mutex_);
  end_current_run_locked();
  is_verifying_ = false;
  is_paused_ = false;
  pause_event_.set();
  lists_.clear();
}

void VerificationRun::close() {
  std::lock_guard lock(state_mutex_);
  closed_ = true;
  is_verifying_ = false;
  pause_event_.set();
  end_current_run_locked();
}

void VerificationRun::wait_for_driver() {
  // A driver may be started while others are joined, so look again until none is left.
  while (true) {
    std::vector<std::thread> drivers;
    {
      std::lock_guard lock(state_mutex_);
      for (auto& entry : threads_) {
        if (entry->driver.joinable()) drivers.push_back(std::move(entry->driver));
      }
    }
    if (drivers.empty()) return;
    for (auto& driver : drivers) driver.join();
  }
}

bool VerificationRun::is_current(RunId run, ReportKind kind) const {
  if (kind == ReportKind::result) return lists_.generation() == run;
  {
    std::lock_guard lock(state_mutex_);
    if (!current_run_ || current_run_->generation != run || current_run_->ended_early ||
        lists_.generation() != run) {
      return false;
    }
  }
  switch (kind) {
    case ReportKind::status:
      return is_verifying_;
    case ReportKind::paused:
      return is_verifying_ && is_paused_;
    case ReportKind::resumed:
      return is_verifying_ && !is_paused_;
    case ReportKind::result:
    case ReportKind::completion:
      break;
  }
  return true;
}

bool VerificationRun::is_active(const RunState& run) const {
  // is_verifying alone is not enough: after Stop and a new Start it is set again, for the
  // new run, while this run's tasks must still end uncounted.
  return is_verifying_ && !run.stop.stop_requested();
}

void VerificationRun::end_current_run_locked() {
  // A run whose driver has already finished is left as it ended.
  if (!current_run_ || current_run_->stop.stop_requested()) return;
  current_run_->ended_early = true;
  current_run_->stop.request_stop();
}

void VerificationRun::prune_finished_locked() {
  std::erase_if(threads_, [](const std::unique_ptr<RunThreads>& entry) {
    if (!entry->run->driver_done || !entry->run->monitor_done) return false;
    // Both bodies have returned; the joins only collect the threads.
    if (entry->driver.joinable()) entry->driver.join();
    if (entry->monitor.joinable()) entry->monitor.join();
    return true;
  });
}

void VerificationRun::run_verification_process(const std::shared_ptr<RunState>& run) {
  const RunId generation = run->generation;
  const std::size_t total = run->emails->size();
  // progress_counter starts at 0 under a counter_lock of its own: both belong to `run`.
  if (is_active(*run)) {
    observer_.on_status(generation, RunStatus::verifying_with(run->max_workers));
  }

  {
    // What each task needs, kept small so that a queued task stores no heap block.
    struct TaskContext {
      VerificationRun* engine;
      RunState* run;
    };
    const TaskContext context{this, run.get()};
    const TaskContext* shared_context = &context;

    std::optional<ThreadPool> pool;
    try {
      pool.emplace(std::min<std::size_t>(static_cast<std::size_t>(run->max_workers), total));
    } catch (const std::system_error&) {
      // Not a single worker thread: the driver checks the addresses itself, one by one,
      // so that no address goes without its verdict.
    }
    for (const std::string& email : *run->emails) {
      if (pool) {
        pool->submit([shared_context, &email] {
          shared_context->engine->verify_single_email(*shared_context->run, email);
        });
      } else {
        verify_single_email(*run, email);
      }
    }
    if (pool) pool->wait_idle();
  }

  bool completed = false;
  {
    std::lock_guard lock(state_mutex_);
    // A run ended early has handed is_verifying to its ender, and maybe to a newer run.
    // Every Start, Reset or import that begins a newer generation also ends this run early
    // or replaces it, so a run still current here owns the current result lists.
    if (!run->ended_early && current_run_ == run) {
      is_verifying_ = false;
      completed = true;
    }
    run->stop.request_stop();
  }
  {
    // A monitor report under way ends before the completion; later ones see the run over.
    std::lock_guard report(run->report_lock);
  }
  if (completed) {
    observer_.on_complete(generation, total);
  }
  observer_.on_driver_returned(generation);
  run->driver_done = true;
}

CheckResult VerificationRun::checked_result(RunState& run, const std::string& email,
                                            bool& cancelled) {
  const auto error_result = [](std::string message) {
    CheckResult result;
    result.verdict = {VerdictKind::check_error, std::move(message)};
    return result;
  };
  try {
    // The port attempts of the check tell a blocked network long before its verdict does.
    CheckOptions options;
    options.sessions = &run.sessions;
    options.proxies = &run.proxies;
    options.on_proxy_failure = [this, &run](const ProxySettings& proxy, const std::string& why) {
      observer_.on_proxy_failure(run.generation, proxy_display(proxy), why);
    };
    options.on_proxy_wait = [this, &run] { observer_.on_proxy_wait(run.generation); };
    options.on_port_attempt = [this, &run](const std::string& exchanger, bool answered) {
      if (run.block_watch.record_attempt(exchanger, answered))
        observer_.on_smtp_blocked(run.generation, SmtpBlockWatch::kUnansweredExchangers);
    };
    return check_(email, run.stop.get_token(), options);
  } catch (const VerificationCancelled& error) {
    // Only a wait that this run's end cancelled leaves the address without a verdict.
    if (run.stop.stop_requested()) {
      cancelled = true;
      return {};
    }
    return error_result(std::string("Error: ") + error.what());
  } catch (const std::exception& error) {
    return error_result(std::string("Error: ") + error.what());
  } catch (...) {
    return error_result("Error: unknown error");
  }
}

void VerificationRun::verify_single_email(RunState& run, const std::string& email) {
  if (!is_active(run)) return;
  // A task waiting for a slot has not begun, so the gate below still holds it back when a
  // pause comes meanwhile; a stop ends the wait at once, uncounted.
  const CheckSlot slot(run.slots, run.stop.get_token());
  if (!slot) return;
  // The gate is looked at only here, before the check: a pause holds back the tasks not
  // yet begun and lets the checks under way run to their end.
  if (!pause_event_.is_set()) {
    observer_.on_status(run.generation, {RunStatus::Kind::paused});
    pause_event_.wait(run.stop.get_token());
  }
  if (!is_active(run)) return;

  bool cancelled = false;
  const CheckResult result = checked_result(run, email, cancelled);
  if (cancelled) return;

  // Recorded and shown even when the run was stopped meanwhile; dropped only when Reset,
  // an import or a new Start has emptied the lists since.
  if (lists_.append(run.generation, email, result.verdict)) {
    observer_.on_counts(run.generation);
    observer_.on_result(run.generation, email, result);
    if (run.block_watch.record(result))
      observer_.on_smtp_blocked(run.generation, SmtpBlockWatch::kUnansweredExchangers);
    for (PolicyRefusalWatch* watch : {&run.client_refusals, &run.sender_refusals}) {
      if (watch->record(result))
        observer_.on_policy_refusals(run.generation, watch->refused(),
                                     PolicyRefusalWatch::kRefusingExchangers);
    }
    if (run.resolver_watch.record(email, result))
      observer_.on_resolvers_blocked(run.generation, ResolverBlockWatch::kSystemAnsweredDomains);
  }

  // Reported under the lock, so that the bar never steps back and its last value is 1.
  std::lock_guard lock(run.counter_lock);
  if (!is_active(run)) return;
  const std::size_t counter = ++run.progress_counter;
  observer_.on_progress(run.generation,
                        static_cast<double>(counter) / static_cast<double>(run.emails->size()));
}

void VerificationRun::start_network_monitor(RunThreads& threads) {
  RunState* run = threads.run.get();
  try {
    threads.monitor = std::thread([this, run] { monitor_network(*run); });
  } catch (const std::system_error&) {
    // The monitor only reports; the run goes on without it.
    run->monitor_done = true;
  }
}

void VerificationRun::monitor_network(RunState& run) {
  // A probe that this computer could not make says nothing: it counts as an answer, so
  // that a lack of descriptors is never shown as a lost network.
  const auto probe = [this] {
    const ProbeOutcome outcome = probe_connectivity_outcome(settings_);
    return outcome.reachable || static_cast<bool>(outcome.local_failure);
  };
  const auto report = [this, &run](RunStatus::Kind status, bool unless_paused) {
    std::lock_guard lock(run.report_lock);
    if (!is_active(run) || (unless_paused && is_paused_)) return;
    observer_.on_status(run.generation, {status});
  };
  const std::stop_token stop = run.stop.get_token();

  // The monitor only reports: the checks themselves wait inside the verifier until the
  // network is back. It ends with its own run, so a monitor never outlives its run by
  // more than one probe.
  while (is_active(run)) {
    if (!probe()) {
      report(RunStatus::Kind::network_lost, false);
      bool up = probe();
      while (!up && is_active(run)) {
        if (!sleep_unless_stopped(stop, settings_.monitor_down_interval)) break;
        up = probe();
      }
      if (up) report(RunStatus::Kind::verifying_again, true);
    }
    if (!sleep_unless_stopped(stop, settings_.monitor_interval)) break;
  }
  run.monitor_done = true;
}

void VerificationRun::set_proxies(std::vector<ProxySettings> proxies) {
  proxies_ = std::move(proxies);
}

}  // namespace morvanta
