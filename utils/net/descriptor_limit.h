#pragma once

#include <cstddef>
#include <optional>

namespace morvanta {

// The process's budget of file descriptors, which every socket of a check takes from.
// Windows has no such per-process limit on sockets, so there these report no bound.

// Raises the soft limit on open descriptors to the hard limit (on macOS at most OPEN_MAX,
// the most its kernel accepts). Call it once at start-up, before any thread is started.
// Never fails: when the limit cannot be raised it stays as it was.
void raise_descriptor_limit() noexcept;

// The most descriptors one check holds at once: the SMTP connection with its I/O context
// (on Linux an epoll descriptor, an eventfd and a timerfd besides the socket), the system
// resolver's files and socket while the exchanger's name is resolved, and the DNS stub's
// UDP and TCP sockets, with room to spare.
inline constexpr std::size_t kDescriptorsPerCheck = 8;
// The fewest with which a check can still go on, one step at a time: one connection with
// its I/O context (on Linux the socket, an epoll descriptor, an eventfd and a timerfd).
// Below it no check can ever make a connection.
inline constexpr std::size_t kFewestDescriptorsForACheck = 4;

// Returns how many descriptors the soft limit leaves beyond those open now, or nothing
// when there is no limit (Windows, or an unlimited soft limit) or it cannot be told.
std::optional<std::size_t> free_descriptors() noexcept;

// Returns how many checks may run at once with the descriptors left now: what the soft
// limit leaves beyond the descriptors already open and a reserve for the rest of the
// program, divided by what one check holds at most. At least 1, and `wanted` when there
// is no limit or it leaves room for that many.
std::size_t concurrent_check_capacity(std::size_t wanted) noexcept;

}  // namespace morvanta
