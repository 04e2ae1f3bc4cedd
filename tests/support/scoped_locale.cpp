#include "support/scoped_locale.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// glibc's newlocale() keeps the list it builds from LOCPATH (with __argz_add_sep) and
// never frees it, so each std::locale made here leaks a few dozen octets that are not
// ours. LeakSanitizer asks for this function's suppressions at exit; the fast unwinder
// stops inside glibc, so the allocating function is the frame that can be named.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__newlocale\nleak:__argz_add_sep\n";
}
#endif

namespace morvanta {

namespace {

#ifdef _WIN32
// The Windows C runtime knows no POSIX locale names: the names it takes for the same
// language and country, its own ("Language_Country.CodePage") first, then the BCP 47 tag
// that newer runtimes take.
struct WindowsNames {
  const char* posix;
  std::vector<const char*> windows;
};
const WindowsNames kWindowsNames[] = {
    {"tr_TR.UTF-8", {"Turkish_Turkey.1254", "tr-TR"}},
    {"de_DE.UTF-8", {"German_Germany.1252", "de-DE"}},
};

std::vector<std::string> candidate_names(const std::string& name) {
  for (const auto& entry : kWindowsNames)
    if (name == entry.posix) return {entry.windows.begin(), entry.windows.end()};
  return {name};
}
#else
std::vector<std::string> candidate_names(const std::string& name) { return {name}; }
#endif

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_c_ = current != nullptr ? current : "C";
#ifndef _WIN32
  // glibc reads LOCPATH on every setlocale call, so setting it here is enough.
  ::setenv("LOCPATH", MORVANTA_TEST_LOCPATH, 1);
#endif
  for (const std::string& candidate : candidate_names(name)) {
    if (std::setlocale(LC_ALL, candidate.c_str()) == nullptr) continue;
    try {
      std::locale::global(std::locale(candidate));
    } catch (const std::runtime_error&) {
#ifdef _WIN32
      // MinGW's C++ library has the "C" locale alone (its generic locale model): the C
      // runtime's locale, set above, is the one that Windows' own functions follow.
      ok_ = true;
      return;
#else
      std::setlocale(LC_ALL, previous_c_.c_str());
      return;
#endif
    }
    ok_ = true;
    return;
  }
}

ScopedLocale::~ScopedLocale() {
  std::locale::global(previous_cpp_);
  std::setlocale(LC_ALL, previous_c_.c_str());
}

}  // namespace morvanta
