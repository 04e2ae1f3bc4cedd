/*
 * Turns a proxy URL into ProxySettings and settings back into text for messages. The parser eats
 * the URL from the left: scheme, then user information, then host and port, each step shortening
 * the view that the next one reads. The first broken rule sets the error text and ends the parse,
 * so settings are returned only when all parts passed.
 */
#include "verifier/proxy_settings.h"

#include <algorithm>
#include <charconv>

#include "utils/text/ascii.h"
#include "verifier/socks5_request.h"

namespace morvanta {

namespace {

constexpr std::string_view kSocks5 = "socks5://";
constexpr std::string_view kSocks5h = "socks5h://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; nothing when an escape is cut short or not hexadecimal.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4" at its end, i + 2 equals the size and the
    // escape is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%40" gives 4 * 16 + 0 = 64, the "@"; the highest value, "%FF", is 255 and fits one octet.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Checks length and characters only, not the form of a name or address. The colon is let through
// for IPv6 hosts.
bool is_host_text(std::string_view host) {
  return !host.empty() && host.size() <= kSocksMaxField &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return ascii::is_digit(c) || (ascii::to_lower(c) >= 'a' && ascii::to_lower(c) <= 'z') ||
                  c == '.' || c == '-' || c == '_' || c == ':';
         });
}

}  // namespace

std::string proxy_display(const ProxySettings& proxy) {
  // Only an IPv6 host holds a colon; without brackets its end would run into the port.
  const bool six = proxy.host.find(':') != std::string::npos;
  return (six ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

std::string proxy_redacted_url(const ProxySettings& proxy) {
  std::string url(proxy.remote_names ? kSocks5h : kSocks5);
  if (!proxy.user.empty()) {
    // The user name is shown as given; only the password is a secret.
    url += proxy.user;
    if (!proxy.password.empty()) url += ":***";
    url += "@";
  }
  return url + proxy_display(proxy);
}

std::optional<ProxySettings> parse_proxy_url(std::string_view url, std::string& error) {
  ProxySettings proxy;
  // Only the scheme's length is lowered, and only in a copy, so the user name and password keep
  // their case.
  const std::string lower = ascii::to_lower(std::string(url.substr(0, kSocks5h.size())));
  if (lower.starts_with(kSocks5h)) {
    proxy.remote_names = true;
    url.remove_prefix(kSocks5h.size());
  } else if (lower.starts_with(kSocks5)) {
    url.remove_prefix(kSocks5.size());
  } else {
    error = "a proxy URL begins with socks5:// or socks5h://";
    return std::nullopt;
  }
  // Drops a single closing slash; a second one is refused below. As that test covers the user
  // information too, a "/", "?" or "#" in a password must come as an escape.
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url.find_first_of("/?#") != std::string_view::npos) {
    error = "a proxy URL has no path, query or fragment";
    return std::nullopt;
  }
  // The user information ends at the last "@": a password may hold one unescaped.
  const std::size_t at = url.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = url.substr(0, at);
    url.remove_prefix(at + 1);
    // The first colon divides, so a password may hold more of them, while a user name needs "%3A".
    // Decoding follows the split, so that an escaped colon or "@" never acts as a separator.
    const std::size_t colon = info.find(':');
    const auto user = percent_decoded(info.substr(0, colon));
    const auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                          : percent_decoded(info.substr(colon + 1));
    if (!user || !password) {
      error = "the proxy's user name or password holds a malformed %-escape";
      return std::nullopt;
    }
    // The limits count decoded octets, the form held in the settings: "%41" counts as one. An
    // empty user name is refused even when a password follows it.
    if (user->empty() || user->size() > kSocksMaxField || password->size() > kSocksMaxField) {
      error = "the proxy's user name must have 1 to 255 octets, its password at most 255";
      return std::nullopt;
    }
    proxy.user = *user;
    proxy.password = *password;
  }
  std::string_view port_text;
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) {
      error = "the proxy's IPv6 address lacks its closing bracket";
      return std::nullopt;
    }
    proxy.host = std::string(url.substr(1, close - 1));
    const std::string_view rest = url.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        error = "the proxy's address is followed by something other than a port";
        return std::nullopt;
      }
      port_text = rest.substr(1);
      // An empty port text means below that no port was given and 1080 stays. The "-" stands for a
      // colon with nothing after it, and fails as a number there.
      if (port_text.empty()) port_text = "-";
    }
    if (proxy.host.find(':') == std::string::npos) {
      error = "only an IPv6 address stands in brackets";
      return std::nullopt;
    }
  } else {
    // An IPv6 address without brackets is cut at its first colon: "fe80::1" leaves the port text
    // ":1", which is refused as a number.
    const std::size_t colon = url.find(':');
    proxy.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = url.substr(colon + 1);
      if (port_text.empty()) port_text = "-";
    }
    if (proxy.host.find(':') != std::string::npos) proxy.host.clear();
  }
  if (!is_host_text(proxy.host)) {
    error = "the proxy URL names no valid host";
    return std::nullopt;
  }
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, failure] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end test refuses trailing characters such as "80x", and a number too large for unsigned
    // sets the failure. The range test must precede the cast, which would turn 65537 into 1.
    if (failure != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      error = "the proxy's port must be a number from 1 to 65535";
      return std::nullopt;
    }
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

}  // namespace morvanta
