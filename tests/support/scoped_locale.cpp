#include "support/scoped_locale.h"

#include <cstdlib>
#include <stdexcept>

ScopedLocale::ScopedLocale(const std::string& name) : previous_cpp_(std::locale()) {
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
