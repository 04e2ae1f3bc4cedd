#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The port of a SOCKS server when a proxy URL names none (RFC 1928 section 3).
inline constexpr std::uint16_t kSocksPort = 1080;

// A SOCKS5 proxy (RFC 1928) through which the SMTP dialogues go.
struct ProxySettings {
  std::string host;  // a name, or an IPv4 or IPv6 address (without brackets)
  std::uint16_t port = kSocksPort;
  // socks5h: the proxy resolves the exchanger's name (address type 3); socks5: this
  // computer does, and the proxy is given the address.
  bool remote_names = false;
  // With a user name, username and password authentication is offered (RFC 1929).
  std::string user;
  std::string password;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Returns "host:port", "[v6]:port" for an IPv6 address: the proxy's name in messages.
std::string proxy_display(const ProxySettings& proxy);

// Returns the proxy as a URL with the password shown as ***, for messages and logs.
std::string proxy_redacted_url(const ProxySettings& proxy);

// Parses `socks5://[user[:password]@]host[:port][/]` or `socks5h://...` (the scheme in
// any case), the form that curl takes: port 1080 when none is given, user and password
// percent-decoded (RFC 3986 section 2.1), an IPv6 host in brackets. Returns nothing on bad
// input and sets `error` to a reason that never holds the password.
std::optional<ProxySettings> parse_proxy_url(std::string_view url, std::string& error);

}  // namespace morvanta
