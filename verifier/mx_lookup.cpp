#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "verifier/dns_query.h"
#include "verifier/email_verifier.h"
#include "verifier/local_failure_wait.h"
#include "verifier/random.h"

namespace {

// The record of lowest preference (RFC 5321 section 5.1: lower is more preferred); among
// equals the first in answer order, which is the one std::min_element keeps.
const MxRecord& choose_exchanger(const std::vector<MxRecord>& records) {
  return *std::min_element(
      records.begin(), records.end(),
      [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
}

// Runs one query and turns anything it throws (only memory exhaustion can) into a
// failure, so that no error leaves the lookup.
template <class Query>
DnsResult guarded(Query&& query) {
  try {
    return query();
  } catch (const std::bad_alloc&) {
    // Memory this computer lacks says nothing about the domain.
    DnsResult result;
    result.outcome = DnsOutcome::LocalFailure;
    result.local_cause = std::make_error_code(std::errc::not_enough_memory);
    result.error = "out of memory";
    return result;
  } catch (const std::exception& error) {
    DnsResult result;
    result.outcome = DnsOutcome::Failure;
    result.error = error.what();
    return result;
  }
}

}  // namespace

std::variant<std::string, Verdict> EmailVerifier::resolve_mail_exchanger(
    const std::string& domain, std::stop_token stop) const {
  // Only passes that end without an answer count; a pass interrupted by a loss of
  // connectivity is repeated at the same count once the network is back.
  int attempt = 0;
  // A pass that this computer could not make (no descriptor, port or memory) is repeated
  // after a short pause, uncounted, within the wait's budget.
  LocalFailureWait local_wait(stop);
  while (attempt <= settings_.max_retries) {
    if (_wait_for_internet(stop)) continue;

    // Each pass asks the resolvers in a fresh uniformly random order, one at a time.
    std::vector<Endpoint> servers = settings_.resolvers;
    random_shuffle(servers);
    const DnsResult result = guarded([&] {
      return query_mx(domain, servers, settings_.dns_server_timeout, settings_.dns_lifetime);
    });

    switch (result.outcome) {
      case DnsOutcome::Records:
        return choose_exchanger(result.records).exchange;

      case DnsOutcome::LocalFailure:
        local_wait.pause(result.local_cause);
        break;

      case DnsOutcome::NoMxRecords:
        ++attempt;
        break;

      case DnsOutcome::NxDomain:
      case DnsOutcome::NoData:
        // A definite answer ends the lookup, unless the network went away meanwhile.
        // A domain with address records but no MX is not its own exchanger here.
        if (_wait_for_internet(stop)) continue;
        return Verdict{false, "Domain/MX Missing"};

      case DnsOutcome::NoServer:
      case DnsOutcome::Timeout:
        if (_wait_for_internet(stop)) continue;
        ++attempt;
        break;

      case DnsOutcome::Failure: {
        if (_wait_for_internet(stop)) continue;
        // The public resolvers could not be asked at all; try once through the system's
        // own resolver configuration, with its own timing.
        const DnsResult fallback =
            guarded([&] { return query_mx_system(domain, settings_.system_resolv_conf); });
        if (fallback.outcome == DnsOutcome::Records) {
          return choose_exchanger(fallback.records).exchange;
        }
        if (fallback.outcome == DnsOutcome::LocalFailure) {
          local_wait.pause(fallback.local_cause);
          break;
        }
        ++attempt;
        break;
      }
    }
  }
  return Verdict{false, "DNS Resolution Failed"};
}
