#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "verifier/dns_reply.h"
#include "verifier/resolv_conf.h"
#include "verifier/settings.h"

namespace morvanta {

// How one MX query ended, as the lookup loop needs to tell the cases apart.
enum class DnsOutcome {
  Records,       // an answer holding at least one MX record
  NoMxRecords,   // an answer came back, but none of its records is an MX record
  NxDomain,      // the name does not exist
  NoData,        // the name exists and has no MX records (NOERROR, no answer or a CNAME chain)
  NoServer,      // no nameserver gave a usable answer (failed, refused, server failure)
  Timeout,       // the lifetime ran out, or every server timed out
  Failure,       // anything else, e.g. a domain that is not a valid DNS name
  LocalFailure,  // this computer lacked a descriptor, a port or memory: nothing was learnt
};

// The result of one MX query: the outcome, the records in answer order (only for
// DnsOutcome::Records), and a short error text for every other outcome.
struct DnsResult {
  DnsOutcome outcome = DnsOutcome::Failure;
  std::vector<MxRecord> records;
  std::string error;
  std::error_code local_cause;  // only for DnsOutcome::LocalFailure
  // Only for Timeout and NoServer: every server asked timed out or could not be reached
  // (no reply at all came back), as when this network blocks the port toward them.
  bool unanswered = false;
};

// Returns the outcome of one MX query (class IN) for `domain`, taken as an absolute name,
// asked of `servers` in the given order: each server gets one try, and the next one is
// asked as soon as it has failed or `server_timeout` has passed without its answer; a
// server that gave way is still heard, so its late answer counts too. The whole query
// ends after `lifetime`. A truncated UDP answer is asked again over TCP. A server that
// gives no usable answer (see judge_mx_reply), refuses, cannot be reached or does not
// answer in time has failed; the first usable answer decides. Throws nothing but std::bad_alloc:
// every server failing is NoServer (Timeout when the lifetime ran out or every one timed out), an
// empty server list is NoServer, and a domain that cannot be formed into a query, a server that is
// not an IP address or a resolver that cannot be set up is Failure. A server that could not be
// asked because this computer had no descriptor, local port or memory to spare ends the query as
// LocalFailure: that says nothing about the domain or the servers.
DnsResult query_mx(const std::string& domain, const std::vector<Endpoint>& servers,
                   std::chrono::milliseconds server_timeout, std::chrono::milliseconds lifetime);

// Returns the outcome of one MX query for `domain` through a system resolver
// configuration, with its nameservers and no more time than its own stub resolver would
// take: the operating system's configuration when `resolv_conf` is empty, else the
// resolv.conf file at that path (whose nameserver entries may carry a port, as
// "ADDRESS:PORT" or "[ADDRESS]:PORT"). The servers are asked in glibc's schedule (see
// glibc_schedule); RES_OPTIONS applies to the operating system's configuration only. On
// Windows the operating system's servers are those c-ares reads from the registry, each
// asked for 5 s in each of 2 rounds. Replies are judged as in query_mx. Throws nothing but
// std::bad_alloc; an unreadable explicit configuration is Failure.
DnsResult query_mx_system(const std::string& domain, const std::filesystem::path& resolv_conf);

// Reads the system's resolver configuration as query_mx_system does: the resolv.conf file
// at `resolv_conf`, or when it is empty the operating system's (with RES_OPTIONS), whose
// file may be missing (glibc's defaults then). On Windows the operating system's
// nameservers stay empty: c-ares reads them from the registry. Returns false, with the
// reason in `error`, when an explicit file cannot be read. Throws nothing but
// std::bad_alloc.
[[nodiscard]] bool read_system_resolver(const std::filesystem::path& resolv_conf,
                                        ResolverConfig& config, std::string& error);

}  // namespace morvanta
