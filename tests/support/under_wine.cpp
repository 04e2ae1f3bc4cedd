/*
 * Looks for wine_get_version in the ntdll.dll the process has already loaded; the lookup takes no
 * module reference to release.
 */
#include "support/under_wine.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace morvanta {

bool running_under_wine() noexcept {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace morvanta
