#pragma once

#include <cstddef>

// The process's budget of file descriptors, which every socket of a check takes from.
// Windows has no such per-process limit on sockets, so there these report no bound.

// Raises the soft limit on open descriptors to the hard limit (on macOS at most OPEN_MAX,
// the most its kernel accepts). Call it once at start-up, before any thread is started.
// Never fails: when the limit cannot be raised it stays as it was.
void raise_descriptor_limit() noexcept;

// Returns how many checks may run at once with the descriptors left now: what the soft
// limit leaves beyond the descriptors already open and a reserve for the rest of the
// program, divided by what one check holds at most. At least 1, and `wanted` when there
// is no limit or it leaves room for that many.
std::size_t concurrent_check_capacity(std::size_t wanted) noexcept;
