#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Returns true when a TCP connection over IPv4 to host:port is established within
// `timeout`; the connection is reset at once and nothing is sent. Never throws: any
// failure (refused, unreachable, no route, timed out, bad host) is false. A socket that
// this computer cannot make (no descriptor, no local port) is tried again for up to about
// two seconds before it counts as false.
bool check_internet_connection(const std::string& host = "8.8.8.8", std::uint16_t port = 53,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));
