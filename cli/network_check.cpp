#include "cli/network_check.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <thread>

#include "utils/text/ascii.h"
#include "verifier/connectivity_wait.h"
#include "verifier/dns_query.h"
#include "verifier/exchanger_lookup.h"
#include "verifier/mx_lookup.h"
#include "verifier/smtp_client.h"

namespace morvanta {

namespace {

// The most of a greeting's text that a row shows.
constexpr std::size_t kGreetingShown = 200;

std::string endpoint_text(const Endpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

// A resolver answers when it gives any usable answer about the name, "no such name"
// included.
bool resolver_answered(DnsOutcome outcome) {
  return outcome == DnsOutcome::Records || outcome == DnsOutcome::NoMxRecords ||
         outcome == DnsOutcome::NxDomain || outcome == DnsOutcome::NoData;
}

NetworkCheckRow check_resolver(const VerifierSettings& settings, const Endpoint& resolver,
                               const std::string& name) {
  const DnsResult result =
      query_mx(name, {resolver}, settings.dns_server_timeout, settings.dns_lifetime);
  NetworkCheckRow row{"resolver " + endpoint_text(resolver), "answers", true};
  if (!resolver_answered(result.outcome)) {
    row.fine = false;
    row.outcome = "no answer (" + result.error + ")";
  }
  return row;
}

// Returns the greeting's lines as one line of printable ASCII: the lines joined by " | ",
// every other octet shown as "?", at most kGreetingShown octets. The text comes from the
// exchanger, and a terminal must not take any of it for a control sequence.
std::string greeting_text(const SmtpReply& greeting) {
  std::string text;
  for (const std::string& line : greeting.lines) {
    if (!text.empty()) text += " | ";
    for (const char c : line) text += ascii::is_print(c) ? c : '?';
  }
  if (text.size() > kGreetingShown) text = text.substr(0, kGreetingShown) + "...";
  return text;
}

NetworkCheckRow check_proxy(const VerifierSettings& settings, const ProxySettings& proxy) {
  // The proxy as its URL, so that the row shows the scheme and the user; the password is
  // *** there.
  NetworkCheckRow row{"proxy " + proxy_redacted_url(proxy), "", true};
  row.outcome = proxy.user.empty() ? "greets" : "greets, accepts the user name and password";
  if (const auto why = proxy_failure(settings, proxy)) row = {row.what, *why, false};
  return row;
}

// The greeting of `exchanger` on `port`, directly or through `proxy`, as a check meets it.
SmtpReply greet_exchanger(SmtpClient& client, const VerifierSettings& settings,
                          const std::string& exchanger, std::uint16_t port,
                          const ProxySettings* proxy) {
  if (proxy == nullptr) return client.connect(exchanger, port);
  if (proxy->remote_names) return client.connect_by_name(exchanger, port, nullptr, {}, *proxy);
  const auto addresses = look_up_exchanger(
      settings, exchanger, std::chrono::steady_clock::now() + settings.smtp_timeout);
  return client.connect(addresses, port, nullptr, {}, *proxy);
}

NetworkCheckRow check_port(const VerifierSettings& settings, const std::string& exchanger,
                           std::uint16_t port, const ProxySettings* proxy) {
  NetworkCheckRow row{"port " + std::to_string(port), "", false};
  if (proxy != nullptr) row.what += " via " + proxy_display(*proxy);
  try {
    SmtpClient client(settings);
    const SmtpReply greeting = greet_exchanger(client, settings, exchanger, port, proxy);
    row.fine = true;
    // The greeting's text shows what a code alone hides: a block list that names this
    // computer, a host that says it is too busy.
    row.outcome = "greets (" + std::to_string(greeting.code) + "): " + greeting_text(greeting);
    try {
      client.quit();
    } catch (const std::exception&) {
      // The greeting is what was asked; a poor farewell changes nothing.
    }
    client.close();
  } catch (const ProxyError& error) {
    row.outcome = "proxy: " + error.reason();
  } catch (const SmtpError& error) {
    // A deadline or a refusal is what a blocked network gives; any other failure (an
    // exchanger without an address, a broken reply) is shown by its own text. Only a
    // deadline's text holds "time" (SmtpError).
    const std::string text = error.what();
    if (text.find("time") != std::string::npos) {
      row.outcome = "timed out";
    } else if (error.code() && is_unanswered_connection(error.code()) &&
               text.find("refused") != std::string::npos) {
      row.outcome = "refused";
    } else {
      row.outcome = text;
    }
  }
  return row;
}

}  // namespace

std::vector<NetworkCheckRow> check_network(const VerifierSettings& settings,
                                           const std::string& domain) {
  const std::string name = domain.empty() ? kCheckNetworkName : domain;
  std::vector<NetworkCheckRow> resolvers(settings.resolvers.size());
  NetworkCheckRow probe{"probe " + endpoint_text(settings.probe), "answers", true};
  NetworkCheckRow exchanger_row;
  std::vector<NetworkCheckRow> proxies(settings.proxies.size());
  std::vector<NetworkCheckRow> ports;
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < settings.resolvers.size(); ++i)
      threads.emplace_back(
          [&, i] { resolvers[i] = check_resolver(settings, settings.resolvers[i], name); });
    threads.emplace_back([&] {
      if (!probe_connectivity(settings)) probe = {probe.what, "no answer", false};
    });
    for (std::size_t i = 0; i < settings.proxies.size(); ++i)
      threads.emplace_back([&, i] { proxies[i] = check_proxy(settings, settings.proxies[i]); });
    if (!domain.empty()) {
      threads.emplace_back([&] {
        // The exchanger as a check finds it, from every resolver in turn.
        const DnsResult result = query_mx(domain, settings.resolvers, settings.dns_server_timeout,
                                          settings.dns_lifetime);
        exchanger_row.what = "exchanger of " + domain;
        if (result.outcome != DnsOutcome::Records) {
          exchanger_row.outcome = "none (" + result.error + ")";
          return;
        }
        if (is_null_mx(result.records)) {
          exchanger_row.outcome = "none (a null MX: the domain accepts no mail)";
          return;
        }
        const std::string host = choose_exchanger(result.records).exchange;
        exchanger_row = {exchanger_row.what, host, true};
        // The ports as the checks meet them: through each proxy when there are proxies.
        std::vector<const ProxySettings*> routes;
        for (const auto& proxy : settings.proxies) routes.push_back(&proxy);
        if (routes.empty()) routes.push_back(nullptr);
        const std::size_t count = settings.smtp_ports.size();
        ports.resize(routes.size() * count);
        std::vector<std::jthread> port_threads;
        for (std::size_t r = 0; r < routes.size(); ++r)
          for (std::size_t i = 0; i < count; ++i)
            port_threads.emplace_back([&, r, i, host] {
              ports[r * count + i] = check_port(settings, host, settings.smtp_ports[i], routes[r]);
            });
      });
    }
  }
  std::vector<NetworkCheckRow> rows = std::move(resolvers);
  rows.push_back(probe);
  rows.insert(rows.end(), proxies.begin(), proxies.end());
  if (!domain.empty()) rows.push_back(exchanger_row);
  rows.insert(rows.end(), ports.begin(), ports.end());
  return rows;
}

std::string format_network_table(const std::vector<NetworkCheckRow>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.what.size());
  std::string table;
  for (const auto& row : rows) {
    table += row.what;
    table.append(width + 2 - row.what.size(), ' ');
    table += row.outcome + "\n";
  }
  return table;
}

}  // namespace morvanta
