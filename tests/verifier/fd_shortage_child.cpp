// Runs SMTP checks on several threads with hardly any descriptors to spare, as a process
// started under a low `ulimit -n` would. Started by the probe tests, which keep the
// servers in their own process, where descriptors are plentiful.
//
//   fd_shortage_child PROBE_PORT SMTP_PORT CHECKS THREADS HEADROOM
//
// Lowers its descriptor limit to HEADROOM above the descriptors it holds, prints "tight"
// when THREADS SMTP clients cannot all be made at once under that limit, then runs CHECKS
// probes of one address against 127.0.0.1:SMTP_PORT and prints each verdict's message (or
// "exception: " and the exception's text) on a line of its own.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_settings.h"
#include "verifier/connectivity_wait.h"
#include "verifier/smtp_client.h"
#include "verifier/smtp_probe.h"

namespace morvanta {

namespace {

constexpr const char* kExchanger = "mx.example.test.";

// Returns true when `count` SMTP clients cannot all exist at once.
bool clients_run_short(const VerifierSettings& settings, int count) {
  std::vector<std::unique_ptr<SmtpClient>> clients;
  try {
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<SmtpClient>(settings));
  } catch (const SmtpError&) {
    return true;
  }
  return false;
}

}  // namespace

}  // namespace morvanta

int main(int argc, char** argv) {
  using namespace morvanta;
  if (argc != 6) {
    std::fprintf(stderr, "usage: fd_shortage_child PROBE_PORT SMTP_PORT CHECKS THREADS HEADROOM\n");
    return 2;
  }
  const auto probe_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto smtp_port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const int checks = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const int headroom = std::atoi(argv[5]);

  VerifierSettings settings = loopback_settings(probe_port, "/dev/null");
  settings.smtp_ports = {smtp_port};
  settings.exchanger_hosts[kExchanger] = {"127.0.0.1"};
  // The servers are on loopback and never slow; a loaded machine must not turn a check
  // into a timeout.
  settings.smtp_timeout = std::chrono::milliseconds(5000);
  settings.probe_timeout = std::chrono::milliseconds(5000);
  // One sweep: a single failed attempt would decide.
  settings.max_retries = 0;
  const ConnectivityWait network(settings);
  const SmtpProbe probe(settings, network);

  // New descriptors take the lowest free number, so the limit counts from there.
  const int lowest_free = ::dup(0);
  if (lowest_free < 0) return 3;
  ::close(lowest_free);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free) + static_cast<rlim_t>(headroom);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;

  if (clients_run_short(settings, threads)) std::puts("tight");

  std::mutex out;
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < checks) {
        std::string line;
        try {
          line = probe.probe("anna@example.test", kExchanger, "probe@example.org").message;
        } catch (const std::exception& error) {
          line = std::string("exception: ") + error.what();
        }
        std::lock_guard lock(out);
        std::puts(line.c_str());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::fflush(stdout);
  return 0;
}
