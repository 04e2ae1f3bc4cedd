/*
 * Turns errno values into message text.
 */
#include "utils/text/errno_text.h"

#include <system_error>

namespace morvanta {

std::string errno_text(int error) {
  // Zero never reaches message(), whose text could suggest success.
  return error == 0 ? "unknown error" : std::generic_category().message(error);
}

}  // namespace morvanta
