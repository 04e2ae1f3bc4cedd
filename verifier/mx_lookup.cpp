#include "verifier/mx_lookup.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "verifier/dns_query.h"
#include "verifier/local_failure_wait.h"
#include "verifier/random.h"

namespace morvanta {

namespace {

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

// The exchanger of an answer with records, or the verdict of a domain that accepts no
// mail: RFC 7505 section 3 says that its addresses can never receive mail, so the SMTP
// stage has nothing to ask.
std::variant<std::string, Verdict> exchanger_or_verdict(const std::vector<MxRecord>& records) {
  if (is_null_mx(records)) return Verdict{VerdictKind::domain_missing, "Domain/MX Missing"};
  return choose_exchanger(records).exchange;
}

}  // namespace

bool is_null_mx(const std::vector<MxRecord>& records) {
  return records.size() == 1 && records.front().preference == 0 && records.front().exchange == ".";
}

const MxRecord& choose_exchanger(const std::vector<MxRecord>& records) {
  // Among equals std::min_element keeps the first.
  return *std::min_element(
      records.begin(), records.end(),
      [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
}

std::variant<std::string, Verdict> MxLookup::resolve(const std::string& domain,
                                                     const std::stop_token& stop) const {
  return lookup(domain, stop).result;
}

MxLookup::Found MxLookup::lookup(const std::string& domain, const std::stop_token& stop) const {
  const auto found = [](std::variant<std::string, Verdict> result, MxAnswerSource source) {
    return Found{std::move(result), source};
  };
  constexpr auto kPublic = MxAnswerSource::public_resolver;
  constexpr auto kSystem = MxAnswerSource::system_fallback;
  constexpr auto kNone = MxAnswerSource::none;
  // Only passes that end without an answer count; a pass interrupted by a loss of
  // connectivity is repeated at the same count once the network is back.
  int attempt = 0;
  // A pass that this computer could not make (no descriptor, port or memory) is repeated
  // after a short pause, uncounted, within the wait's budget.
  LocalFailureWait local_wait(stop, settings_.local_failure_budget);
  while (attempt <= settings_.max_retries) {
    if (network_.wait(stop)) continue;

    // Each pass asks the resolvers in a fresh uniformly random order, one at a time.
    std::vector<Endpoint> servers = settings_.resolvers;
    random_shuffle(servers);
    const DnsResult result = guarded([&] {
      return query_mx(domain, servers, settings_.dns_server_timeout, settings_.dns_lifetime);
    });

    switch (result.outcome) {
      case DnsOutcome::Records:
        return found(exchanger_or_verdict(result.records), kPublic);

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
        if (network_.wait(stop)) continue;
        return found(Verdict{VerdictKind::domain_missing, "Domain/MX Missing"}, kPublic);

      case DnsOutcome::NoServer:
      case DnsOutcome::Timeout: {
        if (network_.wait(stop)) continue;
        if (!result.unanswered) {
          ++attempt;
          break;
        }
        // Not one public resolver replied while the network is up: this network may let
        // DNS through only toward its own resolver. Its answer, a definite "no such
        // domain" included, stands as a public resolver's would.
        const DnsResult fallback =
            guarded([&] { return query_mx_system(domain, settings_.system_resolv_conf); });
        if (fallback.outcome == DnsOutcome::Records) {
          return found(exchanger_or_verdict(fallback.records), kSystem);
        }
        if (fallback.outcome == DnsOutcome::NxDomain || fallback.outcome == DnsOutcome::NoData) {
          if (network_.wait(stop)) continue;
          return found(Verdict{VerdictKind::domain_missing, "Domain/MX Missing"}, kSystem);
        }
        if (fallback.outcome == DnsOutcome::LocalFailure) {
          local_wait.pause(fallback.local_cause);
          break;
        }
        ++attempt;
        break;
      }

      case DnsOutcome::Failure: {
        if (network_.wait(stop)) continue;
        // The public resolvers could not be asked at all; try once through the system's
        // own resolver configuration, with its own timing.
        const DnsResult fallback =
            guarded([&] { return query_mx_system(domain, settings_.system_resolv_conf); });
        if (fallback.outcome == DnsOutcome::Records) {
          return found(exchanger_or_verdict(fallback.records), kNone);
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
  return found(Verdict{VerdictKind::dns_failed, "DNS Resolution Failed"}, kNone);
}

}  // namespace morvanta
