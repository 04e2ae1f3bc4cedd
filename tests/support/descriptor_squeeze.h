#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

// While it holds, this process cannot open another descriptor: the soft limit on open
// descriptors stands at the lowest free descriptor number. For tests of what the code does
// when this computer runs out of them; the limit comes back with restore() or at the end.
//
//   DescriptorSqueeze squeeze;
//   ASSERT_TRUE(squeeze.ok());
//   const auto result = code_under_test();
//   ASSERT_TRUE(squeeze.restore());  // before anything else needs a descriptor
class DescriptorSqueeze {
 public:
  DescriptorSqueeze() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    // New descriptors take the lowest free number, so the limit counts from there.
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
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
#endif
