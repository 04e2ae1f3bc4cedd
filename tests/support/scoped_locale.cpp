#include "support/scoped_locale.h"

#include <cstdlib>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// glibc's newlocale() keeps the list it builds from LOCPATH (with __argz_add_sep) and
// never frees it, so each std::locale made here leaks a few dozen octets that are not
// ours. LeakSanitizer asks for this function's suppressions at exit; the fast unwinder
// stops inside glibc, so the allocating function is the frame that can be named.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__newlocale\nleak:__argz_add_sep\n";
}
#endif

ScopedLocale::ScopedLocale(const std::string& name) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_c_ = current != nullptr ? current : "C";
  // glibc reads LOCPATH on every setlocale call, so setting it here is enough.
  ::setenv("LOCPATH", MORVANTA_TEST_LOCPATH, 1);
  if (std::setlocale(LC_ALL, name.c_str()) == nullptr) return;
  try {
    std::locale::global(std::locale(name));
  } catch (const std::runtime_error&) {
    std::setlocale(LC_ALL, previous_c_.c_str());
    return;
  }
  ok_ = true;
}

ScopedLocale::~ScopedLocale() {
  std::locale::global(previous_cpp_);
  std::setlocale(LC_ALL, previous_c_.c_str());
}
