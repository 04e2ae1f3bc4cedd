#include "utils/net/descriptor_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

#ifdef _WIN32
constexpr const char* kNoLimitOnWindows =
    "Windows has no per-process limit on descriptors (setrlimit); "
    "HasNoBoundWhereTheSystemSetsNone checks what the code does there";
#else
// Each case runs in a child process, since it changes the process's limits.
void set_limits(rlim_t soft, rlim_t hard) {
  rlimit limit{soft, hard};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
}

rlim_t soft_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}
#endif

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimitOnWindows;
#else
  EXPECT_EXIT(
      {
        set_limits(40, 200);
        raise_descriptor_limit();
        std::_Exit(soft_limit() == 200 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(DescriptorLimit, FewDescriptorsAllowFewerChecksButNeverNone) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLimitOnWindows;
#else
  EXPECT_EXIT(
      {
        // A hard limit once lowered cannot be raised again without privilege.
        set_limits(4096, 4096);
        const std::size_t plenty = concurrent_check_capacity(100);
        set_limits(40, 40);
        const std::size_t few = concurrent_check_capacity(100);
        set_limits(12, 12);
        const std::size_t scarce = concurrent_check_capacity(100);
        std::_Exit(few >= 1 && few < 10 && scarce == 1 && plenty == 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

#ifdef _WIN32
// Where the system sets no limit, every check asked for may run, and never none.
TEST(DescriptorLimit, HasNoBoundWhereTheSystemSetsNone) {
  raise_descriptor_limit();
  EXPECT_EQ(concurrent_check_capacity(100), 100u);
  EXPECT_EQ(concurrent_check_capacity(0), 1u);
}
#endif

}  // namespace

}  // namespace morvanta
