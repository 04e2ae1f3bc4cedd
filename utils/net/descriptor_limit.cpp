#include "utils/net/descriptor_limit.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>

#include <climits>
#endif

#include <algorithm>

namespace morvanta {

namespace {

#ifndef _WIN32
// Kept back for the rest of the program: the network monitor's probe, the files an import
// or an export opens, and what the window toolkit opens while a run goes on.
constexpr std::size_t kReservedDescriptors = 24;

// Returns the number of descriptors open in this process, or 0 when it cannot be told.
std::size_t open_descriptors() noexcept {
#ifdef __APPLE__
  const char* folder = "/dev/fd";
#else
  const char* folder = "/proc/self/fd";
#endif
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  // ".", ".." and the descriptor of the listing itself.
  return count > 3 ? count - 3 : 0;
}
#endif

}  // namespace

void raise_descriptor_limit() noexcept {
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  // macOS refuses RLIM_INFINITY and anything past OPEN_MAX for the soft limit.
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::optional<std::size_t> free_descriptors() noexcept {
#ifdef _WIN32
  return std::nullopt;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t open = open_descriptors();
  return soft > open ? soft - open : 0;
#endif
}

std::size_t concurrent_check_capacity(std::size_t wanted) noexcept {
  wanted = std::max<std::size_t>(wanted, 1);
#ifdef _WIN32
  return wanted;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t taken = open_descriptors() + kReservedDescriptors;
  if (soft <= taken) return 1;
  return std::clamp<std::size_t>((soft - taken) / kDescriptorsPerCheck, 1, wanted);
#endif
}

}  // namespace morvanta
