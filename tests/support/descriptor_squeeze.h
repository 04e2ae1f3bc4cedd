#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace morvanta {

// While it holds, this process can open only `spare` more descriptors (none by default):
// the soft limit on open descriptors stands at the free descriptor number that follows the
// `spare` lowest free ones. For tests of what the code does when this computer runs out of
// them; the limit comes back with restore() or at the end.
//
//   DescriptorSqueeze squeeze;
//   ASSERT_TRUE(squeeze.ok());
//   const auto result = code_under_test();
//   ASSERT_TRUE(squeeze.restore());  // before anything else needs a descriptor
class DescriptorSqueeze {
 public:
  explicit DescriptorSqueeze(int spare = 0) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    // New descriptors take the lowest free numbers, so the limit counts from there: the
    // spare ones and the one after them are found by taking them, then given back.
    std::vector<int> taken;
    for (int i = 0; i <= spare; ++i) {
      const int fd = ::dup(0);
      if (fd < 0) break;
      taken.push_back(fd);
    }
    const bool found = taken.size() == static_cast<std::size_t>(spare) + 1;
    const int limit = found ? taken.back() : 0;
    for (const int fd : taken) ::close(fd);
    if (!found) return;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(limit);
    squeezed_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorSqueeze() { restore(); }
  DescriptorSqueeze(const DescriptorSqueeze&) = delete;
  DescriptorSqueeze& operator=(const DescriptorSqueeze&) = delete;

  // Returns whether the limit was lowered.
  [[nodiscard]] bool ok() const { return squeezed_; }
  // Puts the limit back as it was, once (also from another thread); returns false when
  // that failed.
  bool restore() noexcept {
    if (!squeezed_.exchange(false)) return true;
    return ::setrlimit(RLIMIT_NOFILE, &saved_) == 0;
  }

 private:
  rlimit saved_{};
  std::atomic<bool> squeezed_ = false;
};

}  // namespace morvanta

#endif
