/*
 * Builds the octets that a SOCKS5 client sends, each message as a new vector, and does no I/O. In
 * a session the greeting goes first, then the password request if the proxy chose that method,
 * then one CONNECT request. The CONNECT overloads share one layout, a four-octet head, the address
 * and the port, and differ in the address type and in how the address is written. The builders
 * that take text return nothing when it cannot be encoded, so their result has to be tested before
 * it is sent.
 */
#include "verifier/socks5_request.h"

#include <algorithm>

namespace morvanta {

namespace {

constexpr std::uint8_t kSocksVersion = 0x05;
constexpr std::uint8_t kAuthVersion = 0x01;
constexpr std::uint8_t kMethodNone = 0x00;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kCommandConnect = 0x01;
constexpr std::uint8_t kReserved = 0x00;
constexpr std::uint8_t kAddressIpv4 = 0x01;
constexpr std::uint8_t kAddressDomain = 0x03;
constexpr std::uint8_t kAddressIpv6 = 0x04;

std::vector<std::uint8_t> connect_head(std::uint8_t address_type) {
  return {kSocksVersion, kCommandConnect, kReserved, address_type};
}

// High octet first, as network order asks: port 443 (0x01BB) goes out as 01 BB.
void append_port(std::vector<std::uint8_t>& out, std::uint16_t port) {
  out.push_back(static_cast<std::uint8_t>(port >> 8U));
  out.push_back(static_cast<std::uint8_t>(port & 0xFFU));
}

// The length has one octet, so callers must hold text to kSocksMaxField first: 256 octets would be
// announced as 0 and still follow in full.
void append_field(std::vector<std::uint8_t>& out, std::string_view text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> socks_greeting(bool offer_password) {
  // The second octet counts the methods after it and has to change with the list.
  if (offer_password) return {kSocksVersion, 2, kMethodNone, kMethodPassword};
  return {kSocksVersion, 1, kMethodNone};
}

std::optional<std::vector<std::uint8_t>> socks_auth_request(std::string_view user,
                                                            std::string_view password) {
  if (user.empty() || user.size() > kSocksMaxField || password.size() > kSocksMaxField)
    return std::nullopt;
  std::vector<std::uint8_t> out{kAuthVersion};
  append_field(out, user);
  append_field(out, password);
  return out;
}

std::vector<std::uint8_t> socks_connect_request(const std::array<std::uint8_t, 4>& address,
                                                std::uint16_t port) {
  std::vector<std::uint8_t> out = connect_head(kAddressIpv4);
  out.insert(out.end(), address.begin(), address.end());
  append_port(out, port);
  return out;
}

std::vector<std::uint8_t> socks_connect_request(const std::array<std::uint8_t, 16>& address,
                                                std::uint16_t port) {
  std::vector<std::uint8_t> out = connect_head(kAddressIpv6);
  out.insert(out.end(), address.begin(), address.end());
  append_port(out, port);
  return out;
}

std::optional<std::vector<std::uint8_t>> socks_connect_request(std::string_view name,
                                                               std::uint16_t port) {
  // Exchanger names come absolute; the proxy's resolver is given the usual form, which
  // every server takes.
  if (name.ends_with('.')) name.remove_suffix(1);
  // Measured after the dot is gone: "." alone is refused as empty, and 255 octets plus a trailing
  // dot still fit.
  if (name.empty() || name.size() > kSocksMaxField) return std::nullopt;
  // Passes 0x21 to 0x7E, so a space, a control octet or a UTF-8 name is refused; an
  // internationalised name has to come in its ASCII form.
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    const auto octet = static_cast<unsigned char>(c);
    return octet > 0x20 && octet < 0x7F;
  });
  if (!printable) return std::nullopt;
  std::vector<std::uint8_t> out = connect_head(kAddressDomain);
  append_field(out, name);
  append_port(out, port);
  return out;
}

}  // namespace morvanta
