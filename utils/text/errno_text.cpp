#include "utils/text/errno_text.h"

#include <system_error>

std::string errno_text(int error) {
  return error == 0 ? "unknown error" : std::generic_category().message(error);
}
