/*
 * Builds display sentences around a number: 8 gives "Verifying with 8 threads...".
 */
#include "run/status_texts.h"

namespace run_text {

std::string verifying_with(int threads) {
  return "Verifying with " + std::to_string(threads) + " threads...";
}

std::string finished_verifying(std::size_t total) {
  return "Finished verifying " + std::to_string(total) + " emails.";
}

}  // namespace run_text
