// Benchmarks of the verification run, printing `name: value unit` lines.
//
//   run_bench efficiency WORKERS ADDRESSES
//     A run of ADDRESSES checks through a real EmailVerifier against the loopback DNS
//     and SMTP servers, with the random delay of 50 to 200 ms before each check. Prints
//     the dialogue time of one check measured alone, the checks per second of the run, and
//     their ratio to the ideal WORKERS / (mean random delay + dialogue time).
//   run_bench engine WORKERS ADDRESSES
//     The same with a check that only sleeps the random delay plus 3 ms: the engine's own
//     share of any shortfall.
//   run_bench throttled WORKERS ADDRESSES ALLOWED DELAY_MS quit|close
//     A run of ADDRESSES mailboxes that all exist at one exchanger that allows ALLOWED
//     sessions at once on the first of four ports (the others refuse), answers each
//     reply after DELAY_MS, and greets a session beyond them with 421, then waits for
//     QUIT or closes; every other setting is the program's own. Once with the checks kept to the
//     run's sessions at each exchanger, once without (as the checks were before they kept to them).
//     Prints for each the "Valid" count, the time, the most sessions the exchanger saw at once
//     (in all, and once its first 421 had been answered) and how many it turned away.
//   run_bench memory ADDRESSES
//     A run of ADDRESSES instant checks with 100 workers; prints the peak resident size.
//   run_bench long WORKERS ADDRESSES WINDOW
//     A long run through a real EmailVerifier as in `efficiency`, with the probe aimed at
//     the resolver's TCP port as the real one is. Prints the efficiency over the last
//     WINDOW verdicts against the first WINDOW (a run that wears out local ports or
//     descriptors slows down towards its end), and the TIME_WAIT sockets that the run
//     left on the client side toward the probe target and toward the exchanger, read
//     from the kernel's table.
//   run_bench proxy WORKERS ADDRESSES [PORT]
//     The efficiency run twice: direct, and through a SOCKS5 proxy on 127.0.0.1 (at PORT,
//     a real one that the caller started, else the tests' scripted one), with the addresses
//     resolved here. Prints each run's figures as `efficiency` does, the latency that the
//     proxy adds to one check's dialogue, and the ratio of the two runs' checks per second.
//   run_bench silent_resolver WORKERS ADDRESSES
//     A run of ADDRESSES checks at healthy domains asked of seven loopback resolvers, one
//     of which never answers, with the program's own DNS timings and random delay. Prints
//     how many verdicts were healthy (the exchanger's own answer) and how many ended in
//     "DNS Resolution Failed", the run's time, and the mean and slowest check.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/run_observer.h"
#include "run/verification_run.h"
#include "support/dns_server.h"
#include "support/loopback_settings.h"
#include "support/smtp_server.h"
#include "support/socks5_proxy.h"
#include "support/tcp_states.h"
#include "support/tcp_target.h"
#include "support/temp_resolv_conf.h"
#include "verifier/email_verifier.h"
#include "verifier/random.h"

using namespace morvanta;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The random delay of every check, as the program has it.
constexpr milliseconds kDelayMin{50};
constexpr milliseconds kDelayMax{200};
// Generous limits: on loopback nothing comes near them, unless the machine stalls.
constexpr milliseconds kNetworkTimeout{5000};
constexpr int kDomains = 20;
constexpr int kFirstExchanger = 10;  // domain d's exchanger is 127.0.0.(10 + d)
constexpr int kCalibrationChecks = 200;
constexpr int kMemoryWorkers = 100;
// The fixed stand-in for the dialogue in the engine-only run.
constexpr milliseconds kFakeDialogue{3};

