#include "utils/net/connectivity.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "utils/net/net_errors.h"

namespace morvanta {

namespace {

using std::chrono::milliseconds;

// A probe that cannot make its socket for want of a descriptor, a local port or memory
// learns nothing about the network. It tries again after a pause that doubles from the
// first to the longest, for at most the budget in all, and only then answers false: the
// waits for the network repeat the probe anyway, and a false "offline" while the network
// is up would pause every check.
constexpr milliseconds kFirstLocalPause{10};
constexpr milliseconds kLongestLocalPause{250};
constexpr milliseconds kLocalFailureBudget{2000};

// One target's connection: its addresses are tried one after another until one accepts.
struct TargetAttempt {
  explicit TargetAttempt(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  asio::ip::tcp::resolver::results_type endpoints;
  asio::ip::tcp::resolver::results_type::const_iterator next;
};

// Tries every target at once; reachable as soon as one connection is established. A
// local failure is told only when no target answered and one could not be tried for want
// of a resource here.
ProbeOutcome probe_once(const std::vector<ProbeTarget>& targets, milliseconds timeout) {
  ProbeOutcome outcome;
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    std::vector<std::unique_ptr<TargetAttempt>> attempts;
    std::size_t pending = 0;
    bool reachable = false;
    bool closed = false;
    std::error_code local_failure;
    const auto failed = [&](const asio::error_code& error) {
      if (is_local_resource_failure(error)) local_failure = error;
    };
    // Each address gets a socket of its own making, opened here: the range form of
    // asio::async_connect reports a socket that could not be opened as an aborted
    // operation, which would hide a lack of descriptors and pass for an unanswered probe.
    std::function<void(TargetAttempt&)> connect_next = [&](TargetAttempt& attempt) {
      while (attempt.next != attempt.endpoints.end()) {
        const asio::ip::tcp::endpoint endpoint = *attempt.next++;
        asio::error_code error;
        attempt.socket.close(error);
        attempt.socket.open(endpoint.protocol(), error);
        if (error) {
          failed(error);
          continue;
        }
        attempt.socket.async_connect(endpoint, [&, own = &attempt](const asio::error_code& result) {
          if (!result) {
            reachable = true;
          } else {
            failed(result);
            if (!closed && result != asio::error::operation_aborted) {
              connect_next(*own);
              return;
            }
          }
          --pending;
        });
        return;
      }
      --pending;
    };
    for (const auto& target : targets) {
      asio::error_code ec;
      // Numeric hosts resolve without any lookup; names go through the system resolver.
      auto endpoints =
          resolver.resolve(asio::ip::tcp::v4(), target.host, std::to_string(target.port), ec);
      if (ec) {
        failed(ec);
        continue;
      }
      attempts.push_back(std::make_unique<TargetAttempt>(io));
      TargetAttempt& attempt = *attempts.back();
      attempt.endpoints = std::move(endpoints);
      attempt.next = attempt.endpoints.begin();
      ++pending;
      connect_next(attempt);
    }
    asio::steady_timer timer(io, timeout);
    bool timer_done = false;
    timer.async_wait([&](const asio::error_code&) { timer_done = true; });
    const auto close_all = [&] {
      for (auto& attempt : attempts) {
        asio::error_code ignored;
        // An abortive close (RST instead of FIN): the probe owes the target nothing, and
        // a normal close would leave the connection in TIME_WAIT on this side for a
        // minute or two, so that a long run of probes uses up the local ports.
        if (attempt->socket.is_open())
          attempt->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        attempt->socket.close(ignored);
      }
    };
    while (pending > 0 || !timer_done) {
      if (!closed && (reachable || timer_done || pending == 0)) {
        closed = true;
        close_all();
        timer.cancel();
      }
      io.run_one();
    }
    if (!closed) close_all();
    outcome.reachable = reachable;
    if (!reachable) outcome.local_failure = local_failure;
  } catch (const std::system_error& error) {
    // The I/O context's own descriptors, or a thread of the resolver, could not be made.
    if (is_local_resource_failure(error.code())) outcome.local_failure = error.code();
  } catch (const std::bad_alloc&) {
    outcome.local_failure = std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    // Anything else says nothing more than an unanswered probe.
  }
  return outcome;
}

// Probes, and repeats a probe that this computer could not make within the budget.
ProbeOutcome probe_with_retries(const std::vector<ProbeTarget>& targets,
                                milliseconds timeout) noexcept {
  milliseconds pause = kFirstLocalPause;
  milliseconds spent{0};
  while (true) {
    const ProbeOutcome outcome = probe_once(targets, timeout);
    if (!outcome.local_failure || spent >= kLocalFailureBudget) return outcome;
    std::this_thread::sleep_for(pause);
    spent += pause;
    pause = std::min(pause * 2, kLongestLocalPause);
  }
}

}  // namespace

bool check_internet_connection(const std::string& host, std::uint16_t port,
                               std::chrono::milliseconds timeout) noexcept {
  try {
    return probe_with_retries({ProbeTarget{host, port}}, timeout).reachable;
  } catch (...) {
    return false;  // the target's list could not be made
  }
}

bool check_any_connection(const std::vector<ProbeTarget>& targets,
                          std::chrono::milliseconds timeout) noexcept {
  if (targets.empty()) return false;
  return probe_with_retries(targets, timeout).reachable;
}

ProbeOutcome probe_any(const std::vector<ProbeTarget>& targets,
                       std::chrono::milliseconds timeout) noexcept {
  if (targets.empty()) return {};
  return probe_once(targets, timeout);
}

}  // namespace morvanta
