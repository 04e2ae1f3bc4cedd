// A scripted internet for the programs with their built-in settings, to be run inside a
// private network namespace whose loopback carries the public addresses the programs use:
// DNS servers on the seven public resolvers' addresses at port 53 (whose TCP port is also
// the connectivity probe's target, 8.8.8.8:53), and one mail exchanger on the
// documentation address 192.0.2.25 at the four SMTP ports. It answers these names:
//
//   ok.example       MX 10 mx.ok.example; mx.ok.example A 192.0.2.25, where RCPT is
//                    answered 250 for local parts beginning "valid", 451 for "grey", and
//                    550 for all others
//   gone.example     NXDOMAIN
//   nomx.example     no MX records
//
// Prints "ready" on standard output once every server listens, and serves until standard
// input ends. Exits 1 when a server cannot be started (the addresses are not on lo).

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/dns_server.h"
#include "support/smtp_server.h"

namespace morvanta {

namespace {

constexpr std::uint16_t kDnsPort = 53;
const char* const kResolvers[] = {"8.8.8.8",        "8.8.4.4",        "1.1.1.1", "1.0.0.1",
                                  "208.67.222.222", "208.67.220.220", "9.9.9.9"};
constexpr const char* kExchanger = "192.0.2.25";
const std::vector<std::uint16_t> kSmtpPorts = {25, 587, 465, 2525};

void script(DnsServer& dns) {
  dns.set_mx("ok.example", {{10, "mx.ok.example"}});
  DnsServer::Reply address;
  address.answers.push_back(DnsServer::Record::a("", {192, 0, 2, 25}));
  dns.set_reply("mx.ok.example", address);
  dns.set_rcode("gone.example", Rcode::NxDomain);
  dns.set_rcode("nomx.example", Rcode::NoError);
}

// Answers RCPT by the local part of the recipient, through the server's per-address table
// for the addresses the test uses: valid0..valid999, grey0..grey999 at ok.example.
SmtpScript exchanger_script() {
  SmtpScript script;
  script.rcpt = SmtpAnswer::reply(550, "no such user");
  for (int i = 0; i < 1000; ++i) {
    script.rcpt_by_address["valid" + std::to_string(i) + "@ok.example"] = SmtpAnswer::reply(250);
    script.rcpt_by_address["grey" + std::to_string(i) + "@ok.example"] =
        SmtpAnswer::reply(451, "try again later");
  }
  return script;
}

}  // namespace

}  // namespace morvanta

int main() {
  using namespace morvanta;
  try {
    std::vector<std::unique_ptr<DnsServer>> resolvers;
    for (const char* address : kResolvers) {
      resolvers.push_back(std::make_unique<DnsServer>(address, kDnsPort));
      script(*resolvers.back());
    }
    const SmtpScript exchanger = exchanger_script();
    SmtpServer smtp(std::vector<SmtpScript>(kSmtpPorts.size(), exchanger), kExchanger, kSmtpPorts);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "default world: " << error.what() << "\n";
    return 1;
  }
}