// Counts what the run reports and keeps nothing else.
class CountingObserver : public RunObserver {
 public:
  void on_row(RunId, const std::string&, const Verdict& verdict) override {
    (verdict.valid() ? valid : invalid).fetch_add(1, std::memory_order_relaxed);
    if (verdict.kind == VerdictKind::valid) confirmed.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> valid = 0;      // status true
  std::atomic<std::size_t> invalid = 0;    // status false
  std::atomic<std::size_t> confirmed = 0;  // "Valid": the exchanger accepted the mailbox
};

// Counts as CountingObserver does and records when each verdict arrived.
class TimingObserver : public CountingObserver {
 public:
  explicit TimingObserver(std::size_t count) : arrivals_(count) {}
  void on_row(RunId run, const std::string& email, const Verdict& verdict) override {
    CountingObserver::on_row(run, email, verdict);
    const std::size_t slot = next_.fetch_add(1, std::memory_order_relaxed);
    if (slot < arrivals_.size()) arrivals_[slot] = Clock::now();
  }
  // The arrival times in order; call once the run is over.
  std::vector<Clock::time_point> arrivals() const {
    std::vector<Clock::time_point> sorted(
        arrivals_.begin(),
        arrivals_.begin() + static_cast<std::ptrdiff_t>(std::min(next_.load(), arrivals_.size())));
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::vector<Clock::time_point> arrivals_;
  std::atomic<std::size_t> next_ = 0;
};

std::string address(std::size_t i) {
  // Local parts past the short-string size, as real addresses mostly are.
  return "person." + std::to_string(i) + "@domain" + std::to_string(i % kDomains) + ".test";
}

std::vector<std::string> addresses(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(address(i));
  return out;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The address of the exchanger of domain `d`: each domain has one of its own, as a run
// toward many exchangers meets them.
std::string exchanger_address(int d) { return "127.0.0." + std::to_string(kFirstExchanger + d); }

// The loopback world of the efficiency run: one DNS server with an MX record per domain,
// whose TCP port is also the connectivity probe's target (as the real probe connects to a
// public resolver's port 53), and an SMTP server per domain, on an address of its own,
// that accepts every third of `count` addresses and refuses the others.
struct LoopbackWorld {
  explicit LoopbackWorld(std::size_t count)
      : smtp(make_scripts(count), SmtpServer::Family::ipv4_only) {
    for (int d = 0; d < kDomains; ++d) {
      const std::string domain = "domain" + std::to_string(d) + ".test";
      dns.set_mx(domain, {{10, "mx." + domain}});
      exchangers.push_back(
          std::make_unique<SmtpServer>(make_scripts(count), exchanger_address(d), smtp.ports()));
    }
  }

  static std::vector<SmtpScript> make_scripts(std::size_t count) {
    SmtpScript script;
    script.rcpt = SmtpAnswer::reply(550, "no such user");
    for (std::size_t i = 0; i < count; i += 3) {
      script.rcpt_by_address[address(i)] = SmtpAnswer::reply(250);
    }
    return {script};
  }

  VerifierSettings settings(milliseconds delay_min, milliseconds delay_max) {
    // The probe connects to the resolver's TCP port, as the real one does to port 53.
    VerifierSettings s = loopback_settings(dns.port(), resolv_conf.path());
    s.resolvers = {{"127.0.0.1", dns.port()}};
    s.dns_server_timeout = kNetworkTimeout;
    s.dns_lifetime = kNetworkTimeout;
    s.smtp_ports = smtp.ports();
    s.smtp_timeout = kNetworkTimeout;
    for (int d = 0; d < kDomains; ++d) {
      s.exchanger_hosts["mx.domain" + std::to_string(d) + ".test."] = {exchanger_address(d)};
    }
    s.delay_min = delay_min;
    s.delay_max = delay_max;
    return s;
  }

  DnsServer dns;
  TempResolvConf resolv_conf{dns.port()};
  SmtpServer smtp;  // on 127.0.0.1: holds the port numbers that the exchangers share
  std::vector<std::unique_ptr<SmtpServer>> exchangers;
};

// What one timed run gave.
struct RunFigures {
  double elapsed_s = 0;  // from Start until the driver returned
  double busy_s = 0;     // summed over the checks, inside them
  std::size_t valid = 0;
  std::size_t invalid = 0;
  std::size_t confirmed = 0;
};

// A check that keeps to the run's sessions at each exchanger, or ignores them.
using SessionCheck =
    std::function<Verdict(const std::string&, std::stop_token, const CheckOptions&)>;

// Returns the check of `verifier`, kept to the run's sessions when `keep_to_sessions`.
SessionCheck verifier_check(const EmailVerifier& verifier, bool keep_to_sessions = true) {
  return [&verifier, keep_to_sessions](const std::string& email, std::stop_token stop,
                                       const CheckOptions& options) {
    return verifier.check(email, std::move(stop), keep_to_sessions ? options : CheckOptions{})
        .verdict;
  };
}

RunFigures timed_run(const SessionCheck& check, const VerifierSettings& settings, int workers,
                     const std::vector<std::string>& emails) {
  const std::size_t count = emails.size();
  CountingObserver observer;
  // Time spent inside the checks, to tell the pool's idle time from slower checks.
  std::atomic<std::int64_t> busy_ns = 0;
  VerificationRun run(
      VerificationRun::ResultFunction([&check, &busy_ns](const std::string& email,
                                                         std::stop_token stop,
                                                         const CheckOptions& options) {
        const auto begin = Clock::now();
        CheckResult result;
        result.verdict = check(email, stop, options);
        busy_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
        return result;
      }),
      settings, observer);
  run.set_emails_to_verify(emails);
  const auto start = Clock::now();
  if (!run.start(workers)) throw std::runtime_error("the run did not start");
  run.wait_for_driver();
  RunFigures figures;
  figures.elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  figures.busy_s = static_cast<double>(busy_ns.load()) / 1e9;
  figures.valid = observer.valid;
  figures.invalid = observer.invalid;
  figures.confirmed = observer.confirmed;
  if (figures.valid + figures.invalid != count) {
    throw std::runtime_error(std::to_string(figures.valid + figures.invalid) + " of " +
                             std::to_string(count) + " addresses got a verdict");
  }
  return figures;
}

void print_figures(const std::string& name, int workers, std::size_t count, double dialogue_s,
                   const RunFigures& figures) {
  const double mean_delay_s = std::chrono::duration<double>(kDelayMin + kDelayMax).count() / 2;
  const double rate = static_cast<double>(count) / figures.elapsed_s;
  const double ideal = workers / (mean_delay_s + dialogue_s);
  std::printf("%s_dialogue_time_t%d: %.3f ms\n", name.c_str(), workers, dialogue_s * 1000);
  std::printf("%s_checks_per_second_t%d: %.1f checks/s (%zu addresses, %zu valid)\n", name.c_str(),
              workers, rate, count, figures.valid);
  std::printf("%s_efficiency_t%d: %.3f ratio\n", name.c_str(), workers, rate / ideal);
  // How long a check took inside the run, and how much of the workers' time went to checks:
  // the efficiency is their product, so these two tell slower checks from idle workers.
  std::printf("%s_check_time_in_run_t%d: %.1f ms\n", name.c_str(), workers,
              figures.busy_s / static_cast<double>(count) * 1000);
  std::printf("%s_worker_utilisation_t%d: %.3f ratio\n", name.c_str(), workers,
              figures.busy_s / (workers * figures.elapsed_s));
}

int efficiency(int workers, std::size_t count) {
  LoopbackWorld world(count);

  // The dialogue alone: the same checks without the random delay, one at a time.
  const EmailVerifier quick(EmailVerifier::kDefaultFromEmail,
                            world.settings(milliseconds(0), milliseconds(0)));
  const auto calibration_start = Clock::now();
  for (int i = 0; i < kCalibrationChecks; ++i) (void)quick.verify(address(i));
  const double dialogue_s =
      std::chrono::duration<double>(Clock::now() - calibration_start).count() / kCalibrationChecks;

  const VerifierSettings settings = world.settings(kDelayMin, kDelayMax);
  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  const RunFigures figures =
      timed_run(verifier_check(verifier), settings, workers, addresses(count));
  print_figures("run", workers, count, dialogue_s, figures);
  return 0;
}

// The dialogue time of one check alone and the run's checks per second, direct or through
// the proxy at 127.0.0.1:`proxy_port` (0: direct); prints the figures under `name`.
std::pair<double, double> measured_run(LoopbackWorld& world, const std::string& name, int workers,
                                       std::size_t count, std::uint16_t proxy_port) {
  const auto with_proxy = [proxy_port](VerifierSettings settings) {
    if (proxy_port != 0) settings.proxies = {{"127.0.0.1", proxy_port, false, {}, {}}};
    return settings;
  };
  const EmailVerifier quick(EmailVerifier::kDefaultFromEmail,
                            with_proxy(world.settings(milliseconds(0), milliseconds(0))));
  const auto calibration_start = Clock::now();
  for (int i = 0; i < kCalibrationChecks; ++i) (void)quick.verify(address(i));
  const double dialogue_s =
      std::chrono::duration<double>(Clock::now() - calibration_start).count() / kCalibrationChecks;
  const VerifierSettings settings = with_proxy(world.settings(kDelayMin, kDelayMax));
  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  const RunFigures figures =
      timed_run(verifier_check(verifier), settings, workers, addresses(count));
  print_figures(name, workers, count, dialogue_s, figures);
  return {dialogue_s, static_cast<double>(count) / figures.elapsed_s};
}

int proxy_run(int workers, std::size_t count, std::uint16_t port) {
  LoopbackWorld world(count);
  std::optional<ScriptedProxy> scripted;
  const std::uint16_t proxy_port = port != 0 ? port : scripted.emplace().port();
  const auto direct = measured_run(world, "proxy_direct", workers, count, 0);
  const auto through =
      measured_run(world, port != 0 ? "proxy_real" : "proxy_scripted", workers, count, proxy_port);
  std::printf("proxy_added_latency_t%d: %.3f ms\n", workers, (through.first - direct.first) * 1000);
  std::printf("proxy_rate_ratio_t%d: %.3f ratio\n", workers, through.second / direct.second);
  return 0;
}

// The engine alone: a check that sleeps the random delay plus a fixed dialogue time.
int engine_only(int workers, std::size_t count) {
  TcpTarget target;
  const TempResolvConf resolv_conf;
  const VerifierSettings settings = loopback_settings(target.port(), resolv_conf.path());
  const auto check = [](const std::string& email, std::stop_token, const CheckOptions&) {
    std::this_thread::sleep_for(std::chrono::duration<double>(random_uniform(0.050, 0.200)) +
                                kFakeDialogue);
    return email.size() % 3 == 0 ? Verdict{VerdictKind::valid, "Valid"}
                                 : Verdict{VerdictKind::user_not_found, "User Not Found"};
  };
  const RunFigures figures = timed_run(check, settings, workers, addresses(count));
  print_figures("engine", workers, count, std::chrono::duration<double>(kFakeDialogue).count(),
                figures);
  return 0;
}

int long_run(int workers, std::size_t count, std::size_t window) {
  if (window == 0 || 2 * window > count)
    throw std::runtime_error("WINDOW must be at most half of ADDRESSES");
  LoopbackWorld world(count);
  const VerifierSettings settings = world.settings(kDelayMin, kDelayMax);
  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
  TimingObserver observer(count);
  const SessionCheck check = verifier_check(verifier);
  VerificationRun run(
      VerificationRun::ResultFunction(
          [&check](const std::string& email, std::stop_token stop, const CheckOptions& options) {
            CheckResult result;
            result.verdict = check(email, std::move(stop), options);
            return result;
          }),
      settings, observer);
  run.set_emails_to_verify(addresses(count));
  const auto start = Clock::now();
  if (!run.start(workers)) throw std::runtime_error("the run did not start");
  run.wait_for_driver();
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  const auto arrivals = observer.arrivals();
  if (arrivals.size() != count) throw std::runtime_error("not every address got a verdict");

  const double first_s = std::chrono::duration<double>(arrivals[window - 1] - start).count();
  const double last_s =
      std::chrono::duration<double>(arrivals[count - 1] - arrivals[count - window - 1]).count();
  const double mean_delay_s = std::chrono::duration<double>(kDelayMin + kDelayMax).count() / 2;
  std::printf("run_long_elapsed_t%d_%zu: %.1f s (%zu valid)\n", workers, count, elapsed_s,
              observer.valid.load());
  std::printf("run_long_first_%zu_checks_per_second: %.1f checks/s\n", window,
              static_cast<double>(window) / first_s);
  std::printf("run_long_last_%zu_checks_per_second: %.1f checks/s\n", window,
              static_cast<double>(window) / last_s);
  std::printf("run_long_last_to_first_efficiency: %.3f ratio\n", first_s / last_s);
  std::printf("run_long_ideal_ratio_first_%zu: %.3f ratio\n", window,
              (static_cast<double>(window) / first_s) / (workers / mean_delay_s));

  std::vector<TcpEnd> exchangers;
  for (const auto& address : world.smtp.addresses())
    for (const auto port : world.smtp.ports()) exchangers.push_back({address, port});
  const auto probe_waits = client_sockets_toward({{"127.0.0.1", world.dns.port()}});
  const auto smtp_waits = client_sockets_toward(exchangers);
  if (probe_waits && smtp_waits) {
    std::printf("run_long_client_time_wait_probe: %zu sockets\n", probe_waits->time_wait);
    std::printf("run_long_client_time_wait_smtp: %zu sockets\n", smtp_waits->time_wait);
  }
  return 0;
}

// One exchanger that limits the sessions of a client, with every mailbox of the run.
int throttled(int workers, std::size_t count, std::size_t allowed, milliseconds delay,
              bool closes) {
  constexpr int kPorts = 4;  // as many as the program's ports
  DnsServer dns;
  const TempResolvConf resolv_conf{dns.port()};
  dns.set_mx("big.test", {{10, "mx.big.test"}});
  SmtpScript over_limit;
  over_limit.greeting = SmtpAnswer::reply(421, "4.7.0 Too many concurrent SMTP connections");
  if (closes) over_limit.greeting = over_limit.greeting.then_close();
  std::vector<std::string> emails;
  for (std::size_t i = 0; i < count; ++i)
    emails.push_back("person." + std::to_string(i) + "@big.test");

  for (const bool kept : {false, true}) {
    const SmtpServer keeper(std::vector<SmtpScript>(kPorts, SmtpScript::refusing_port()),
                            SmtpServer::Family::ipv4_only);
    // As most exchangers do: the first port serves, the others refuse.
    std::vector<SmtpScript> scripts(kPorts, SmtpScript::refusing_port());
    scripts.front() = SmtpScript{}.slowed(delay);
    SmtpServer exchanger(scripts, "127.0.0.2", keeper.ports());
    exchanger.limit_sessions(allowed, over_limit.slowed(delay));
    // The program's own settings but for where the servers are.
    VerifierSettings settings;
    settings.resolvers = {{"127.0.0.1", dns.port()}};
    settings.system_resolv_conf = resolv_conf.path();
    settings.probe = {"127.0.0.1", dns.port()};
    settings.smtp_ports = keeper.ports();
    settings.helo_name = "probe.example.test";
    settings.exchanger_hosts["mx.big.test."] = {"127.0.0.2"};
    const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, settings);
    const RunFigures figures = timed_run(verifier_check(verifier, kept), settings, workers, emails);
    const char* name = kept ? "limited" : "unlimited";
    const char* variant = closes ? "close" : "quit";
    std::printf("run_throttled_%s_%s_confirmed_valid_t%d: %zu of %zu addresses\n", variant, name,
                workers, figures.confirmed, count);
    std::printf("run_throttled_%s_%s_time_t%d: %.1f s\n", variant, name, workers,
                figures.elapsed_s);
    const SmtpServer::SessionFigures seen = exchanger.session_figures();
    std::printf("run_throttled_%s_%s_most_sessions_t%d: %zu sessions (allows %zu)\n", variant, name,
                workers, seen.most, allowed);
    // Once the first session turned away has ended, the client has had its 421.
    std::printf("run_throttled_%s_%s_most_sessions_after_421_t%d: %zu sessions (allows %zu)\n",
                variant, name, workers, seen.most_after_told, allowed);
    std::printf("run_throttled_%s_%s_turned_away_t%d: %zu sessions\n", variant, name, workers,
                seen.over_limit);
  }
  return 0;
}

// Seven resolvers as the program has seven, the last one silent for every name, and one
// exchanger that accepts every recipient.
int silent_resolver(int workers, std::size_t count) {
  constexpr int kResolvers = 7;
  std::vector<std::unique_ptr<DnsServer>> resolvers;
  for (int r = 0; r < kResolvers; ++r) resolvers.push_back(std::make_unique<DnsServer>());
  SmtpScript accept_all;
  accept_all.rcpt = SmtpAnswer::reply(250);
  SmtpServer smtp({accept_all}, SmtpServer::Family::ipv4_only);
  const TempResolvConf resolv_conf(resolvers.front()->port());

  VerifierSettings s = loopback_settings(resolvers.front()->port(), resolv_conf.path());
  const VerifierSettings program;
  s.dns_server_timeout = program.dns_server_timeout;
  s.dns_lifetime = program.dns_lifetime;
  s.smtp_ports = smtp.ports();
  s.smtp_timeout = kNetworkTimeout;
  s.delay_min = kDelayMin;
  s.delay_max = kDelayMax;
  for (int d = 0; d < kDomains; ++d) {
    const std::string domain = "domain" + std::to_string(d) + ".test";
    for (int r = 0; r < kResolvers; ++r) {
      if (r == kResolvers - 1) {
        resolvers[static_cast<std::size_t>(r)]->set_silent(domain);
      } else {
        resolvers[static_cast<std::size_t>(r)]->set_mx(domain, {{10, "mx." + domain}});
      }
    }
    s.exchanger_hosts["mx." + domain + "."] = smtp.addresses();
  }
  for (const auto& resolver : resolvers) s.resolvers.push_back({"127.0.0.1", resolver->port()});

  const EmailVerifier verifier(EmailVerifier::kDefaultFromEmail, s);
  std::atomic<std::size_t> dns_failed = 0;
  std::atomic<std::size_t> healthy = 0;
  std::mutex times_lock;
  std::vector<double> check_s;
  // The checks keep to no session limit, as when this figure was first taken: it is
  // about the resolvers.
  const RunFigures figures = timed_run(
      [&](const std::string& email, std::stop_token stop, const CheckOptions&) {
        const auto begin = Clock::now();
        Verdict verdict = verifier.verify(email, stop);
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        if (verdict.kind == VerdictKind::dns_failed) ++dns_failed;
        if (verdict.kind == VerdictKind::valid) ++healthy;
        std::lock_guard lock(times_lock);
        check_s.push_back(took);
        return verdict;
      },
      s, workers, addresses(count));
  std::sort(check_s.begin(), check_s.end());
  std::printf("silent_resolver_healthy_verdicts_t%d: %zu of %zu addresses\n", workers,
              healthy.load(), count);
  std::printf("silent_resolver_dns_failed_t%d: %zu addresses\n", workers, dns_failed.load());
  std::printf("silent_resolver_run_time_t%d: %.1f s\n", workers, figures.elapsed_s);
  std::printf("silent_resolver_mean_check_t%d: %.0f ms\n", workers,
              figures.busy_s / static_cast<double>(count) * 1000);
  std::printf("silent_resolver_slowest_check_t%d: %.0f ms\n", workers, check_s.back() * 1000);
  return 0;
}

int memory(std::size_t count) {
  TcpTarget target;
  const TempResolvConf resolv_conf;
  CountingObserver observer;
  {
    VerificationRun run(
        [](const std::string& email, std::stop_token) {
          return email.size() % 2 == 0 ? Verdict{VerdictKind::valid, "Valid"}
                                       : Verdict{VerdictKind::user_not_found, "User Not Found"};
        },
        loopback_settings(target.port(), resolv_conf.path()), observer);
    run.set_emails_to_verify(addresses(count));
    if (!run.start(kMemoryWorkers)) throw std::runtime_error("the run did not start");
    run.wait_for_driver();
  }
  if (observer.valid + observer.invalid != count) {
    std::fprintf(stderr, "run_bench: not every address got a verdict\n");
    return 1;
  }
  std::printf("run_peak_rss_%zu: %.1f MiB\n", count, peak_rss_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "efficiency") {
      return efficiency(std::stoi(args[1]), std::stoul(args[2]));
    }
    if (args.size() == 3 && args[0] == "engine") {
      return engine_only(std::stoi(args[1]), std::stoul(args[2]));
    }
    if (args.size() == 2 && args[0] == "memory") return memory(std::stoul(args[1]));
    if (args.size() == 6 && args[0] == "throttled" && (args[5] == "quit" || args[5] == "close")) {
      return throttled(std::stoi(args[1]), std::stoul(args[2]), std::stoul(args[3]),
                       milliseconds(std::stoi(args[4])), args[5] == "close");
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "proxy") {
      return proxy_run(std::stoi(args[1]), std::stoul(args[2]),
                       args.size() == 4 ? static_cast<std::uint16_t>(std::stoul(args[3])) : 0);
    }
    if (args.size() == 3 && args[0] == "silent_resolver") {
      return silent_resolver(std::stoi(args[1]), std::stoul(args[2]));
    }
    if (args.size() == 4 && args[0] == "long") {
      return long_run(std::stoi(args[1]), std::stoul(args[2]), std::stoul(args[3]));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "run_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: run_bench efficiency|engine WORKERS ADDRESSES | run_bench memory "
               "ADDRESSES | run_bench long WORKERS ADDRESSES WINDOW | run_bench throttled "
               "WORKERS ADDRESSES ALLOWED DELAY_MS quit|close | run_bench proxy WORKERS ADDRESSES "
               "[PORT] | run_bench silent_resolver "
               "WORKERS ADDRESSES\n");
  return 2;
}
