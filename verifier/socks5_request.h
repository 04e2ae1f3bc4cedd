#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace morvanta {

// The requests of a SOCKS5 client (RFC 1928; username and password, RFC 1929), built
// apart from any I/O. Pure.

// The longest user name, password and destination name that the protocol can carry: each
// goes with a one-octet length (RFC 1929 section 2, RFC 1928 section 5).
inline constexpr std::size_t kSocksMaxField = 255;

// Returns the method-selection request (RFC 1928 section 3): version 5 offering "no
// authentication", and username and password too when `offer_password`.
std::vector<std::uint8_t> socks_greeting(bool offer_password);

// Returns the username and password request (RFC 1929 section 2), or nothing when the
// user name is empty or either is longer than kSocksMaxField octets. An empty password is
// sent with length 0, as curl and other clients do for a user name alone.
std::optional<std::vector<std::uint8_t>> socks_auth_request(std::string_view user,
                                                            std::string_view password);

// Returns the CONNECT request (RFC 1928 section 4) for an IPv4 or IPv6 address in network
// order and a port.
std::vector<std::uint8_t> socks_connect_request(const std::array<std::uint8_t, 4>& address,
                                                std::uint16_t port);
std::vector<std::uint8_t> socks_connect_request(const std::array<std::uint8_t, 16>& address,
                                                std::uint16_t port);
// The same for a host name that the proxy resolves (address type 3), given with or
// without its trailing dot, which is not sent; nothing when the name is empty, longer
// than kSocksMaxField octets, or holds an octet outside the printable ASCII range.
std::optional<std::vector<std::uint8_t>> socks_connect_request(std::string_view name,
                                                               std::uint16_t port);

}  // namespace morvanta
